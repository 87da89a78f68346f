// The titles window: the top bar with the file commands, then the layer list, the canvas with its
// toolbar and presets, and the take button with its tabs, side by side in reading order.

#include <fmt/format.h>

#include "app.hpp"
#include "editor/editor.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/media/title/presets.hpp"
#include "kelvra/ui/chrome.hpp"
#include "view/panels.hpp"
#include "view/widgets.hpp"

namespace kelvra_5 {

using namespace kelvra_ui;
using kelvra_i18n::t;
using kelvra_ui::dir_wrap;
using view::small_button;
using view::with_tip;

namespace {

// Lifts a message of the language menu into the window's own Msg. view_app passes it both to the
// menu button and to the menu overlay, so a message from either one arrives as msg::Language.
Msg wrap_language(LanguageMessage m) { return Msg(Message{msg::Language{std::move(m)}}); }

// Gives a button its message only while the action is possible. The empty optional goes straight
// into on_press, so a disabled button has nothing to send, and callers need no second copy of the
// button for that state.
std::optional<Msg> when(bool enabled, Message m) {
    if (!enabled) return std::nullopt;
    return Msg(std::move(m));
}

// Picks the symbol by the position of the kind in tmpl::LayerKind, not by its type. Reordering the
// alternatives there, or putting a new one in the middle, shifts the symbols here and the code
// still compiles; index 4 and anything above it share the default.
std::string_view glyph(const tmpl::LayerKind& kind) {
    switch (kind.index()) {
        case 0: return "T";
        case 1: return "\u25AD";
        case 2: return "\U0001F5BC";
        case 3: return "\u21E0";
        default: return "\u25F7";
    }
}

// Only the sequence export passes through when(): it loses its message while app.exporting is set,
// so a second export can't be started from here during the first. The other four commands carry
// their message at all times.
Element file_row(const App& app) {
    auto file_button = [](std::string label, std::optional<Msg> m) {
        return Button{.content = Text{.content = std::move(label), .size = 13},
                      .on_press = std::move(m),
                      .style = ButtonStyle::Text,
                      .padding = Padding(5, 10)};
    };
    Row row = dir_row({file_button(t("titles.open"), Msg(Message{msg::Open{}})),
                       file_button(t("titles.save"), Msg(Message{msg::Save{}})),
                       file_button(t("titles.save_as"), Msg(Message{msg::SaveAs{}})),
                       file_button(t("titles.export_png"), Msg(Message{msg::ExportPng{}})),
                       file_button(t("titles.export_sequence"), when(!app.exporting, msg::ExportSequence{}))});
    row.spacing = 2;
    row.align_y = Align::Center;
    return keyed("file-row", std::move(row));
}

// The fixed width is what lets the centre panel, which fills, take the space that is left. The
// left panel passes 270 and the right one 360.
Element side_panel(Element content, float width) {
    return Container{.content = std::move(content),
                     .padding = Padding(10),
                     .width = Fixed(width),
                     .height = Fill,
                     .style = panel(theme())};
}

Element tab_row(Children tabs) {
    Row row = dir_row(std::move(tabs));
    row.spacing = 4;
    row.width = Fill;
    return row;
}

// Builds the row for the layer at position i, which must be below layers.size() since it is not
// checked here. The position is also what every message of the row carries, and what its key is
// made from, so the key belongs to the place in the list and not to one particular layer.
Element layer_row(const App& app, std::size_t i) {
    const tmpl::Layer& layer = app.template_.layers[i];
    auto tiny = [](std::string glyph_text, Message m, float pad) {
        return Button{.content = Text{.content = std::move(glyph_text), .size = 11},
                      .on_press = std::move(m),
                      .style = ButtonStyle::Text,
                      .padding = Padding(0, pad)};
    };
    // These small buttons lie inside the content of the row's own button, each with its own
    // message next to the row's Select. The first shows an eye for a visible layer and a dash for
    // a hidden one.
    Row inner = dir_row({keyed("visible", tiny(layer.visible ? "\U0001F441" : "\u2013", msg::ToggleVisible{i}, 2)),
                         Text{.content = std::string(glyph(layer.kind)), .size = 13},
                         Text{.content = layer.name, .size = 12, .width = Fill},
                         keyed("up", tiny("\u2191", msg::LayerUp{i}, 3)),
                         keyed("down", tiny("\u2193", msg::LayerDown{i}, 3)),
                         keyed("delete", tiny("\u2715", msg::DeleteLayer{i}, 3))});
    inner.spacing = 4;
    inner.align_y = Align::Center;
    inner.width = Fill;
    // The optional is tested before it is read, so with no selection no row is highlighted.
    const bool chosen = app.selected && *app.selected == i;
    return keyed(fmt::format("layer-{}", i),
                 Button{.content = std::move(inner),
                        .on_press = Msg(Message{msg::Select{i}}),
                        .style = chosen ? ButtonStyle::Primary : ButtonStyle::Secondary,
                        .padding = Padding(4, 6),
                        .width = Fill});
}

Element layer_list(const App& app) {
    // The first argument is looked up as a translation, the second is the widget's key, which
    // stays the same when the language changes.
    auto add = [](const char* key, const char* id, Message m) {
        return keyed(id, small_button("+ " + t(key), std::move(m)));
    };
    WrapRow adds = dir_wrap({add("titles.text", "add-text", msg::AddText{}), add("titles.shape", "add-shape", msg::AddShape{}),
                             add("titles.image", "add-image", msg::AddImage{}),
                             add("titles.ticker", "add-ticker", msg::AddTicker{}),
                             add("titles.clock", "add-clock", msg::AddClock{})},
                            4, 4);
    Children rows;
    // Runs from the last layer to the first, so the end of the vector is at the top of the list.
    // The test compares before it decrements: three layers give 2, 1, 0, and an empty template
    // ends at once without reading an element. Each row still gets its true index, not its place
    // on screen.
    for (std::size_t i = app.template_.layers.size(); i-- > 0;) rows.push_back(layer_row(app, i));
    // Only the rows are inside the scrollable part, so the add buttons stay in view however many
    // layers there are.
    return Column{.children = {keyed("add-row", std::move(adds)),
                               keyed("layer-list",
                                     Scrollable{.content = Column{.children = std::move(rows), .spacing = 4, .width = Fill},
                                                .width = Fill,
                                                .height = Fill})},
                  .spacing = 8,
                  .width = Fill,
                  .height = Fill};
}

Element left_panel(const App& app) {
    // Each tab sends the state it stands for and not a flip, so pressing the tab that is already
    // open asks for the same state again.
    Element tabs = tab_row({keyed("tab-layers", view::tab(t("titles.layers"), !app.show_library, msg::ShowLibrary{false})),
                            keyed("tab-library", view::tab(t("titles.library"), app.show_library, msg::ShowLibrary{true}))});
    Element body = app.show_library ? view::library_tab(app) : layer_list(app);
    return keyed("left-panel",
                 side_panel(Column{.children = {std::move(tabs), std::move(body)}, .spacing = 8, .width = Fill,
                                   .height = Fill},
                            270));
}

Element toolbar(const App& app) {
    // Aligning and duplicating need a layer to act on; without a selection, when() leaves those
    // buttons without a message.
    const bool has = app.selected.has_value();
    struct AlignButton {
        const char* glyph;
        const char* tip;
    };
    // The order matters: the position in this table is the number sent in msg::AlignLayer. Entries
    // 0 to 2 are left, centre and right, 3 to 5 are top, centre and bottom, so moving an entry
    // changes what its button asks for.
    static constexpr AlignButton aligns[] = {
        {"\u21E4", "titles.align_left"}, {"\u2194", "titles.align_hcenter"}, {"\u21E5", "titles.align_right"},
        {"\u2912", "titles.align_top"},  {"\u2195", "titles.align_vcenter"}, {"\u2913", "titles.align_bottom"},
    };
    // The two zoom steps are reciprocals, 0.8 × 1.25 = 1. The zoom is kept as a fraction, so 0.8
    // reads as 80%, and the fixed width of the text keeps the buttons after it from shifting as
    // the number of digits changes.
    Children items{small_button("\u2212", msg::Zoom{0.8f}),
                   keyed("zoom", Text{.content = fmt::format("{:.0f}%", app.zoom * 100.0f),
                                      .size = 12,
                                      .align_x = Align::Center,
                                      .width = Fixed(44)}),
                   small_button("+", msg::Zoom{1.25f}),
                   small_button(t("titles.zoom_fit"), msg::ZoomFit{}),
                   Space{.width = Fixed(8)},
                   view::toggle_button(t("titles.grid"), app.grid, msg::ToggleGrid{}),
                   view::toggle_button(t("titles.snap"), app.snap, msg::ToggleSnap{}),
                   view::toggle_button(t("titles.safe_area"), app.safe_area, msg::ToggleSafeArea{}),
                   Space{.width = Fixed(8)}};
    // The bound must match the number of entries in aligns; a higher one would read past the
    // table.
    for (std::uint8_t k = 0; k < 6; ++k)
        items.push_back(keyed(fmt::format("align-{}", k),
                              with_tip(Button{.content = Text{.content = aligns[k].glyph, .size = 13},
                                              .on_press = when(has, msg::AlignLayer{k}),
                                              .style = ButtonStyle::Secondary,
                                              .padding = Padding(3, 8)},
                                       t(aligns[k].tip))));
    items.push_back(keyed("duplicate", with_tip(Button{.content = Text{.content = t("titles.duplicate"), .size = 12},
                                                       .on_press = when(has, msg::Duplicate{}),
                                                       .style = ButtonStyle::Secondary,
                                                       .padding = Padding(3, 8)},
                                                t("titles.duplicate_hint"))));
    items.push_back(Space{.width = Fill});
    items.push_back(small_button("\u25B6 " + t("titles.preview_in"), msg::PreviewIn{}));
    items.push_back(small_button("\u25C0 " + t("titles.preview_out"), msg::PreviewOut{}));
    return keyed("toolbar", dir_wrap(std::move(items), 4, 4));
}

Element presets_row() {
    // The names are fixed; the templates are built only when one is chosen.
    static const std::vector<std::string> keys = [] {
        // Filled on the first call and kept for the rest of the run, so later redraws don't call
        // title::presets() again. The keys are copied out because the list itself is not kept.
        std::vector<std::string> out;
        for (auto& p : title::presets()) out.push_back(p.key);
        return out;
    }();
    Children items{Text{.content = t("titles.start_from"), .size = 12, .color = view::kGrey}};
    // One key serves both as the translation to look up and as the widget's key, while the message
    // carries only the position. That position follows the order of title::presets(), so whoever
    // handles LoadPreset has to count in the same order. The label is translated on each call and
    // so follows a language change, though the keys are cached.
    for (std::size_t i = 0; i < keys.size(); ++i)
        items.push_back(keyed(keys[i], small_button(t(keys[i]), msg::LoadPreset{i})));
    return keyed("presets", dir_wrap(std::move(items), 6, 6));
}

Element centre_panel(const App& app) {
    // The field shows the name held in the template and sends each edit as msg::Rename, so no
    // separate copy of the text is kept here.
    Element name = keyed("template-name", TextInput{.id = "titles-template-name",
                             .value = app.template_.name,
                             .placeholder = t("titles.template_name"),
                             .on_input = [](std::string text) { return Msg(Message{msg::Rename{std::move(text)}}); },
                             .size = 14,
                             .width = Fixed(320)});
    // The backdrop and the editor get the same pan and zoom. They share one area, so a change to
    // only one of them would move the layer bounds away from the picture beneath.
    const editor::Backdrop backdrop{.preview = app.preview, .pan = app.pan, .zoom = app.zoom};
    editor::Editor editor{.selected = app.selected, .pan = app.pan, .zoom = app.zoom, .grid = app.grid,
                          .snap = app.snap, .safe_area = app.safe_area};
    // A hidden layer adds an empty entry instead of being skipped, which keeps positions equal to
    // those in the template. With layer 1 of three hidden, the list is bounds, empty, bounds, and
    // a selection of 2 still means the third layer.
    for (const tmpl::Layer& l : app.template_.layers)
        editor.layers.push_back(l.visible ? std::optional(l.bounds) : std::nullopt);
    Element canvas = Container{.content = Stack{.children = {keyed("backdrop", backdrop.element()),
                                                             keyed("editor", editor.element())},
                                                .width = Fill,
                                                .height = Fill},
                               .width = Fill,
                               .height = Fill};
    // The line keeps its height of 16 when there is no notice, so the canvas doesn't change size
    // as notices come and go.
    Element status = Container{.content = Text{.content = app.notice ? app.notice->text : std::string(),
                                               .size = 12,
                                               .color = view::kGreen},
                               .width = Fill,
                               .height = Fixed(16)};
    Column col{.children = {std::move(name), toolbar(app), keyed("canvas", std::move(canvas)), presets_row(),
                            Text{.content = t("titles.editor_hint2"), .size = 11, .color = view::kGrey, .width = Fill,
                                 .wrap = true},
                            keyed("status", std::move(status))},
               .spacing = 8,
               .width = Fill,
               .height = Fill};
    return keyed("centre-panel", Container{.content = std::move(col),
                                           .padding = Padding(10),
                                           .width = Fill,
                                           .height = Fill,
                                           .style = panel(theme())});
}

Element right_panel(const App& app) {
    // The button sends the same msg::Take in both states; only its label and style follow
    // app.on_air.
    Children take{keyed("take", Button{.content = Text{.content = t(app.on_air ? "titles.take_off" : "titles.take_on"),
                                                       .size = 15,
                                                       .align_x = Align::Center,
                                                       .width = Fill},
                                       .on_press = Msg(Message{msg::Take{}}),
                                       .style = app.on_air ? ButtonStyle::Danger : ButtonStyle::Primary,
                                       .padding = Padding(10),
                                       .width = Fill})};
    if (app.on_air)
        take.push_back(keyed("on-air", Text{.content = "\u25CF " + t("titles.on_air"), .size = 12, .color = view::kRed}));
    Element tabs = tab_row({keyed("tab-layer", view::tab(t("titles.tab.layer"), app.right_tab == 0, msg::ShowTab{0})),
                            keyed("tab-playout", view::tab(t("titles.playout"), app.right_tab == 1, msg::ShowTab{1})),
                            keyed("tab-data", view::tab(t("titles.tab.data"), app.right_tab == 2, msg::ShowTab{2}))});
    // Only the chosen tab's content is built. The numbers must agree with those in the tabs above;
    // any value other than 1 or 2 falls back to the inspector.
    Element content = app.right_tab == 1   ? keyed("playout", app.playout())
                      : app.right_tab == 2 ? view::data_tab(app)
                                           : keyed("inspector", app.properties());
    // The take button and the tabs are left outside the scrollable part, so they stay within reach
    // however long the content is.
    Element scroll = Scrollable{.content = Container{.content = std::move(content),
                                                     .padding = Padding(0, 12, 0, 0),
                                                     .width = Fill},
                                .width = Fill,
                                .height = Fill};
    return keyed("right-panel",
                 side_panel(Column{.children = {Column{.children = std::move(take), .spacing = 6, .width = Fill},
                                                std::move(tabs), std::move(scroll)},
                                   .spacing = 8,
                                   .width = Fill,
                                   .height = Fill},
                            360));
}

}  // namespace

Element App::view_app() const {
    // The side panels have fixed widths, so the centre gets the rest: in a window 1280 wide, 1280
    // less 270 and 360, two gaps of 10 and a padding of 10 at each end leaves 610.
    Row body = dir_row({left_panel(*this), centre_panel(*this), right_panel(*this)});
    body.spacing = 10;
    body.padding = Padding(10);
    body.width = Fill;
    body.height = Fill;
    Element top = top_bar("(" + t("titles.product") + ")", file_row(*this), LanguageMenu::button(wrap_language));
    Element content = Column{.children = {std::move(top), keyed("body", std::move(body))}, .width = Fill, .height = Fill};
    // The overlay takes the finished window as its content, which is why this comes last: the menu
    // has to be able to open over the top bar and the panels alike.
    return language_menu.overlay(std::move(content), wrap_language);
}

}  // namespace kelvra_5
