// The titles window's tree as data: what each control shows and sends, in both reading directions.

#include <gtest/gtest.h>

#include "app_rig.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/ui/inspect.hpp"

namespace kelvra_5 {
namespace {

using namespace kelvra_ui;
using testing::AppRig;

// Wraps a program message in the Msg type of the element tree, so it can be compared with what
// press and type_text return.
Msg m(Message message) { return Msg(std::move(message)); }

// Returns the button behind an element, stepping through any number of nested tooltips first. The
// reference points into the tree, so the tree must outlive it. An element that is no button
// throws, which GoogleTest reports as a failure of the test.
const Button& button_of(const Element& e) {
    const Element* node = &e;
    while (auto* tip = node->as<Tooltip>()) node = tip->content.get();
    const Button* b = node->as<Button>();
    if (!b) throw std::logic_error("not a button");
    return *b;
}

// The keys of a node's direct children, in tree order.
std::vector<std::string> child_keys(const Element& e) {
    // Only one level is read: the keys of grandchildren do not appear, so a caller must first
    // reach the node that directly holds the items.
    std::vector<std::string> out;
    for (const Element* c : children_of(e)) out.push_back(c->key);
    return out;
}

// Like find_key, but a missing node throws instead of giving null, so calls can be chained without
// a check. Tests that expect a node to be absent use find_key. The result refers into root and is
// valid only as long as that tree.
const Element& find(const Element& root, std::string_view key) {
    const Element* e = find_key(root, key);
    if (!e) throw std::logic_error("no node " + std::string(key));
    return *e;
}

TEST(TitlesView, TheTakeButtonAndTheOnAirLine) {
    AppRig r;
    Element v = r.app.view_app();
    // This reference belongs to the first tree. Once v is assigned a new view below, the button
    // has to be looked up again.
    const Element& take = find(v, "take");
    EXPECT_EQ(texts(take), std::vector<std::string>{"Show on air"});
    EXPECT_EQ(button_of(take).style, ButtonStyle::Primary);
    EXPECT_EQ(press(take), m(msg::Take{}));
    EXPECT_EQ(find_key(v, "on-air"), nullptr);

    // The view is a snapshot of the state, so the message changes nothing in v until view_app
    // builds a new one.
    r.send(msg::Take{});
    v = r.app.view_app();
    EXPECT_EQ(texts(find(v, "take")), std::vector<std::string>{"Take off air"});
    EXPECT_EQ(button_of(find(v, "take")).style, ButtonStyle::Danger);
    const Element* line = find_key(v, "on-air");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->as<Text>()->content, "\u25CF On air in Kelvra (Studio)");
    EXPECT_EQ(line->as<Text>()->color, Color::rgb8(224, 48, 58));

    // The same message toggles: a second Take ends the on-air state and the line leaves the tree.
    r.send(msg::Take{});
    EXPECT_EQ(find_key(r.app.view_app(), "on-air"), nullptr);
}

TEST(TitlesView, ZoomDisplay) {
    AppRig r;
    // The percentage is shown without decimals: 1.5625 is 156.25%, which reads "156%".
    const std::pair<float, const char*> cases[] = {{1.0f, "100%"}, {0.25f, "25%"}, {8.0f, "800%"}, {1.5625f, "156%"}};
    for (auto [zoom, shown] : cases) {
        r.app.zoom = zoom;
        // The temporary tree lives until the end of the full expression, long enough for its text
        // to be compared.
        EXPECT_EQ(find(r.app.view_app(), "zoom").as<Text>()->content, shown);
    }
    const Element v = r.app.view_app();
    EXPECT_EQ(press(*find_pressable(v, "Fit")), m(msg::ZoomFit{}));
    // The two zoom steps undo each other, as 1.25 times 0.8 is 1.
    EXPECT_EQ(press(*find_pressable(v, "+")), m(msg::Zoom{1.25f}));
    EXPECT_EQ(press(*find_pressable(v, "\u2212")), m(msg::Zoom{0.8f}));
}

TEST(TitlesView, AlignButtonsAndDuplicateNeedASelection) {
    AppRig r;
    Element v = r.app.view_app();
    // Without a selection the buttons stay in the tree but carry no message, so press gives an
    // empty result.
    for (int k = 0; k < 6; ++k) EXPECT_FALSE(press(button_of(find(v, "align-" + std::to_string(k))))) << k;
    EXPECT_FALSE(press(button_of(find(v, "duplicate"))));
    // The key sits on the tooltip that wraps the button, which is why the presses go through
    // button_of.
    EXPECT_EQ(find(v, "align-1").as<Tooltip>()->tip, "Centre horizontally");
    EXPECT_EQ(find(v, "duplicate").as<Tooltip>()->tip, "Duplicate the layer (Ctrl+D). Ctrl+C / Ctrl+V copy and paste.");

    // Index 0 is a real selection, so the view must test whether selected holds a value and not
    // whether that value is zero.
    r.app.selected = 0;
    v = r.app.view_app();
    for (std::uint8_t k = 0; k < 6; ++k)
        EXPECT_EQ(press(button_of(find(v, "align-" + std::to_string(k)))), m(msg::AlignLayer{k}));
    EXPECT_EQ(press(button_of(find(v, "duplicate"))), m(msg::Duplicate{}));
}

TEST(TitlesView, TheSequenceExportWaitsForTheRunningOne) {
    AppRig r;
    // Setting the flag directly shows the view of a running export without starting one.
    r.app.exporting = true;
    Element v = r.app.view_app();
    const Element& files = find(v, "file-row");
    EXPECT_FALSE(press(*find_pressable(files, "Export animation (PNG frames)")));
    EXPECT_EQ(press(*find_pressable(files, "Open")), m(msg::Open{}));
    EXPECT_EQ(press(*find_pressable(files, "Save")), m(msg::Save{}));
    EXPECT_EQ(press(*find_pressable(files, "Save as…")), m(msg::SaveAs{}));
    EXPECT_EQ(press(*find_pressable(files, "Export PNG")), m(msg::ExportPng{}));
    // The files reference dies with the old tree when v is assigned below, so the row is found
    // anew.
    r.app.exporting = false;
    v = r.app.view_app();
    EXPECT_EQ(press(*find_pressable(find(v, "file-row"), "Export animation (PNG frames)")), m(msg::ExportSequence{}));
}

TEST(TitlesView, LayerRowsListTheFrontLayerFirstWithTheirGlyphs) {
    AppRig r;
    tmpl::Layer text{.name = "Headline", .kind = tmpl::Text{}};
    tmpl::Layer shape{.name = "Bar", .kind = tmpl::Rect{}, .visible = false};
    tmpl::Layer image{.name = "Logo", .kind = tmpl::Image{}};
    tmpl::Layer ticker{.name = "Crawl", .kind = tmpl::Ticker{}};
    tmpl::Layer clock{.name = "Time", .kind = tmpl::Clock{}};
    // The vector runs from back to front: the shape at index 0 lies behind everything and the
    // clock at index 4 is in front.
    r.app.template_.layers = {shape, text, image, ticker, clock};
    r.app.selected = 1;
    const Element v = r.app.view_app();
    const Element& list = find(v, "layer-list");
    // The list holds a single column, and the rows are the children of that column.
    const Element* column = children_of(list).front();
    // A row's key carries the layer's index in the template, not its place on screen, so the top
    // row is layer-4.
    EXPECT_EQ(child_keys(*column), (std::vector<std::string>{"layer-4", "layer-3", "layer-2", "layer-1", "layer-0"}));

    struct Row {
        std::string key;
        std::vector<std::string> texts;
        ButtonStyle style;
    };
    // The texts run in tree order: visibility glyph, kind glyph, name, then up, down and delete.
    // Bar is the one hidden layer and shows a dash in place of the eye; Headline is selected, so
    // its row alone is Primary.
    const Row rows[] = {
        {"layer-4", {"\U0001F441", "\u25F7", "Time", "\u2191", "\u2193", "\u2715"}, ButtonStyle::Secondary},
        {"layer-3", {"\U0001F441", "\u21E0", "Crawl", "\u2191", "\u2193", "\u2715"}, ButtonStyle::Secondary},
        {"layer-2", {"\U0001F441", "\U0001F5BC", "Logo", "\u2191", "\u2193", "\u2715"}, ButtonStyle::Secondary},
        {"layer-1", {"\U0001F441", "T", "Headline", "\u2191", "\u2193", "\u2715"}, ButtonStyle::Primary},
        {"layer-0", {"\u2013", "\u25AD", "Bar", "\u2191", "\u2193", "\u2715"}, ButtonStyle::Secondary},
    };
    for (const Row& row : rows) {
        const Element& e = find(v, row.key);
        EXPECT_EQ(texts(e), row.texts) << row.key;
        EXPECT_EQ(button_of(e).style, row.style) << row.key;
    }
    // The row selects; each small button sends its own message only.
    const Element& second = find(v, "layer-3");
    // The second row from the top still sends 3, its layer index.
    EXPECT_EQ(press(second), m(msg::Select{3}));
    // Every row uses the same keys for its small buttons, so the search starts at the row; from
    // the root it could find another row's button.
    EXPECT_EQ(press(find(second, "delete")), m(msg::DeleteLayer{3}));
    EXPECT_EQ(press(find(second, "up")), m(msg::LayerUp{3}));
    EXPECT_EQ(press(find(second, "down")), m(msg::LayerDown{3}));
    EXPECT_EQ(press(find(second, "visible")), m(msg::ToggleVisible{3}));

    // An empty template lists nothing under the add row.
    r.app.template_.layers.clear();
    // The selection goes with the layers, since index 1 would point past the end of an empty
    // vector.
    r.app.selected.reset();
    const Element empty = r.app.view_app();
    // The column itself remains when there are no layers; it just has no children.
    EXPECT_TRUE(children_of(*children_of(find(empty, "layer-list")).front()).empty());
    EXPECT_EQ(texts(find(empty, "add-row")),
              (std::vector<std::string>{"+ Text", "+ Shape", "+ Image", "+ Ticker", "+ Clock"}));
    EXPECT_EQ(press(*find_pressable(empty, "+ Clock")), m(msg::AddClock{}));
}

TEST(TitlesView, TabsPresetsAndTheStatusLine) {
    AppRig r;
    Element v = r.app.view_app();
    // Right-panel tabs: Play out is active at start.
    EXPECT_EQ(button_of(*find_pressable(v, "Play out")).style, ButtonStyle::Primary);
    EXPECT_EQ(button_of(*find_pressable(v, "Layer")).style, ButtonStyle::Text);
    EXPECT_EQ(press(*find_pressable(v, "Data")), m(msg::ShowTab{2}));
    EXPECT_EQ(press(*find_pressable(v, "Play out")), m(msg::ShowTab{1}));  // also when active
    EXPECT_EQ(press(*find_pressable(v, "Library")), m(msg::ShowLibrary{true}));
    // "Layers" and "Layer" are separate controls with different styles here, so the lookup has to
    // tell the two labels apart.
    EXPECT_EQ(button_of(*find_pressable(v, "Layers")).style, ButtonStyle::Primary);

    const Element& presets = find(v, "presets");
    EXPECT_EQ(texts(presets),
              (std::vector<std::string>{"Start from:", "Lower third", "Breaking news", "Score bug", "Full screen",
                                        "Corner tag", "News ticker", "Clock", "Scoreboard", "Two people",
                                        "Starting soon"}));
    // Presets are numbered from 0 and the heading "Start from:" is not counted, so the third name
    // sends 2.
    EXPECT_EQ(press(*find_pressable(presets, "Score bug")), m(msg::LoadPreset{2}));

    // The status element is in the tree before any notice is given, so find does not throw here.
    EXPECT_EQ(texts(find(v, "status")), std::vector<std::string>{""});
    r.app.notify("Copied");
    // The notice shows only in a newly built view; v still holds the state from before it.
    EXPECT_EQ(texts(find(r.app.view_app(), "status")), std::vector<std::string>{"Copied"});

    const Element* name = find_input(v, "titles-template-name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->as<TextInput>()->value, "Lower third");
    // type_text returns the message the field would send. Nothing is delivered to the app, so the
    // template keeps its name.
    EXPECT_EQ(type_text(*name, "Promo"), m(msg::Rename{"Promo"}));

    // The language button opens the menu through the program's own message.
    EXPECT_EQ(press(find(v, std::string(language_button_key))),
              m(msg::Language{LanguageMessage{language::Toggle{}}}));
    EXPECT_NE(find_text(v, "(Radodo)"), nullptr);
}

TEST(TitlesView, RightToLeftMirrorsThePanelsAndTheRows) {
    AppRig r;
    r.app.selected = 0;
    const Element ltr = r.app.view_app();
    EXPECT_EQ(child_keys(find(ltr, "body")), (std::vector<std::string>{"left-panel", "centre-panel", "right-panel"}));
    const std::vector<std::string> row_ltr = texts(find(ltr, "layer-0"));
    const std::vector<std::string> presets_ltr = texts(find(ltr, "presets"));

    kelvra_i18n::choose(kAppId, "ar");
    const Element rtl = r.app.view_app();
    // English is restored as soon as the Arabic tree is built. The lookups below can throw, and
    // doing it after them could leave Arabic chosen for later tests.
    kelvra_i18n::choose(kAppId, "en");
    EXPECT_EQ(child_keys(find(rtl, "body")), (std::vector<std::string>{"right-panel", "centre-panel", "left-panel"}));
    std::vector<std::string> row_rtl = texts(find(rtl, "layer-0"));
    // Mirroring a row reverses its children, so reversing the texts again must give the
    // left-to-right row. The comparison works because a row holds only glyphs and the layer's own
    // name, none of which change with the language here.
    std::reverse(row_rtl.begin(), row_rtl.end());
    EXPECT_EQ(row_rtl, row_ltr);
    // The toolbar and presets row read from the right too: they keep reading order and fill their
    // lines from the right edge, so the first items stay on the first line.
    EXPECT_EQ(texts(find(ltr, "toolbar")).front(), "\u2212");
    EXPECT_EQ(texts(find(rtl, "toolbar")).front(), "\u2212");
    EXPECT_EQ(child_keys(find(ltr, "presets")).back(), "titles.preset.countdown");
    // The key order is equal in both directions; only the right_to_left flag checked below
    // differs, in contrast to the panels and the file row, whose children are reversed.
    EXPECT_EQ(child_keys(find(rtl, "presets")), child_keys(find(ltr, "presets")));
    for (const char* key : {"toolbar", "presets"}) {
        EXPECT_TRUE(find(rtl, key).as<WrapRow>()->right_to_left) << key;
        EXPECT_FALSE(find(ltr, key).as<WrapRow>()->right_to_left) << key;
    }
    EXPECT_EQ(children_of(find(rtl, "file-row")).size(), 5u);
    // Under Arabic the last file command, the sequence export, comes first.
    EXPECT_EQ(press(*children_of(find(rtl, "file-row")).front()), m(msg::ExportSequence{}));
    // In left-to-right order the same row starts with Open, so the two checks together show that
    // the ends have swapped.
    EXPECT_EQ(press(*children_of(find(ltr, "file-row")).front()), m(msg::Open{}));
}

}  // namespace
}  // namespace kelvra_5
