// Screen and system sound against a private X server and a private sound server started here.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "kelvra/core/process.hpp"
#include "kelvra/media/input/runtime.hpp"
#include "kelvra_test_env.hpp"
#include "rig.hpp"

using namespace kelvra_media::input;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class Capture : public rig::InputTest {};

TEST_F(Capture, ScreenOfAPrivateXServer) {
    int display = -1;
    for (int n = 140 + static_cast<int>(::getpid() % 300); n < 1000; ++n)
        if (!fs::exists(fmt::format("/tmp/.X11-unix/X{}", n)) && !fs::exists(fmt::format("/tmp/.X{}-lock", n))) {
            display = n;
            break;
        }
    ASSERT_GE(display, 0);
    const fs::path socket = fmt::format("/tmp/.X11-unix/X{}", display);
    const fs::path lock = fmt::format("/tmp/.X{}-lock", display);
    auto x = kelvra::process::spawn({"Xvfb", fmt::format(":{}", display), "-screen", "0", "320x200x24", "-nolisten", "tcp"});
    ASSERT_TRUE(x) << x.error().text();
    // Asked to end (not killed), the server removes its socket and lock file itself.
    struct EndServer {
        kelvra::process::Child& child;
        fs::path socket, lock;
        ~EndServer() {
            ::kill(child.pid(), SIGTERM);
            child.wait(5000ms);
            std::error_code ec;
            fs::remove(socket, ec);
            fs::remove(lock, ec);
        }
    } end_server{*x, socket, lock};
    ASSERT_TRUE(rig::wait_until([&] { return fs::exists(socket); }))
        << "Xvfb did not come up";
    ::setenv("DISPLAY", fmt::format(":{}", display).c_str(), 1);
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
    const fs::path run = kelvra::testing::test_home() / "run";
    fs::create_directories(run);
    ::chmod(run.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    ::setenv("PULSE_SERVER", ("unix:" + (run / "pulse" / "native").string()).c_str(), 1);
    kelvra::process::Options opt;
    opt.env = {"XDG_RUNTIME_DIR=" + run.string()};
    auto pulse = kelvra::process::spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                         "-L", "module-null-sink sink_name=null", "-L", "module-native-protocol-unix"},
                                        opt);
    ASSERT_TRUE(pulse) << pulse.error().text();
    ASSERT_TRUE(rig::wait_until([&] { return fs::exists(run / "pulse" / "native"); })) << "pulseaudio did not come up";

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
