// Screen and system sound against a private X server and a private sound server started here.
#include <algorithm>

#include <gtest/gtest.h>

#include "kelvra/media/input/runtime.hpp"
#include "kelvra/testing/servers.hpp"
#include "rig.hpp"

using namespace kelvra_media::input;
using namespace std::chrono_literals;

namespace {

class Capture : public rig::InputTest {};

TEST_F(Capture, ScreenOfAPrivateXServer) {
    auto x = kelvra::testing::XServer::start({.width = 320, .height = 200});
    ASSERT_TRUE(x) << x.error().text();
    x->use();
    {
        auto in = InputRuntime::start(SourceKind::Screen{}, 160, 90);
        ASSERT_TRUE(rig::wait_until([&] { return in->newest_frame() != nullptr; }, 5000ms)) << in->error_text().value_or("");
        auto first = in->newest_frame();
        EXPECT_EQ(first->width, 160u);
        EXPECT_EQ(first->height, 90u);
        // Pictures keep coming: the capture runs, not just a still.
        ASSERT_TRUE(rig::wait_until([&] { return in->newest_frame() != first; }));
        EXPECT_TRUE(in->playing());
        EXPECT_FALSE(in->has_audio.load());
        in->shutdown();
    }
    ASSERT_TRUE(threads_ended());
}

TEST_F(Capture, SystemSoundFromThePrivateSoundServer) {
    auto pulse = kelvra::testing::SoundServer::start();
    ASSERT_TRUE(pulse) << pulse.error().text();

    // A 440 Hz tone at half volume played into the null sink.
    GError* err = nullptr;
    GstElement* player = gst_parse_launch("audiotestsrc is-live=true freq=440 volume=0.5 ! pulsesink", &err);
    ASSERT_EQ(err, nullptr) << err->message;
    ASSERT_NE(gst_element_set_state(player, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    {
        auto in = InputRuntime::start(SourceKind::SystemAudio{}, 160, 90);
        ASSERT_TRUE(rig::wait_until([&] { return in->has_audio.load(); }, 5000ms)) << in->error_text().value_or("");
        // Read as a mixer does until a steady third of a second of the tone has been seen.
        std::vector<float> left;
        std::vector<float> block_peaks;  // their median: a glitch of the player cannot move it
        rig::wait_until([&] {
            std::vector<float> mix;
            std::pair<float, float> peaks;
            {
                std::lock_guard guard(in->audio.lock);
                mix.assign(in->audio.queue.samples.size(), 0.0f);
                peaks = mix_into(in->audio.queue, mix, 1.0f);
            }
            auto [l, r] = peaks;
            if (l > 0.4f) {
                block_peaks.push_back(l);
                block_peaks.push_back(r);
                for (std::size_t i = 0; i < mix.size(); i += 2) left.push_back(mix[i]);
            }
            return left.size() >= 16000;
        }, 8000ms);
        ASSERT_GE(left.size(), 16000u) << "the tone did not arrive";
        std::nth_element(block_peaks.begin(), block_peaks.begin() + block_peaks.size() / 2, block_peaks.end());
        EXPECT_NEAR(block_peaks[block_peaks.size() / 2], 0.5f, 0.03f);
        // 440 Hz: 880 sign changes a second, so about 293 in 16000 samples.
        int crossings = 0;
        for (std::size_t i = 1; i < 16000; ++i) crossings += (left[i - 1] < 0) != (left[i] < 0);
        EXPECT_NEAR(crossings, 293, 20);
        EXPECT_EQ(in->newest_frame(), nullptr) << "system sound has no picture";
        in->shutdown();
    }
    gst_element_set_state(player, GST_STATE_NULL);
    gst_object_unref(player);
    ASSERT_TRUE(threads_ended());
}

}  // namespace
