// The return source and the microphone with real inputs: switching them, the saved choice, and the
// microphone's level through the media tests' fake capture devices.
#include <array>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "call/engine.hpp"
#include "kelvra/core/files.hpp"
#include "kelvra/media/input/devices.hpp"
#include "kelvra/testing/ports.hpp"
#include "kelvra/testing/wait.hpp"

namespace {

using namespace kelvra_2::call;
using namespace std::chrono_literals;

std::string settings_text() {
    auto path = config_path();
    if (!path) return {};
    auto text = kelvra::files::read_all(*path);
    return text ? *text : std::string();
}

class CallSources : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the fake capture devices: whatever this machine has stays out.
        ::setenv("GST_PLUGIN_PATH", KELVRA_FAKE_DEVICE_PLUGIN_DIR, 1);
        if (!gst_is_initialized()) gst_init(nullptr, nullptr);
        GList* factories = gst_device_provider_factory_list_get_device_providers(GST_RANK_NONE);
        for (GList* l = factories; l != nullptr; l = l->next) {
            auto* f = GST_PLUGIN_FEATURE(l->data);
            if (std::string(GST_OBJECT_NAME(f)) != "kelvrafakedeviceprovider") gst_plugin_feature_set_rank(f, GST_RANK_NONE);
        }
        gst_plugin_feature_list_free(factories);
        kelvra_media::input::devices::init();
        ASSERT_TRUE(kelvra_media::input::devices::wait_ready(10s));
    }
};

TEST_F(CallSources, AColourReturnReachesThePreviewAndIsSavedAtOnce) {
    CallEngine engine(CallConfig::defaults(), config_writer());
    const auto old = *engine.shared()->return_input.lock();
    engine.set_return_source(SourceKind::Color{{20, 40, 90, 255}});
    EXPECT_NE(*engine.shared()->return_input.lock(), old);
    EXPECT_TRUE(kelvra::testing::wait_until(
        [&] { return settings_text().find("\"Color\"") != std::string::npos; }, 5s));
    EXPECT_TRUE(kelvra::testing::wait_until(
        [&] {
            auto p = engine.shared()->previews.lock()->return_preview;
            if (!p) return false;
            const auto* px = p->data.data() + (100 * p->width + 100) * 4;
            return px[0] == 20 && px[1] == 40 && px[2] == 90;
        },
        10s));
    EXPECT_EQ(engine.config().return_source, SourceKind(SourceKind::Color{{20, 40, 90, 255}}));
}

TEST_F(CallSources, TheMicrophoneLevelFollowsItsToneAndTheMute) {
    CallEngine engine(CallConfig::defaults(), config_writer());
    auto level = [&] { return *engine.shared()->mic_level.lock(); };
    engine.set_microphone(std::string("Headset Microphone"));
    ASSERT_TRUE(*engine.shared()->mic_input.lock());
    EXPECT_TRUE(kelvra::testing::wait_until([&] { return level().first > 0.05f; }, 10s)) << level().first;
    EXPECT_TRUE(kelvra::testing::wait_until(
        [&] { return settings_text().find("\"microphone\": \"Headset Microphone\"") != std::string::npos; }, 5s));

    EXPECT_TRUE(engine.toggle_mic_muted());
    EXPECT_TRUE(kelvra::testing::wait_until([&] { return level().first == 0.0f && level().second == 0.0f; }, 5s));
    EXPECT_FALSE(engine.toggle_mic_muted());
    EXPECT_TRUE(kelvra::testing::wait_until([&] { return level().first > 0.05f; }, 10s));

    auto input = *engine.shared()->mic_input.lock();
    engine.set_microphone(std::nullopt);
    EXPECT_FALSE(*engine.shared()->mic_input.lock());
    EXPECT_TRUE(kelvra::testing::wait_until([&] { return !input->playing(); }, 5s));
    EXPECT_TRUE(kelvra::testing::wait_until(
        [&] { return settings_text().find("\"microphone\": null") != std::string::npos; }, 5s));
}

TEST_F(CallSources, AStreamReturnIsBlackUntilItsSenderStarts) {
    CallEngine engine(CallConfig::defaults(), config_writer());
    const auto old = *engine.shared()->return_input.lock();
    const std::uint16_t port = kelvra::testing::free_port(kelvra::testing::Transport::Udp);
    engine.set_return_source(SourceKind::Stream{fmt::format("srt://127.0.0.1:{}", port)});
    // The replaced input ends.
    EXPECT_TRUE(kelvra::testing::wait_until([&] { return !old->playing(); }, 5s));
    const auto centre = [&]() -> std::array<int, 3> {
        auto p = engine.shared()->previews.lock()->return_preview;
        if (!p) return {-1, -1, -1};
        const auto* px = p->data.data() + (std::size_t{p->height / 2} * p->width + p->width / 2) * 4;
        return {px[0], px[1], px[2]};
    };
    // Nothing sends yet: black.
    ASSERT_TRUE(kelvra::testing::wait_until([&] { return centre() == std::array<int, 3>{0, 0, 0}; }, 5s));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(centre(), (std::array<int, 3>{0, 0, 0}));

    GError* err = nullptr;
    GstElement* sender = gst_parse_launch(
        fmt::format("videotestsrc is-live=true pattern=solid-color foreground-color=0xff2060c0 ! "
                    "video/x-raw,width=320,height=240,framerate=30/1 ! x264enc tune=zerolatency speed-preset=ultrafast "
                    "key-int-max=15 ! h264parse config-interval=-1 ! mpegtsmux alignment=7 ! "
                    "srtsink uri=srt://127.0.0.1:{}?mode=listener wait-for-connection=false",
                    port)
            .c_str(),
        &err);
    ASSERT_EQ(err, nullptr) << err->message;
    ASSERT_NE(gst_element_set_state(sender, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    // Its frames arrive (the encoder's colour is near the one sent).
    EXPECT_TRUE(kelvra::testing::wait_until(
        [&] {
            const auto c = centre();
            return std::abs(c[0] - 0x20) < 16 && std::abs(c[1] - 0x60) < 16 && std::abs(c[2] - 0xc0) < 16;
        },
        20s))
        << centre()[0] << "," << centre()[1] << "," << centre()[2];
    gst_element_set_state(sender, GST_STATE_NULL);
    gst_object_unref(sender);
}

}  // namespace
