// Switching, adding, transport, sound and the input editor on a real engine, message by message.

#include <algorithm>
#include <fstream>
#include <limits>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "app_rig.hpp"
#include "engine_rig.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/media/input/runtime.hpp"
#include "kelvra/media/template/model.hpp"
#include "kelvra/testing/env.hpp"
#include "kelvra/testing/ports.hpp"
#include "kelvra/testing/servers.hpp"
#include "kelvra/testing/wait.hpp"

namespace kelvra_1 {
namespace {

using namespace std::chrono_literals;
using engine::SourceKind;
using kelvra::testing::wait_until;
using testing::boot;
using testing::ManualClock;

// Each test boots its own Studio and drives it through update(). Results are read from two places:
// s->engine is the live state, while s->inputs and s->mix are copies that the tests bring up to
// date with tick(). The studio starts with two inputs, which the tests take as ids()[0], the test
// pattern, and ids()[1], the colour; many expected counts build on that 2.
class StudioCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // Settings, environment and language are put in place before boot(), so that the studio
        // starts with them.
        testing::write_settings(testing::kSmallCanvas);
        // Web pages would start a real browser: none is found, so they only keep their error.
        env.set("KELVRA_BROWSER", (kelvra::testing::test_home() / "no-browser").c_str());
        kelvra_i18n::choose(kAppId, "en");
        s = boot(clock);
        // A fatal failure here keeps the test body from running, which would otherwise use a null
        // studio.
        ASSERT_TRUE(s);
    }
    // Asks the engine and not s->inputs, so an input shows up right after its add without a tick.
    // The order is that of the engine's list, which MoveInput changes.
    std::vector<std::uint64_t> ids() const {
        std::vector<std::uint64_t> out;
        for (const auto& in : s->engine.inputs()) out.push_back(in.id);
        return out;
    }
    // New inputs go to the end of the list, so right after an add this is the input just added.
    engine::InputConfig last_config() const { return s->engine.input_configs().back(); }
    bool dialog_is_add() const { return s->dialog && std::holds_alternative<dialog::AddInput>(*s->dialog); }
    // Needs an open add dialog: std::get throws on another kind of dialog, and an empty optional
    // must not be dereferenced.
    const dialog::AddInput& add_dialog() const { return std::get<dialog::AddInput>(*s->dialog); }
    void tick() {
        // The clock moves first, so the Tick is handled at the new time. Time advances here by
        // hand, whatever the speed of the machine.
        clock.at += 33ms;
        s->update(msg::Tick{});
    }

    // Members are destroyed from the bottom up: the studio goes first, then the clock it was
    // booted with, and the environment guard last.
    kelvra::testing::EnvGuard env;
    ManualClock clock;
    std::unique_ptr<Studio> s;
};

// A microphone has no picture to put on air. Quick play therefore leaves the preview on the
// colour, and it is the colour that the transition takes to program.
TEST_F(StudioCommands, QuickPlayOfASoundOnlyInputKeepsThePreviewAndStillTakesIt) {
    const auto colour = ids()[1];
    s->update(msg::Preview{colour});
    s->update(msg::AddDevice{"No such microphone"});  // no dialog: a microphone
    const auto mic = ids().back();
    ASSERT_TRUE(std::holds_alternative<SourceKind::Microphone>(last_config().kind.variant()));
    s->settings.transition = engine::TransitionKind::Fade;
    s->settings.transition_ms = 150;
    s->update(msg::QuickPlay{mic});
    EXPECT_EQ(s->engine.mix().preview, colour);
    // The fade lasts 150 ms, so the program changes some time after the message and has to be
    // polled for.
    EXPECT_TRUE(wait_until([&] { return s->engine.mix().program == colour; }, 5s));
}

TEST_F(StudioCommands, CutAndAZeroLengthAutoTakeAtOnce) {
    const auto pattern = ids()[0], colour = ids()[1];
    // A wipe of length zero must behave as a cut: the program has changed by the time update()
    // returns, and no transition is left running.
    s->settings.transition = engine::TransitionKind::Wipe;
    s->settings.transition_ms = 0;
    s->update(msg::Preview{colour});
    s->update(msg::Auto{});
    EXPECT_EQ(s->engine.mix().program, colour);
    EXPECT_FALSE(s->engine.mix().transition);

    // With a minute set as the length, a Cut that used the transition could not have changed the
    // program by the next line.
    s->settings.transition_ms = 60'000;
    s->update(msg::Preview{pattern});
    s->update(msg::Cut{});
    EXPECT_EQ(s->engine.mix().program, pattern);
}

TEST_F(StudioCommands, TheTransitionChoiceIsSavedAtOnce) {
    s->update(msg::SetTransition{engine::TransitionKind::BarnDoor});
    s->update(msg::SetTransitionMs{1234});
    ASSERT_TRUE(s->settings_writer);
    // The file is written through settings_writer. Flushing before the load makes sure the
    // comparison reads the new values from disk; no tick or dialog is involved.
    s->settings_writer->flush();
    const auto saved = settings::AppSettings::load();
    EXPECT_EQ(saved.transition, engine::TransitionKind::BarnDoor);
    EXPECT_EQ(saved.transition_ms, 1234u);
}

// Both ends snap to 0, since a finished move starts over from home. The margin is 0.001 and
// includes its edge: 0.999 and 0.001 go home, while 0.0011 stays where it was let go.
TEST_F(StudioCommands, TheLeverSnapsHomeOnlyWhenReleasedAtAnEnd) {
    const std::vector<std::pair<float, float>> cases{{0.9995f, 0.0f}, {0.999f, 0.0f}, {0.5f, 0.5f},
                                                     {0.001f, 0.0f}, {0.0011f, 0.0011f}};
    for (auto [at, after] : cases) {
        s->update(msg::TBar{at});
        // While the lever is held it keeps the exact value, even 0.9995, which is already inside
        // the margin.
        EXPECT_EQ(s->tbar, at);
        s->update(msg::TBarReleased{});
        EXPECT_EQ(s->tbar, after) << at;
    }
}

TEST_F(StudioCommands, AddressesAreTrimmedAndABlankOneKeepsTheDialogOpen) {
    s->update(msg::OpenAddInput{});
    ASSERT_TRUE(dialog_is_add());
    EXPECT_EQ(add_dialog(), dialog::AddInput{});
    EXPECT_TRUE(add_dialog().transparent);

    s->update(msg::AddKindChosen{AddKind::Stream});
    s->update(msg::AddUrlChanged{"   \t "});
    s->update(msg::AddStream{});
    EXPECT_TRUE(dialog_is_add());
    // The text stays as typed; trimming happens when the input is added, not while the operator
    // edits.
    EXPECT_EQ(add_dialog().url, "   \t ");
    EXPECT_EQ(ids().size(), 2u);

    s->update(msg::AddUrlChanged{"  srt://127.0.0.1:9/live \n"});
    s->update(msg::AddStream{});
    EXPECT_FALSE(s->dialog);
    ASSERT_EQ(ids().size(), 3u);
    EXPECT_EQ(last_config().kind, SourceKind(SourceKind::Stream{"srt://127.0.0.1:9/live"}));
    // The trimmed address also becomes the name of the input.
    EXPECT_EQ(last_config().name, "srt://127.0.0.1:9/live");

    // Without the dialog the address messages do nothing.
    s->update(msg::AddUrlChanged{"srt://x"});
    s->update(msg::AddStream{});
    EXPECT_EQ(ids().size(), 3u);
}

TEST_F(StudioCommands, ChoosingAKindReplacesTheAddressWithItsOwnStart) {
    s->update(msg::OpenAddInput{});
    s->update(msg::AddKindChosen{AddKind::Stream});
    s->update(msg::AddUrlChanged{"srt://typed"});
    s->update(msg::AddKindChosen{AddKind::Browser});
    EXPECT_EQ(add_dialog().url, "https://");
    EXPECT_EQ(add_dialog().kind, AddKind::Browser);
    s->update(msg::AddKindChosen{AddKind::TemplateLive});
    EXPECT_EQ(add_dialog().url, "http://127.0.0.1:8089/api/title/current");
    s->update(msg::AddKindChosen{AddKind::DataTitle});
    EXPECT_EQ(add_dialog().url, "http://127.0.0.1:8088/api/current");
    s->update(msg::AddKindChosen{AddKind::Stream});
    EXPECT_EQ(add_dialog().url, "");
}

TEST_F(StudioCommands, APageIsTransparentUnlessSwitchedOff) {
    // The first pass leaves the switch alone and expects a transparent page; the second turns it
    // off, so the expected flag is !touch.
    for (bool touch : {false, true}) {
        s->update(msg::OpenAddInput{});
        s->update(msg::AddKindChosen{AddKind::Browser});
        s->update(msg::AddUrlChanged{" https://example.invalid/overlay "});
        if (touch) s->update(msg::AddTransparent{false});
        s->update(msg::AddBrowser{});
        EXPECT_FALSE(s->dialog);
        EXPECT_EQ(last_config().kind, SourceKind(SourceKind::Browser{"https://example.invalid/overlay", !touch}));
    }
}

TEST_F(StudioCommands, EveryAddFlowBuildsItsKindAndClosesTheDialog) {
    // The two fields set here are the ones the title case types in; the others keep their
    // defaults, as they must in the input built from the dialog.
    const kelvra_media::input::TitleSpec title = [] {
        kelvra_media::input::TitleSpec t;
        t.headline = "Ada";
        t.subline = "Host";
        return t;
    }();
    struct Case {
        std::vector<Message> steps;
        SourceKind kind;
        // An empty name means the case does not check it.
        std::string name;
    };
    // The flag of FilePicked decides between a clip (false) and an image (true). Clips and images
    // are named after the file with its extension, a presentation without it: "a.mp4" but "deck".
    const std::vector<Case> cases{
        {{msg::AddColor{{1, 2, 3, 255}}}, SourceKind::Color{{1, 2, 3, 255}}, "Colour"},
        {{msg::AddTestPattern{}}, SourceKind::TestPattern{}, "Test pattern"},
        {{msg::AddSystemAudio{}}, SourceKind::SystemAudio{}, "Computer sound"},
        {{msg::FilePicked{msg::Path("/clips/a.mp4"), false}}, SourceKind::File{"/clips/a.mp4", true}, "a.mp4"},
        {{msg::FilePicked{msg::Path("/pics/b.png"), true}}, SourceKind::Image{"/pics/b.png"}, "b.png"},
        {{msg::PlaylistPicked{{"/m/1.mp4", "/m/2.png", "/m/3.mkv"}}},
         SourceKind::Playlist{{"/m/1.mp4", "/m/2.png", "/m/3.mkv"}, 8, true}, ""},
        {{msg::PresentationPicked{msg::Path("/talks/deck.pdf")}}, SourceKind::Presentation{"/talks/deck.pdf"}, "deck"},
        {{msg::OpenAddInput{}, msg::AddKindChosen{AddKind::Title}, msg::AddTitleChanged{title_field::Headline{"Ada"}},
          msg::AddTitleChanged{title_field::Subline{"Host"}}, msg::AddTitle{}},
         SourceKind::Title(title), "Ada"},
        {{msg::OpenAddInput{}, msg::AddKindChosen{AddKind::DataTitle}, msg::AddDataTitle{}},
         SourceKind::DataTitle{"http://127.0.0.1:8088/api/current", kelvra_media::input::TitleLayout::LowerThird}, ""},
        {{msg::OpenAddInput{}, msg::AddKindChosen{AddKind::TemplateLive}, msg::AddTemplateLive{}},
         SourceKind::TemplateLive{"http://127.0.0.1:8089/api/title/current"}, ""},
    };
    for (const auto& c : cases) {
        // Every case starts with a settings dialog open, so even a flow of a single message has a
        // dialog to close. Flows that begin with OpenAddInput put the add dialog in its place.
        s->dialog = dialog::Settings{std::make_shared<settings::AppSettings>(s->settings)};
        const auto before = ids().size();
        for (const auto& m : c.steps) s->update(m);
        ASSERT_EQ(ids().size(), before + 1) << debug_text(c.steps.back());
        EXPECT_EQ(last_config().kind, c.kind) << debug_text(c.steps.back());
        if (!c.name.empty()) {
            EXPECT_EQ(last_config().name, c.name);
        }
        EXPECT_FALSE(s->dialog) << debug_text(c.steps.back());
        // Back to the two starting inputs, which the count after the loop relies on.
        s->engine.remove_input(ids().back());
    }

    // Cancelled pickers add nothing and leave the dialog open.
    s->update(msg::OpenAddInput{});
    for (const Message& m : {Message{msg::PlaylistPicked{}}, Message{msg::FilePicked{std::nullopt, true}},
                             Message{msg::PresentationPicked{}}, Message{msg::TemplatePicked{}}})
        s->update(m);
    EXPECT_EQ(ids().size(), 2u);
    EXPECT_TRUE(dialog_is_add());
}

TEST_F(StudioCommands, AnAddClosesAnOpenSettingsDialogWithoutApplyingIt) {
    auto draft = std::make_shared<settings::AppSettings>(s->settings);
    // A draft that differs from the live settings, so applying it by mistake would show in the
    // bitrate.
    draft->bitrate_kbps = 1;
    s->dialog = dialog::Settings{draft};
    s->update(msg::AddScreen{});
    EXPECT_FALSE(s->dialog);
    EXPECT_NE(s->settings.bitrate_kbps, 1u);
    EXPECT_EQ(last_config().kind, SourceKind(SourceKind::Screen{}));
}

// A template that cannot be read leaves a notice, the open dialog and an unchanged input list, so
// the operator can pick another file. A good one is added and closes the dialog.
TEST_F(StudioCommands, ATemplateIsAddedWithItsOwnValuesOrExplainsWhyNot) {
    const auto dir = kelvra::testing::temp_dir("templates");
    kelvra_media::tmpl::Template tpl;
    tpl.name = "Lower";
    kelvra_media::tmpl::Layer text;
    text.name = "Name";
    text.kind = kelvra_media::tmpl::Text{.field = "name", .text = "Ada", .size = 40.0f};
    tpl.layers.push_back(text);
    ASSERT_TRUE(tpl.save(dir / "lower.kvtitle"));
    // The temporary stream closes the file at the end of this statement, so the text is on disk
    // before the studio reads it.
    std::ofstream(dir / "broken.kvtitle") << "{ not json";

    s->update(msg::OpenAddInput{});
    s->update(msg::TemplatePicked{dir / "broken.kvtitle"});
    ASSERT_TRUE(s->notice);
    EXPECT_FALSE(s->notice->text.empty());
    EXPECT_TRUE(dialog_is_add());
    EXPECT_EQ(ids().size(), 2u);

    s->update(msg::TemplatePicked{dir / "lower.kvtitle"});
    EXPECT_FALSE(s->dialog);
    // The starting values come from the text layers: the key is the layer's field, "name", and not
    // its layer name, "Name". The input is called after the file, "lower", and not after the
    // template's own name, "Lower".
    EXPECT_EQ(last_config().kind,
              SourceKind(SourceKind::Template{.path = dir / "lower.kvtitle", .values = {{"name", "Ada"}}}));
    EXPECT_EQ(last_config().name, "lower");
}

// A mix is an ordinary black colour input that carries a default sub-mix. The input exists before
// the editor opens, and s->inputs already lists it without a tick, so the editor can refer to it
// by id.
TEST_F(StudioCommands, AMixOpensTheEditorOnABlackInputWithAnEmptySubMix) {
    s->update(msg::OpenAddInput{});
    s->update(msg::AddMix{});
    ASSERT_TRUE(s->dialog);
    const auto* edit = std::get_if<dialog::Edit>(&*s->dialog);
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->input, s->inputs.back().id);
    EXPECT_EQ(edit->tab, EditTab::General);
    EXPECT_EQ(edit->config->name, "Mix (mini switcher)");
    EXPECT_EQ(edit->config->kind, SourceKind(SourceKind::Color{{0, 0, 0, 255}}));
    EXPECT_EQ(edit->config->submix, engine::SubMix{});
}

// With inputs a, b, c: moving a by -1 changes nothing, moving b by 5 stops at the end (a, c, b),
// and moving b by the lowest 32-bit number stops at the front (b, a, c). That last offset has no
// positive counterpart in 32 bits, so code that negates it would overflow.
TEST_F(StudioCommands, MovingAnInputStopsAtEitherEnd) {
    s->update(msg::AddColor{{9, 9, 9, 255}});
    const auto before = ids();
    s->update(msg::MoveInput{before[0], -1});
    EXPECT_EQ(ids(), before);
    s->update(msg::MoveInput{before[1], 5});
    EXPECT_EQ(ids(), (std::vector{before[0], before[2], before[1]}));
    s->update(msg::MoveInput{before[1], std::numeric_limits<std::int32_t>::min()});
    EXPECT_EQ(ids(), (std::vector{before[1], before[0], before[2]}));
    s->update(msg::Remove{before[0]});
    EXPECT_EQ(ids(), (std::vector{before[1], before[2]}));
}

// A sound server started for the test gives the headphones a device to play on, so the result does
// not depend on the machine. Solo decides from s->mix whether the input is already soloed, which
// is why the tick between the presses matters. Leaving solo goes back to the master and keeps the
// headphones on.
TEST_F(StudioCommands, SoloTwiceATickApartReturnsTheHeadphonesToTheMaster) {
    auto pulse = kelvra::testing::SoundServer::start();
    ASSERT_TRUE(pulse) << pulse.error().text();
    env.set("PULSE_SERVER", pulse->address().c_str());
    const auto colour = ids()[1];
    s->update(msg::Solo{colour});
    tick();
    EXPECT_TRUE(s->mix.headphones_on);
    EXPECT_EQ(s->mix.headphone_source, engine::MonitorSource(engine::monitor_source::Solo{colour}));
    s->update(msg::Solo{colour});
    tick();
    EXPECT_TRUE(s->mix.headphones_on);
    EXPECT_EQ(s->mix.headphone_source, engine::MonitorSource(engine::monitor_source::Master{}));
    EXPECT_FALSE(s->notice);

    // Within one tick both presses see the same snapshot: the input stays soloed.
    s->update(msg::Solo{colour});
    s->update(msg::Solo{colour});
    tick();
    EXPECT_EQ(s->mix.headphone_source, engine::MonitorSource(engine::monitor_source::Solo{colour}));
    s->update(msg::Headphones{false});
    tick();
    EXPECT_FALSE(s->mix.headphones_on);
}

TEST_F(StudioCommands, AHeadphoneFailureIsANoticeExceptFromTheLevel) {
    // No sound server; whether some other device takes the sound depends on the machine.
    env.set("PULSE_SERVER", ("unix:" + (kelvra::testing::test_home() / "no-pulse").string()).c_str());
    s->update(msg::HeadphonesSource{engine::monitor_source::Bus{2}});
    // Read from the engine, as s->mix has not been refreshed yet. A notice is expected exactly
    // when the headphones did not start, which holds on machines with and without another sound
    // device.
    const bool started = s->engine.mix().headphones_on;
    EXPECT_EQ(s->notice.has_value(), !started);
    if (s->notice) EXPECT_TRUE(s->notice->text.starts_with("Output stopped: ")) << s->notice->text;
    s->notice.reset();
    tick();
    // The chosen source is kept even if the headphones could not start.
    EXPECT_EQ(s->mix.headphone_source, engine::MonitorSource(engine::monitor_source::Bus{2}));

    // The level of headphones the last tick saw on never raises a notice.
    s->mix.headphones_on = true;
    s->update(msg::HeadphonesVolume{0.3f});
    EXPECT_FALSE(s->notice);
    tick();
    EXPECT_FLOAT_EQ(s->mix.headphone_volume, 0.3f);
    // Unlike the level, switching on reports a failure again.
    s->update(msg::Headphones{true});
    EXPECT_EQ(s->notice.has_value(), !s->engine.mix().headphones_on);
}

// All messages go out before a single tick, so the checks below show that each change reached the
// engine and came back in the copies.
TEST_F(StudioCommands, MixAndBusMessagesReachTheEngine) {
    const auto colour = ids()[1];
    s->update(msg::Volume{colour, 0.25f});
    s->update(msg::Mute{colour});
    s->update(msg::AudioFollow{colour});
    s->update(msg::Bus{colour, 10});  // bus 10 is bus 2
    s->update(msg::MasterVolume{0.5f});
    s->update(msg::MasterMute{});
    s->update(msg::BusVolume{3, 0.3f});
    s->update(msg::BusMute{3});
    s->update(msg::Overlay{2, colour});
    s->update(msg::Ftb{});
    tick();
    const auto& in = s->inputs[1].config;
    EXPECT_FLOAT_EQ(in.volume, 0.25f);
    EXPECT_TRUE(in.muted);
    EXPECT_FALSE(in.audio_follows_video);
    // 0b101 is bit 0, which no message here touches, plus bit 2, set by the one for bus 10.
    EXPECT_EQ(in.buses, 0b101);
    EXPECT_FLOAT_EQ(s->mix.master_volume, 0.5f);
    EXPECT_TRUE(s->mix.master_mute);
    EXPECT_FLOAT_EQ(s->mix.bus_volume[3], 0.3f);
    EXPECT_TRUE(s->mix.bus_mute[3]);
    EXPECT_EQ(s->mix.overlays[2].input, colour);
    EXPECT_TRUE(s->mix.overlays[2].active);
    EXPECT_TRUE(s->mix.ftb);
    s->update(msg::OverlayOff{2});
    tick();
    EXPECT_FALSE(s->mix.overlays[2].active);
}

TEST_F(StudioCommands, RestartPlaysAPausedClipFromItsStart) {
    // The clip must outlast the 1.5 seconds played before the pause; 4 seconds leaves room on a
    // slow machine.
    const auto clip = kelvra::testing::temp_dir("restart") / "clip.mkv";
    rig::make_clip(clip, 4.0);
    s->update(msg::FilePicked{clip, false});
    const auto id = ids().back();
    auto runtime = s->engine.runtime(id);
    ASSERT_TRUE(runtime);
    s->update(msg::Play{id});
    ASSERT_TRUE(wait_until([&] {
        auto p = runtime->position();
        // The gap between the 1500 ms reached here and the under 1000 ms expected later is what
        // proves the jump: simply resuming could not bring the position below where it stopped.
        return p && p->position >= 1500ms;
    }, 10s));
    s->update(msg::Pause{id});
    // Waits until the pause has taken effect. Otherwise the playing state seen after Restart could
    // be left over from before.
    ASSERT_TRUE(rig::reaches(*runtime, GST_STATE_PAUSED));
    s->update(msg::Restart{id});
    ASSERT_TRUE(rig::reaches(*runtime, GST_STATE_PLAYING));
    ASSERT_TRUE(wait_until([&] {
        auto p = runtime->position();
        return p && p->position < 1000ms;
    }, 5s));
}

TEST_F(StudioCommands, TheEditorEditsACopyThatOnlySaveCommits) {
    const auto colour = ids()[1];
    s->update(msg::EditChanged{edit_field::Name{"ignored"}});  // no editor: dropped
    // No input has this id, so no editor opens.
    s->update(msg::Edit{999});
    EXPECT_FALSE(s->dialog);
    s->update(msg::Edit{colour});
    ASSERT_TRUE(s->dialog && std::holds_alternative<dialog::Edit>(*s->dialog));
    s->update(msg::EditTabChosen{EditTab::Layers});
    EXPECT_EQ(std::get<dialog::Edit>(*s->dialog).tab, EditTab::Layers);
    s->update(msg::EditChanged{edit_field::Name{"Backdrop"}});
    s->update(msg::LutPicked{msg::Path("/luts/warm.cube")});
    // The tick refreshes s->inputs, so the old name below shows that the edits went to the copy
    // and not to the engine.
    tick();
    EXPECT_EQ(s->inputs[1].config.name, "Colour");

    // Taken before saving, to compare the running source afterwards: a restart for a mere rename
    // would interrupt the picture on air.
    auto runtime = s->engine.runtime(colour);
    s->update(msg::EditSave{});
    EXPECT_FALSE(s->dialog);
    tick();
    EXPECT_EQ(s->inputs[1].config.name, "Backdrop");
    EXPECT_EQ(s->inputs[1].config.effects.lut, std::filesystem::path("/luts/warm.cube"));
    EXPECT_EQ(s->engine.runtime(colour), runtime) << "a new name keeps the running source";

    // Closing drops the copy; a LUT picked after the editor closed is dropped.
    s->update(msg::Edit{colour});
    s->update(msg::EditChanged{edit_field::Name{"Dropped"}});
    // Closing the dialog must also end a shortcut being learnt, or the next key press would still
    // be caught for it.
    s->learning = Action(engine::actions::variants::Cut{});
    s->update(msg::CloseDialog{});
    EXPECT_FALSE(s->dialog);
    EXPECT_FALSE(s->learning);
    s->update(msg::LutPicked{msg::Path("/luts/cold.cube")});
    // With no editor open there is nothing to save, so the values of the first save remain.
    s->update(msg::EditSave{});
    tick();
    EXPECT_EQ(s->inputs[1].config.name, "Backdrop");
    EXPECT_EQ(s->inputs[1].config.effects.lut, std::filesystem::path("/luts/warm.cube"));
}

// A rebuild replaces the engine but keeps the inputs' configuration. Whatever is tied to the old
// engine by id or picture must go: outputs, thumbnails and the dismissed error. The new engine
// counts ids from the start again, so a leftover id would point at something else.
TEST_F(StudioCommands, ARebuildStartsAFreshEngineAndForgetsTheOldOnesIds) {
    // An output of the old engine failed and its banner was dismissed.
    auto start_failing = [&] {
        auto id = s->engine.start_output_with(
            engine::output::Stream{fmt::format("rtmp://127.0.0.1:{}/live", kelvra::testing::free_port()), ""},
            {.width = 320, .height = 180, .fps = 30, .bitrate_kbps = 400}, engine::feed::Program{}, 0);
        EXPECT_TRUE(id) << id.error().text();
        return id ? *id : 0;
    };
    auto banner_for = [&](std::uint64_t id) {
        return wait_until([&] {
            // The failure arrives from the running output, so the studio is refreshed until its
            // banner names this id.
            s->refresh();
            return s->error_output == id;
        }, 20s);
    };
    s->update(msg::AddColor{{5, 5, 5, 255}});
    tick();
    const auto old_failed = start_failing();
    ASSERT_TRUE(banner_for(old_failed));
    // The dismissal belongs to the old engine's output. The end of the test checks that it does
    // not hide a failure with the same id in the new one.
    s->update(msg::DismissError{});
    ASSERT_TRUE(wait_until([&] {
        tick();
        return !s->thumbnails.empty();
    }, 5s));
    const auto old_thumb = s->thumbnails.begin()->second;
    s->update(msg::Overlay{0, ids()[1]});
    // Made-up ids: no such outputs run, the fields just have to hold something that the rebuild
    // must clear.
    s->record_output = 77;
    s->stream_outputs = {78};
    s->extra_outputs[Extra::LiveLan] = 79;
    // Set in the settings alone; the rebuild has to carry it into the new engine's slot 3.
    s->settings.stingers[3] = engine::StingerConfig{"/clips/s.webm", 0.5f};

    const auto configs = s->engine.input_configs();
    s->rebuild({320, 180, 30}, configs);
    EXPECT_EQ(s->engine.input_configs(), configs);
    // Three inputs, two from the start and the colour added above, numbered from 1 in list order.
    EXPECT_EQ(ids(), (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_FALSE(s->mix.program);
    // Either no preview yet or the first input; both are fine straight after a rebuild.
    EXPECT_FALSE(s->mix.preview && *s->mix.preview != 1);
    EXPECT_TRUE(std::ranges::none_of(s->mix.overlays, [](const auto& o) { return o.active; }));
    // The new mixer may already have stored its first pictures: none of the old engine's are left.
    EXPECT_TRUE(std::ranges::none_of(s->thumbnails, [&](const auto& e) { return e.second == old_thumb; }));
    EXPECT_FALSE(s->record_output);
    EXPECT_TRUE(s->stream_outputs.empty());
    EXPECT_TRUE(s->extra_outputs.empty());
    {
        // The guard returned by lock() ends with this block, so the stingers are free again before
        // the next output starts.
        auto slots = s->engine.shared()->stingers.lock();
        ASSERT_EQ(slots->size(), 8u);
        for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(slots->at(i).has_value(), i == 3) << i;
    }

    // The new engine hands out the failed output's id again: its failure still shows.
    const auto again = start_failing();
    // The same id is what makes the next check meaningful: were the old dismissal still
    // remembered, this banner would stay hidden.
    EXPECT_EQ(again, old_failed);
    EXPECT_TRUE(banner_for(again));
    EXPECT_TRUE(s->error);
}

}  // namespace
}  // namespace kelvra_1
