// The transport-and-marks arm of the replay window and its keyboard map, on the real App and engine.

#include <cctype>
#include <cmath>
#include <limits>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "app_rig.hpp"
#include "kelvra/testing/servers.hpp"

namespace kelvra_3::app {
namespace {

using kelvra::testing::wait_until;
using kelvra_ui::KeyEvent;
using kelvra_ui::KeyKind;
using testing::Rig;
using namespace std::chrono_literals;

// Builds an event for a key known by its name. Text and character stay at their defaults, so
// nothing but the name, Shift and the repeat flag can decide what it maps to.
KeyEvent named(std::string name, bool shift = false, bool repeat = false) {
    KeyEvent e;
    e.named = std::move(name);
    e.modifiers.shift = shift;
    e.repeat = repeat;
    return e;
}
// Builds an event for a key that produces text. The text keeps its case while character is
// lowered, so "I" gives text "I" and character "i", the same character as a plain "i". Text longer
// than one byte is passed on as it is, because tolower works on single bytes.
KeyEvent typed(std::string text, bool repeat = false) {
    KeyEvent e;
    e.text = text;
    e.character = text.size() == 1 ? std::string(1, static_cast<char>(std::tolower(text[0]))) : text;
    e.repeat = repeat;
    return e;
}

// The frame rate and the number of cameras both matter to the key table: Shift with an arrow is
// expected to step 50 frames, one second at this rate, and the digit 3 must find no camera.
const std::string kTwoCams50 =
    R"({"settings": {"width": 320, "height": 180, "fps": 50}, "cameras": [["A", "TestPattern"], ["B", "TestPattern"]]})";

// on_key only works out the message for a key, while update with msg::Key also carries it out. The
// table therefore runs against one unchanged app, and the Tab steps at the end need both calls.
TEST(ReplayKeys, TheKeyboardMap) {
    Rig rig(kTwoCams50, false);
    App& app = rig.app;
    // Camera ids are given out by the engine, so the digit cases take them from here by position
    // instead of assuming numbers.
    const auto cams = app.engine.cameras();
    ASSERT_EQ(cams.size(), 2u);
    struct Case {
        std::string name;
        KeyEvent key;
        std::optional<Message> want;
    };
    // An empty want means that the key sends nothing. Held keys are split on purpose: a repeat of
    // k, Space or Enter is dropped, since repeating would toggle or save again and again, while
    // held arrows keep stepping and nudging.
    const std::vector<Case> cases = {
        {"i", typed("i"), msg::MarkIn{}},
        {"I with Shift or Caps Lock", typed("I"), msg::MarkIn{}},
        {"o", typed("o"), msg::MarkOut{}},
        {"O", typed("O"), msg::MarkOut{}},
        {"j", typed("j"), msg::Shuttle{-1}},
        {"k", typed("k"), msg::Pause{}},
        {"L", typed("L"), msg::Shuttle{1}},
        {"q", typed("q"), msg::Quad{}},
        {"held k", typed("k", true), std::nullopt},
        {"1", typed("1"), msg::SelectCamera{cams[0].id}},
        {"2", typed("2"), msg::SelectCamera{cams[1].id}},
        {"3 with two cameras", typed("3"), std::nullopt},
        {"0", typed("0"), std::nullopt},
        {"x", typed("x"), std::nullopt},
        {"Space", named("Space"), msg::TogglePlay{}},
        {"held Space", named("Space", false, true), std::nullopt},
        {"Enter", named("Enter"), msg::SaveEvent{}},
        {"held Enter", named("Enter", false, true), std::nullopt},
        {"Escape", named("Escape"), msg::GoLive{}},
        {"Left", named("ArrowLeft"), msg::Step{-1}},
        {"held Right", named("ArrowRight", false, true), msg::Step{1}},
        {"Shift+Left at 50 fps", named("ArrowLeft", true), msg::Step{-50}},
        {"Shift+Right", named("ArrowRight", true, true), msg::Step{50}},
        {"Up", named("ArrowUp", false, true), msg::Nudge{0.05f}},
        {"Down", named("ArrowDown"), msg::Nudge{-0.05f}},
        {"Home", named("Home"), std::nullopt},
        {"unidentified", KeyEvent{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(app.on_key(c.key), c.want) << c.name;

    // The same key gave MarkIn when pressed, so the empty result here comes from the release
    // alone.
    KeyEvent release = typed("i");
    release.kind = KeyKind::Release;
    EXPECT_EQ(app.on_key(release), std::nullopt);

    // Tab alternates with two channels and stays on A with one.
    EXPECT_EQ(app.on_key(named("Tab")), Message{msg::Channel{1}});
    // The check above left the channel at 0. Had on_key switched it already, this update would
    // switch it back and the next check would fail.
    app.update(msg::Key{named("Tab")});
    EXPECT_EQ(app.channel, 1u);
    EXPECT_EQ(app.on_key(named("Tab")), Message{msg::Channel{0}});
    app.update(msg::Key{named("Tab")});
    EXPECT_EQ(app.channel, 0u);
    // The channel is 0 at this point, so with a single channel Tab has nowhere else to go and must
    // leave it there.
    app.saved.two_channels = false;
    app.update(msg::Key{named("Tab")});
    EXPECT_EQ(app.channel, 0u);
}

// The channel is first brought out of live and set playing, so that a key leaking past the dialog
// would show: Space would stop playback, i would set a mark and Escape would go live.
TEST(ReplayKeys, WithADialogOpenOnlyEscapeActs) {
    Rig rig(kTwoCams50, false);
    App& app = rig.app;
    app.update(msg::Pause{});
    app.engine.toggle_play(0);
    ASSERT_FALSE(app.engine.play_state(0).live);
    app.dialog = dialog::Settings{};
    app.update(msg::Key{named("Space")});
    app.update(msg::Key{typed("i")});
    EXPECT_TRUE(app.engine.play_state(0).playing);
    EXPECT_EQ(app.engine.play_state(0).mark_in, std::nullopt);
    // Even a repeated Escape closes the dialog, but that press is used up by it and the channel
    // stays out of live. Only the next Escape, with no dialog left, reaches the channel.
    app.update(msg::Key{named("Escape", false, true)});
    EXPECT_EQ(app.dialog, std::nullopt);
    EXPECT_FALSE(app.engine.play_state(0).live);
    app.update(msg::Key{named("Escape")});
    EXPECT_TRUE(app.engine.play_state(0).live);
}

TEST(ReplayTransport, ChannelIsLimitedByTheChannelCountAndTheToggles) {
    Rig rig(kTwoCams50, false);
    App& app = rig.app;
    // An index that is too high is limited to the last channel instead of being refused: 5 becomes
    // 1 with two channels, and 1 becomes 0 once there is only one.
    app.update(msg::Channel{5});
    EXPECT_EQ(app.channel, 1u);
    app.saved.two_channels = false;
    app.update(msg::Channel{1});
    EXPECT_EQ(app.channel, 0u);

    app.update(msg::SyncB{});
    EXPECT_TRUE(app.engine.sync_b());
    app.update(msg::SyncB{});
    EXPECT_FALSE(app.engine.sync_b());
    // A copy taken before the toggles, so the checks hold whatever values the channel started
    // with.
    const auto before = app.engine.play_state(0);
    app.update(msg::Quad{});
    app.update(msg::Smooth{});
    app.update(msg::Ramp{});
    const auto after = app.engine.play_state(0);
    EXPECT_NE(after.quad, before.quad);
    EXPECT_NE(after.smooth, before.smooth);
    EXPECT_NE(after.ramp, before.ramp);
    // The speed is capped at 4, so 9 is stored as 4. The nudge then works from the stored value: 4
    // - 0.05 = 3.95.
    app.update(msg::Speed{9.0f});
    EXPECT_EQ(app.engine.play_state(0).target, 4.0f);
    app.update(msg::Nudge{-0.05f});
    EXPECT_FLOAT_EQ(app.engine.play_state(0).target, 3.95f);
    // Shuttling a paused channel starts from a standstill: one rung back.
    app.update(msg::Shuttle{-1});
    // The target was 3.95 just before, so a shuttle that counted from the old target would still
    // be running forward here.
    EXPECT_FLOAT_EQ(app.engine.play_state(0).target, -0.25f);
    EXPECT_TRUE(app.engine.play_state(0).playing);
}

// Takes the automatic audio sink out of the plugin registry while it lives, as on a machine whose
// GStreamer lacks it.
struct NoAudioSink {
    // Null when the registry has no such feature; the destructor then has nothing to put back.
    GstPluginFeature* feature = nullptr;
    NoAudioSink() {
        // The registry can be used only after GStreamer is initialised, and calling gst_init again
        // later does no harm.
        gst_init(nullptr, nullptr);
        feature = gst_registry_lookup_feature(gst_registry_get(), "autoaudiosink");
        // The lookup returned a reference of its own, which keeps the feature alive after the
        // registry has let go of it and makes it possible to add it again.
        if (feature) gst_registry_remove_feature(gst_registry_get(), feature);
    }
    // The registry is shared by the whole process, so without this step later tests would run
    // without the sink too.
    ~NoAudioSink() {
        if (!feature) return;
        gst_registry_add_feature(gst_registry_get(), feature);
    }
};

TEST(ReplayTransport, ListenWithoutAnyWayToPlaySoundSaysWhy) {
    Rig rig(kTwoCams50, false);
    App& app = rig.app;
    NoAudioSink none;
    // If the sink had not been there to remove, the failure below would prove nothing about its
    // absence.
    ASSERT_NE(none.feature, nullptr);
    app.update(msg::Listen{});
    ASSERT_TRUE(app.notice);
    EXPECT_TRUE(app.notice->text.starts_with("Cannot play sound on this computer: ")) << app.notice->text;
    // The notice must be longer than its fixed beginning, so a reason has to follow the colon. The
    // wording of the reason is left open.
    EXPECT_GT(app.notice->text.size(), std::string("Cannot play sound on this computer: ").size());
    EXPECT_EQ(app.engine.listening(), std::nullopt);
}

TEST(ReplayTransport, ListenTurnsHearingOnAndOffAndMovesItToTheControlledChannel) {
    // Started before the rig and declared ahead of it, so the server is there when the engine
    // opens its sound output and is still there when the rig is destroyed.
    auto sound = kelvra::testing::SoundServer::start();
    ASSERT_TRUE(sound) << sound.error().text();
    Rig rig(kTwoCams50, false);
    App& app = rig.app;
    app.update(msg::Listen{});
    EXPECT_EQ(app.engine.listening(), 0u);
    EXPECT_FALSE(app.notice);
    app.update(msg::Listen{});
    EXPECT_EQ(app.engine.listening(), std::nullopt);
    app.update(msg::Listen{});
    // Hearing is on for channel 0 when control moves to channel 1. The next Listen moves it to
    // channel 1 instead of switching it off, and only a second Listen on the same channel ends it.
    app.update(msg::Channel{1});
    app.update(msg::Listen{});
    EXPECT_EQ(app.engine.listening(), 1u);
    app.update(msg::Listen{});
    EXPECT_EQ(app.engine.listening(), std::nullopt);
}

TEST(ReplayTransport, MarksAndSavesOnARealRecording) {
    // Nothing recorded yet: no event.
    {
        Rig fresh(R"({"settings": {"width": 320, "height": 180}})", false);
        fresh.app.update(msg::Key{named("Enter")});
        ASSERT_TRUE(fresh.app.notice);
        EXPECT_EQ(fresh.app.notice->text, "Nothing recorded yet.");
        EXPECT_TRUE(fresh.app.engine.events(fresh.app.engine.active_list(), "", 0).empty());
    }

    Rig rig(R"({"settings": {"width": 320, "height": 180}, "cameras": [["A", "TestPattern"]]})");
    App& app = rig.app;
    // The buffer fills in real time. 120 frames are enough for the later SaveLast of 3 seconds,
    // which is expected to give about 90 frames.
    ASSERT_TRUE(wait_until([&] { return app.engine.buffer_range().second >= 120; }, 20s));
    app.update(msg::Key{typed("i")});
    // Kept in a local because saving the event clears the marks, and the expected length is worked
    // out from both of them afterwards.
    const auto in = app.engine.play_state(0).mark_in;
    ASSERT_TRUE(in);
    // Waiting for 62 frames past the mark leaves a margin over the minimum of 60 checked below.
    ASSERT_TRUE(wait_until([&] { return app.engine.buffer_range().second >= *in + 62; }, 20s));
    app.update(msg::Key{typed("o")});
    const auto out = app.engine.play_state(0).mark_out;
    ASSERT_TRUE(out);
    app.update(msg::Key{named("Enter")});
    ASSERT_TRUE(app.notice);
    EXPECT_EQ(app.notice->text, "Moment saved");
    auto events = app.engine.events(app.engine.active_list(), "", 0);
    ASSERT_EQ(events.size(), 1u);
    // Both marks belong to the event, hence the + 1: marks at 100 and 162 make 63 frames. One
    // frame of difference is allowed.
    EXPECT_NEAR(static_cast<double>(events[0].frames), static_cast<double>(*out - *in + 1), 1.0);
    EXPECT_GE(events[0].frames, 60u);
    EXPECT_EQ(app.engine.play_state(0).mark_in, std::nullopt);

    app.update(msg::SaveLast{3});
    events = app.engine.events(app.engine.active_list(), "", 0);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NEAR(static_cast<double>(events[1].frames), 90.0, 2.0);

    // The wheel: one frame per event, nothing for 0, away from the user back, NaN on.
    app.update(msg::TogglePlay{});
    // The channel has to stand still, or the running clock would add its own movement to the
    // distances measured below.
    app.update(msg::Pause{});
    app.update(msg::Scrub{0.5f});  // well inside the buffer, away from both ends
    struct Case {
        float delta;
        int moved;
    };
    // Only the sign of the delta counts, not its size: 0.3 and -7 both move a single frame. NaN
    // compares false with everything, so it needs a case of its own.
    for (const Case c : {Case{0.0f, 0}, Case{0.3f, -1}, Case{-7.0f, 1}, Case{std::numeric_limits<float>::quiet_NaN(), 1}}) {
        const double before = app.engine.play_state(0).position;
        app.update(msg::Wheel{c.delta});
        // The distance is measured from the nearest whole frame. From 60, a delta of 0.3 must end
        // on 59, which gives -1.
        EXPECT_EQ(app.engine.play_state(0).position - std::round(before), c.moved) << c.delta;
    }
}

}  // namespace
}  // namespace kelvra_3::app
