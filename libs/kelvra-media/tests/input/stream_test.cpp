#include <gtest/gtest.h>

#include "kelvra/media/input/runtime.hpp"
#include "kelvra/testing/http_fake.hpp"
#include "rig.hpp"

using namespace kelvra_media::input;
using namespace std::chrono_literals;

namespace {

class StreamInput : public rig::InputTest {};

TEST_F(StreamInput, HttpRetriesUntilTheServerAnswersAndRefetchesAfterEachEnd) {
    const std::string clip = rig::make_ts_clip(0.5);
    ASSERT_GT(clip.size(), 1000u);
    const std::uint16_t port = rig::free_port();
    auto in = InputRuntime::start(SourceKind::Stream{fmt::format("http://127.0.0.1:{}/live.ts", port)}, 320, 240);
    EXPECT_TRUE(in->is_stream);

    // Nothing listens yet: the input shows an error and waits to retry.
    ASSERT_TRUE(rig::wait_until([&] { return in->error_text().has_value(); }));
    EXPECT_EQ(in->newest_frame(), nullptr);

    // Each answer ends its connection, as a server handing out a finished clip does.
    kelvra::testing::HttpFake server(
        {.port = port, .answer = {.status = 200, .body = clip, .headers = {{"Content-Type", "video/mp2t"}}, .close = true}});
    // The retry comes after its pause; then pictures arrive and the error goes.
    ASSERT_TRUE(rig::wait_until([&] { return in->newest_frame() != nullptr; }, 8000ms));
    ASSERT_TRUE(rig::wait_until([&] { return !in->error_text().has_value(); }, 5000ms)) << *in->error_text();
    // The clip is short: its end fetches it again after a pause.
    const int first = server.requests();
    ASSERT_TRUE(rig::wait_until([&] { return server.requests() > first; }, 8000ms))
        << server.requests() << " requests";
    EXPECT_FALSE(in->take_finished()) << "a stream has no end notice";
    in->shutdown();
    ASSERT_TRUE(threads_ended());
    // Stopped during its pause, it comes back no more.
    const int after = server.requests();
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(server.requests(), after);
}

TEST_F(StreamInput, SrtFromALocalListener) {
    const std::uint16_t port = rig::free_port(kelvra::testing::Transport::Udp);
    GError* err = nullptr;
    GstElement* sender = gst_parse_launch(
        fmt::format("videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=30/1 ! "
                    "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=15 ! h264parse config-interval=-1 ! mpegtsmux alignment=7 ! "
                    "srtsink uri=srt://127.0.0.1:{}?mode=listener wait-for-connection=false",
                    port)
            .c_str(),
        &err);
    ASSERT_EQ(err, nullptr) << err->message;
    ASSERT_NE(gst_element_set_state(sender, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

    {
        auto in = InputRuntime::start(SourceKind::Stream{fmt::format("srt://127.0.0.1:{}", port)}, 320, 240);
        ASSERT_TRUE(rig::wait_until([&] { return in->newest_frame() != nullptr; }, 10000ms))
            << in->error_text().value_or("no error");
        auto f = in->newest_frame();
        EXPECT_EQ(f->width, 320u);
        EXPECT_EQ(f->height, 240u);
        EXPECT_FALSE(in->position()) << "a live stream has no duration";
        in->seek_fraction(0.5f);
        EXPECT_TRUE(rig::wait_until([&] { return in->playing(); }));
    }
    gst_element_set_state(sender, GST_STATE_NULL);
    gst_object_unref(sender);
}

}  // namespace
