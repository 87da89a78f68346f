// The replay window as element trees built from states of the real App and engine: the frame (top bar,
// body, footer, dialog place, language menu), the update routing it relies on, the shared widgets and
// the cameras panel.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "app_rig.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/ui/chrome.hpp"
#include "kelvra/ui/inspect.hpp"
#include "view/panels.hpp"
#include "view/widgets.hpp"

namespace kelvra_3::app {
namespace {

using namespace kelvra_ui;
using kelvra::testing::wait_until;
using kelvra_media::input::SourceKind;
using testing::kSmall;
using testing::Rig;
using namespace std::chrono_literals;

// Gives null for no message, for a message of another type and for another alternative, so a
// single null check covers all three. The pointer leads into m: where m is the temporary result of
// press(), it may only be compared within the same expression.
template <class M>
const M* as(const std::optional<Msg>& m) {
    if (!m) return nullptr;
    const auto* message = m->as<Message>();
    return message ? std::get_if<M>(message) : nullptr;
}

// Lists direct children only, in layout order, which is what the tests of mirrored layouts
// compare.
std::vector<std::string> child_keys(const Element& e) {
    std::vector<std::string> keys;
    for (const Element* c : children_of(e)) keys.push_back(c->key);
    return keys;
}

// Picks a language for one test and goes back to English after it.
struct InLanguage {
    explicit InLanguage(std::string_view code) { kelvra_i18n::choose(kAppId, code); }
    // The choice is global and would carry over into later tests. Restoring it in the destructor
    // also covers a test that an ASSERT leaves early.
    ~InLanguage() { kelvra_i18n::choose(kAppId, "en"); }
};

TEST(ReplayFrame, TopBarSummarisesTheCaptureSettingsAndOpensTheSettings) {
    struct Case {
        std::string file;
        std::string summary;
    };
    // Settings absent from the file take their defaults, so "{}" shows 1280×720, 30 fps and 90 s.
    // With the disk on, the summary gives the minutes kept on disk in place of the seconds in
    // memory.
    const Case cases[] = {
        {"{}", "1280\u00d7720 30 fps \u00b7 90 s"},
        {R"({"settings": {"width": 320, "height": 180, "fps": 50, "buffer_secs": 12}})", "320\u00d7180 50 fps \u00b7 12 s"},
        {R"({"settings": {"width": 320, "height": 180, "disk": true, "disk_minutes": 60}})",
         "320\u00d7180 30 fps \u00b7 60 min on disk"},
    };
    for (const auto& c : cases) {
        Rig rig(c.file, false);
        const Element root = rig.app.view_app();
        EXPECT_NE(find_text(root, c.summary), nullptr) << c.summary;
        const Element* settings = find_key(root, "open-settings");
        ASSERT_NE(settings, nullptr);
        EXPECT_EQ(texts(*settings), std::vector<std::string>{"\u2699 Settings"});
        // The button is checked by the message it would send; nothing is passed to update(), so no
        // dialog opens here.
        EXPECT_NE(as<msg::OpenSettings>(press(*settings)), nullptr);
    }
}

TEST(ReplayFrame, LayersTheDialogOverTheMainColumnAndTheLanguageMenuOverBoth) {
    Rig rig(kSmall, false);
    App& app = rig.app;
    EXPECT_EQ(app.title(), "Kelvra (Replay)");
    Element root = app.view_app();
    ASSERT_NE(root.as<Stack>(), nullptr);
    // The stack holds only the layers in use: one child now, with neither a dialog nor an open
    // language menu.
    EXPECT_EQ(root.as<Stack>()->children.size(), 1u);
    EXPECT_EQ(find_key(root, "dialog-layer"), nullptr);
    EXPECT_EQ(find_key(root, std::string(language_panel_key)), nullptr);
    const Element* body = find_key(root, "body");
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(child_keys(*body), (std::vector<std::string>{"cameras-panel", "center-panel", "events-panel"}));

    // A dialog: the layer over the main column; a press on the dimmed area closes it.
    app.dialog = dialog::Settings{};
    // A tree is a picture of one state and does not follow the app, so it is built again after
    // each change. Pointers found in the tree that root held before, such as body, must not be
    // used from here on.
    root = app.view_app();
    const Element* layer = find_key(root, "dialog-layer");
    ASSERT_NE(layer, nullptr);
    const Element* backdrop = find_key(*layer, "backdrop");
    ASSERT_NE(backdrop, nullptr);
    EXPECT_NE(as<msg::CloseDialog>(press(*backdrop)), nullptr);

    // The language menu opens over everything, with its search field focused.
    const Element* button = find_key(root, std::string(language_button_key));
    ASSERT_NE(button, nullptr);
    // The message is kept by value, since it is still needed after its button's tree: first
    // checked here, then passed to update().
    auto toggle = press(*button);
    ASSERT_NE(as<msg::Language>(toggle), nullptr);
    const Task task = app.update(*toggle->as<Message>());
    EXPECT_TRUE(app.lang_menu.open);
    // Opening the menu asks for focus through the returned task. Exactly one such effect is
    // expected, aimed at the search field, so that typing filters at once.
    ASSERT_EQ(task.all<effect::FocusWidget>().size(), 1u);
    EXPECT_EQ(task.all<effect::FocusWidget>()[0]->id, language_search_id);
    root = app.view_app();
    EXPECT_NE(find_key(root, std::string(language_panel_key)), nullptr);
    // Opening the menu must not close the dialog beneath it; both layers are in the tree.
    EXPECT_NE(find_key(root, "dialog-layer"), nullptr);
    app.update(msg::Language{language::Close{}});
    EXPECT_FALSE(app.lang_menu.open);
}

TEST(ReplayFrame, ArabicMirrorsTheTopBarTheBodyAndTheFooter) {
    Rig rig(kSmall, false);
    // The footer shows a notice only while there is one, so it is set before the tree is built;
    // without it there would be no order to check in the footer.
    rig.app.notify("hello");
    // The language is read while a tree is built, so this must come before view_app().
    InLanguage arabic("ar");
    const Element root = rig.app.view_app();
    const Element* body = find_key(root, "body");
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(child_keys(*body), (std::vector<std::string>{"events-panel", "center-panel", "cameras-panel"}));
    const Element* bar = find_key(root, "kelvra-top-bar");
    ASSERT_NE(bar, nullptr);
    // The bar's items sit in a row that is the bar's first child, hence the extra level. Only the
    // two ends are compared: the language button comes first and the brand last.
    const auto bar_keys = child_keys(*children_of(*bar)[0]);
    EXPECT_EQ(bar_keys.front(), language_button_key);
    EXPECT_EQ(bar_keys.back(), "kelvra-brand");
    const Element* footer = find_key(root, "footer");
    ASSERT_NE(footer, nullptr);
    EXPECT_EQ(child_keys(*children_of(*footer)[0]).front(), "notice");
}

TEST(ReplayFrame, TheFooterShowsTheNoticeUntilItExpires) {
    Rig rig(kSmall, false);
    App& app = rig.app;
    EXPECT_EQ(find_key(app.view_app(), "notice"), nullptr);
    app.notify("Copied");
    const Element* notice = find_key(app.view_app(), "notice");
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(texts(*notice), std::vector<std::string>{"Copied"});
    // Moving the rig's time replaces a real wait: 5001 ms is just past the life of a notice, and
    // the tick that follows lets the app act on it.
    rig.t += 5001ms;
    app.update(msg::Tick{});
    EXPECT_EQ(find_key(app.view_app(), "notice"), nullptr);
}

TEST(ReplayFrame, TheTickTimerAndTheEndOfADrag) {
    Rig rig(kSmall, false);
    App& app = rig.app;
    const auto timers = app.subscription();
    ASSERT_EQ(timers.size(), 1u);
    // 33 ms makes about 30 ticks a second. The timer is the only subscription, so whatever has to
    // happen with time hangs on this one message.
    EXPECT_EQ(timers[0].period_ms, 33);
    EXPECT_EQ(timers[0].message, Msg(Message{msg::Tick{}}));

    // With no drag under way a release gives no message, so ordinary clicks do not cause needless
    // updates.
    EXPECT_EQ(app.on_release_anywhere(), std::nullopt);
    app.dragged = 7;
    ASSERT_TRUE(app.on_release_anywhere());
    // Asking a second time gives the same answer: on_release_anywhere() only reads the state, and
    // the drag ends when update() handles DragEnd.
    EXPECT_TRUE(std::holds_alternative<msg::DragEnd>(*app.on_release_anywhere()));
    EXPECT_TRUE(app.update(msg::DragEnd{}).empty());
    EXPECT_EQ(app.dragged, std::nullopt);
    EXPECT_EQ(app.on_release_anywhere(), std::nullopt);
}

TEST(ReplayFrame, TheTickFillsAnEmptyDeviceListOfTheAddCameraDialog) {
    Rig rig(kSmall, false);
    App& app = rig.app;
    std::vector<std::string> known;
    std::vector<std::string> asked;
    // Replaces the listing of real devices. It records each class asked for and answers with
    // whatever known holds at that moment, so the test can let a device appear later.
    app.devices = [&](std::string_view c) {
        asked.emplace_back(c);
        return known;
    };
    app.update(msg::Tick{});
    EXPECT_TRUE(asked.empty());  // no dialog, no listing
    // The sound list is filled and the video list empty, so only "Video/Source" should be asked
    // for.
    app.dialog = dialog::AddCamera{.audio = {"Mic"}};
    app.update(msg::Tick{});
    EXPECT_EQ(asked, std::vector<std::string>{"Video/Source"});
    // The first answer was empty, so the list still counts as unfilled and the next tick asks
    // again. This is how a device plugged in while the dialog is open gets listed.
    known = {"Cam 1"};
    app.update(msg::Tick{});
    const auto& add = std::get<dialog::AddCamera>(*app.dialog);
    EXPECT_EQ(add.video, std::vector<std::string>{"Cam 1"});
    EXPECT_EQ(add.audio, std::vector<std::string>{"Mic"});
    app.update(msg::Tick{});
    // Two calls in all: one answered with nothing and one with the camera. The third tick with the
    // dialog open adds none.
    EXPECT_EQ(asked.size(), 2u);  // a filled list is not asked for again
}

// ---- shared widgets

TEST(ReplayWidgets, MeterPortions) {
    struct Case {
        float level;
        view::MeterPortions want;
    };
    // The level is limited to 0 to 1, with NaN taken as 0, then multiplied by 1000 and cut to a
    // whole number; neither part may fall below 1. So 0.9999 gives 999 and 1, while 0.0005 gives
    // 0, raised to 1, beside 1000. At the ends the parts therefore add up to 1001.
    const Case cases[] = {{0.0f, {1, 1000}},  {-0.5f, {1, 1000}}, {std::numeric_limits<float>::quiet_NaN(), {1, 1000}},
                          {0.5f, {500, 500}}, {1.0f, {1000, 1}},  {7.0f, {1000, 1}},
                          {0.0005f, {1, 1000}}, {0.9999f, {999, 1}}};
    for (const auto& c : cases) EXPECT_EQ(view::meter_portions(c.level), c.want) << c.level;
}

TEST(ReplayWidgets, MeterFillsFromTheReadingDirectionsStart) {
    // Builds a new meter at each call, because the order of its parts is fixed by the language at
    // the time of building. The widths and colours are checked in both directions.
    auto order = [] {
        const Element m = view::meter(0.25f, view::colour::green);
        std::vector<std::string> keys = child_keys(m);
        const auto* filled = find_key(m, "filled")->as<Container>();
        // 0.25 of 1000 parts.
        EXPECT_EQ(filled->width, FillPortion(250));
        EXPECT_EQ(filled->height, Fixed(4));
        EXPECT_EQ(filled->style.background, view::colour::green);
        EXPECT_EQ(find_key(m, "empty")->as<Container>()->style.background, view::colour::neutral);
        return keys;
    };
    EXPECT_EQ(order(), (std::vector<std::string>{"filled", "empty"}));
    InLanguage arabic("ar");
    EXPECT_EQ(order(), (std::vector<std::string>{"empty", "filled"}));
}

TEST(ReplayWidgets, HintKeepsTheButtonsMessageAndActiveLightsWithWhiteText) {
    // The tooltip wraps the button as its first child, so the press is looked up one level down.
    const Element b = view::hint(Button{.content = text("x"), .on_press = Message{msg::Quad{}}}, "tip");
    ASSERT_NE(b.as<Tooltip>(), nullptr);
    EXPECT_EQ(b.as<Tooltip>()->tip, "tip");
    EXPECT_EQ(b.as<Tooltip>()->text_size, 11);
    EXPECT_NE(as<msg::Quad>(press(*children_of(b)[0])), nullptr);

    // active() sets a fixed look only when on. When off, the button keeps its ordinary style,
    // which can still follow the theme.
    const Button on = view::active(Button{.content = text("x")}, true, view::colour::blue);
    ASSERT_TRUE(on.fixed_look);
    EXPECT_EQ(on.fixed_look->background, view::colour::blue);
    EXPECT_EQ(on.fixed_look->text_color, view::colour::white);
    const Button off = view::active(Button{.content = text("x")}, false, view::colour::blue);
    EXPECT_FALSE(off.fixed_look);
    EXPECT_EQ(off.style, ButtonStyle::Secondary);
}

// ---- cameras panel

std::vector<std::string> letters(const Element& panel) {
    // Collects the letters in the order of the cards, so comparing the result checks both the
    // letters and their order.
    std::vector<std::string> out;
    for (const Element* e : find_all(panel, [](const Element& e) { return e.key == "letter"; })) out.push_back(texts(*e)[0]);
    return out;
}

TEST(ReplayCameras, NoCamerasShowsTheTitleAndTheAddButtonOnly) {
    Rig rig(kSmall, false);
    const Element panel = view::cameras_panel(rig.app);
    EXPECT_NE(find_text(panel, "Cameras"), nullptr);
    const Element* add = find_key(panel, "add-camera");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(texts(*add), std::vector<std::string>{"+ Add camera"});
    EXPECT_NE(as<msg::OpenAdd>(press(*add)), nullptr);
    EXPECT_TRUE(letters(panel).empty());
}

TEST(ReplayCameras, EightCamerasRunAToHWithoutTheAddButton) {
    std::string cams;
    // In the saved form a camera is a pair of name and source. Doubled braces give single ones in
    // the JSON, and the comma is left out before the first entry. The name carries tags to show
    // that it is displayed as written.
    for (int i = 0; i < 8; ++i) cams += fmt::format(R"({}["<b>Cam {}</b>", {{"Color": {{"rgba": [9, 9, 9, 255]}}}}])", i ? "," : "", i);
    Rig rig(R"({"settings": {"width": 320, "height": 180}, "cameras": [)" + cams + "]}", false);
    const Element panel = view::cameras_panel(rig.app);
    EXPECT_EQ(letters(panel), (std::vector<std::string>{"A", "B", "C", "D", "E", "F", "G", "H"}));
    // Eight is the most the panel offers: the letters end at H, and an index of 8 gives "?" below.
    EXPECT_EQ(find_key(panel, "add-camera"), nullptr);
    EXPECT_NE(find_text(panel, "<b>Cam 0</b>"), nullptr);  // plain text, never markup
    EXPECT_EQ(view::camera_letter(8), "?");
}

TEST(ReplayCameras, SoundMarkerMeterErrorRemoveAndSelect) {
    Rig rig(kSmall);
    App& app = rig.app;
    // One camera for each kind of card: with sound, failing to open, and working but silent.
    app.add_camera("Bars", SourceKind::TestPattern{});
    app.add_camera("Gone", SourceKind::File{.path = rig.file.parent_path() / "missing.mp4", .looping = true});
    app.add_camera("Flat", SourceKind::Color{{9, 9, 9, 255}});
    // Sound and the error arrive some time after the cameras are added, so the test waits for both
    // before it takes the list that the rest compares with.
    ASSERT_TRUE(wait_until([&] {
        const auto c = app.engine.cameras();
        return c.size() == 3 && c[0].sound && c[1].status;
    }, 10s));
    const auto cams = app.engine.cameras();
    const Element panel = view::cameras_panel(app);
    // Cards are keyed by camera id, not by place in the list. The pointers lead into panel, which
    // therefore stays alive to the end of the test.
    auto card = [&](std::size_t i) { return find_key(panel, "camera-" + std::to_string(cams[i].id)); };

    // Sound: the speaker and a meter that shows a sliver even before a level arrives.
    app.camera_levels.clear();
    const Element with_sound = view::cameras_panel(app);
    const Element* bars = find_key(with_sound, "camera-" + std::to_string(cams[0].id));
    ASSERT_NE(bars, nullptr);
    EXPECT_NE(find_text(*bars, "\U0001F50A"), nullptr);
    const Element* level = find_key(*bars, "level");
    ASSERT_NE(level, nullptr);
    // A missing level counts as 0, and the smallest part is 1, so the meter still has a sliver.
    EXPECT_EQ(find_key(*level, "filled")->as<Container>()->width, FillPortion(1));

    // No sound: the muted marker, no meter.
    ASSERT_NE(card(2), nullptr);
    EXPECT_NE(find_text(*card(2), "\U0001F507"), nullptr);
    EXPECT_EQ(find_key(*card(2), "level"), nullptr);

    // A failing camera keeps its card with its error in red, and can be selected and removed.
    const Element* gone = card(1);
    ASSERT_NE(gone, nullptr);
    const Element* status = find_key(*gone, "status");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->as<Text>()->color, view::colour::red);
    // The card shows the engine's own error text unchanged.
    EXPECT_EQ(status->as<Text>()->content, *cams[1].status);
    auto select = press(*find_key(*gone, "preview"));
    ASSERT_NE(as<msg::SelectCamera>(select), nullptr);
    // Passing the button's own message to update() tests the whole way from the press to the
    // engine, not just that the button exists.
    app.update(*select->as<Message>());
    EXPECT_EQ(app.engine.play_state(0).camera, cams[1].id);
    auto remove = press(*find_key(*gone, "remove"));
    ASSERT_NE(as<msg::RemoveCamera>(remove), nullptr);
    app.update(*remove->as<Message>());
    // The file is written by a separate writer, so its work must be finished before load() reads
    // the file below.
    ASSERT_TRUE(app.writer->flush());
    EXPECT_EQ(find_key(view::cameras_panel(app), "camera-" + std::to_string(cams[1].id)), nullptr);
    // The channel showing it moves to the first remaining camera; the file lists the rest in order.
    EXPECT_EQ(app.engine.play_state(0).camera, cams[0].id);
    const Saved saved = load(rig.file);
    ASSERT_EQ(saved.cameras.size(), 2u);
    EXPECT_EQ(saved.cameras[0].first, "Bars");
    EXPECT_EQ(saved.cameras[1].first, "Flat");
}

TEST(ReplayCameras, TheBorderFollowsTheControlledChannel) {
    // Both cameras come from the saved file, so the rig has them at the start without any
    // add_camera() call.
    Rig rig(R"({"settings": {"width": 320, "height": 180}, "cameras": [["A", "TestPattern"], ["B", "TestPattern"]]})");
    App& app = rig.app;
    const auto cams = app.engine.cameras();
    ASSERT_EQ(cams.size(), 2u);
    // Picking the second camera, not the first, shows that the border follows the selection and
    // not the order of the list.
    app.update(msg::SelectCamera{cams[1].id});
    // Builds the panel at each call and returns the colour by value, since the tree ends with the
    // call.
    auto border = [&](std::size_t i) {
        const Element panel = view::cameras_panel(app);
        return find_key(panel, "camera-" + std::to_string(cams[i].id))->as<Container>()->style.border_color;
    };
    EXPECT_EQ(border(0), view::colour::neutral);
    EXPECT_EQ(border(1), view::colour::green);
    // The selected camera's border is green while the channel is live and turns red once it plays
    // a replay. The other card stays neutral in both states.
    app.engine.toggle_play(0);
    EXPECT_EQ(border(0), view::colour::neutral);
    EXPECT_EQ(border(1), view::colour::red);
}

}  // namespace
}  // namespace kelvra_3::app
