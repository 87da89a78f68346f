// The mixer running on its own thread into a real recording: one picture and one block of sound per
// tick per output.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "engine/engine.hpp"
#include "engine_rig.hpp"
#include "kelvra/testing/media.hpp"

using namespace kelvra_1::engine;
using namespace std::chrono_literals;
namespace out = kelvra_media::output;

namespace {

using kelvra::testing::packets;

TEST(MixerRecording, TenSecondsHoldTenTimesTheFrameRateOfFramesAndSoundOfTheSameLength) {
    auto path = rig::temp_dir("record") / "program.mkv";
    std::uint64_t given_up = 0;
    {
        auto e = Engine::new_(VideoSettings{320, 180, 30});
        ASSERT_TRUE(e.has_mixer());
        auto a = e.add_input(rig::color("A"));
        e.transition(TransitionKind::Cut, 0ms);
        ASSERT_EQ(e.mix().program, a);

        const auto dropped_before = e.shared()->stats.lock()->dropped;
        auto id = e.start_output_with(out::Record{path, out::Container::Mkv},
                                      out::OutputSettings{.width = 320, .height = 180, .fps = 30, .bitrate_kbps = 800},
                                      feed::Program{}, 0);
        ASSERT_TRUE(id) << id.error().text();
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + 10s);
        e.stop_output(*id);
        given_up = e.shared()->stats.lock()->dropped - dropped_before;
        // A stopped output is dropped from the list once listed after its first second.
        ASSERT_TRUE(rig::wait_until(
            [&] {
                auto list = e.outputs();
                return list.empty() || std::holds_alternative<out::Stopped>(list[0].status);
            },
            10s));
    }
    auto counts = packets(path);
    ASSERT_EQ(counts.count("video"), 1u) << "no video stream";
    ASSERT_EQ(counts.count("audio"), 1u) << "no audio stream";
    // Every period of the ten seconds either made a frame or, on a machine too busy to keep up, was
    // given up by the frame clock and counted; the encoder loses none of what it was given.
    EXPECT_NEAR(counts["video"] + static_cast<long>(given_up), 300, 2);
    EXPECT_GE(counts["video"], 200) << "the mixer gave up a third of the periods";
    // AAC packs 1024 samples a packet.
    const double video_secs = counts["video"] / 30.0;
    const double audio_secs = counts["audio"] * 1024.0 / 48000.0;
    EXPECT_NEAR(audio_secs, video_secs, 0.05);
}

}  // namespace
