// The return source and the microphone with real inputs: switching them, the saved choice, and the
// microphone's level through the media tests' fake capture devices.
#include <cstdlib>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "call/engine.hpp"
#include "kelvra/core/files.hpp"
#include "kelvra/media/input/devices.hpp"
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

}  // namespace
