// Pictures keep moving: a file and a live stream hand over every picture at their own rate, and a live
// source whose consumer reads rarely drops pictures instead of stalling.
#include <gtest/gtest.h>

#include "kelvra/media/input/runtime.hpp"
#include "kelvra/testing/av_sync.hpp"
#include "rig.hpp"

using namespace kelvra_media::input;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace av = kelvra::testing::av;

namespace {

constexpr std::uint32_t kW = 320, kH = 180, kFps = 30;

class InputPictures : public rig::InputTest {
protected:
    static fs::path clip(double secs) {
        fs::path p = rig::temp_dir("flash") / "flash.mkv";
        auto why = av::make_clip(p, secs, kW, kH, kFps);
        EXPECT_EQ(why, "");
        return p;
    }

    struct Seen {
        std::size_t pictures = 0;  // distinct pictures seen
        std::size_t flashes = 0;   // runs of white pictures
    };
    // Watches the input's newest picture for `span` after its first one, as closely as a poll can.
    static Seen watch(InputRuntime& in, std::chrono::milliseconds span) {
        Seen seen;
        std::shared_ptr<const kelvra_media::frame::Frame> last;
        bool white = false;
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            auto now = in.newest_frame();
            if (now && now != last) {
                ++seen.pictures;
                const bool is_white = now->data.size() >= 4 && now->data[(now->data.size() / 8) * 4] > 200;
                if (is_white && !white) ++seen.flashes;
                white = is_white;
                last = std::move(now);
            }
            std::this_thread::sleep_for(2ms);
        }
        return seen;
    }
};

TEST_F(InputPictures, AFileHandsOverEveryPictureAndEveryFlash) {
    auto in = InputRuntime::start(SourceKind::File{clip(8.0), false}, kW, kH);
    ASSERT_TRUE(rig::wait_until([&] { return in->newest_frame() != nullptr; })) << in->error_text().value_or("");
    in->play();
    // 5 s of an 8 s clip: five flashes (one each half second past the second) and about 150 pictures.
    auto seen = watch(*in, 5000ms);
    EXPECT_GE(seen.pictures, 140u) << "pictures handed over in 5 s";
    EXPECT_EQ(seen.flashes, 5u);
    in->shutdown();
}

TEST_F(InputPictures, ALiveMpegTsStreamOverUdpHandsOverEveryPictureAndEveryFlash) {
    const fs::path file = clip(12.0);
    const auto port = rig::free_port(rig::Transport::Udp);
    auto in = InputRuntime::start(SourceKind::Stream{fmt::format("udp://127.0.0.1:{}", port)}, kW, kH);
    // The clip sent at its own pace, as a camera or encoder on the network would.
    const std::string description = fmt::format(
        "filesrc location=\"{}\" ! matroskademux ! h264parse ! mpegtsmux ! udpsink host=127.0.0.1 port={} sync=true",
        file.string(), port);
    GError* err = nullptr;
    GstElement* sender = gst_parse_launch(description.c_str(), &err);
    ASSERT_EQ(err, nullptr) << err->message;
    gst_element_set_state(sender, GST_STATE_PLAYING);
    ASSERT_TRUE(rig::wait_until([&] { return in->newest_frame() != nullptr; }, 5000ms)) << in->error_text().value_or("");
    // Past the start-up (finding the stream, its latency), four seconds of a steady stream.
    std::this_thread::sleep_for(1000ms);
    auto seen = watch(*in, 4000ms);
    gst_element_set_state(sender, GST_STATE_NULL);
    gst_object_unref(sender);
    EXPECT_GE(seen.pictures, 110u) << "pictures handed over in 4 s";
    EXPECT_GE(seen.flashes, 4u);
    in->shutdown();
}

TEST_F(InputPictures, ALiveSourceReadOnceASecondDropsPicturesWithoutStalling) {
    auto in = InputRuntime::start(SourceKind::TestPattern{}, 160, 90);
    ASSERT_TRUE(rig::wait_until([&] { return in->newest_frame() != nullptr; }, 5000ms));
    auto previous = in->newest_frame();
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(1000ms);
        auto now = in->newest_frame();
        EXPECT_NE(now, previous) << "no new picture after " << i + 1 << " s";
        previous = now;
    }
    EXPECT_TRUE(in->playing());
    in->shutdown();
}

}  // namespace
