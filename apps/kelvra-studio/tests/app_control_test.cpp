// The remote-control hookup, actions, the settings dialog's Apply, shows saved and opened, keys and
// MIDI names, on a real engine and a real server on a free port.

#include <fstream>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "app/remote_ctx.hpp"
#include "app_rig.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/testing/curl.hpp"
#include "kelvra/testing/files.hpp"
#include "kelvra/testing/ports.hpp"
#include "kelvra/testing/wait.hpp"
#include "settings/project.hpp"

namespace kelvra_1 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using engine::SourceKind;
using kelvra::testing::curl;
using kelvra::testing::wait_until;
using testing::boot;
using testing::ManualClock;
using A = Action;

// ---- pure rules

TEST(RemoteAddress, PasswordAsAQueryValue) {
    // The password is percent-encoded as a query value: "&" becomes %26 and the space %20. A raw
    // "&" would end the key after "p" and turn the rest into another parameter.
    EXPECT_EQ(remote_address("10.0.0.5", 8090, "p&ss w"), "http://10.0.0.5:8090/?key=p%26ss%20w");
    EXPECT_EQ(remote_address("10.0.0.5", 8090, "Abc123"), "http://10.0.0.5:8090/?key=Abc123");
    // With an empty password the whole query is left out and the address ends at the slash.
    EXPECT_EQ(remote_address("localhost", 9000, ""), "http://localhost:9000/");
}

// Blanks around the digits are trimmed, the no-break space U+00A0 and the tab included. A number
// below 1024 is raised to 1024, so "80" and "0" both give 1024, while 70000 is refused and not
// lowered to 65535. Empty text, a sign or a letter gives no port.
TEST(RemotePort, TypedTextAsAPort) {
    const std::pair<std::string, std::optional<std::uint16_t>> cases[] = {
        {" 8091 ", 8091}, {"80", 1024}, {"0", 1024}, {"65535", 65535}, {"70000", std::nullopt},
        {"80a", std::nullopt}, {"", std::nullopt}, {"-5", std::nullopt}, {"\u00a08092\t", 8092},
    };
    for (const auto& [text, port] : cases) EXPECT_EQ(parse_port(text), port) << text;
}

// Actions carry numbers that count from one, while messages carry input ids or slots that count
// from zero. With ids {11, 12}, Preview{2} becomes id 12; Preview{3} and Preview{0} match no input
// and give no message.
TEST(ActionMessage, NumbersCountFromOneInTheInputList) {
    const std::vector<std::uint64_t> ids{11, 12};
    // Overlay and stinger numbers drop by one: OverlayToggle{3, 2} is slot 2 with id 12, and
    // OverlayOff{8} is slot 7. Number 0 stays at slot 0, where a plain subtraction would go below
    // zero. An overlay whose input number is past the list gives no message, even with a good
    // slot.
    const std::pair<Action, std::optional<Message>> cases[] = {
        {A::Preview{3}, std::nullopt},
        {A::Preview{0}, std::nullopt},
        {A::Preview{2}, msg::Preview{12}},
        {A::QuickPlay{1}, msg::QuickPlay{11}},
        {A::Stinger{1}, msg::Stinger{0}},
        {A::Stinger{0}, msg::Stinger{0}},
        {A::OverlayToggle{0, 1}, msg::Overlay{0, 11}},
        {A::OverlayToggle{3, 2}, msg::Overlay{2, 12}},
        {A::OverlayToggle{1, 3}, std::nullopt},
        {A::OverlayOff{8}, msg::OverlayOff{7}},
        {A::NextItem{2}, msg::Step{12, 1}},
        {A::PreviousItem{1}, msg::Step{11, -1}},
        {A::Play{1}, msg::Play{11}},
        {A::Pause{2}, msg::Pause{12}},
        {A::Restart{2}, msg::Restart{12}},
        {A::ToggleMute{1}, msg::Mute{11}},
        {A::Cut{}, msg::Cut{}},
        {A::Auto{}, msg::Auto{}},
        {A::FadeToBlack{}, msg::Ftb{}},
        {A::ToggleRecord{}, msg::ToggleRecord{}},
        {A::ToggleStream{}, msg::ToggleStream{}},
        {A::ToggleVavivOrozud{}, msg::ToggleVavivOrozud{}},
        {A::MasterMute{}, msg::MasterMute{}},
        {A::ClearDrawing{}, msg::ClearDrawing{}},
    };
    for (const auto& [action, want] : cases) {
        std::string shown;
        // The action is written out as text so that a failed row says which action it was.
        engine::actions::debug_write(shown, action);
        EXPECT_EQ(action_message(action, ids), want) << shown;
    }
}

// Builds an event from a key name or a typed character. The kind and repeat fields keep their
// defaults, which the tests use as a fresh press; a test that needs a release or a held key
// changes them on the returned event.
kelvra_ui::KeyEvent key(std::string named, std::string character = "", kelvra_ui::Modifiers mods = {}) {
    return kelvra_ui::KeyEvent{.named = std::move(named), .character = std::move(character), .modifiers = mods};
}

// The character is upper-cased as text, so "ß" gives the two letters "SS". A modifier pressed by
// itself has no name, and neither has an event without key name and character; learning a shortcut
// relies on this to wait for the real key.
TEST(KeyName, ModifiersInOrderBeforeTheKey) {
    const std::pair<kelvra_ui::KeyEvent, std::optional<std::string>> cases[] = {
        {key("", "p", {.shift = true, .control = true}), "Ctrl+Shift+P"},
        {key("F5"), "F5"},
        {key("", "2", {.shift = true}), "Shift+2"},
        {key("", "a", {.alt = true, .logo = true}), "Alt+Super+A"},
        {key("Enter"), "Enter"},
        {key("Space"), "Space"},
        {key("ArrowUp"), "ArrowUp"},
        {key("", "ß"), "SS"},
        {key("Control", "", {.control = true}), std::nullopt},
        {key("Shift", "", {.shift = true}), std::nullopt},
        {key("Alt"), std::nullopt},
        {key("Super"), std::nullopt},
        {key(""), std::nullopt},
    };
    for (const auto& [event, name] : cases) EXPECT_EQ(key_name(event), name) << event.named << event.character;
}

// ---- on a real engine

class Control : public ::testing::Test {
protected:
    // The language is fixed to English because the tests compare notices word for word. A failed
    // assertion here keeps the test body from running with a null studio.
    void SetUp() override {
        testing::write_settings(testing::kSmallCanvas);
        kelvra_i18n::choose(kAppId, "en");
        s = boot(clock);
        ASSERT_TRUE(s);
    }
    // Ids in the engine's input order, so ids()[0] belongs to input number 1. The returned list is
    // separate from the engine, so a test can keep it and compare it with a later one.
    std::vector<std::uint64_t> ids() const {
        std::vector<std::uint64_t> out;
        for (const auto& in : s->engine.inputs()) out.push_back(in.id);
        return out;
    }
    // The clock is moved before the Tick is sent, so the update already sees the new time. One
    // step is 33 ms, about a frame at 30 fps, and tick(15) passes 495 ms on the manual clock.
    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            clock.at += 33ms;
            s->update(msg::Tick{});
        }
    }
    // No notice reads as empty text, so a test can compare without checking the optional first.
    std::string notice() const { return s->notice ? s->notice->text : ""; }
    // The writer is flushed before the file is read; otherwise the load could see the file as it
    // was before the latest change.
    settings::AppSettings saved() {
        s->settings_writer->flush();
        return settings::AppSettings::load();
    }
    // The settings dialog must be open when this is called: the optional is read unchecked, and
    // std::get throws if another dialog is held.
    settings::AppSettings& draft() { return *std::get<dialog::Settings>(*s->dialog).draft; }
    bool settings_open() const { return s->dialog && std::holds_alternative<dialog::Settings>(*s->dialog); }
    // Turns the server on through the dialog, on a free port.
    std::uint16_t enable_remote(std::string password) {
        // The port goes in as text, the way the dialog's field takes it. OpenSettings has to come
        // first, since the edits that follow are dropped while no dialog is open.
        const auto port = kelvra::testing::free_port();
        s->update(msg::OpenSettings{});
        s->update(msg::SettingsChanged{settings_field::RemoteEnabled{true}});
        s->update(msg::SettingsChanged{settings_field::RemotePort{std::to_string(port)}});
        s->update(msg::SettingsChanged{settings_field::RemotePassword{std::move(password)}});
        s->update(msg::SettingsApply{});
        EXPECT_TRUE(s->remote);
        // Waits until the port accepts connections, so that the requests a test sends next don't
        // race the server's start. These checks are EXPECT because ASSERT can't be used in a
        // function that returns a value.
        EXPECT_TRUE(kelvra::testing::wait_listening(port));
        return port;
    }
    std::string url(std::uint16_t port, std::string_view path) const {
        return fmt::format("http://127.0.0.1:{}{}", port, path);
    }

    // Declared before the studio, so it is destroyed after it. The studio was booted with this
    // clock and follows the later changes to its time.
    ManualClock clock;
    std::unique_ptr<Studio> s;
};

TEST_F(Control, TheServerServesTheStateDocumentAndItsActionsRunOnTheTick) {
    EXPECT_FALSE(s->remote_url());
    const auto port = enable_remote("p&ss w");
    const auto address = s->remote_url();
    ASSERT_TRUE(address);
    // The host part depends on the machine, so the comparison covers just the port and the encoded
    // password.
    EXPECT_TRUE(address->ends_with(fmt::format(":{}/?key=p%26ss%20w", port))) << *address;

    tick(15);
    // The same request without the key is refused with 401, which shows that the password guards
    // the document too.
    EXPECT_EQ(curl({url(port, "/api/state")}).status, 401u);
    const auto ids_now = ids();
    const std::string doc = curl({url(port, "/api/state?key=p%26ss%20w")}).body;
    // The document is compared as whole text, so the order of the keys and the absence of spaces
    // count as well. Doubled braces are single ones after formatting. At the start the first input
    // is muted and in preview, and the program is null.
    EXPECT_EQ(doc, fmt::format(R"({{"fadeToBlack":false,"inputs":[{{"id":{},"muted":true,"name":"Test pattern","number":1}},)"
                               R"({{"id":{},"muted":false,"name":"Colour","number":2}}],)"
                               R"("overlays":[null,null,null,null,null,null,null,null],"preview":{},"program":null,)"
                               R"("recording":false,"stingers":[false,false,false,false,false,false,false,false],)"
                               R"("streaming":false}})",
                               ids_now[0], ids_now[1], ids_now[0]));

    // Input=2 is the number counted from one, so it means ids_now[1], the colour.
    EXPECT_EQ(curl({url(port, "/api?Function=PreviewInput&Input=2&key=p%26ss%20w")}).status, 200u);
    EXPECT_EQ(curl({url(port, "/api?Function=Cut&key=p%26ss%20w")}).status, 200u);
    // The two requests leave their actions in a queue, and the ticks run them in the studio. After
    // that the document names input 2 as the program.
    tick(15);
    EXPECT_NE(curl({url(port, "/api/state?key=p%26ss%20w")}).body.find(fmt::format(R"("program":{})", ids_now[1])),
              std::string::npos);
}

TEST_F(Control, ApplyingAPasswordAloneKeepsTheServerAndAFormatChangeWaitsForTheOutputs) {
    const auto port = enable_remote("old");
    // The object's address is kept to tell a server that stayed from one that was replaced: after
    // a change of password alone it must be the same object, now refusing the old key and taking
    // the new one.
    const RemoteCtx* before = s->remote.get();
    s->update(msg::OpenSettings{});
    s->update(msg::SettingsChanged{settings_field::RemotePassword{"new"}});
    s->update(msg::SettingsApply{});
    EXPECT_EQ(s->remote.get(), before);
    EXPECT_EQ(curl({url(port, "/api/state?key=old")}).status, 401u);
    EXPECT_EQ(curl({url(port, "/api/state?key=new")}).status, 200u);

    // A new frame rate while recording: refused with a notice, the rest applied and saved.
    s->settings.record_folder = kelvra::testing::temp_dir("apply");
    s->update(msg::ToggleRecord{});
    ASSERT_TRUE(s->record_output);
    s->update(msg::OpenSettings{});
    // Opening the dialog again fills the port field with the text of the port in use.
    EXPECT_EQ(std::get<dialog::Settings>(*s->dialog).port_text, std::to_string(port));
    s->update(msg::SettingsChanged{settings_field::Video{{320, 180, 25}}});
    s->update(msg::SettingsChanged{settings_field::Bitrate{6000}});
    s->update(msg::SetContainer{kelvra_media::output::Container::Mkv});
    s->update(msg::SettingsApply{});
    EXPECT_FALSE(s->dialog);
    EXPECT_EQ(notice(), "Stop recording and streaming before changing the format.");
    // The stored rate and the engine's rate have to agree. Both stay at 30 although the draft
    // asked for 25.
    EXPECT_EQ(s->settings.video.fps, 30u);
    EXPECT_EQ(s->engine.shared()->video.fps, 30u);
    EXPECT_EQ(s->settings.bitrate_kbps, 6000u);
    EXPECT_EQ(s->settings.container, kelvra_media::output::Container::Mkv);
    EXPECT_EQ(saved().bitrate_kbps, 6000u);
    s->update(msg::ToggleRecord{});
    // The output may still be active for a while after the stop message. Applying the format
    // before it has ended would be refused once more, so the test waits here.
    ASSERT_TRUE(wait_until([&] { return !s->engine.is_any_output_active(); }, 10s));

    // Off air the new format rebuilds the engine with the same inputs; the server follows it.
    const auto names = [&] {
        // The configs are read in engine order, so the comparison covers the order of the inputs
        // as well as their names.
        std::vector<std::string> n;
        for (const auto& c : s->engine.input_configs()) n.push_back(c.name);
        return n;
    };
    const auto before_names = names();
    s->update(msg::OpenSettings{});
    s->update(msg::SettingsChanged{settings_field::Video{{320, 180, 25}}});
    s->update(msg::SettingsApply{});
    EXPECT_EQ(s->engine.shared()->video.fps, 25u);
    EXPECT_EQ(saved().video.fps, 25u);
    EXPECT_EQ(names(), before_names);
    ASSERT_TRUE(s->remote);
    EXPECT_TRUE(kelvra::testing::wait_listening(port));
}

TEST_F(Control, PortTextAndStingersApplyByTheirRules) {
    // Looks up the running stinger of a slot under the lock and gives null for an empty slot.
    // Comparing two results tells whether a slot kept its runtime or got another one.
    const auto runtime_of = [&](std::size_t slot) {
        auto slots = s->engine.shared()->stingers.lock();
        return (*slots)[slot] ? (*slots)[slot]->runtime : nullptr;
    };
    s->update(msg::OpenSettings{});
    s->update(msg::StingerPicked{0, fs::path("/nowhere/a.mp4")});
    s->update(msg::StingerPicked{1, fs::path("/nowhere/b.mp4")});
    // Slot 9 lies past the eight slots, and the pick after it carries no path. Neither may disturb
    // the picks for slots 0 and 1, and slot 2 stays empty.
    s->update(msg::StingerPicked{9, fs::path("/nowhere/c.mp4")});
    s->update(msg::StingerPicked{2, std::nullopt});
    // Text that is no port leaves the port at 8090, and the stingers of the same Apply still go
    // through.
    s->update(msg::SettingsChanged{settings_field::RemotePort{"letters"}});
    s->update(msg::SettingsApply{});
    EXPECT_EQ(s->settings.remote.port, 8090);
    ASSERT_TRUE(s->settings.stingers[0] && s->settings.stingers[1]);
    EXPECT_FALSE(s->settings.stingers[2]);
    const auto a = runtime_of(0), b = runtime_of(1);
    ASSERT_TRUE(a && b);

    s->update(msg::OpenSettings{});
    // The cut point of slot 1 changes, so that slot gets a new runtime while slot 0 keeps the one
    // it had. The value 0.25 is exact in a float, so it can be compared with plain equality.
    s->update(msg::SettingsChanged{settings_field::StingerCut{1, 0.25f}});
    s->update(msg::SettingsChanged{settings_field::StingerCut{2, 0.25f}});  // empty: nothing
    // The text is trimmed to 80 and then raised to 1024, by the same rule as in the port test
    // above.
    s->update(msg::SettingsChanged{settings_field::RemotePort{" 80 "}});
    s->update(msg::SettingsApply{});
    EXPECT_EQ(runtime_of(0), a);
    EXPECT_NE(runtime_of(1), b);
    EXPECT_EQ(s->settings.stingers[1]->cut_point, 0.25f);
    EXPECT_FALSE(s->settings.stingers[2]);
    EXPECT_EQ(s->settings.remote.port, 1024);

    // Without the dialog, its messages are dropped.
    s->update(msg::SettingsChanged{settings_field::Bitrate{1}});
    s->update(msg::StingerPicked{3, fs::path("/nowhere/d.mp4")});
    s->update(msg::SettingsApply{});
    EXPECT_NE(s->settings.bitrate_kbps, 1u);
    EXPECT_FALSE(s->settings.stingers[3]);
}

TEST_F(Control, ShowsSaveAndOpenThroughTheirAnswers) {
    const fs::path dir = kelvra::testing::temp_dir("shows");
    const fs::path show = dir / "show.kelvra";
    // The flag is true for a save and false for an open. Without a path nothing is written.
    s->update(msg::ProjectPicked{std::nullopt, true});
    EXPECT_FALSE(fs::exists(show));
    s->update(msg::ProjectPicked{show, true});
    EXPECT_EQ(notice(), "Show saved to " + show.string());
    const auto configs = s->engine.input_configs();

    // A third input makes the effect of the open visible: it has to bring back exactly the two
    // configs that were saved.
    s->update(msg::AddTestPattern{});
    ASSERT_EQ(s->engine.input_configs().size(), 3u);
    s->update(msg::ProjectPicked{show, false});
    EXPECT_EQ(s->engine.input_configs(), configs);

    // Writes a project with the given number of stingers and returns its path. Every call writes
    // the same p.kelvra, so a project must be opened before the next one is written.
    auto write_project = [&](std::size_t stingers, std::string format = "kelvra-studio-1") {
        settings::Project p{.format = std::move(format), .video = {320, 180, 30}, .inputs = configs};
        for (std::size_t i = 0; i < stingers; ++i)
            p.stingers.push_back(engine::StingerConfig{.path = fmt::format("/nowhere/{}.mp4", i), .cut_point = 0.5f});
        EXPECT_TRUE(p.save(dir / "p.kelvra"));
        return dir / "p.kelvra";
    };
    // Ten stingers are cut to the eight slots, so the last one kept is number 7.
    s->update(msg::ProjectPicked{write_project(10), false});
    ASSERT_EQ(s->settings.stingers.size(), 8u);
    EXPECT_EQ(s->settings.stingers[7]->path, "/nowhere/7.mp4");
    // Three stingers are filled up to eight slots: 0 to 2 are set, and the rest are empty, with
    // nothing left of the project before.
    s->update(msg::ProjectPicked{write_project(3), false});
    ASSERT_EQ(s->settings.stingers.size(), 8u);
    EXPECT_TRUE(s->settings.stingers[2]);
    EXPECT_FALSE(s->settings.stingers[3]);
    // A project without stingers leaves the current ones alone, so slot 2 still holds the one from
    // the project of three.
    s->update(msg::ProjectPicked{write_project(0), false});
    EXPECT_TRUE(s->settings.stingers[2]);
    EXPECT_EQ(saved().stingers, s->settings.stingers);

    s->update(msg::ProjectPicked{write_project(0, "other"), false});
    EXPECT_EQ(notice(), "not a Kelvra 1 project");
    {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // it is opened. The format name is the accepted one, which leaves the zero width as the
        // reason for the refusal.
        std::ofstream(dir / "bad.kelvra") << R"({"format": "kelvra-studio-1", "video": {"width": 0, "height": 180, "fps": 30}, "inputs": []})";
    }
    const auto ids_before = ids();
    s->update(msg::ProjectPicked{dir / "bad.kelvra", false});
    EXPECT_FALSE(notice().empty());
    // Unchanged ids show that the refused project left the running inputs in place.
    EXPECT_EQ(ids(), ids_before);

    s->settings.record_folder = dir;
    s->update(msg::ToggleRecord{});
    ASSERT_TRUE(s->record_output);
    // The old notice is cleared so that the one checked below must come from this open.
    s->notice.reset();
    s->update(msg::ProjectPicked{show, false});
    EXPECT_EQ(notice(), "Stop recording and streaming before changing the format.");
    EXPECT_EQ(ids(), ids_before);
}

TEST_F(Control, AfterAnOpenTheServerIsNewAndQueuedActionsAreGone) {
    const auto port = enable_remote("");
    const fs::path show = kelvra::testing::temp_dir("reopen") / "show.kelvra";
    s->update(msg::ProjectPicked{show, true});
    // The server accepts the cut, but no tick follows, so the action is still queued when the show
    // is opened.
    EXPECT_EQ(curl({url(port, "/api?Function=Cut")}).status, 200u);
    const RemoteCtx* before = s->remote.get();
    s->update(msg::ProjectPicked{show, false});
    EXPECT_NE(s->remote.get(), before);
    ASSERT_TRUE(s->remote);
    // A cut that was meant for the old show must not run on the new one, so the new server starts
    // with an empty queue.
    EXPECT_TRUE(s->remote->actions.take().empty());
    ASSERT_TRUE(kelvra::testing::wait_listening(port));
    EXPECT_EQ(curl({url(port, "/snapshot/program.jpg")}).status, 200u);
}

TEST_F(Control, TriggersRunTheirActionsAndEventsOfRemovedInputsAreSkipped) {
    s->settings.record_folder = kelvra::testing::temp_dir("trigger");
    const auto colour = ids()[1];
    // This is a copy; the trigger takes effect when update_input hands the changed config back to
    // the engine.
    auto config = s->engine.input_configs()[1];
    config.triggers.on_live = {A::ToggleRecord{}};
    s->engine.update_input(colour, config);
    s->update(msg::Preview{colour});
    s->update(msg::Cut{});
    ASSERT_TRUE(wait_until(
        [&] {
            // The ticks run inside the wait because the trigger's action starts on a tick, once
            // the engine has reported the colour as live.
            tick();
            return s->record_output.has_value();
        },
        10s));
    // Stops the recording that the trigger began, so that the last check would notice an unwanted
    // new one.
    s->update(msg::ToggleRecord{});

    // No input has the id 9999, as if the input had been removed between the event and the tick.
    s->engine.shared()->events.lock()->push_back(engine::event::Live{9999});
    tick();
    EXPECT_FALSE(s->record_output);
}

TEST_F(Control, KeysLearnRunAndFallBackToTheBuiltInOnes) {
    const auto both = ids();
    s->update(msg::OpenSettings{});
    s->update(msg::LearnShortcut{A::FadeToBlack{}});
    // Ctrl by itself has no key name, so learning goes on until the K arrives.
    s->update(msg::Key{key("Control", "", {.control = true})});
    EXPECT_EQ(s->learning, Action(A::FadeToBlack{}));
    s->update(msg::Key{key("", "k", {.control = true})});
    EXPECT_FALSE(s->learning);
    ASSERT_EQ(s->settings.shortcuts.size(), 1u);
    EXPECT_EQ(s->settings.shortcuts[0].name, "Ctrl+K");
    // A learned key goes straight into the settings and the file without an Apply, and the open
    // dialog's draft is kept equal to them.
    EXPECT_EQ(draft().shortcuts, s->settings.shortcuts);
    EXPECT_EQ(saved().shortcuts, s->settings.shortcuts);

    // The same name learned for another action moves; one action may hold several names.
    s->update(msg::LearnShortcut{A::Auto{}});
    s->update(msg::Key{key("", "k", {.control = true})});
    s->update(msg::LearnShortcut{A::Auto{}});
    s->update(msg::Key{key("F2")});
    // Two entries, not three: Ctrl+K changed its action from fade to auto, and F2 was added.
    ASSERT_EQ(s->settings.shortcuts.size(), 2u);
    EXPECT_EQ(s->settings.shortcuts[0].action, Action(A::Auto{}));
    s->settings.midi.push_back({"note 1 60", A::Auto{}});
    // Clearing goes by action and covers keys and MIDI alike: Ctrl+K, F2 and the note all go.
    s->update(msg::ClearShortcuts{A::Auto{}});
    EXPECT_TRUE(s->settings.shortcuts.empty());
    EXPECT_TRUE(s->settings.midi.empty());

    // Escape is never learned: it closes the dialog and ends learning.
    s->update(msg::LearnShortcut{A::Cut{}});
    s->update(msg::Key{key("Escape")});
    EXPECT_FALSE(s->dialog);
    EXPECT_FALSE(s->learning);
    EXPECT_TRUE(s->settings.shortcuts.empty());

    // Built-in keys: digits by position, Shift takes to air; none acts with a dialog open.
    s->settings.transition_ms = 0;
    // There are two inputs, so the digit 3 picks nothing and the preview stays on the first.
    s->update(msg::Key{key("", "3")});
    EXPECT_EQ(s->engine.mix().preview, both[0]);
    s->update(msg::Key{key("", "2", {.shift = true})});
    EXPECT_EQ(s->engine.mix().program, both[1]);
    // The preview now differs from the program, so an Enter that cut by mistake would show as a
    // change of program in the checks below.
    s->update(msg::Preview{both[0]});
    s->update(msg::OpenAddInput{});
    s->update(msg::Key{key("Enter")});
    EXPECT_EQ(s->engine.mix().program, both[1]);
    s->update(msg::Key{key("Escape")});
    EXPECT_FALSE(s->dialog);
    auto held = key("Enter");
    held.repeat = true;
    s->update(msg::Key{held});
    EXPECT_EQ(s->engine.mix().program, both[1]);
    auto release = key("Enter");
    release.kind = kelvra_ui::KeyKind::Release;
    s->update(msg::Key{release});
    EXPECT_EQ(s->engine.mix().program, both[1]);
    // A repeat the window system sent as a release and a press at once is still a repeat.
    clock.at += 2ms;
    s->update(msg::Key{key("Enter")});
    EXPECT_EQ(s->engine.mix().program, both[1]);

    // A learned Enter replaces the cut key.
    s->update(msg::Key{release});
    // A press 80 ms after the release counts as a new one, unlike the 2 ms above. The program
    // therefore stays because of the learned binding and not because the press was taken for a
    // repeat.
    clock.at += 80ms;
    s->settings.shortcuts.push_back({"Enter", A::FadeToBlack{}});
    s->update(msg::Key{key("Enter")});
    EXPECT_EQ(s->engine.mix().program, both[1]);
    EXPECT_TRUE(s->engine.mix().ftb);
    s->update(msg::Key{key("", "1", {.control = true})});
    EXPECT_EQ(s->engine.mix().preview, both[0]);
    // Space keeps its built-in take: the preview, input 1, goes to the program.
    s->update(msg::Key{key("Space")});
    EXPECT_EQ(s->engine.mix().program, both[0]);
}

TEST_F(Control, MidiNamesAreLearnedOrRunOnTheTick) {
    s->update(msg::OpenSettings{});
    s->update(msg::LearnShortcut{A::FadeToBlack{}});
    s->settings.midi.push_back({"cc 1 7", A::MasterMute{}});
    ASSERT_TRUE(s->learning);
    // Both names wait for the same tick and are handled in order. The first ends the learning and
    // is bound without running its action; the second is already bound and runs.
    s->midi_messages->push("note 1 60");
    s->midi_messages->push("cc 1 7");
    tick();
    EXPECT_FALSE(s->learning);
    EXPECT_EQ(s->last_midi, "cc 1 7");
    EXPECT_FALSE(s->engine.mix().ftb);
    EXPECT_TRUE(s->engine.mix().master_mute);
    ASSERT_EQ(s->settings.midi.size(), 2u);
    // The learned name is added after the binding that was there, so it stands at index 1.
    EXPECT_EQ(s->settings.midi[1].name, "note 1 60");
    EXPECT_EQ(draft().midi, s->settings.midi);
    EXPECT_EQ(saved().midi, s->settings.midi);

    // Bound names run with the settings dialog open; unbound ones do nothing.
    s->midi_messages->push("note 1 60");
    s->midi_messages->push("program 2 3");
    tick();
    EXPECT_TRUE(settings_open());
    EXPECT_TRUE(s->engine.mix().ftb);
    // The last name received is recorded even when nothing is bound to it.
    EXPECT_EQ(s->last_midi, "program 2 3");
}

}  // namespace
}  // namespace kelvra_1
