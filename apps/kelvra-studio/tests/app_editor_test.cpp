// The input editor's frame and tabs as element trees, and what Save does to the running input.

#include <fstream>
#include <thread>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "app/edit.hpp"
#include "app_rig.hpp"
#include "state_internal.hpp"
#include "dialogs/dialogs.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/media/template/model.hpp"
#include "kelvra/testing/files.hpp"
#include "kelvra/testing/wait.hpp"
#include "kelvra/ui/inspect.hpp"

namespace kelvra_1 {
namespace {

using namespace std::chrono_literals;
using engine::InputConfig;
using engine::SourceKind;
using engine::effects::Effects;
using kelvra_ui::Element;
using kelvra_ui::find_key;
using kelvra_ui::Msg;
namespace ef = edit_field;

// Wraps a field change just as the editor's controls send it, so a control's message can be
// compared with the expected edit in one step.
Msg changed(EditField f) { return Msg(Message{msg::EditChanged{std::move(f)}}); }

// Boots a fresh studio for each test on a clock moved by hand. Tests either build a tab straight
// from a config, or send messages to the studio and read the open dialog back. Trees are values:
// after a message the old one is out of date and has to be built again.
class Editor : public ::testing::Test {
protected:
    void SetUp() override {
        // Written before boot, so that the studio starts with the small canvas.
        testing::write_settings(testing::kSmallCanvas);
        kelvra_i18n::choose(kAppId, "en");
        s = testing::boot(clock);
        // A fatal failure in SetUp keeps the test body from running, so no test dereferences an
        // empty studio.
        ASSERT_TRUE(s);
    }
    void tick(std::chrono::milliseconds step = 33ms) {
        // The clock moves first, so the tick already sees the new time.
        clock.at += step;
        s->update(msg::Tick{});
    }
    // Makes a dialog state without opening it in the studio, enough to build a tab for a config
    // that no input has.
    static dialog::Edit editing(InputConfig c, EditTab tab = EditTab::General) {
        return dialog::Edit{.config = std::make_shared<InputConfig>(std::move(c)), .tab = tab};
    }
    Element general(const InputConfig& c) const { return dialogs::edit_general(*s, editing(c)); }
    // The open editor's body as the window shows it.
    Element body() const { return dialogs::edit_body(*s, std::get<dialog::Edit>(*s->dialog)); }
    // Needs an open editor: std::get throws if another dialog is showing, and with no dialog at
    // all there is nothing to dereference. The reference ends with the dialog, so don't hold it
    // across a save or a close.
    dialog::Edit& open() { return std::get<dialog::Edit>(*s->dialog); }
    // The studio boots with two inputs, the test pattern at index 0 and the colour at index 1.
    std::uint64_t colour() const { return s->inputs[1].id; }

    // Declared before the studio, so it is destroyed after it and the studio never holds a dead
    // clock.
    testing::ManualClock clock;
    std::unique_ptr<Studio> s;
};

// The key must exist and belong to a slider, as nothing is checked here. The result points into
// the given tree, which has to outlive it.
const kelvra_ui::Slider& slider_of(const Element& root, const std::string& key) {
    return *find_key(root, key + "-slider")->as<kelvra_ui::Slider>();
}
// Reads the text beside a slider. It is kept apart from the handle because the two differ when a
// stored value lies outside the slider's range.
std::string value_of(const Element& root, const std::string& key) {
    return find_key(root, key + "-value")->as<kelvra_ui::Text>()->content;
}

TEST_F(Editor, TheFrameOffersFiveTabsAndCancelAndSave) {
    s->update(msg::Edit{colour()});
    const Element b = body();
    const std::vector<std::pair<std::string, EditTab>> tabs{{"General", EditTab::General},
                                                            {"Picture", EditTab::Picture},
                                                            {"Sound", EditTab::Sound},
                                                            {"Layers", EditTab::Layers},
                                                            {"Triggers", EditTab::Triggers}};
    const auto* row = find_key(b, "edit-tabs")->as<kelvra_ui::WrapRow>();
    ASSERT_TRUE(row);
    // Checked fatally, as the loop below indexes the children by position.
    ASSERT_EQ(row->children.size(), 5u);
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        const Element& tab = row->children[i];
        EXPECT_EQ(kelvra_ui::texts(tab), std::vector<std::string>{tabs[i].first});
        EXPECT_EQ(kelvra_ui::press(tab), Msg(Message{msg::EditTabChosen{tabs[i].second}}));
        // A button with a colour is the active one. The editor opens on General, so only index 0
        // may have it.
        EXPECT_EQ(tab.as<kelvra_ui::Button>()->color.has_value(), i == 0) << tabs[i].first;
    }
    EXPECT_EQ(kelvra_ui::press(*find_key(b, "edit-cancel")), Msg(Message{msg::CloseDialog{}}));
    EXPECT_EQ(kelvra_ui::press(*find_key(b, "edit-save")), Msg(Message{msg::EditSave{}}));
    EXPECT_TRUE(find_key(b, "edit-content-General"));

    s->update(msg::EditTabChosen{EditTab::Picture});
    // The tree returned by body() is a temporary, so a pointer from find_key is valid only until
    // the end of the statement. Keep the tree in a variable to use the pointer longer.
    EXPECT_TRUE(find_key(body(), "edit-content-Picture"));
    // Proves that the Picture tab's controls are really inside the frame, beyond the content key
    // alone.
    EXPECT_TRUE(find_key(body(), "fx-reset"));

    // The row is read from the right in a right-to-left language.
    kelvra_i18n::choose(kAppId, "ar");
    EXPECT_TRUE(find_key(body(), "edit-tabs")->as<kelvra_ui::WrapRow>()->right_to_left);
    kelvra_i18n::choose(kAppId, "en");
}

TEST_F(Editor, EachKindShowsItsOwnRows) {
    kelvra_media::input::TitleSpec title;
    title.headline = "Ada";
    struct Case {
        const char* name;
        SourceKind kind;
        std::vector<std::string> shown;
    };
    // Each case is checked against this full list, so a row that shows up for the wrong kind fails
    // just like one that is missing. A new row has to be added here to be covered.
    const std::vector<std::string> all{"edit-camera-audio", "edit-loop",  "edit-url",       "title-headline",
                                       "edit-items",        "edit-image-secs", "edit-transparent", "positions",
                                       "mix-sources"};
    const std::vector<Case> cases{
        {"camera", SourceKind::Camera{.device = "Cam"}, {"edit-camera-audio", "positions"}},
        {"microphone", SourceKind::Microphone{"Mic"}, {}},
        {"system sound", SourceKind::SystemAudio{}, {}},
        {"file", SourceKind::File{.path = "a.mp4"}, {"edit-loop", "positions"}},
        {"stream", SourceKind::Stream{"srt://a"}, {"edit-url", "positions"}},
        {"data title", SourceKind::DataTitle{.url = "http://x"}, {"edit-url", "positions"}},
        {"live template", SourceKind::TemplateLive{"http://y"}, {"edit-url", "positions"}},
        {"title", SourceKind::Title{title}, {"title-headline", "positions"}},
        {"playlist", SourceKind::Playlist{.items = {"a.png", "b.png"}, .image_secs = 5},
         {"edit-items", "edit-loop", "edit-image-secs", "positions"}},
        {"page", SourceKind::Browser{.url = "https://a", .transparent = true}, {"edit-url", "edit-transparent", "positions"}},
        {"image", SourceKind::Image{"a.png"}, {"positions"}},
        {"colour", SourceKind::Color{{1, 2, 3, 255}}, {"positions"}},
        {"test pattern", SourceKind::TestPattern{}, {"positions"}},
        {"screen", SourceKind::Screen{}, {"positions"}},
        {"presentation", SourceKind::Presentation{"a.pdf"}, {"positions"}},
    };
    for (const auto& c : cases) {
        // Built from a bare config: the name "In" belongs to no input in the studio.
        const Element g = general(InputConfig::new_("In", c.kind));
        for (const auto& key : all) {
            const bool want = std::ranges::find(c.shown, key) != c.shown.end();
            EXPECT_EQ(find_key(g, key) != nullptr, want) << c.name << ": " << key;
        }
        // The name field is there for all kinds, so it is checked outside the table.
        EXPECT_EQ(find_key(g, "edit-name")->as<kelvra_ui::TextInput>()->value, "In") << c.name;
        EXPECT_TRUE(find_key(g, "edit-vavivorozud")) << c.name;
        // Sound-only kinds: the name and VavivOrozud, nothing else.
        if (c.shown.empty()) EXPECT_EQ(kelvra_ui::children_of(g).size(), 3u) << c.name;
    }

    // Controls send the whole new value.
    const Element page = general(InputConfig::new_("In", SourceKind::Browser{.url = "https://a"}));
    // Typing sends the complete new text, not the keystroke, so applying the message needs no
    // earlier state of the field.
    EXPECT_EQ(kelvra_ui::type_text(*find_key(page, "edit-url"), "https://b"), changed(ef::Url{"https://b"}));
    EXPECT_EQ(kelvra_ui::toggle(*find_key(page, "edit-transparent"), true), changed(ef::Transparent{true}));
    EXPECT_EQ(kelvra_ui::type_text(*find_key(page, "edit-name"), "Web"), changed(ef::Name{"Web"}));
    EXPECT_EQ(kelvra_ui::toggle(*find_key(page, "edit-vavivorozud"), true), changed(ef::VavivOrozud{true}));
    auto c = InputConfig::new_("In", SourceKind::Title{title});
    // Set before the tree is built, so that one position button has to show as chosen.
    c.overlay_position = engine::OverlayPosition::BottomLeft;
    const Element t = general(c);
    EXPECT_EQ(kelvra_ui::type_text(*find_key(t, "title-headline"), "Bo"), changed(ef::Title{title_field::Headline{"Bo"}}));
    EXPECT_EQ(kelvra_ui::press(*find_key(t, "pos-TopRight")), changed(ef::Position{engine::OverlayPosition::TopRight}));
    // The stored position is marked by a colour, and Full stands for the ones that must stay
    // plain.
    EXPECT_TRUE(find_key(t, "pos-BottomLeft")->as<kelvra_ui::Button>()->color);
    EXPECT_FALSE(find_key(t, "pos-Full")->as<kelvra_ui::Button>()->color);
}

TEST_F(Editor, ThePlaylistSecondsShowAsStoredWithTheHandleInsideItsRange) {
    using Case = std::tuple<std::uint32_t, std::string, float>;
    // Outside the slider's range of 1 to 60 the text still tells the stored value: 90 reads "90 s"
    // with the handle at 60, and 0 reads "0 s" with the handle at 1. Showing a value never changes
    // it.
    for (const auto& [secs, text, handle] : {Case{0, "0 s", 1.0f}, Case{90, "90 s", 60.0f}, Case{7, "7 s", 7.0f}}) {
        const Element g = general(InputConfig::new_("L", SourceKind::Playlist{.items = {"a", "b", "c"}, .image_secs = secs}));
        EXPECT_EQ(value_of(g, "edit-image-secs"), text);
        EXPECT_EQ(slider_of(g, "edit-image-secs").value, handle) << text;
        EXPECT_TRUE(kelvra_ui::find_text(g, "3 items"));
        EXPECT_EQ(kelvra_ui::slide(*find_key(g, "edit-image-secs-slider"), 1.0f), changed(ef::ImageSecs{1}));
        // Fractions are cut off, not rounded: 12.7 becomes 12.
        EXPECT_EQ(kelvra_ui::slide(*find_key(g, "edit-image-secs-slider"), 12.7f), changed(ef::ImageSecs{12}));
    }
}

TEST_F(Editor, TheCameraSoundListStartsWithNoSoundAndKeepsAnUnpluggedDevice) {
    const Element none = general(InputConfig::new_("C", SourceKind::Camera{.device = "Cam"}));
    const auto* pick = find_key(none, "edit-camera-audio")->as<kelvra_ui::PickList>();
    // Fatal, because the next line reads the first option.
    ASSERT_FALSE(pick->options.empty());
    EXPECT_EQ(pick->options[0], "No sound");
    EXPECT_EQ(kelvra_ui::shown_choice(*pick), "No sound");
    // The entry sends its own label, and apply_edit turns that label into a camera without a
    // microphone.
    EXPECT_EQ(kelvra_ui::select(*find_key(none, "edit-camera-audio"), 0), changed(ef::CameraAudio{"No sound"}));

    // A stored device that is not plugged in stays the choice, and a Save without touching it keeps it.
    const auto id = s->engine.add_input(InputConfig::new_("C", SourceKind::Camera{.device = "Gone", .audio = "Old mic"}));
    // The input went straight into the engine, so a tick lets the studio pick it up before Edit
    // asks for its id.
    tick();
    s->update(msg::Edit{id});
    const Element b = body();
    const auto* stored = find_key(b, "edit-camera-audio")->as<kelvra_ui::PickList>();
    // The list falls back to the stored name as text, although no option carries it.
    EXPECT_EQ(kelvra_ui::shown_choice(*stored), "Old mic");
    // No index is selected, as the device is not among the options. Code that took the first
    // option instead would turn the sound off on the next save.
    EXPECT_FALSE(stored->selected);
    s->update(msg::EditSave{});
    // The input was added last, so back() is the one just saved.
    EXPECT_EQ(s->engine.input_configs().back().kind,
              SourceKind(SourceKind::Camera{.device = "Gone", .audio = "Old mic"}));
}

TEST_F(Editor, MixSourcesFollowTheDraftsNameAndKeepAnEmptySubMix) {
    s->engine.add_input(InputConfig::new_("Mic", SourceKind::Microphone{"m"}));
    // Adds the mix and opens the editor on it, which the check of the dialog below relies on.
    s->update(msg::AddMix{});
    tick();
    ASSERT_TRUE(s->dialog);
    // Builds the body anew on each call, so the names reflect the draft after the latest change.
    // The tree is held in a local because the children are pointers into it.
    auto names = [&] {
        std::vector<std::string> out;
        const Element g = body();
        for (const Element* e : kelvra_ui::children_of(*find_key(g, "mix-sources"))) out.push_back(kelvra_ui::texts(*e)[0]);
        return out;
    };
    // The mix itself and the microphone are left out.
    EXPECT_EQ(names(), (std::vector<std::string>{"Test pattern", "Colour"}));
    // Renamed to another input's name: that input leaves, the edited one shows under its old name.
    s->update(msg::EditChanged{ef::Name{"Colour"}});
    // An input is left out by comparing names, not ids. While the draft is called "Colour" the
    // real Colour input is hidden, and the mix, still listed under its old name, no longer matches
    // itself.
    EXPECT_EQ(names(), (std::vector<std::string>{"Test pattern", "Mix (mini switcher)"}));
    s->update(msg::EditChanged{ef::Name{"Mix"}});
    // "Mix" matches no listed input, so nothing is hidden by name and just the microphone is
    // missing.
    EXPECT_EQ(names(), (std::vector<std::string>{"Test pattern", "Colour", "Mix (mini switcher)"}));
    // Puts the old name back, so that the mix is left out again for the steps below.
    s->update(msg::EditChanged{ef::Name{"Mix (mini switcher)"}});

    const Element first = body();
    // The key holds the input's id, while the message it sends carries the name that the sub-mix
    // stores.
    const Element* pattern = find_key(first, fmt::format("mix-source-{}", s->inputs[0].id));
    EXPECT_EQ(kelvra_ui::press(*pattern), changed(ef::SubMixToggle{"Test pattern"}));
    EXPECT_FALSE(pattern->as<kelvra_ui::Button>()->color);
    // The message only says which source to toggle, so the button from the old tree can be pressed
    // again below for the opposite effect.
    s->update(*kelvra_ui::press(*pattern)->as<Message>());
    EXPECT_TRUE(find_key(body(), fmt::format("mix-source-{}", s->inputs[0].id))->as<kelvra_ui::Button>()->color);
    s->update(*kelvra_ui::press(*pattern)->as<Message>());
    // On and off again leaves an empty sub-mix in the draft, different from a config that never
    // had one.
    EXPECT_EQ(open().config->submix, engine::SubMix{});
    EXPECT_TRUE(find_key(body(), "mix-sources")) << "an empty sub-mix keeps its sources shown";
    // Without a sub-mix the whole row is absent, even for a picture kind.
    EXPECT_FALSE(find_key(general(InputConfig::new_("Plain", SourceKind::Color{{1, 1, 1, 255}})), "mix-sources"));
}

TEST_F(Editor, TemplateFieldsFollowTheFileWithoutReadingItEveryBuild) {
    const auto dir = kelvra::testing::temp_dir("editor-templates");
    const auto path = dir / "lower.kvtitle";
    kelvra_media::tmpl::Template tpl;
    // Makes a text layer bound to a field of the same name. Its text "x" differs from the stored
    // values, so a row that showed the template's own text would be noticed.
    auto field_layer = [](std::string field) {
        kelvra_media::tmpl::Layer l;
        l.name = field;
        l.kind = kelvra_media::tmpl::Text{.field = field, .text = "x", .size = 40.0f};
        return l;
    };
    tpl.layers = {field_layer("name"), field_layer("role")};
    // The file has to be on disk before the editor opens, as the rows come from its fields.
    ASSERT_TRUE(tpl.save(path));
    const auto id = s->engine.add_input(
        InputConfig::new_("T", SourceKind::Template{.path = path, .values = {{"name", "Ada"}, {"gone", "kept"}}}));
    tick();
    s->update(msg::Edit{id});
    // Lists only the rows that exist, so a missing field shortens the result instead of crashing.
    auto field_values = [&] {
        std::vector<std::pair<std::string, std::string>> out;
        const Element b = body();
        for (const std::string n : {"name", "role", "team"})
            if (const auto* e = find_key(b, "template-field-" + n)) out.emplace_back(n, e->as<kelvra_ui::TextInput>()->value);
        return out;
    };
    using Fields = std::vector<std::pair<std::string, std::string>>;
    // The file decides which rows there are and the config fills them: "role" has no stored value
    // and is blank, while "gone" is stored but has no row.
    EXPECT_EQ(field_values(), (Fields{{"name", "Ada"}, {"role", ""}}));
    EXPECT_TRUE(kelvra_ui::find_text(body(), "role"));
    // Only compares the message and does not send it, so "role" stays unset in the draft up to the
    // save at the end.
    EXPECT_EQ(kelvra_ui::type_text(*find_key(body(), "template-field-role"), "Host"),
              changed(ef::TemplateValue{"role", "Host"}));
    const auto reads = open().template_fields.reads;
    // The body has been built several times by now, yet the file was read once.
    EXPECT_EQ(reads, 1u);

    // Ticks and builds do not read an unchanged file again.
    for (int i = 0; i < 100; ++i) {
        // A hundred ticks of 33 ms move the clock by 3.3 s, enough for the editor to look at the
        // file more than once. A look at an unchanged file must not count as a read.
        tick();
        (void)body();
    }
    EXPECT_EQ(open().template_fields.reads, 1u);

    // Saved again with a new field: shown once the next look at the file comes.
    tpl.layers.push_back(field_layer("team"));
    ASSERT_TRUE(tpl.save(path));
    // Moves the time without a tick, so the next one sees 1.033 s gone by and looks at the file
    // once.
    clock.at += 1s;
    tick();
    EXPECT_EQ(field_values(), (Fields{{"name", "Ada"}, {"role", ""}, {"team", ""}}));
    // One more read for the one change, not one for each build.
    EXPECT_EQ(open().template_fields.reads, 2u);

    // Deleted: no field rows; the stored values survive a Save.
    std::filesystem::remove(path);
    // A step of more than a second, so that this single tick looks at the file and finds it gone.
    tick(1100ms);
    EXPECT_TRUE(field_values().empty());
    // The rest of the tab is still built without the file.
    EXPECT_TRUE(find_key(body(), "positions"));
    s->update(msg::EditSave{});
    const auto saved = std::get<SourceKind::Template>(s->engine.input_configs().back().kind.variant());
    // Save writes the stored values and not the visible rows, so "gone" survives although no
    // template field ever showed it.
    EXPECT_EQ(saved.values, (std::map<std::string, std::string>{{"name", "Ada"}, {"gone", "kept"}}));
}

TEST_F(Editor, ThePictureTabShowsStoredValuesAndSendsWholeRecords) {
    Effects fx;
    // Red 1.2 against blue 1.0 gives the warmth of +0.20 expected below.
    fx.color.gain = {1.2f, 0.9f, 1.0f};
    fx.color.gamma = 5;
    fx.view.zoom = 2;
    fx.blur = 3.6f;
    // The order is left, top, right, bottom. Right is set to 0.5, beyond what its slider can
    // reach.
    fx.view.crop = {0.1f, 0, 0.5f, 0};
    Element p = dialogs::edit_picture(fx);
    // Value texts as stored, handles inside their ranges.
    const std::vector<std::tuple<std::string, std::string, float>> shown{
        {"fx-warmth", "+0.20", 0.2f},  {"fx-gamma", "5.00", 3.0f},     {"fx-zoom", "2.0×", 2.0f},
        {"fx-blur", "4 px", 3.6f},     {"fx-similarity", "32%", 0.32f}, {"fx-brightness", "+0.00", 0.0f},
        {"fx-contrast", "1.00", 1.0f}, {"fx-crop-left", "10%", 0.1f},  {"fx-crop-right", "50%", 0.45f},
        {"fx-pan", "50%", 0.5f},
    };
    for (const auto& [key, text, handle] : shown) {
        // The text may round while the handle does not: a blur of 3.6 reads "4 px" with its handle
        // at 3.6. A gamma of 5 reads "5.00" with the handle stopped at 3.
        EXPECT_EQ(value_of(p, key), text) << key;
        EXPECT_FLOAT_EQ(slider_of(p, key).value, handle) << key;
    }
    // Each side stops at 0.45, so two opposite sides take at most 0.9 and a tenth of the picture
    // is left.
    EXPECT_EQ(slider_of(p, "fx-crop-top").max, 0.45f);
    EXPECT_EQ(slider_of(p, "fx-crop-bottom").max, 0.45f);

    // Warm / cool writes red and blue around 1 and leaves green alone.
    Effects warm = fx;
    // Half of the shift goes to each side of 1: -0.1 gives red 1 - 0.05 = 0.95 and blue 1 + 0.05 =
    // 1.05. The old red of 1.2 is replaced, not added to.
    warm.color.gain = {0.95f, 0.9f, 1.05f};
    EXPECT_EQ(kelvra_ui::slide(*find_key(p, "fx-warmth-slider"), -0.1f), changed(ef::Effects{warm}));
    // Moving an out-of-range slider writes a value inside the range.
    Effects gamma = fx;
    // The other fields keep their stored values, the crop of 0.5 included, although that lies
    // outside its own slider.
    gamma.color.gamma = 2.5f;
    EXPECT_EQ(kelvra_ui::slide(*find_key(p, "fx-gamma-slider"), 2.5f), changed(ef::Effects{gamma}));
    // Reset sends the whole neutral record.
    EXPECT_EQ(kelvra_ui::press(*find_key(p, "fx-reset")), changed(ef::Effects{Effects{}}));

    // Presets: active only while the key is on with exactly their colour.
    struct Preset {
        bool on;
        std::array<std::uint8_t, 3> color;
        bool green, blue;
    };
    // The first case has the right colour with the key off. The last is one step away from the
    // blue preset, so neither button is active: the match is exact, not approximate.
    for (const auto& c : {Preset{false, {0, 177, 64}, false, false}, Preset{true, {0, 177, 64}, true, false},
                          Preset{true, {0, 71, 187}, false, true}, Preset{true, {0, 70, 187}, false, false}}) {
        Effects k;
        k.chroma.enabled = c.on;
        k.chroma.color = c.color;
        const Element e = dialogs::edit_picture(k);
        EXPECT_EQ(find_key(e, "fx-green")->as<kelvra_ui::Button>()->color.has_value(), c.green);
        EXPECT_EQ(find_key(e, "fx-blue")->as<kelvra_ui::Button>()->color.has_value(), c.blue);
    }
    Effects blue;
    // A preset switches the key on and sets its colour in one change.
    blue.chroma.enabled = true;
    blue.chroma.color = {0, 71, 187};
    EXPECT_EQ(kelvra_ui::press(*find_key(dialogs::edit_picture(Effects{}), "fx-blue")), changed(ef::Effects{blue}));
    Effects key_on;
    // The switch alone leaves the colour at its default.
    key_on.chroma.enabled = true;
    EXPECT_EQ(kelvra_ui::toggle(*find_key(dialogs::edit_picture(Effects{}), "fx-chroma-on"), true),
              changed(ef::Effects{key_on}));

    // The LUT row: its file name, none, or an empty name for a path without one.
    struct Lut {
        std::optional<std::filesystem::path> path;
        std::string shown;
    };
    // std::filesystem gives ".." as the file name of "/luts/..", so the row needs its own rule to
    // show an empty name there. "/" has no file name to begin with.
    for (const auto& c : {Lut{std::nullopt, "No LUT"}, Lut{"/luts/warm.cube", "warm.cube"}, Lut{"/", ""},
                          Lut{"/luts/..", ""}}) {
        Effects l;
        l.lut = c.path;
        const Element e = dialogs::edit_picture(l);
        EXPECT_EQ(find_key(e, "fx-lut-name")->as<kelvra_ui::Text>()->content, c.shown);
        // The LUT is the only thing set here, so clearing it has to give back the neutral record.
        EXPECT_EQ(kelvra_ui::press(*find_key(e, "fx-lut-clear")), changed(ef::Effects{Effects{}}));
        // Choosing changes nothing in the draft yet; it asks for a file, and the answer arrives
        // later as a message of its own.
        EXPECT_EQ(kelvra_ui::press(*find_key(e, "fx-lut-choose")), Msg(Message{msg::PickLut{}}));
    }
}

TEST_F(Editor, ChoosingALutLandsInTheDraftAndOnlyWhileTheEditorIsOpen) {
    s->update(msg::Edit{colour()});
    // The returned task would open the file dialog. It is not run here, and the next line sends
    // the answer by hand.
    const auto task = s->update(msg::PickLut{});
    EXPECT_FALSE(task.empty());
    s->update(msg::LutPicked{msg::Path("/luts/film.cube")});
    EXPECT_EQ(find_key(dialogs::edit_picture(open().config->effects), "fx-lut-name")->as<kelvra_ui::Text>()->content,
              "film.cube");
}

// The program picture's middle pixel, once the mixer has made one.
std::optional<std::array<int, 3>> programme_middle(Studio& s) {
    // Holds on to the frame while its pixels are read.
    const auto f = s.engine.frames().program();
    // Before the first picture there is nothing to sample; callers treat that as "not yet" and ask
    // again.
    if (!f || f->width == 0) return std::nullopt;
    // Four bytes per pixel, rows without gaps: in a 4 by 2 picture the middle is (1 * 4 + 2) * 4 =
    // byte 24. The cast makes the multiplication run in size_t.
    const auto* p = &f->data[(static_cast<std::size_t>(f->height / 2) * f->width + f->width / 2) * 4];
    return std::array<int, 3>{p[0], p[1], p[2]};
}

TEST_F(Editor, SavedColourCorrectionTurnsTheProgramGreyAndACancelledOneDoesNot) {
    s->update(msg::Preview{colour()});
    // The cut takes the previewed input to the program, whose pixels the test samples.
    s->update(msg::Cut{});
    // The colour input is (20, 40, 90), so blue leads red by 70, well over the margin of 40. Any
    // grey fails the test, as its channels are equal.
    auto blue = [&] {
        auto px = programme_middle(*s);
        return px && (*px)[2] > (*px)[0] + 40;
    };
    ASSERT_TRUE(kelvra::testing::wait_until(blue, 10s));

    Effects grey;
    grey.color.enabled = true;
    grey.color.saturation = 0;
    s->update(msg::Edit{colour()});
    s->update(msg::EditChanged{ef::Effects{grey}});
    // Closes without saving, so the draft and its correction are dropped.
    s->update(msg::CloseDialog{});
    // Real time, not the manual clock. No change is expected, so there is nothing to wait for; the
    // pause gives a wrongly applied correction time to show.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(blue()) << "a cancelled edit leaves the picture";

    // Opens a new draft from the stored config, so the correction has to be sent again.
    s->update(msg::Edit{colour()});
    s->update(msg::EditChanged{ef::Effects{grey}});
    s->update(msg::EditSave{});
    EXPECT_TRUE(kelvra::testing::wait_until(
        [&] {
            // Neighbouring channels may differ by up to 3, which leaves room for rounding in the
            // picture path.
            auto px = programme_middle(*s);
            return px && std::abs((*px)[0] - (*px)[1]) <= 3 && std::abs((*px)[1] - (*px)[2]) <= 3;
        },
        10s));
}

TEST_F(Editor, TheSoundTabRoutesBusesAndShowsStoredValues) {
    using engine::audio::AudioFx;
    // The second argument is a bit mask of buses, where bit 0 is M and bits 1 to 7 are A to G. The
    // value 1 routes to M alone.
    const Element fresh = dialogs::edit_sound(AudioFx{}, 1);
    EXPECT_EQ(kelvra_ui::texts(*find_key(fresh, "sound-buses")),
              (std::vector<std::string>{"M", "A", "B", "C", "D", "E", "F", "G"}));
    EXPECT_TRUE(find_key(fresh, "sound-bus-0")->as<kelvra_ui::Button>()->color);
    EXPECT_FALSE(find_key(fresh, "sound-bus-1")->as<kelvra_ui::Button>()->color);
    // A press flips one bit and sends the whole mask: 1 without bit 0 is 0, so an input may end up
    // on no bus.
    EXPECT_EQ(kelvra_ui::press(*find_key(fresh, "sound-bus-0")), changed(ef::Buses{0}));
    // Bit 1 set on an empty mask gives 2.
    EXPECT_EQ(kelvra_ui::press(*find_key(dialogs::edit_sound(AudioFx{}, 0), "sound-bus-1")), changed(ef::Buses{2}));
    // Bit 7 taken from 0xff leaves 0x7f, with the other seven buses untouched.
    EXPECT_EQ(kelvra_ui::press(*find_key(dialogs::edit_sound(AudioFx{}, 0xff), "sound-bus-7")), changed(ef::Buses{0x7f}));

    struct Shown {
        std::string key, text;
        float handle;
    };
    // The defaults as shown on a fresh input. Text and handle are listed apart, since the text
    // carries the sign and the unit.
    const std::vector<Shown> defaults{{"sound-gain", "+0.0 dB", 0},     {"sound-low", "+0.0", 0},
                                      {"sound-gate-level", "-50 dB", -50}, {"sound-threshold", "-18 dB", -18},
                                      {"sound-ratio", "4.0:1", 4},        {"sound-makeup", "+4.0", 4},
                                      {"sound-delay", "0 ms", 0}};
    for (const auto& c : defaults) {
        EXPECT_EQ(value_of(fresh, c.key), c.text) << c.key;
        EXPECT_EQ(slider_of(fresh, c.key).value, c.handle) << c.key;
    }
    // Three values beyond their sliders and one inside, to show that only the handle is limited.
    AudioFx odd;
    odd.gain_db = 30;
    odd.delay_ms = 2500;
    odd.low_db = -3.5f;
    odd.gate_db = -95;
    const Element out = dialogs::edit_sound(odd, 1);
    // A gain of 30 stops at 20, a delay of 2500 at 1000 and a gate of -95 at -80, while -3.5 is in
    // range and stays as it is.
    for (const auto& c : std::vector<Shown>{{"sound-gain", "+30.0 dB", 20},
                                            {"sound-delay", "2500 ms", 1000},
                                            {"sound-low", "-3.5", -3.5f},
                                            {"sound-gate-level", "-95 dB", -80}}) {
        EXPECT_EQ(value_of(out, c.key), c.text) << c.key;
        EXPECT_EQ(slider_of(out, c.key).value, c.handle) << c.key;
    }
    // Moving writes the slider's value into a copy of the shown record; nothing is rounded.
    AudioFx moved = odd;
    // Only the gain changes. The delay of 2500 is sent back as stored, so touching one slider does
    // not pull the others into range.
    moved.gain_db = 12.5f;
    EXPECT_EQ(kelvra_ui::slide(*find_key(out, "sound-gain-slider"), 12.5f), changed(ef::AudioFx{moved}));
    AudioFx gated = odd;
    gated.gate = true;
    EXPECT_EQ(kelvra_ui::toggle(*find_key(out, "sound-gate"), true), changed(ef::AudioFx{gated}));
    // Sliders stay usable while their switch is off.
    EXPECT_TRUE(kelvra_ui::slide(*find_key(out, "sound-threshold-slider"), -20));
}

TEST_F(Editor, TheLayersTabListsCardsAndTheOtherInputs) {
    s->engine.add_input(InputConfig::new_("Mic", SourceKind::Microphone{"m"}));
    tick();
    // Has the name of the first input, which is how the tab knows which entry to leave out as
    // itself.
    auto draft = InputConfig::new_("Test pattern", SourceKind::TestPattern{});
    Element l = dialogs::edit_layers(*s, draft);
    EXPECT_TRUE(find_key(l, "layers-hint"));
    EXPECT_EQ(kelvra_ui::press(*find_key(l, "layer-add")), changed(ef::LayerAdd{}));
    // With no layers there are just the hint and the add button.
    EXPECT_EQ(kelvra_ui::children_of(l).size(), 2u);

    // Three different states: a source that exists, a layer with none chosen yet, and a source
    // that no input has, with a rectangle reaching past the edge.
    draft.layers = {{"Colour", {0.1f, 0.1f, 0.2f, 0.2f}}, {"", {0.65f, 0.05f, 0.3f, 0.3f}}, {"Gone", {0.9f, 0, 0.3f, 1.2f}}};
    l = dialogs::edit_layers(*s, draft);
    const auto* first = find_key(l, "layer-0-source")->as<kelvra_ui::PickList>();
    EXPECT_EQ(first->options, (std::vector<std::string>{"Colour"})) << "itself and the microphone are left out";
    EXPECT_EQ(kelvra_ui::shown_choice(*first), "Colour");
    EXPECT_EQ(kelvra_ui::shown_choice(*find_key(l, "layer-1-source")->as<kelvra_ui::PickList>()), "Choose an input");
    // A source that no longer exists keeps its name on show, where an empty one gives the prompt.
    EXPECT_EQ(kelvra_ui::shown_choice(*find_key(l, "layer-2-source")->as<kelvra_ui::PickList>()), "Gone");
    EXPECT_TRUE(kelvra_ui::find_text(l, "Layer 3"));
    EXPECT_EQ(value_of(l, "layer-2-height"), "120%");
    // The handle stops at 1.0 while the text above it still says 120%.
    EXPECT_EQ(slider_of(l, "layer-2-height").value, 1.0f);
    EXPECT_EQ(value_of(l, "layer-2-x"), "90%");
    // x 0.9 with width 0.3 is sent as it is.
    EXPECT_EQ(kelvra_ui::slide(*find_key(l, "layer-2-width-slider"), 0.3f),
              changed(ef::Layer{2, {"Gone", {0.9f, 0, 0.3f, 1.2f}}}));
    // Choosing a source keeps the rectangle, as the message carries the whole layer.
    EXPECT_EQ(kelvra_ui::select(*find_key(l, "layer-1-source"), 0), changed(ef::Layer{1, {"Colour", {0.65f, 0.05f, 0.3f, 0.3f}}}));
    EXPECT_EQ(kelvra_ui::press(*find_key(l, "layer-1-remove")), changed(ef::LayerRemove{1}));

    // Removing the second of three: cards 1 and 2 remain, the former third keeping its source and place.
    dialog::TriggerDraft unused;
    // apply_edit needs a trigger draft for any change; removing a layer does not use it.
    apply_edit(draft, unused, ef::LayerRemove{1});
    l = dialogs::edit_layers(*s, draft);
    EXPECT_TRUE(kelvra_ui::find_text(l, "Layer 2"));
    EXPECT_FALSE(kelvra_ui::find_text(l, "Layer 3"));
    EXPECT_EQ(kelvra_ui::shown_choice(*find_key(l, "layer-1-source")->as<kelvra_ui::PickList>()), "Gone");
    // The height of 120% identifies the card: only the former third layer had it.
    EXPECT_EQ(value_of(l, "layer-1-height"), "120%");

    // Four layers: no add button; one fewer brings it back.
    draft.layers.resize(4);
    // The button goes away at the same limit at which apply_edit starts dropping adds.
    EXPECT_FALSE(find_key(dialogs::edit_layers(*s, draft), "layer-add"));
    draft.layers.pop_back();
    EXPECT_TRUE(find_key(dialogs::edit_layers(*s, draft), "layer-add"));

    // The choices follow the draft's name as typed: renamed to "Colour", the test pattern is offered instead.
    draft.name = "Colour";
    // "Gone" is not offered although a layer uses it, and the microphone stays out as before.
    EXPECT_EQ(find_key(dialogs::edit_layers(*s, draft), "layer-0-source")->as<kelvra_ui::PickList>()->options,
              (std::vector<std::string>{"Test pattern"}));
}

TEST_F(Editor, TheTriggersTabPreparesAndListsActions) {
    using A = Action;
    dialog::TriggerDraft empty;
    engine::actions::Triggers none;
    Element t = dialogs::edit_triggers(none, empty);
    EXPECT_TRUE(find_key(t, "trigger-moment-Live")->as<kelvra_ui::Button>()->color);
    EXPECT_FALSE(find_key(t, "trigger-moment-End")->as<kelvra_ui::Button>()->color);
    const auto* pick = find_key(t, "trigger-action")->as<kelvra_ui::PickList>();
    EXPECT_EQ(kelvra_ui::shown_choice(*pick), "Choose an action");
    // The options follow the action catalogue one to one, so an option's index is also the
    // action's index. That is what the checks by number below rest on.
    ASSERT_EQ(pick->options.size(), 120u);
    EXPECT_EQ(pick->options[0], A(A::Cut{}).label());
    EXPECT_EQ(pick->options[119], A(A::OverlayToggle{4, 8}).label());
    // The button is there but gives no message while no action is chosen.
    EXPECT_FALSE(kelvra_ui::press(*find_key(t, "trigger-add")));
    EXPECT_EQ(kelvra_ui::press(*find_key(t, "trigger-moment-End")), changed(ef::TriggerDraft{TriggerWhen::End, A::ToggleRecord{}}));
    // Index 3 is ToggleRecord. The moment comes from the draft, which starts at Live.
    EXPECT_EQ(kelvra_ui::select(*find_key(t, "trigger-action"), 3),
              changed(ef::TriggerDraft{TriggerWhen::Live, A::ToggleRecord{}}));
    for (const char* title : {"When it goes on air", "When it leaves the air", "When it ends"})
        EXPECT_TRUE(kelvra_ui::find_text(t, title)) << title;

    // Through the editor: drafted for a moment, added to that list, and the box starts over.
    s->update(msg::Edit{colour()});
    s->update(msg::EditTabChosen{EditTab::Triggers});
    // Finds a control, operates it and passes its message to the studio, as a click would. A
    // failed ASSERT leaves only this lambda, not the test. The body passed in is a temporary that
    // lives until the call is over, so the pointer into it holds.
    auto send = [&](const Element& root, std::string_view key, std::optional<std::size_t> choose = {}) {
        const Element* e = find_key(root, key);
        ASSERT_TRUE(e) << key;
        auto m = choose ? kelvra_ui::select(*e, *choose) : kelvra_ui::press(*e);
        ASSERT_TRUE(m) << key;
        s->update(*m->as<Message>());
    };
    send(body(), "trigger-moment-End");
    EXPECT_TRUE(find_key(body(), "trigger-moment-End")->as<kelvra_ui::Button>()->color);
    send(body(), "trigger-action", 1);  // Auto, for the end
    // The choice survives a rebuild because it is kept in the dialog's draft and not in the
    // control.
    EXPECT_EQ(kelvra_ui::shown_choice(*find_key(body(), "trigger-action")->as<kelvra_ui::PickList>()), A(A::Auto{}).label());
    send(body(), "trigger-add");
    EXPECT_EQ(open().config->triggers.on_end, std::vector<A>{A::Auto{}});
    EXPECT_TRUE(find_key(body(), "trigger-moment-Live")->as<kelvra_ui::Button>()->color);
    EXPECT_EQ(kelvra_ui::shown_choice(*find_key(body(), "trigger-action")->as<kelvra_ui::PickList>()), "Choose an action");
    EXPECT_FALSE(kelvra_ui::press(*find_key(body(), "trigger-add")));
    // Indexes 0, 2 and 8 are Cut, FadeToBlack and Preview 1. Each add empties the draft, so every
    // action has to be chosen anew.
    for (std::size_t i : {0u, 2u, 8u}) {
        send(body(), "trigger-action", i);
        send(body(), "trigger-add");
    }
    EXPECT_EQ(open().config->triggers.on_live, (std::vector<A>{A::Cut{}, A::FadeToBlack{}, A::Preview{1}}));
    send(body(), "trigger-Live-1-remove");
    EXPECT_EQ(open().config->triggers.on_live, (std::vector<A>{A::Cut{}, A::Preview{1}}));
    // The heading comes first, then a label and a remove button for each action.
    EXPECT_EQ(kelvra_ui::texts(*find_key(body(), "trigger-list-Live")),
              (std::vector<std::string>{"When it goes on air", A(A::Cut{}).label(), "✕", A(A::Preview{1}).label(), "✕"}));
    // Preview moved up from place 2 to 1, and its button now sends the new place. A remove message
    // from an older tree would name the wrong one.
    EXPECT_EQ(kelvra_ui::press(*find_key(body(), "trigger-Live-1-remove")), changed(ef::TriggerRemove{TriggerWhen::Live, 1}));
}

TEST_F(Editor, TwoActionsSharingALabelAreToldApartByTheirPlace) {
    // A translation that drops the number gives eight Preview actions one label.
    kelvra_i18n::detail::replace_table_for_tests("de", {{"studio.action.preview", "Vorschau"}});
    // Has to come before the tab is built, as the labels are looked up at that moment.
    kelvra_i18n::detail::set_language("de");
    const Element t = dialogs::edit_triggers({}, {});
    // A reference into t, which stays alive to the end of the test.
    const auto& options = find_key(t, "trigger-action")->as<kelvra_ui::PickList>()->options;
    const auto& catalogue = Action::catalogue();
    // Found by the action's type, since the labels can't tell these entries apart.
    std::vector<std::size_t> previews;
    for (std::size_t i = 0; i < catalogue.size(); ++i)
        if (std::holds_alternative<Action::Preview>(catalogue[i].variant())) previews.push_back(i);
    ASSERT_EQ(previews.size(), 8u);
    EXPECT_EQ(options[previews[0]], options[previews[1]]);
    // The second of the equal labels has to give Preview 2. A search by label would stop at the
    // first and give Preview 1.
    EXPECT_EQ(kelvra_ui::select(*find_key(t, "trigger-action"), previews[1]),
              changed(ef::TriggerDraft{TriggerWhen::Live, Action::Preview{2}}));
    // The drafted second one shows as chosen by its place, not as the first of that label.
    const Element chosen = dialogs::edit_triggers({}, {TriggerWhen::Off, Action::Preview{2}});
    // The selection is an index, so the second entry is marked even though the first reads the
    // same.
    EXPECT_EQ(find_key(chosen, "trigger-action")->as<kelvra_ui::PickList>()->selected, previews[1]);
    kelvra_i18n::detail::set_language("en");
}

TEST_F(Editor, ASavedLayerShowsTheOtherInputInItsPlaceAndSavedTriggersReachTheEngine) {
    const auto pattern = s->inputs[0].id;
    s->update(msg::Preview{pattern});
    s->update(msg::Cut{});
    s->update(msg::Edit{pattern});
    // The layer has to exist before it is changed: a change to index 0 of an empty list would be
    // dropped.
    s->update(msg::EditChanged{ef::LayerAdd{}});
    s->update(msg::EditChanged{ef::Layer{0, {"Colour", {0.65f, 0.05f, 0.3f, 0.3f}}}});
    // The draft has to be filled before TriggerAdd, which takes its action from there.
    s->update(msg::EditChanged{ef::TriggerDraft{TriggerWhen::Off, Action::ToggleRecord{}}});
    s->update(msg::EditChanged{ef::TriggerAdd{}});
    s->update(msg::EditSave{});
    // Read from the engine and not from the dialog, so this shows that Save handed the triggers
    // over.
    EXPECT_EQ(s->engine.input_configs()[0].triggers.on_off, std::vector<Action>{Action::ToggleRecord{}});
    // Inside the layer's rectangle the colour input (20, 40, 90); outside it the pattern.
    auto at = [&](float fx, float fy) -> std::optional<std::array<int, 3>> {
        const auto f = s->engine.frames().program();
        if (!f || f->width == 0) return std::nullopt;
        // The position is given as fractions of the picture, which works for any canvas size. They
        // must stay below 1: at 1.0 the column would equal the width and land on the next row.
        const auto x = static_cast<std::uint32_t>(fx * f->width), y = static_cast<std::uint32_t>(fy * f->height);
        const auto* p = &f->data[(static_cast<std::size_t>(y) * f->width + x) * 4];
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    // Allows 12 steps per channel, so small shifts from scaling or colour conversion do not
    // matter.
    auto close = [](std::array<int, 3> a, std::array<int, 3> b) {
        for (int i = 0; i < 3; ++i)
            if (std::abs(a[i] - b[i]) > 12) return false;
        return true;
    };
    EXPECT_TRUE(kelvra::testing::wait_until(
        [&] {
            // The layer covers x 0.65 to 0.95 and y 0.05 to 0.35, so (0.8, 0.2) is its centre.
            // (0.3, 0.2) is on the same row but left of it. Checking both rules out a colour input
            // that fills the whole picture.
            auto in = at(0.8f, 0.2f), out = at(0.3f, 0.2f);
            return in && out && close(*in, {20, 40, 90}) && !close(*out, {20, 40, 90});
        },
        10s));
}

}  // namespace
}  // namespace kelvra_1
