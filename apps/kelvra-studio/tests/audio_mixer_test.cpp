// Sound through the running mixer: the test pattern's tone in a real recording at the level the gains
// give, silence for an audio-follows-video input off air, and one headphone block per tick into a
// private sound server.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "engine/engine.hpp"
#include "engine_rig.hpp"
#include "kelvra/core/process.hpp"
#include "kelvra/testing/media.hpp"
#include "kelvra/testing/servers.hpp"
#include "mixer_rig.hpp"

using namespace kelvra_1::engine;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace out = kelvra_media::output;
namespace process = kelvra::process;

namespace {

// The test pattern's sine: 1 kHz at 0.15 of full scale.
constexpr double kPatternPeak = 0.15;

using kelvra::testing::volume;

// Records the program of a running engine for `secs` into an MKV file and waits for it to close.
void record(Engine& e, const fs::path& path, std::chrono::seconds secs) {
    auto id = e.start_output_with(out::Record{path, out::Container::Mkv},
                                  out::OutputSettings{.width = 320, .height = 180, .fps = 30, .bitrate_kbps = 600},
                                  feed::Program{}, 0);
    ASSERT_TRUE(id) << id.error().text();
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + secs);
    e.stop_output(*id);
    ASSERT_TRUE(rig::wait_until(
        [&] {
            auto list = e.outputs();
            return list.empty() || std::holds_alternative<out::Stopped>(list[0].status);
        },
        10s));
}

InputConfig pattern(std::string name) { return InputConfig::new_(std::move(name), SourceKind::TestPattern{}); }

TEST(MixerSound, TheRecordingCarriesTheToneAtTheLevelItsGainsGive) {
    auto path = rig::temp_dir("tone") / "program.mkv";
    {
        auto e = Engine::new_(rig::kCanvas);
        ASSERT_TRUE(e.has_mixer());
        auto config = pattern("Bars");
        config.audio_fx.gain_db = 6.0f;  // runs the processing chain as well
        auto bars = e.add_input(config);
        e.set_volume(bars, 0.5f);
        e.set_master_volume(0.8f);
        e.set_preview(bars);
        e.transition(TransitionKind::Cut, 0ms);
        ASSERT_EQ(e.mix().program, bars);
        ASSERT_TRUE(rig::reaches(*e.runtime(bars), GST_STATE_PLAYING));
        record(e, path, 4s);
    }
    // Chain gain, fader squared and master squared on the sine's RMS.
    const double expected =
        20.0 * std::log10(kPatternPeak / std::sqrt(2.0)) + 6.0 + 20.0 * std::log10(0.25) + 20.0 * std::log10(0.64);
    auto all = volume(path, 1.0, 2.0);
    // The mean, not the peak: the encoder's ringing moves single samples by a fraction of a dB.
    EXPECT_NEAR(all.mean_db, expected, 0.5);
    // And it is the 1 kHz tone, not some other sound at that level.
    EXPECT_GT(volume(path, 1.0, 2.0, 1000).mean_db, volume(path, 1.0, 2.0, 3000).mean_db + 20.0);
}

TEST(MixerSound, AnInputThatFollowsItsPictureIsSilentInTheRecordingWhileOffAir) {
    struct Case {
        bool follows;
        bool heard;
    };
    for (auto c : {Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(c.follows ? "follows its picture" : "heard wherever its picture is");
        auto path = rig::temp_dir("follow") / "program.mkv";
        {
            auto e = Engine::new_(rig::kCanvas);
            ASSERT_TRUE(e.has_mixer());
            auto config = pattern("Bars");
            config.audio_follows_video = c.follows;
            auto bars = e.add_input(config);
            auto plain = e.add_input(rig::color("Plain"));
            e.set_preview(plain);
            e.transition(TransitionKind::Cut, 0ms);
            e.set_preview(bars);
            ASSERT_EQ(e.mix().program, plain);
            ASSERT_TRUE(rig::reaches(*e.runtime(bars), GST_STATE_PLAYING));
            record(e, path, 3s);
            for (const auto& input : e.inputs())
                if (input.id == bars) {
                    EXPECT_TRUE(input.has_audio);
                    if (c.follows) {
                        EXPECT_EQ(input.levels, (Levels{0.0f, 0.0f}));
                    } else {
                        EXPECT_GT(input.levels.left, 0.1f);
                    }
                }
        }
        auto v = volume(path, 0.5, 2.0);
        if (c.heard) {
            EXPECT_NEAR(v.mean_db, 20.0 * std::log10(kPatternPeak / std::sqrt(2.0)), 1.0);
        } else {
            // ffmpeg's floor for digital silence.
            EXPECT_LE(v.max_db, -90.0);
        }
    }
}

struct Probe {
    std::atomic<int> buffers{0};
    std::atomic<int> wrong_size{0};
    std::size_t bytes = 0;
};

TEST(MixerSound, EveryTickPushesOneHeadphoneBlockIntoTheRunningPipeline) {
    auto pulse = kelvra::testing::SoundServer::start();
    ASSERT_TRUE(pulse) << pulse.error().text();
    Probe probe;  // outlives the pipeline its callback is attached to
    {
        mixrig::Rig r(rig::kCanvas);
        auto bars = r.engine.add_input(pattern("Bars"));
        r.on_air(bars);
        auto started = r.engine.set_headphones(true, monitor_source::Master{}, 0.7f);
        ASSERT_TRUE(started) << started.error().text();

        probe.bytes = 2 * (48000 / rig::kCanvas.fps) * sizeof(float);
        GstElement* src = nullptr;
        {
            auto h = r.shared().headphones.lock();
            ASSERT_TRUE(h->has_value());
            src = (*h)->source();
        }
        GstPad* pad = gst_element_get_static_pad(src, "src");
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo* info, gpointer data) {
                auto* p = static_cast<Probe*>(data);
                if (gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info)) != p->bytes) ++p->wrong_size;
                ++p->buffers;
                return GST_PAD_PROBE_OK;
            },
            &probe, nullptr);
        gst_object_unref(pad);

        constexpr int kTicks = 45;
        for (int i = 0; i < kTicks; ++i) {
            r.step();
            std::this_thread::sleep_for(r.period());  // paced, so the leaky queue never needs to drop
        }
        EXPECT_TRUE(rig::wait_until([&] { return probe.buffers.load() >= kTicks; })) << probe.buffers.load();
        // Nothing else pushes: a short wait shows no extra block turns up.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(probe.buffers.load(), kTicks);
        EXPECT_EQ(probe.wrong_size.load(), 0);
    }
}

}  // namespace
