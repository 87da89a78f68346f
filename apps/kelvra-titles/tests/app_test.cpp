// The titles program's state and update step as plain functions, on clocks the tests move.

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <gtest/gtest.h>

#include "app_rig.hpp"
#include "background.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/media/template/clock_state.hpp"
#include "kelvra/media/title/presets.hpp"

namespace kelvra_5 {
namespace {

using testing::AppRig;
using kelvra_ui::Timer;

// These are positions in title::presets(), so a change to the order of that list has to be
// followed here.
constexpr std::size_t kClockPreset = 6, kTickerPreset = 5, kCountdownPreset = 9, kScorePreset = 2;

Message tick() { return msg::Tick{}; }

// Returns the whole list in subscription order, so a comparison also fails on a timer too many or
// on two that have changed places.
std::vector<int> periods(const App& app) {
    std::vector<int> out;
    for (const Timer& t : app.subscription()) out.push_back(t.period_ms);
    return out;
}

TEST(TitlesApp, StartsWithTheDefaultTemplateItsValuesAndACleanTitle) {
    AppRig r;
    EXPECT_EQ(r.app.template_, title::default_template());
    EXPECT_EQ(r.app.values, r.app.template_.default_values());
    EXPECT_EQ(r.app.right_tab, 1);
    EXPECT_TRUE(r.app.snap);
    EXPECT_EQ(r.app.title(), "Kelvra (Radodo) \u2014 Lower third");
    // The live document holds the template from the start but is hidden, with neither time set. A
    // title never shown can thus be told from one that was shown and taken off.
    const Live live = r.app.live->copy();
    EXPECT_EQ(live.template_, r.app.template_);
    EXPECT_FALSE(live.visible);
    EXPECT_FALSE(live.shown_at_ms);
    EXPECT_FALSE(live.hidden_at_ms);
    // The start task: the font job, then a library scan.
    ASSERT_EQ(r.start.effects.size(), 2u);
    // Two effects in all, with one of each kind, leave no room for a third kind in the start task.
    EXPECT_EQ(r.start.all<kelvra_ui::effect::Job>().size(), 1u);
    ASSERT_EQ(r.start.all<kelvra_ui::effect::Send>().size(), 1u);
    EXPECT_EQ(r.start.all<kelvra_ui::effect::Send>()[0]->message, kelvra_ui::Msg(Message{msg::LibraryScan{}}));
}

TEST(TitlesApp, TitleShowsTheBoundFileOrTheNameAndABulletWhileDirty) {
    AppRig r;
    r.send(msg::Rename{"Evening news"});
    EXPECT_EQ(r.app.title(), "Kelvra (Radodo) \u2014 Evening news \u2022");
    // The flag and the path are set straight on the state, so no file is opened or saved and the
    // path need not exist.
    r.app.dirty = false;
    r.app.path = "/shows/today/Headline.kvtitle";
    EXPECT_EQ(r.app.title(), "Kelvra (Radodo) \u2014 Headline.kvtitle");
    r.app.dirty = true;
    EXPECT_EQ(r.app.title(), "Kelvra (Radodo) \u2014 Headline.kvtitle \u2022");
    // A path without a file name falls back to the template's name.
    r.app.path = "/";
    EXPECT_EQ(r.app.title(), "Kelvra (Radodo) \u2014 Evening news \u2022");
}

TEST(TitlesApp, ClockFieldsGetAStoppedClockValueInTheLocalZone) {
    AppRig r;
    r.send(msg::LoadPreset{kCountdownPreset});
    ASSERT_TRUE(r.app.values.contains("Countdown"));
    auto state = tmpl::ClockState::from_value(r.app.values.at("Countdown"));
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->running_since);
    EXPECT_EQ(state->elapsed, 0);
    // Compared with the machine's own offset rather than a fixed number, so the test holds in any
    // time zone.
    EXPECT_EQ(state->tz, utc_offset_minutes());
    // Fields that are not clocks keep the text the preset gives them.
    EXPECT_EQ(r.app.values.at("Title"), "Começamos em breve");
}

TEST(TitlesApp, ANoticeLivesUntilTheFirstMessageOverFourSecondsLater) {
    AppRig r;
    r.app.notify("Saved");
    // 3.9 seconds here and 4.1 seconds further down pin the four-second limit from both sides.
    r.advance(3.9);
    r.send(msg::ToggleGrid{});
    ASSERT_TRUE(r.app.notice);
    EXPECT_EQ(r.app.notice->text, "Saved");
    // Ticks never expire it, however late.
    r.advance(100);
    r.send(tick());
    EXPECT_TRUE(r.app.notice);
    // The same kind of message that left the notice alone at 3.9 seconds clears it now, at 103.9,
    // right after a tick did not.
    r.send(msg::ToggleGrid{});
    EXPECT_FALSE(r.app.notice);

    r.app.notify("Copied");
    r.advance(4.1);
    r.send(msg::ToggleSnap{});
    EXPECT_FALSE(r.app.notice);
    // A notice set by the message itself stays.
    r.advance(10);
    r.app.notify("old");
    r.advance(5);
    r.send(msg::ShowTab{0});
    r.app.notify("new");
    EXPECT_EQ(r.app.notice->text, "new");
}

TEST(TitlesApp, TimersRunOnlyWhileSomethingChangesWithTime) {
    AppRig r;
    // Idle with a static template: no timer at all.
    EXPECT_TRUE(periods(r.app).empty());

    // A clock field ticks every 250 ms off air.
    r.send(msg::LoadPreset{kClockPreset});
    // The list has one entry each time: on air, the fast timer takes the place of the slow one and
    // does not run beside it.
    EXPECT_EQ(periods(r.app), std::vector<int>{250});
    // On air with a visible clock: 33 ms.
    r.send(msg::Take{});
    EXPECT_EQ(periods(r.app), std::vector<int>{33});

    // Off air, a visible ticker without a clock asks for nothing.
    r.send(msg::Take{});
    // The exit has to be over before the next preset is loaded, or its fast timer would still be
    // in the list. Time alone is not enough: the tick is what lets the app see that the exit has
    // ended.
    r.advance(10);
    r.send(tick());
    r.send(msg::LoadPreset{kTickerPreset});
    EXPECT_TRUE(periods(r.app).empty());
    // A local preview of it runs at 33 ms.
    r.send(msg::PreviewIn{});
    EXPECT_EQ(periods(r.app), std::vector<int>{33});
}

TEST(TitlesApp, ATakeOffKeepsTheFastTimerUntilTheOutLengthHasPassed) {
    AppRig r;
    const float out = r.app.template_.out_duration();
    // With an out length of zero, the two steps below could not fall on either side of the end.
    ASSERT_GT(out, 0.0f);
    r.send(msg::Take{});
    EXPECT_EQ(periods(r.app), std::vector<int>{33});  // the entrance still moves
    // Thirty seconds is far more than the entrance takes, so the tick that follows finds the title
    // at rest.
    r.advance(30);
    r.send(tick());
    EXPECT_TRUE(periods(r.app).empty());  // fully in, nothing moves

    r.send(msg::Take{});
    EXPECT_EQ(periods(r.app), std::vector<int>{33});
    // The first step stops at 0.9 of the out length, and the second brings the total to 1.1, just
    // past the end.
    r.advance(out * 0.9);
    r.send(tick());
    EXPECT_EQ(periods(r.app), std::vector<int>{33});
    ASSERT_TRUE(r.app.taken_off_at);
    r.advance(out * 0.2);
    r.send(tick());
    // The tick that ends the exit clears both times. Until then the time of the take stays set as
    // well.
    EXPECT_FALSE(r.app.taken_off_at);
    EXPECT_FALSE(r.app.taken_at);
    EXPECT_TRUE(periods(r.app).empty());

    // With a clock field the slow timer takes over after the take-off.
    r.send(msg::LoadPreset{kClockPreset});
    r.send(msg::Take{});
    // Two takes with no time between them: the title goes on and straight off again, which starts
    // an exit at once.
    r.send(msg::Take{});
    EXPECT_EQ(periods(r.app), std::vector<int>{33});
    r.advance(5);
    r.send(tick());
    EXPECT_EQ(periods(r.app), std::vector<int>{250});
}

TEST(TitlesApp, AConnectedSourceWithReloadOrAutoNextAddsTheDataTimer) {
    AppRig r;
    // The source is set by hand and no message is sent, so the file is not read. A source alone
    // asks for no timer; reload or auto-next has to be on too.
    r.app.data.source = datasource::Path{"/data/rows.csv"};
    EXPECT_TRUE(periods(r.app).empty());
    r.app.data.poll = true;
    const auto timers = r.app.subscription();
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0], (Timer{1000, Message{msg::DataTick{}}}));
    r.app.data.poll = false;
    r.app.data.auto_next = true;
    r.send(msg::LoadPreset{kClockPreset});
    // The order counts: the clock's tick comes before the data timer, and the next check reads the
    // first entry.
    EXPECT_EQ(periods(r.app), (std::vector<int>{250, 1000}));
    EXPECT_EQ(r.app.subscription()[0].message, kelvra_ui::Msg(Message{msg::Tick{}}));
}

TEST(TitlesApp, TakeThreeTimesPublishesAsTheOnAirRulesSay) {
    AppRig r;
    // Noted before the take. The rig's clocks stand still until they are advanced, so the
    // published time can be compared for an exact match.
    const std::int64_t first = r.wall;
    r.send(msg::Take{});
    Live live = r.app.live->copy();
    EXPECT_TRUE(r.app.on_air);
    EXPECT_TRUE(live.visible);
    EXPECT_EQ(live.shown_at_ms, first);
    EXPECT_FALSE(live.hidden_at_ms);
    EXPECT_EQ(live.template_, r.app.template_);
    EXPECT_EQ(live.values, r.app.values);

    r.advance(0.2);
    const std::int64_t off = r.wall;
    r.send(msg::Take{});
    live = r.app.live->copy();
    EXPECT_FALSE(r.app.on_air);
    EXPECT_FALSE(live.visible);
    // Taking the title off adds the hidden time, 200 ms after the first, and leaves the shown time
    // as it was.
    EXPECT_EQ(live.shown_at_ms, first);
    EXPECT_EQ(live.hidden_at_ms, off);
    EXPECT_TRUE(r.app.taken_at);  // the exit is still playing

    // Back on air before the exit has ended.
    r.advance(0.1);
    // Both clocks are noted because both are used: the live document carries wall time, while the
    // app's own `taken_at` is on the steady clock.
    const std::int64_t again = r.wall;
    const auto again_at = r.now;
    r.send(msg::Take{});
    live = r.app.live->copy();
    EXPECT_TRUE(live.visible);
    EXPECT_EQ(live.shown_at_ms, again);
    // The new take moves the shown time to 300 ms after the first and clears the hidden time, so
    // nothing of the broken-off exit remains.
    EXPECT_FALSE(live.hidden_at_ms);
    EXPECT_EQ(r.app.taken_at, again_at);
    EXPECT_FALSE(r.app.taken_off_at);
}

TEST(TitlesApp, EditsOffAirLeaveTheLiveDocumentAsItWasOnAir) {
    AppRig r;
    r.send(msg::Take{});
    r.send(msg::Rename{"On air name"});
    EXPECT_EQ(r.app.live->copy().template_.name, "On air name");  // on air: at the end of the message
    r.send(msg::Take{});
    const Live before = r.app.live->copy();

    r.send(msg::Rename{"Designed later"});
    // Written straight into the state, so this covers a change that came without a message.
    r.app.values["Name"] = "Someone else";
    r.send(msg::LoadPreset{kScorePreset});
    // The exit ends within this time, so the comparison also shows that the end of an exit leaves
    // the live document alone.
    r.advance(30);
    r.send(tick());
    // Compares the whole document, so the two times must be unchanged as well as the template and
    // the values.
    EXPECT_EQ(r.app.live->copy(), before);
    EXPECT_FALSE(before.visible);

    // The take publishes what is edited now.
    r.send(msg::Take{});
    const Live now = r.app.live->copy();
    EXPECT_EQ(now.template_, r.app.template_);
    EXPECT_EQ(now.template_.name, "Score bug");
    EXPECT_EQ(now.values, r.app.values);
}

TEST(TitlesApp, LoadPresetReplacesTheTemplateUnboundAndDirtyAsOneUndoStep) {
    AppRig r;
    const tmpl::Template before = r.app.template_;
    // The path and the selection are set first, so that the preset has something to clear.
    r.app.path = "/shows/a.kvtitle";
    r.app.selected = 1;
    r.send(msg::LoadPreset{kScorePreset});
    EXPECT_EQ(r.app.template_, title::presets()[kScorePreset].tmpl);
    EXPECT_FALSE(r.app.path);
    EXPECT_FALSE(r.app.selected);
    EXPECT_TRUE(r.app.dirty);
    ASSERT_EQ(r.app.undo.size(), 1u);
    EXPECT_EQ(r.app.undo.back(), before);
    EXPECT_EQ(r.app.values, r.app.template_.default_values());
    EXPECT_EQ(r.app.title(), "Kelvra (Radodo) \u2014 Score bug \u2022");

    // Past the list: nothing at all.
    const tmpl::Template score = r.app.template_;
    r.send(msg::LoadPreset{title::presets().size()});
    // The list's size is the first index past its end. The largest possible index comes next
    // because adding one to it wraps round to 0, which would slip past a check written that way.
    r.send(msg::LoadPreset{std::size_t(-1)});
    EXPECT_EQ(r.app.template_, score);
    // A refused preset must not leave an undo step behind either.
    EXPECT_EQ(r.app.undo.size(), 1u);
}

TEST(TitlesApp, UndoKeepsAHundredSnapshotsAndAnyChangeEndsTheRedoPath) {
    AppRig r;
    // Redo gets an entry first, or finding it empty at the end would prove nothing.
    r.app.redo.push_back(r.app.template_);
    for (int i = 0; i < 105; ++i) {
        // The name is set before the checkpoint, so snapshot i carries "step i". Of the 105
        // snapshots, the 5 oldest have to go to leave 100.
        r.app.template_.name = "step " + std::to_string(i);
        r.app.checkpoint();
    }
    ASSERT_EQ(r.app.undo.size(), 100u);
    EXPECT_EQ(r.app.undo.front().name, "step 5");  // steps 0 to 4 are forgotten
    EXPECT_TRUE(r.app.redo.empty());
    EXPECT_TRUE(r.app.dirty);
}

TEST(TitlesApp, RenameMarksDirtyWithoutAnUndoStep) {
    AppRig r;
    r.send(msg::Rename{"x"});
    EXPECT_TRUE(r.app.dirty);
    EXPECT_TRUE(r.app.undo.empty());
    EXPECT_EQ(r.app.template_.name, "x");
}

TEST(TitlesApp, EditorViewAndZoomClampAndSnapBack) {
    struct Case {
        float zoom;
        std::array<float, 2> pan;
        Message m;
        float zoom_after;
        std::array<float, 2> pan_after;
    };
    // The zoom stays within 0.25 to 8, and a zoom that is not a number leaves the old one. A Zoom
    // message scales the pan by the change that really took place: 6.4 times 1.5625 would be 10
    // but stops at 8, a change of 1.25, so a pan of 10 becomes 12.5. At a limit nothing changes,
    // and the pan stays too. The snap back needs both a zoom near 1 and a small pan; it resets the
    // pan but keeps 1.005.
    const Case cases[] = {
        {1, {0, 0}, msg::EditorView{0.5f, -0.5f, 1.005f}, 1.005f, {0, 0}},  // snaps back to fitted
        {1, {0, 0}, msg::EditorView{2.0f, 0.0f, 1.005f}, 1.005f, {2, 0}},
        {1, {0, 0}, msg::EditorView{0.5f, 0.5f, 2.0f}, 2.0f, {0.5f, 0.5f}},
        {1, {0, 0}, msg::EditorView{10, 20, 100}, 8, {10, 20}},
        {1, {0, 0}, msg::EditorView{10, 20, 0.01f}, 0.25f, {10, 20}},
        {2, {4, 6}, msg::EditorView{10, 20, NAN}, 2, {10, 20}},
        {8, {10, -4}, msg::Zoom{1.25f}, 8, {10, -4}},
        {0.25f, {10, -4}, msg::Zoom{0.8f}, 0.25f, {10, -4}},
        {1, {10, -4}, msg::Zoom{1.25f}, 1.25f, {12.5f, -5}},
        {2, {10, -4}, msg::Zoom{0.8f}, 1.6f, {8, -3.2f}},
        {6.4f, {10, 0}, msg::Zoom{1.5625f}, 8, {12.5f, 0}},
        {3, {10, -4}, msg::ZoomFit{}, 1, {0, 0}},
    };
    for (const Case& c : cases) {
        // A new rig for each case, so that no zoom or pan carries over from the one before.
        AppRig r;
        r.app.zoom = c.zoom;
        r.app.pan = c.pan;
        r.send(c.m);
        EXPECT_FLOAT_EQ(r.app.zoom, c.zoom_after) << "case from zoom " << c.zoom << " index " << c.m.index();
        // The pan is a product of rounded floats, such as -4 times 0.8, so it is compared with a
        // small tolerance.
        EXPECT_NEAR(r.app.pan[0], c.pan_after[0], 1e-4) << "zoom " << c.zoom;
        EXPECT_NEAR(r.app.pan[1], c.pan_after[1], 1e-4) << "zoom " << c.zoom;
    }
}

TEST(TitlesApp, TogglesTabsAndTheLibraryTab) {
    AppRig r;
    r.send(msg::ToggleGrid{});
    r.send(msg::ToggleSnap{});
    r.send(msg::ToggleSafeArea{});
    EXPECT_TRUE(r.app.grid);
    EXPECT_FALSE(r.app.snap);
    EXPECT_TRUE(r.app.safe_area);
    r.send(msg::ShowTab{2});
    EXPECT_EQ(r.app.right_tab, 2);

    // The library tab asks for a scan only while its list is empty.
    kelvra_ui::Task t = r.send(msg::ShowLibrary{true});
    EXPECT_TRUE(r.app.show_library);
    ASSERT_EQ(t.all<kelvra_ui::effect::Send>().size(), 1u);
    EXPECT_EQ(t.all<kelvra_ui::effect::Send>()[0]->message, kelvra_ui::Msg(Message{msg::LibraryScan{}}));
    // One entry put in by hand is enough to stop the scan; the file need not exist.
    r.app.library_items.push_back(LibraryItem{.name = "a", .path = "/lib/a.kvtitle"});
    EXPECT_TRUE(r.send(msg::ShowLibrary{true}).empty());
    EXPECT_TRUE(r.send(msg::ShowLibrary{false}).empty());
    EXPECT_FALSE(r.app.show_library);
}

TEST(TitlesApp, PreviewRunsOnlyWhileNoTakeIsUnderWay) {
    AppRig r;
    r.send(msg::PreviewOut{});
    EXPECT_EQ(r.app.preview_at, r.now);
    EXPECT_TRUE(r.app.preview_out);
    r.send(msg::Take{});
    EXPECT_FALSE(r.app.preview_at);  // the take clears it
    // The title is on air at this point, so the request is dropped and leaves no trace in either
    // field.
    r.send(msg::PreviewIn{});
    EXPECT_FALSE(r.app.preview_at);
    EXPECT_FALSE(r.app.preview_out);

    // A preview ends after its length plus a little.
    r.send(msg::Take{});
    r.advance(30);
    r.send(tick());
    r.send(msg::PreviewIn{});
    const float in = r.app.template_.in_duration();
    // The preview is still there 0.25 seconds past the entrance and gone at 0.35, so the extra
    // time lies between the two.
    r.advance(in + 0.25);
    r.send(tick());
    EXPECT_TRUE(r.app.preview_at);
    r.advance(0.1);
    r.send(tick());
    EXPECT_FALSE(r.app.preview_at);
}

TEST(TitlesApp, KeysDriveTheTakeAndTheZoom) {
    AppRig r;
    // A key event carries either a name, such as "Enter", or a character; the helper's callers
    // leave the other one empty.
    auto key = [](std::string named, std::string character, kelvra_ui::Modifiers mods) {
        kelvra_ui::KeyEvent k;
        k.named = std::move(named);
        k.character = std::move(character);
        k.modifiers = mods;
        return Message{msg::Key{k}};
    };
    const kelvra_ui::Modifiers ctrl{.control = true}, ctrl_shift{.shift = true, .control = true};
    r.send(key("Enter", "", ctrl));
    EXPECT_TRUE(r.app.on_air);
    r.send(key("Enter", "", {}));
    EXPECT_TRUE(r.app.on_air);  // Enter alone does nothing
    // Each step in multiplies by 1.25 and each step out by 0.8, its inverse: 1, 1.25, 1.5625 and
    // back to 1.25. Zooming in works with "=" and also with "+" while Shift is held.
    r.send(key("", "=", ctrl));
    EXPECT_FLOAT_EQ(r.app.zoom, 1.25f);
    r.send(key("", "+", ctrl_shift));
    EXPECT_FLOAT_EQ(r.app.zoom, 1.5625f);
    r.send(key("", "-", ctrl));
    EXPECT_FLOAT_EQ(r.app.zoom, 1.25f);
    r.send(key("", "0", ctrl));
    EXPECT_FLOAT_EQ(r.app.zoom, 1.0f);
    // Without Ctrl the same key leaves the zoom alone.
    r.send(key("", "=", {}));
    EXPECT_FLOAT_EQ(r.app.zoom, 1.0f);
    r.app.selected = 0;
    r.send(key("Escape", "", {}));
    EXPECT_FALSE(r.app.selected);
    // Releases count for nothing.
    kelvra_ui::KeyEvent up;
    // A Ctrl+Enter release that counted would take the title off, so still being on air is the
    // proof.
    up.kind = kelvra_ui::KeyKind::Release;
    up.named = "Enter";
    up.modifiers = ctrl;
    r.send(msg::Key{up});
    EXPECT_TRUE(r.app.on_air);
}

TEST(TitlesApp, TheFontJobFillsTheListAndAFailedJobGivesAnEmptyOne) {
    AppRig r;
    kelvra_ui::Task font_task;
    // run_job throws unless the task holds exactly one job, so the first start effect gets a task
    // of its own. This relies on the font job coming before the library scan.
    font_task.effects.push_back(r.start.effects[0]);
    const Message loaded = AppRig::run_job(font_task);
    ASSERT_TRUE(std::holds_alternative<msg::FontsLoaded>(loaded));
    r.send(loaded);
    EXPECT_FALSE(r.app.fonts.empty());
    // Holds only where DejaVu Sans is among the fonts that the job finds.
    EXPECT_NE(std::ranges::find(r.app.fonts, "DejaVu Sans"), r.app.fonts.end());

    // The last argument is the result to use if the work throws. It goes through the same function
    // as a real result, so the app gets an ordinary FontsLoaded message.
    auto throwing = background::run([]() -> std::vector<std::string> { throw std::runtime_error("no fonts"); },
                                    [](std::vector<std::string> f) { return Message{msg::FontsLoaded{std::move(f)}}; },
                                    std::vector<std::string>{});
    const Message fallback = AppRig::run_job(throwing);
    r.send(fallback);
    // The list was filled above, so finding it empty shows that the fallback replaced it.
    EXPECT_TRUE(r.app.fonts.empty());

    // Error-text fallbacks name the stopped worker.
    auto export_job = background::run(
        []() -> std::uint64_t { throw 7; },
        [](std::expected<std::uint64_t, std::string> res) { return Message{msg::Exported{std::move(res)}}; },
        std::expected<std::uint64_t, std::string>(std::unexpected(std::string(background::kWorkerStopped))));
    // The work throws an int, not a std::exception, and the job still answers with a message
    // instead of letting the throw escape.
    EXPECT_EQ(AppRig::run_job(export_job),
              Message{msg::Exported{std::unexpected(std::string("worker stopped"))}});
}

}  // namespace
}  // namespace kelvra_5
