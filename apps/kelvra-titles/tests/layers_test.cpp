// Layer commands, property edits, undo runs, colour codes and keyboard shortcuts through the update step.

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "app_rig.hpp"
#include "kelvra/core/process.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/testing/files.hpp"

namespace kelvra_5 {
namespace {

using testing::AppRig;

// The size of 40 is the value that the undo test expects to get back.
tmpl::Layer text_layer(std::string name, std::string field, std::string text) {
    return tmpl::Layer{.name = std::move(name),
                       .bounds = {100, 900, 400, 80},
                       .kind = tmpl::Text{.field = std::move(field), .text = std::move(text), .size = 40}};
}

// The small channel values matter to the gradient check in the colour test, where a third of 1, 2,
// 3 is 0, 0, 1.
tmpl::Layer rect_layer(std::string name) {
    return tmpl::Layer{.name = std::move(name), .bounds = {0, 0, 200, 100}, .kind = tmpl::Rect{.color = {1, 2, 3, 255}}};
}

// A rig editing a template of the given layers, clean, with nothing to undo.
struct Editing : AppRig {
    // Replaces the template behind the app's back, so the field values must be rebuilt from it
    // before use. Clearing undo and dirty comes last, so that whatever a test finds there was
    // caused by its own messages.
    explicit Editing(std::vector<tmpl::Layer> layers) {
        app.template_ = tmpl::Template{.name = "T", .layers = std::move(layers)};
        app.values = app.template_.default_values();
        app.sync_values();
        app.undo.clear();
        app.dirty = false;
    }
    // Uses at, so an index out of range throws instead of reading past the layers.
    tmpl::Layer& layer(std::size_t i) { return app.template_.layers.at(i); }
};

// Layers are stored back to front: index 0 is the rectangle, index 1 the text that owns the field
// "name".
Editing two_layers() { return Editing({rect_layer("Back"), text_layer("Front", "name", "Ada")}); }

// A key is given either by name, such as "Delete", or by its character, such as "z"; the other
// string stays empty.
Message key(std::string named, std::string character, kelvra_ui::Modifiers mods = {}) {
    kelvra_ui::KeyEvent k;
    k.named = std::move(named);
    k.character = std::move(character);
    k.modifiers = mods;
    return msg::Key{k};
}
const kelvra_ui::Modifiers kCtrl{.control = true}, kShift{.shift = true}, kCtrlShift{.shift = true, .control = true};

TEST(TitlesLayers, NewLayersTakeTheirDesignedStartAndTheNextNumber) {
    Editing r = two_layers();
    // Starts on the other tab, so that finding tab 0 further down proves that adding a layer
    // switched to it.
    r.app.right_tab = 1;
    r.send(msg::AddText{});
    ASSERT_EQ(r.app.template_.layers.size(), 3u);
    // This reference, like k below, points into the layer list. Adding the next layer may move the
    // list in memory, so neither is used after that.
    const tmpl::Layer& text = r.layer(2);
    // The number is the layer count after adding: two layers were there, so this is the third.
    EXPECT_EQ(text.name, "Text 3");
    const auto& k = std::get<tmpl::Text>(text.kind);
    EXPECT_EQ(k.field, "Field 3");
    EXPECT_EQ(k.text, "Your text");
    EXPECT_EQ(text.bounds, (tmpl::Box2{660, 480, 600, 100}));
    EXPECT_EQ(text.anim_in, (tmpl::Anim{tmpl::AnimKind::Fade, 0.4f, 0}));
    EXPECT_EQ(text.anim_out, (tmpl::Anim{tmpl::AnimKind::Fade, 0.3f, 0}));
    EXPECT_EQ(k.style.shadow_offset, (std::array<float, 2>{2, 3}));
    EXPECT_EQ(k.style.shadow_color, (tmpl::Color{0, 0, 0, 170}));
    EXPECT_FLOAT_EQ(k.style.shadow_blur, 6);
    // The new field also gets an entry among the play-out values, filled with the layer's text.
    EXPECT_EQ(r.app.values.at("Field 3"), "Your text");
    EXPECT_EQ(r.app.selected, 2u);
    EXPECT_EQ(r.app.right_tab, 0);
    EXPECT_EQ(r.app.hex.at(edit::ColorTarget::Fill), "#ffffff");
    EXPECT_EQ(r.app.undo.size(), 1u);

    r.send(msg::AddShape{});
    r.send(msg::AddTicker{});
    r.send(msg::AddClock{});
    EXPECT_EQ(r.layer(3).name, "Shape 4");
    // A shape gets no animation, but a duration of 0.5 is still stored for when a kind is chosen.
    EXPECT_EQ(r.layer(3).anim_in, (tmpl::Anim{tmpl::AnimKind::None, 0.5f, 0}));
    EXPECT_EQ(std::get<tmpl::Rect>(r.layer(3).kind).color, (tmpl::Color{16, 20, 32, 220}));
    EXPECT_EQ(r.layer(4).name, "Ticker 5");
    EXPECT_EQ(std::get<tmpl::Ticker>(r.layer(4).kind).field, "Ticker 5");
    EXPECT_EQ(std::get<tmpl::Ticker>(r.layer(4).kind).separator, tmpl::ticker_separator());
    EXPECT_EQ(r.layer(4).bounds, (tmpl::Box2{0, 990, 1920, 70}));
    const auto& clock = std::get<tmpl::Clock>(r.layer(5).kind);
    EXPECT_EQ(r.layer(5).name, "Clock 6");
    EXPECT_EQ(clock.mode, tmpl::ClockMode::TimeOfDay);
    EXPECT_EQ(clock.format, "HH:MM:SS");
    EXPECT_EQ(clock.target, "20:00");
    // The clock field gets a clock value at once.
    EXPECT_TRUE(tmpl::ClockState::from_value(r.app.values.at("Clock 6")));
    // Four additions make four steps; additions in a row are not merged.
    EXPECT_EQ(r.app.undo.size(), 4u);
}

TEST(TitlesLayers, CommandsOnTheLayerListAndWhatTheyRecord) {
    struct Case {
        const char* what;
        Message m;
        std::vector<std::string> names;  // back to front, after the message
        std::optional<std::size_t> selected;
        std::size_t steps;
    };
    // The selection starts at 0. A move selects the layer that moved: after "down on the front
    // layer" index 0 is Front, although Back was selected before. A move that cannot happen leaves
    // the selection alone, as "up on the front layer" shows by keeping 0 rather than taking 1.
    const Case cases[] = {
        {"up on the front layer", msg::LayerUp{1}, {"Back", "Front"}, 0, 0},
        {"down on the back layer", msg::LayerDown{0}, {"Back", "Front"}, 0, 0},
        {"up on the back layer", msg::LayerUp{0}, {"Front", "Back"}, 1, 1},
        {"down on the front layer", msg::LayerDown{1}, {"Front", "Back"}, 0, 1},
        {"delete", msg::DeleteLayer{0}, {"Front"}, std::nullopt, 1},
        {"delete out of range", msg::DeleteLayer{2}, {"Back", "Front"}, 0, 0},
        {"toggle out of range", msg::ToggleVisible{5}, {"Back", "Front"}, 0, 0},
    };
    for (const Case& c : cases) {
        // A new rig for each case, so step counts and the dirty mark never carry over.
        Editing r = two_layers();
        r.app.selected = 0;
        r.send(c.m);
        std::vector<std::string> names;
        for (auto& l : r.app.template_.layers) names.push_back(l.name);
        EXPECT_EQ(names, c.names) << c.what;
        EXPECT_EQ(r.app.selected, c.selected) << c.what;
        EXPECT_EQ(r.app.undo.size(), c.steps) << c.what;
        // A command that changes nothing must neither record a step nor mark the template as
        // changed.
        EXPECT_EQ(r.app.dirty, c.steps > 0) << c.what;
    }
}

TEST(TitlesLayers, DeletingTheSelectedLayerIsUndoneWithoutItsSelection) {
    Editing r = two_layers();
    r.send(msg::Select{1});
    r.send(key("Delete", ""));
    ASSERT_EQ(r.app.template_.layers.size(), 1u);
    EXPECT_FALSE(r.app.selected);
    EXPECT_FALSE(r.app.values.contains("name"));  // only the deleted layer had that field
    r.send(key("", "z", kCtrl));
    ASSERT_EQ(r.app.template_.layers.size(), 2u);
    EXPECT_EQ(r.layer(1).name, "Front");
    // The undo step holds the template and not the selection, so the layer returns unselected.
    EXPECT_FALSE(r.app.selected);
    // The value was dropped with the layer, and the restored layer's field has its text again.
    EXPECT_EQ(r.app.values.at("name"), "Ada");
    // Delete with nothing selected does nothing.
    r.send(key("Delete", ""));
    EXPECT_EQ(r.app.template_.layers.size(), 2u);
}

TEST(TitlesLayers, AlignPutsTheSelectedLayerAgainstTheCanvas) {
    struct Case {
        std::uint8_t k;
        tmpl::Box2 after;
    };
    // The canvas is 1920 by 1080. Cases 0 to 2 set only x and cases 3 to 5 only y: right is 1920 -
    // 601 = 1319, bottom 1080 - 101 = 979, and the middle (1080 - 101) / 2 = 489.5, stored as 490.
    // The odd sizes are what produce the halves.
    const Case cases[] = {{0, {0, 50, 601, 101}},    {1, {660, 50, 601, 101}},  // 659.5 rounds away from zero
                          {2, {1319, 50, 601, 101}}, {3, {30, 0, 601, 101}},
                          {4, {30, 490, 601, 101}},  {5, {30, 979, 601, 101}}};
    for (const Case& c : cases) {
        Editing r({rect_layer("R")});
        r.layer(0).bounds = {30, 50, 601, 101};
        r.send(msg::AlignLayer{c.k});
        EXPECT_EQ(r.layer(0).bounds, (tmpl::Box2{30, 50, 601, 101})) << "nothing selected";
        r.send(msg::Select{0});
        r.send(msg::AlignLayer{c.k});
        EXPECT_EQ(r.layer(0).bounds, c.after) << int(c.k);
        // One step after two sends: the one without a selection recorded nothing.
        EXPECT_EQ(r.app.undo.size(), 1u);
    }
}

TEST(TitlesLayers, TypedGeometryReadsNumbersAndRefusesTheRest) {
    struct Case {
        char axis;
        const char* text;
        std::optional<float> stored;  // none: nothing changes and no step is recorded
    };
    // Blanks around the number and a leading plus are accepted, but trailing letters are not.
    // Widths and heights are raised to at least 1, and "nan" becomes 1 there while a position
    // refuses it. "1e39" is beyond the range of a float, so it is refused just like "inf", for
    // sizes as well as positions.
    const Case cases[] = {
        {'x', " 120 ", 120},  {'y', "-40.5", -40.5f}, {'x', "+7", 7},       {'w', "0", 1},
        {'h', "-3", 1},       {'w', "nan", 1},        {'h', "NaN", 1},       {'w', "250", 250},
        {'x', "abc", {}},     {'x', "", {}},          {'x', "12px", {}},     {'x', "nan", {}},
        {'y', "inf", {}},     {'w', "infinity", {}},  {'h', "1e39", {}},     {'x', "-1e39", {}},
    };
    for (const Case& c : cases) {
        Editing r({rect_layer("R")});
        // A copy, not a reference, or the comparison below would check the box against itself.
        const tmpl::Box2 before = r.layer(0).bounds;
        r.send(msg::GeometryText{0, c.text, c.axis});
        const tmpl::Box2& b = r.layer(0).bounds;
        const float got = c.axis == 'x' ? b.x : c.axis == 'y' ? b.y : c.axis == 'w' ? b.w : b.h;
        if (c.stored) {
            EXPECT_EQ(got, *c.stored) << c.axis << " " << c.text;
            EXPECT_EQ(r.app.undo.size(), 1u) << c.text;
        } else {
            EXPECT_EQ(b, before) << c.axis << " " << c.text;
            EXPECT_TRUE(r.app.undo.empty()) << c.text;
        }
    }
}

TEST(TitlesLayers, UndoRunsMergeTheSameChangeOfOneLayer) {
    // A 30-step slider drag is one step.
    {
        Editing r = two_layers();
        r.send(msg::Select{1});
        // The sizes run from 41 to 70. One undo must return to 40, the value before the first of
        // them, not to 69.
        for (int i = 0; i < 30; ++i) r.send(msg::EditLayer{edit::Size{float(41 + i)}});
        EXPECT_EQ(r.app.undo.size(), 1u);
        r.send(key("", "z", kCtrl));
        EXPECT_FLOAT_EQ(std::get<tmpl::Text>(r.layer(1).kind).size, 40);
    }
    // Typed x then arrow nudges: one step; a Select in between makes it two.
    for (bool reselect : {false, true}) {
        Editing r = two_layers();
        r.send(msg::Select{1});
        r.send(msg::GeometryText{1, "120", 'x'});
        if (reselect) r.send(msg::Select{1});
        r.send(key("ArrowRight", ""));
        r.send(key("ArrowDown", "", kShift));
        r.send(key("ArrowLeft", "", kCtrl));
        // Typed 120, right 1 and left 1 leave x at 120; down with Shift moves 10, from 900 to 910.
        // Ctrl does not change the step of 1.
        EXPECT_EQ(r.layer(1).bounds, (tmpl::Box2{120, 910, 400, 80}));
        EXPECT_EQ(r.app.undo.size(), reselect ? 2u : 1u);
    }
    // Colour runs are keyed by variant: fill then outline is one step, as is a typed code in the same run.
    {
        Editing r = two_layers();
        r.send(msg::Select{1});
        r.send(msg::EditLayer{edit::Color{edit::ColorTarget::Fill, {1, 1, 1, 255}}});
        r.send(msg::EditLayer{edit::Color{edit::ColorTarget::Outline, {2, 2, 2, 255}}});
        // The typed code arrives as another message type but joins the run, since it makes the
        // same kind of change.
        r.send(msg::HexColor{edit::ColorTarget::Shadow, "#030303"});
        EXPECT_EQ(r.app.undo.size(), 1u);
        // Another variant, then the first again: two more steps.
        r.send(msg::EditLayer{edit::Size{10}});
        r.send(msg::EditLayer{edit::Color{edit::ColorTarget::Fill, {4, 4, 4, 255}}});
        // The size edit ended the colour run, so the steps are colours, size, fill. Returning to a
        // variant does not reopen its earlier run.
        EXPECT_EQ(r.app.undo.size(), 3u);
        // Own-step variants never merge.
        r.send(msg::EditLayer{edit::Bold{true}});
        r.send(msg::EditLayer{edit::Bold{false}});
        EXPECT_EQ(r.app.undo.size(), 5u);
    }
    // A drag of many moves is one step, and a new drag is another.
    {
        Editing r = two_layers();
        // The moves go from x 0 to x 19, and false marks a drag still under way.
        for (int i = 0; i < 20; ++i) r.send(msg::MoveLayer{0, {float(i), 0, 200, 100}, false});
        r.send(msg::MoveLayer{0, {999, 999, 1, 1}, true});  // the end's bounds are not applied
        // Still the last move's bounds. The closing message only ends the run, so the next move
        // starts a second step.
        EXPECT_EQ(r.layer(0).bounds, (tmpl::Box2{19, 0, 200, 100}));
        EXPECT_FALSE(r.app.dragging);
        r.send(msg::MoveLayer{0, {50, 0, 200, 100}, false});
        EXPECT_EQ(r.app.undo.size(), 2u);
    }
}

TEST(TitlesLayers, UndoAndRedoRestoreTheTemplateOnly) {
    Editing r = two_layers();
    r.send(msg::Select{1});
    r.send(msg::AddShape{});  // selected: 2
    // Adding the shape marked the template as changed. Clearing the mark by hand lets the check
    // below show that undo does not set it again.
    r.app.dirty = false;
    // A play-out value is not part of the template, so this records no step. If it did, the undo
    // below would take back the name and leave the shape.
    r.send(msg::FieldValue{"name", "Grace"});
    r.send(key("", "z", kCtrl));
    EXPECT_EQ(r.app.template_.layers.size(), 2u);
    EXPECT_FALSE(r.app.selected);  // 2 is out of range now
    EXPECT_FALSE(r.app.dirty);     // left as it was
    EXPECT_EQ(r.app.values.at("name"), "Grace");
    EXPECT_EQ(r.app.redo.size(), 1u);

    r.send(msg::Select{1});
    // The modifiers hold Ctrl alone here; the capital letter is what turns undo into redo.
    r.send(key("", "Z", kCtrl));  // what a keyboard gives for Ctrl+Shift+Z
    EXPECT_EQ(r.app.template_.layers.size(), 3u);
    EXPECT_EQ(r.app.selected, 1u);  // still in range, kept
    r.send(key("", "z", kCtrl));
    r.send(key("", "y", kCtrl));
    EXPECT_EQ(r.app.template_.layers.size(), 3u);
    // The redo before this used up the only entry, so nothing is left to redo and the count stays
    // at 3. Were the combination read as a plain undo, it would fall to 2.
    r.send(key("", "z", kCtrlShift));  // Ctrl+Shift with the unshifted character
    EXPECT_EQ(r.app.template_.layers.size(), 3u);

    // Any change after an undo ends the redo path.
    r.send(key("", "z", kCtrl));
    // The new change empties the redo list, so the redo that follows finds nothing and the shape
    // stays gone.
    r.send(msg::ToggleVisible{0});
    r.send(key("", "y", kCtrl));
    EXPECT_EQ(r.app.template_.layers.size(), 2u);
    EXPECT_TRUE(r.app.redo.empty());

    // Redo hands back what undo took without applying the limit.
    r.app.undo.assign(100, r.app.template_);
    r.app.redo.assign(1, r.app.template_);
    r.send(key("", "y", kCtrl));
    EXPECT_EQ(r.app.undo.size(), 101u);
}

TEST(TitlesLayers, ATextEditCarriesTheFieldValueOnlyWhileItStillShowsTheLayersText) {
    Editing r = two_layers();
    r.send(msg::Select{1});
    // The value "Ada" still equals the layer's text, so it follows the edit.
    r.send(msg::EditLayer{edit::Text{"Ada L."}});
    EXPECT_EQ(r.app.values.at("name"), "Ada L.");
    // From here the value differs from the layer's text, so the next text edit changes the layer
    // and leaves the value as typed.
    r.send(msg::FieldValue{"name", "Typed at play out"});
    r.send(msg::EditLayer{edit::Text{"Ada Lovelace"}});
    EXPECT_EQ(std::get<tmpl::Text>(r.layer(1).kind).text, "Ada Lovelace");
    EXPECT_EQ(r.app.values.at("name"), "Typed at play out");

    // Renaming the field drops the old value and gives the new field the layer's text.
    r.send(msg::EditLayer{edit::Field{"title"}});
    EXPECT_FALSE(r.app.values.contains("name"));
    EXPECT_EQ(r.app.values.at("title"), "Ada Lovelace");
    // An edit with nothing selected is dropped without a step.
    r.send(msg::Select{std::nullopt});
    const auto steps = r.app.undo.size();
    r.send(msg::EditLayer{edit::Name{"x"}});
    EXPECT_EQ(r.app.undo.size(), steps);
}

TEST(TitlesLayers, ColourCodesChangeTheColourAndTheBoxKeepsWhatWasTyped) {
    Editing r = two_layers();
    std::get<tmpl::Text>(r.layer(1).kind).color = {10, 20, 30, 77};
    r.send(msg::Select{1});
    // 10, 20, 30 in hex is 0a, 14, 1e. The alpha of 77 has no place in the code.
    EXPECT_EQ(r.app.hex.at(edit::ColorTarget::Fill), "#0a141e");
    EXPECT_EQ(r.app.hex.size(), 3u);  // fill, outline and shadow of a text layer

    // Blanks, repeated hash signs and capitals are accepted: FF, 88, 00 is 255, 136, 0. The
    // layer's alpha of 77 stays.
    r.send(msg::HexColor{edit::ColorTarget::Fill, " ##FF8800 "});
    EXPECT_EQ(std::get<tmpl::Text>(r.layer(1).kind).color, (tmpl::Color{255, 136, 0, 77}));
    EXPECT_EQ(r.app.hex.at(edit::ColorTarget::Fill), " ##FF8800 ");
    // Selecting the layer again rewrites the box from the stored colour, in its plain form.
    r.send(msg::Select{1});
    EXPECT_EQ(r.app.hex.at(edit::ColorTarget::Fill), "#ff8800");

    struct Refused {
        edit::ColorTarget target;
        const char* text;
    };
    // In order: too short, letters that are not hex digits, seven digits, a border that a text
    // layer does not have, and a plus sign making up the six characters, which a lenient number
    // parser would let through.
    for (const Refused c : {Refused{edit::ColorTarget::Fill, "#ff88"}, Refused{edit::ColorTarget::Fill, "#ff88zz"},
                            Refused{edit::ColorTarget::Fill, "#ff88001"}, Refused{edit::ColorTarget::Border, "#00ff00"},
                            Refused{edit::ColorTarget::Fill, "+fffff"}}) {
        const tmpl::Template before = r.app.template_;
        r.send(msg::HexColor{c.target, c.text});
        EXPECT_EQ(r.app.template_, before) << c.text;
        // The box shows a refused code too, so that typing can go on from it. Even the border gets
        // an entry, though this layer has no such colour.
        EXPECT_EQ(r.app.hex.at(c.target), c.text);
    }
    // A rect has fill and border, and a gradient colour only with a gradient.
    r.send(msg::Select{0});
    // Selecting rebuilds the whole set, so the entries of the text layer are gone.
    EXPECT_EQ(r.app.hex.size(), 2u);
    r.send(msg::EditLayer{edit::Gradient{true}});
    EXPECT_EQ(r.app.hex.at(edit::ColorTarget::Gradient), "#000001");
}

TEST(TitlesLayers, PickedPicturesReplaceASelectedImageOrAddOne) {
    Editing r = two_layers();
    // Both buttons open the same picture dialog.
    for (Message m : {Message{msg::AddImage{}}, Message{msg::ChangeImage{}}}) {
        // The task is only inspected here and its dialog never opens; the test plays the user's
        // answer by calling on_result itself.
        kelvra_ui::Task task = r.send(m);
        auto dialogs = task.all<kelvra_ui::effect::FileDialog>();
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0]->mode, kelvra_ui::FileDialogMode::OpenFile);
        ASSERT_EQ(dialogs[0]->filters.size(), 1u);
        EXPECT_EQ(dialogs[0]->filters[0].extensions,
                  (std::vector<std::string>{"png", "jpg", "jpeg", "webp", "gif", "bmp"}));
        EXPECT_EQ(dialogs[0]->on_result({"/p/logo.png"}), kelvra_ui::Msg(Message{msg::ImagePicked{"/p/logo.png"}}));
        // An empty result is a cancelled dialog and becomes a message without a path, which the
        // update step must ignore.
        EXPECT_EQ(dialogs[0]->on_result({}), kelvra_ui::Msg(Message{msg::ImagePicked{}}));
    }

    r.send(msg::ImagePicked{std::nullopt});
    EXPECT_EQ(r.app.template_.layers.size(), 2u);
    r.send(msg::Select{1});  // a text layer: the picture comes as a new layer, top right
    r.send(msg::ImagePicked{"/p/logo.png"});
    ASSERT_EQ(r.app.template_.layers.size(), 3u);
    // The layer is named after the file without its extension.
    EXPECT_EQ(r.layer(2).name, "logo");
    EXPECT_EQ(r.layer(2).bounds, (tmpl::Box2{1600, 40, 280, 160}));
    EXPECT_EQ(r.app.selected, 2u);
    // Moved by hand so that the checks below can tell that replacing the picture keeps the layer's
    // place and name.
    r.layer(2).bounds = {5, 5, 50, 50};
    r.send(msg::ImagePicked{"/p/other.jpg"});
    ASSERT_EQ(r.app.template_.layers.size(), 3u);
    EXPECT_EQ(std::get<tmpl::Image>(r.layer(2).kind).path, "/p/other.jpg");
    EXPECT_EQ(r.layer(2).name, "logo");
    EXPECT_EQ(r.layer(2).bounds, (tmpl::Box2{5, 5, 50, 50}));
    // One step for the added layer and one for the new path; the cancelled pick left none.
    EXPECT_EQ(r.app.undo.size(), 2u);
}

TEST(TitlesLayers, SelectingShowsTheInspectorOnlyOffAir) {
    Editing r = two_layers();
    // The first take puts the title on air and the second takes it off again. In between,
    // selecting a layer must not switch the tab.
    r.send(msg::Take{});
    r.send(msg::Select{1});
    EXPECT_EQ(r.app.right_tab, 1);
    r.send(msg::Take{});
    // Clearing the selection does not switch the tab even off air; only choosing a layer does.
    r.send(msg::Select{std::nullopt});
    EXPECT_EQ(r.app.right_tab, 1);
    r.send(msg::Select{0});
    EXPECT_EQ(r.app.right_tab, 0);
    EXPECT_TRUE(r.app.undo.empty());
}

TEST(TitlesLayers, KeysFromTheWindowLayer) {
    struct Case {
        const char* what;
        Message key;
        tmpl::Box2 bounds;
        std::optional<std::size_t> selected;
    };
    const tmpl::Box2 at{100, 900, 400, 80};
    // Keys that must do nothing are listed with the starting box and selection. "z" and "d"
    // without Ctrl belong to typing, so they must not act as shortcuts.
    const Case cases[] = {
        {"left", key("ArrowLeft", ""), {99, 900, 400, 80}, 1},
        {"shift up", key("ArrowUp", "", kShift), {100, 890, 400, 80}, 1},
        {"ctrl right", key("ArrowRight", "", kCtrl), {101, 900, 400, 80}, 1},
        {"escape", key("Escape", ""), at, std::nullopt},
        {"plain character", key("", "z", {}), at, 1},
        {"shift character", key("", "d", kShift), at, 1},
        {"unknown ctrl key", key("", "q", kCtrl), at, 1},
        {"named key with ctrl", key("F5", "", kCtrl), at, 1},
    };
    for (const Case& c : cases) {
        Editing r = two_layers();
        r.send(msg::Select{1});
        r.send(c.key);
        EXPECT_EQ(r.layer(1).bounds, c.bounds) << c.what;
        EXPECT_EQ(r.app.selected, c.selected) << c.what;
        EXPECT_EQ(r.app.template_.layers.size(), 2u) << c.what;
    }
    // Releases are ignored; nudges need a layer that exists.
    Editing r = two_layers();
    r.send(msg::Select{1});
    kelvra_ui::KeyEvent up;
    // A key sends a message when pressed and another when let go. If the release counted as well,
    // one stroke would delete two layers.
    up.kind = kelvra_ui::KeyKind::Release;
    up.named = "Delete";
    r.send(msg::Key{up});
    EXPECT_EQ(r.app.template_.layers.size(), 2u);
    // Set by hand to an index that does not exist; a nudge has to notice this before it reads the
    // layer or records a step.
    r.app.selected = 7;
    r.send(key("ArrowLeft", ""));
    EXPECT_TRUE(r.app.undo.empty());
}

// A 64x48 pure red picture in the format the extension names, made by ffmpeg.
std::filesystem::path red_picture(const std::filesystem::path& dir, std::string_view name) {
    const auto path = dir / name;
    std::vector<std::string> argv{"ffmpeg", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                  "color=c=red:s=64x48", "-frames:v", "1"};
    // ffmpeg applies options to the output named after them, so the pixel format has to be added
    // before the path. WebP and GIF are left to ffmpeg's own choice.
    if (path.extension() == ".jpg") argv.insert(argv.end(), {"-pix_fmt", "yuvj444p"});
    if (path.extension() == ".png" || path.extension() == ".bmp") argv.insert(argv.end(), {"-pix_fmt", "rgb24"});
    argv.push_back(path.string());
    auto done = kelvra::process::run(argv, std::chrono::seconds(20), {.output = kelvra::process::Output::Capture});
    // Prints ffmpeg's output, or the reason it could not be run, when no picture was made. The
    // test goes on and the path is returned either way.
    EXPECT_TRUE(done && done->ok()) << (done ? done->output : done.error().text());
    return path;
}

// The preview pixel in the middle of where a new Image layer lies (1600, 40, 280, 160 at half size).
std::array<std::uint8_t, 4> image_spot(const App& app) {
    const auto& img = *app.preview;
    // The layer's middle is 1600 + 140 = 1740 across and 40 + 80 = 120 down, so 870 and 60 at half
    // size. Rows are stepped by the stride, which may be wider than the pixels, and each pixel
    // takes 4 bytes.
    const std::uint8_t* p = img.data() + std::size_t(60) * img.stride() + std::size_t(870) * 4;
    return {p[0], p[1], p[2], p[3]};
}

TEST(TitlesLayers, PicturesOfEachFormatDrawOnTheCanvas) {
    const auto dir = kelvra::testing::temp_dir("pictures");
    for (const char* name : {"a.png", "b.jpg", "c.webp", "d.gif", "e.bmp"}) {
        Editing r({});
        r.app.right_tab = 0;
        // The same spot on the empty canvas, so the check below proves that something was drawn
        // there.
        const auto before = image_spot(r.app);
        r.send(msg::ImagePicked{red_picture(dir, name)});
        const auto spot = image_spot(r.app);
        EXPECT_NE(spot, before) << name;
        // The limits leave room for lossy formats, which need not return pure 255, 0, 0.
        EXPECT_GT(spot[0], 230) << name;
        EXPECT_LT(spot[1], 25) << name;
        EXPECT_LT(spot[2], 25) << name;
    }
}

TEST(TitlesLayers, AFifoNamedLikeAPictureDrawsNothingAndBlocksNothing) {
    const auto fifo = kelvra::testing::temp_dir("fifo") / "x.png";
    // Stops here if the FIFO cannot be made, because a path that does not exist would not test the
    // blocking open.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Editing r({});
    const auto before = image_spot(r.app);
    // No writer ever opens the FIFO: a blocking open would hang this test.
    r.send(msg::ImagePicked{fifo});
    // The layer is added even though its picture cannot be read; only the drawing is left out.
    ASSERT_EQ(r.app.template_.layers.size(), 1u);
    EXPECT_EQ(image_spot(r.app), before);
}

}  // namespace
}  // namespace kelvra_5
