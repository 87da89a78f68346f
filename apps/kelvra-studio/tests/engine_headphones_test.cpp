// The headphone monitor: stored settings, one pipeline however often it is switched on, a private sound
// server as the device, and no hang without one.
#include <atomic>
#include <cstdlib>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "engine/engine.hpp"
#include "engine_rig.hpp"
#include "kelvra/testing/env.hpp"
#include "kelvra/testing/servers.hpp"

using namespace kelvra_1::engine;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The lock on the headphones slot ends when this helper returns, but the raw pointer lives on. Use
// it only for comparison, or while nothing switches the headphones off. It gives null while the
// slot is empty.
GstElement* pipeline_of(Engine& e) {
    auto h = e.shared()->headphones.lock();
    return h->has_value() ? (*h)->pipeline() : nullptr;
}

// Switching off with new settings still has to store them, so a source and volume chosen
// beforehand are there at the next switch-on.
TEST(EngineHeadphones, SwitchedOffStoresSourceAndVolumeWithoutAPipeline) {
    auto e = Engine::new_(rig::kCanvas, {});
    ASSERT_TRUE(e.set_headphones(false, monitor_source::Solo{3}, 0.5f));
    auto m = e.mix();
    EXPECT_EQ(m.headphone_source, MonitorSource{monitor_source::Solo{3}});
    EXPECT_EQ(m.headphone_volume, 0.5f);
    EXPECT_FALSE(m.headphones_on);
    EXPECT_EQ(pipeline_of(e), nullptr);
}

// Starting may succeed or fail here. The test accepts both, as long as the call returns and the on
// flag agrees with its result.
TEST(EngineHeadphones, WithoutASoundServerTheCallReturns) {
    // No /dev/snd here, and a server address where nothing listens.
    ::setenv("PULSE_SERVER", ("unix:" + (kelvra::testing::test_home() / "no-pulse").string()).c_str(), 1);
    auto e = Engine::new_(rig::kCanvas, {});
    auto r = e.set_headphones(true, monitor_source::Bus{2}, 0.4f);
    auto m = e.mix();
    EXPECT_EQ(m.headphones_on, r.has_value()) << "a pipeline is kept only when it started";
    EXPECT_EQ(m.headphone_source, MonitorSource{monitor_source::Bus{2}}) << "the settings stay even on failure";
    EXPECT_EQ(m.headphone_volume, 0.4f);
    // Switching off must succeed whether or not the start above did.
    ASSERT_TRUE(e.set_headphones(false, monitor_source::Master{}, 0.8f));
    EXPECT_FALSE(e.mix().headphones_on);
}

TEST(EngineHeadphones, OnePipelinePlaysIntoAPrivateSoundServer) {
    // Declared outside the inner block so that the server outlives the engine and is still there
    // when the engine's drop stops the headphones.
    auto pulse = kelvra::testing::SoundServer::start();
    ASSERT_TRUE(pulse) << pulse.error().text();

    {
        auto e = Engine::new_(rig::kCanvas, {});
        auto first = e.set_headphones(true, monitor_source::Master{}, 0.8f);
        ASSERT_TRUE(first) << first.error().text();
        GstElement* pipeline = pipeline_of(e);
        ASSERT_NE(pipeline, nullptr);
        ASSERT_TRUE(e.set_headphones(true, monitor_source::Solo{1}, 0.6f));
        // Pointer equality is the proof: a rebuilt pipeline would be another element, even with
        // the same settings.
        EXPECT_EQ(pipeline_of(e), pipeline) << "switching on again keeps the running pipeline";
        EXPECT_TRUE(e.mix().headphones_on);
        EXPECT_EQ(e.mix().headphone_source, MonitorSource{monitor_source::Solo{1}});

        // Blocks pushed as the mixer will push them reach the sound server's sink.
        std::atomic<int> buffers{0};
        GstElement* src = nullptr;
        {
            auto h = e.shared()->headphones.lock();
            src = (*h)->source();
        }
        // This returns a reference of its own, released below once the probe is attached. The
        // probe stays on the pad after that.
        GstPad* pad = gst_element_get_static_pad(src, "src");
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo*, gpointer count) {
                // The probe runs on GStreamer's streaming thread while the test thread reads the
                // count, hence the atomic.
                ++*static_cast<std::atomic<int>*>(count);
                // This lets the buffer pass and keeps the probe installed, so the later blocks are
                // counted too.
                return GST_PAD_PROBE_OK;
            },
            &buffers, nullptr);
        gst_object_unref(pad);
        // 3200 floats are 1600 stereo samples, which at 48 kHz is one frame's worth of sound at 30
        // fps.
        std::vector<float> block(3200, 0.25f);
        for (int i = 0; i < 5; ++i) (*e.shared()->headphones.lock())->push(block);
        EXPECT_TRUE(rig::wait_until([&] { return buffers.load() == 5; })) << buffers.load();
        GstState state = GST_STATE_VOID_PENDING;
        // Waits up to 5 s for a pending state change, so a sink that is still prerolling does not
        // fail the check.
        gst_element_get_state(pipeline, &state, nullptr, 5 * GST_SECOND);
        EXPECT_EQ(state, GST_STATE_PLAYING);

        ASSERT_TRUE(e.set_headphones(false, monitor_source::Master{}, 0.8f));
        EXPECT_EQ(pipeline_of(e), nullptr);
        EXPECT_FALSE(e.mix().headphones_on);
        // Dropping the engine with headphones on stops them too.
        ASSERT_TRUE(e.set_headphones(true, monitor_source::Master{}, 0.8f));
    }
}

}  // namespace
