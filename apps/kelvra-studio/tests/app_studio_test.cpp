// The studio's start-up, update step, tick and automation script on a real engine, with a clock the
// test moves by hand.

#include <algorithm>

#include <gtest/gtest.h>

#include "app_rig.hpp"
#include "kelvra/testing/files.hpp"

namespace kelvra_1 {
namespace {

using namespace std::chrono_literals;
using kelvra::testing::count;
using kelvra::testing::LogCapture;
using testing::boot;
using testing::ManualClock;
using testing::write_settings;

// The fixture only writes the settings. Each test makes its own clock and Studio, since some need
// other settings or a script in place before the boot.
class StudioCore : public ::testing::Test {
protected:
    void SetUp() override { write_settings(testing::kSmallCanvas); }
};

// Looks for an exit among the effects of a task. The task itself is not run, so a test can go on
// using the Studio after it has asked to exit.
bool exits(const kelvra_ui::Task& task) { return !task.all<kelvra_ui::effect::Exit>().empty(); }

TEST_F(StudioCore, StartsWithTheMutedTestPatternThenTheColourAndOpensTheMainWindow) {
    ManualClock clock;
    // Made directly and not through boot, because the start-up task in the second half of the
    // result is checked as well.
    auto made = Studio::new_(Studio::Boot{.clock = clock.fn(), .script = ""});
    ASSERT_TRUE(made) << made.error().text();
    Studio& s = made->first;
    ASSERT_EQ(s.inputs.size(), 2u);  // the first refresh ran at start
    EXPECT_EQ(s.inputs[0].config.name, "Test pattern");
    EXPECT_TRUE(std::holds_alternative<engine::SourceKind::TestPattern>(s.inputs[0].config.kind.variant()));
    EXPECT_TRUE(s.inputs[0].config.muted);
    EXPECT_EQ(s.inputs[1].config.name, "Colour");
    EXPECT_EQ(s.inputs[1].config.kind, engine::SourceKind(engine::SourceKind::Color{{20, 40, 90, 255}}));
    EXPECT_FALSE(s.inputs[1].config.muted);
    EXPECT_EQ(s.engine.shared()->video, (engine::VideoSettings{320, 180, 30}));

    const auto opens = made->second.all<kelvra_ui::effect::OpenWindow>();
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0]->id, s.main_window);
    EXPECT_EQ(opens[0]->settings.width, 1500);
    EXPECT_EQ(opens[0]->settings.height, 940);
    // The main window must not end the program by itself: its close request goes through update,
    // which may ask first.
    EXPECT_FALSE(opens[0]->settings.exit_on_close_request);
    ASSERT_TRUE(opens[0]->on_opened);
    EXPECT_EQ(*opens[0]->on_opened, kelvra_ui::Msg(Message{msg::WindowOpened{*s.main_window}}));
    EXPECT_EQ(s.title(*s.main_window), "Kelvra (Studio)");
    // All ones stands for no monitor set seen yet, so the first refresh must have replaced it.
    EXPECT_NE(s.monitor_serial, ~std::uint64_t{0});
}

TEST_F(StudioCore, StingersOfTheSettingsFillTheirSlotsAndEmptySlotsAreCleared) {
    // This replaces the settings from SetUp and has to come before the boot. Slots count from 0,
    // so the clips belong in slots 1 and 4.
    write_settings(R"({"video": {"width": 320, "height": 180, "fps": 30},
                       "stingers": [null, {"path": "/clips/one.mov", "cut_point": 0.4}, null, null,
                                    {"path": "/clips/two.webm", "cut_point": 0.5}, null, null, null]})");
    ManualClock clock;
    auto s = boot(clock);
    ASSERT_TRUE(s);
    // The paths are copied while the lock is held, and the lock is released on return, so the
    // stingers can be changed between two calls.
    auto loaded = [&] {
        std::vector<std::optional<std::filesystem::path>> paths;
        auto slots = s->engine.shared()->stingers.lock();
        for (const auto& slot : *slots) paths.push_back(slot ? std::optional(slot->config.path) : std::nullopt);
        return paths;
    };
    const std::vector<std::optional<std::filesystem::path>> want{
        std::nullopt, "/clips/one.mov", std::nullopt, std::nullopt, "/clips/two.webm", std::nullopt, std::nullopt,
        std::nullopt};
    EXPECT_EQ(loaded(), want);

    // Loading the same list over eight full slots empties the six that hold no clip.
    for (std::size_t i = 0; i < 8; ++i) s->engine.set_stinger(i, engine::StingerConfig{"/clips/old.mov", 0.5f});
    load_stingers(s->engine, s->settings.stingers);
    EXPECT_EQ(loaded(), want);
}

TEST_F(StudioCore, ASlowStepIsLoggedOnlyPastAQuarterSecond) {
    LogCapture log;
    ManualClock clock;
    auto s = boot(clock);
    ASSERT_TRUE(s);
    // Each reading of the clock moves it on, so the step takes exactly `step` between its two readings.
    clock.step = 250ms;
    s->update(msg::SidePanel{SidePanel::Buses});
    EXPECT_EQ(count(log.text(), "UI step took"), 0u) << log.text();
    clock.step = 250ms + 1ns;
    s->update(msg::SidePanel{SidePanel::Scopes});
    EXPECT_EQ(count(log.text(), "UI step took 250.000001ms: SidePanel(Scopes)"), 1u) << log.text();
    clock.step = 0ns;
}

TEST_F(StudioCore, ABlockedTickIsLoggedOnlyPastHalfASecond) {
    LogCapture log;
    ManualClock clock;
    auto s = boot(clock);
    ASSERT_TRUE(s);
    // The first tick is measured from the boot. The next is measured from the tick before it, so
    // the second gap reads 500.000001 ms and not a full second.
    clock.at += 500ms;
    s->update(msg::Tick{});
    EXPECT_EQ(count(log.text(), "UI was blocked"), 0u) << log.text();
    clock.at += 500ms + 1ns;
    s->update(msg::Tick{});
    EXPECT_EQ(count(log.text(), "UI was blocked for 500.000001ms"), 1u) << log.text();
    EXPECT_EQ(s->ticks, 2u);
}

TEST_F(StudioCore, TheScriptStartsAfterThreeSecondsAndKeepsItsPauses) {
    LogCapture log;
    ManualClock clock;
    // A step is followed by the next one 2 s later, and a wait sets its own pause. The steps
    // therefore fall at 3 s, 5 s, 7 s (wait4), 11 s, 13 s (wait0), 13.033 s, 15.033 s and 17.033 s
    // (quit).
    auto s = boot(clock, "side_buses;Cut;wait4;side_alerts;wait0;side_scopes;preview_last;quit");
    ASSERT_TRUE(s);
    const Instant start = clock.at;
    // Times are given from the start and not from the last tick, so each call can be read straight
    // against the script's timetable.
    auto tick_at = [&](std::chrono::milliseconds since_start) {
        clock.at = start + since_start;
        return s->update(msg::Tick{});
    };
    tick_at(2999ms);
    EXPECT_EQ(s->side_tab, SidePanel::Mixer);
    tick_at(3000ms);
    EXPECT_EQ(s->side_tab, SidePanel::Buses);
    tick_at(4999ms);
    EXPECT_EQ(count(log.text(), "unknown script step Cut"), 0u);
    tick_at(5000ms);
    // An unknown step is logged and uses up its turn like the others; the script goes on 2 s
    // later.
    EXPECT_EQ(count(log.text(), "unknown script step Cut"), 1u);
    tick_at(7000ms);  // wait4: the next step 4 s on
    // One millisecond before the four seconds counted from the wait step are over.
    tick_at(10999ms);
    EXPECT_EQ(s->side_tab, SidePanel::Buses);
    tick_at(11000ms);
    EXPECT_EQ(s->side_tab, SidePanel::Alerts);
    tick_at(13000ms);  // wait0
    tick_at(13033ms);  // the next tick runs the next step
    EXPECT_EQ(s->side_tab, SidePanel::Scopes);
    tick_at(15033ms);  // preview_last
    EXPECT_FALSE(exits(tick_at(16000ms)));
    const auto done = tick_at(17033ms);
    EXPECT_TRUE(exits(done));
    EXPECT_TRUE(s->script.empty());
    const std::string text = log.text();
    // Waits and the unknown step are counted too, which makes eight.
    EXPECT_EQ(count(text, "script step: "), 8u) << text;
    EXPECT_NE(text.find("script done: inputs=[(\"Test pattern\", false, (0.0, 0.0)), (\"Colour\", false, (0.0, 0.0))]"),
              std::string::npos)
        << text;
}

TEST_F(StudioCore, AWaitTooLongForTheClockNeverEndsTheProgram) {
    ManualClock clock;
    // So many seconds do not fit a 64-bit count of nanoseconds, which ends at about 292 years. The
    // next step's time must stop at the largest instant: a wrapped sum could lie in the past and
    // let quit run on the next tick.
    auto s = boot(clock, "wait99999999999999999;quit");
    ASSERT_TRUE(s);
    clock.at += 3s;
    EXPECT_FALSE(exits(s->update(msg::Tick{})));
    EXPECT_EQ(s->script_next, Instant::max());
    clock.at += 24h * 365;
    EXPECT_FALSE(exits(s->update(msg::Tick{})));
    // The quit step is still waiting in the script a year later.
    EXPECT_EQ(s->script.size(), 1u);
}

TEST_F(StudioCore, ScriptStepsThatNeedAnInputOrADeviceDoNothingWithout) {
    LogCapture log;
    ManualClock clock;
    auto s = boot(clock, "first_device;edit_first");
    ASSERT_TRUE(s);
    clock.at += 3s;
    EXPECT_TRUE(s->update(msg::Tick{}).empty());  // no add-input dialog is open
    // A step that finds nothing to act on is still a known step, so it must not be logged as
    // unknown.
    EXPECT_EQ(count(log.text(), "unknown script step"), 0u);
}

TEST_F(StudioCore, FailShowsTheReadableErrorAsANotice) {
    ManualClock clock;
    auto s = boot(clock);
    ASSERT_TRUE(s);
    s->fail(kelvra::Error("output error").context("could not start"));
    ASSERT_TRUE(s->notice);
    EXPECT_TRUE(s->notice->text.starts_with("Output stopped: ")) << s->notice->text;
    // The time of showing comes from the hand-moved clock, and the notice's life is counted from
    // it.
    EXPECT_EQ(s->notice->shown, clock.at);
}

TEST_F(StudioCore, ClosingTheMainWindowAsksOnlyWhileAnOutputRuns) {
    ManualClock clock;
    auto s = boot(clock);
    ASSERT_TRUE(s);
    EXPECT_TRUE(exits(s->update(msg::CloseRequested{*s->main_window})));
    EXPECT_FALSE(s->dialog);

    // A real recording is started, because the question depends on an output that is running.
    const auto file = kelvra::testing::temp_dir("close") / "on-air.mp4";
    auto id = s->engine.start_output_with(engine::output::Record{file, engine::output::Container::Mp4},
                                          {.width = 320, .height = 180, .fps = 30, .bitrate_kbps = 500},
                                          engine::feed::Program{}, 0);
    ASSERT_TRUE(id) << id.error().text();
    const auto task = s->update(msg::CloseRequested{*s->main_window});
    EXPECT_FALSE(exits(task));
    ASSERT_TRUE(s->dialog);
    EXPECT_TRUE(std::holds_alternative<dialog::QuitConfirm>(*s->dialog));
    // Confirming exits although the recording still runs. So does the closing of the main window,
    // when there is no window left to ask in.
    EXPECT_TRUE(exits(s->update(msg::QuitConfirmed{})));
    EXPECT_TRUE(exits(s->update(msg::WindowClosed{*s->main_window})));
    // The exit tasks were only looked at and never run, so the recording has to be stopped by
    // hand.
    s->engine.stop_output(*id);
}

}  // namespace
}  // namespace kelvra_1
