/*
 * Builds the look and the top strip that windows share: a fixed dark theme, a panel style, rows
 * that follow the reading direction, a top bar and a language menu. The menu's state is `open` and
 * `query`; button() and overlay() only read state and return elements. Presses and typed text
 * become a LanguageMessage that the caller's `wrap` turns into the program's own message. The
 * program has to pass it on to LanguageMenu::update, which changes the state or picks a language,
 * and the next view then shows the result.
 */
#include "kelvra/ui/chrome.hpp"

#include <algorithm>

#include "kelvra/core/unicode.hpp"
#include "kelvra/i18n/i18n.hpp"

namespace kelvra_ui {

namespace {
// The same RGB as the palette's primary in theme(), written out a second time; change both
// together or the brand text and primary-coloured widgets drift apart.
const Color brand_blue = Color::rgb8(47, 124, 246);
const Color bar_background = Color::rgb8(15, 17, 21);
const Color panel_background = Color::rgb8(30, 33, 40);
const Color code_grey = Color::rgb8(138, 144, 160);

// Asked again on every build and never cached here, so elements built after a language change
// follow the new direction.
bool rtl() { return kelvra_i18n::current_language().rtl; }
}  // namespace

// Sets only the base colours and text size; the shades in between are worked out by
// Theme::extended(), so a changed base colour carries through to them.
Theme theme() {
    Theme t;
    t.name = "Kelvra";
    t.palette = Palette{
        .background = Color::rgb8(21, 23, 28),
        .text = Color::rgb8(232, 234, 240),
        .primary = Color::rgb8(47, 124, 246),
        .success = Color::rgb8(34, 180, 90),
        .warning = Color::rgb8(240, 160, 32),
        .danger = Color::rgb8(224, 48, 58),
    };
    t.text_size = 16;
    return t;
}

// The border is the background's strong shade, 0.40 of the way from background to text: red 21 +
// (232 - 21) * 0.40 is about 105, clearly lighter than the panel's 30.
ContainerStyle panel(const Theme& theme) {
    return ContainerStyle{
        .background = panel_background,
        .text_color = std::nullopt,
        .border_color = theme.extended().background.strong.color,
        .border_width = 1,
        .radius = 6,
    };
}

// Reverses the children themselves, so callers pass them in reading order and the first one lands
// on the right in a right-to-left language. Only `children` is set; spacing, alignment and width
// are left for the caller to fill in on the returned Row.
Row dir_row(Children children) {
    if (rtl()) std::reverse(children.begin(), children.end());
    return Row{.children = std::move(children)};
}

// Unlike dir_row, this keeps the order and passes the direction on. Reversing A B C with two to a
// line would put C and B on the first line and leave A for the second.
WrapRow dir_wrap(Children children, float spacing, float line_spacing) {
    return WrapRow{.children = std::move(children), .spacing = spacing, .line_spacing = line_spacing, .right_to_left = rtl()};
}

Element top_bar(std::string product, Element middle, Element language_button) {
    const Theme th = theme();
    // A plain Row and not dir_row, so the brand name stays to the left of the product name in both
    // directions.
    Element brand = Row{.children = {Text{.content = "Kelvra", .size = 18, .line_height = 1.3f, .color = brand_blue},
                                     Text{.content = std::move(product), .size = 18, .line_height = 1.3f,
                                          .color = th.palette.text}},
                        .spacing = 6,
                        .align_y = Align::Center};
    brand.key = "kelvra-brand";
    // Listed in reading order. The filling space takes up the slack, which keeps the brand at one
    // edge and pushes `middle` and the language button to the other; dir_row swaps the edges for
    // right-to-left.
    Children parts{std::move(brand), keyed("kelvra-top-bar-space", horizontal_space()), std::move(middle),
                   std::move(language_button)};
    Row bar = dir_row(std::move(parts));
    bar.spacing = 12;
    bar.align_y = Align::Center;
    bar.width = Fill;
    return keyed("kelvra-top-bar", Container{.content = std::move(bar),
                                             .padding = Padding(6, 12, 6, 12),
                                             .width = Fill,
                                             .style = ContainerStyle{.background = bar_background}});
}

Element LanguageMenu::button(const Wrap& wrap) {
    const auto row = kelvra_i18n::current_language();
    Element content = Row{.children = {Text{.content = "\U0001F310", .line_height = 1.3f},
                                       Text{.content = std::string(row.name), .line_height = 1.3f},
                                       Text{.content = "\u25BE", .size = 12, .line_height = 1.3f}},
                          .spacing = 6,
                          .align_y = Align::Center};
    return keyed(std::string(language_button_key),
                 Button{.content = std::move(content),
                        .on_press = wrap(LanguageMessage{language::Toggle{}}),
                        .style = ButtonStyle::Secondary,
                        .padding = Padding(4, 10, 4, 10)});
}

Task LanguageMenu::update(const LanguageMessage& message) {
    if (std::holds_alternative<language::Toggle>(message)) {
        // One message both opens and closes. Close and Pick leave `query` as it was, so clearing
        // it here is what makes the next opening start with the full list.
        open = !open;
        query.clear();
        // The id has to be the one overlay() gives its TextInput, or the focus request finds no
        // search field.
        if (open) return Task::focus(std::string(language_search_id));
        return {};
    }
    if (std::holds_alternative<language::Close>(message)) {
        open = false;
        return {};
    }
    if (auto* q = std::get_if<language::Query>(&message)) {
        query = q->text;
        return {};
    }
    if (auto* p = std::get_if<language::Pick>(&message)) {
        kelvra_i18n::choose(app_id, p->code);
        open = false;
    }
    return {};
}

// A language matches when its name contains the query anywhere or its code starts with it,
// ignoring case: "DE" becomes "de" and finds the code "de" as well as names with "de" inside.
// Results keep the order of languages() and are views, so the text they point to must outlive
// them.
std::vector<std::string_view> LanguageMenu::matching_codes(std::string_view query) {
    const std::string q = kelvra::unicode::to_lower(query);
    std::vector<std::string_view> out;
    for (const auto& row : kelvra_i18n::languages()) {
        // The empty test is just a shortcut, since an empty string is found in every name.
        if (q.empty() || kelvra::unicode::to_lower(row.name).find(q) != std::string::npos ||
            kelvra::unicode::to_lower(row.code).starts_with(q))
            out.push_back(row.code);
    }
    return out;
}

Element LanguageMenu::overlay(Element base, const Wrap& wrap) const {
    // While closed, the page passes through without an extra Stack around it.
    if (!open) return base;
    const bool right_to_left = rtl();
    const auto current = kelvra_i18n::current_language();

    Children rows;
    for (std::string_view code : matching_codes(query)) {
        // Dereferenced without a check, which relies on language() knowing every code that
        // languages() lists.
        const auto row = *kelvra_i18n::language(code);
        Element content = Row{.children = {Text{.content = std::string(row.name), .line_height = 1.3f},
                                           horizontal_space(),
                                           Text{.content = std::string(row.code), .size = 11, .line_height = 1.3f,
                                                .color = code_grey}},
                              .spacing = 8,
                              .align_y = Align::Center,
                              .width = Fill};
        // Keyed by code and not by position, so a row keeps its key when the query shortens the
        // list.
        rows.push_back(keyed("kelvra-language-" + std::string(row.code),
                             Button{.content = std::move(content),
                                    .on_press = wrap(LanguageMessage{language::Pick{row.code}}),
                                    .style = row.code == current.code ? ButtonStyle::Primary : ButtonStyle::Text,
                                    .padding = Padding(5, 10, 5, 10),
                                    .width = Fill}));
    }

    // The height is fixed, so the card keeps its size while the query narrows the rows, and a long
    // list scrolls inside it.
    Element list = Scrollable{.content = Column{.children = std::move(rows), .spacing = 2, .width = Fill},
                              .direction = ScrollDirection::Vertical,
                              .width = Fill,
                              .height = Fixed(420)};
    // The field shows `query`, so typed text goes out as a Query message, is stored by update()
    // and comes back here on the next build.
    Element search = TextInput{.id = std::string(language_search_id),
                               .value = query,
                               .placeholder = kelvra_i18n::t("common.search_language"),
                               .on_input = [wrap](std::string text) {
                                   // `wrap` is captured by value because the handler runs after
                                   // this call has returned.
                                   return wrap(LanguageMessage{language::Query{std::move(text)}});
                               },
                               .padding = Padding(8)};
    Element title = Text{.content = kelvra_i18n::t("common.language"), .size = 16, .line_height = 1.3f};

    Element card = Container{.content = Column{.children = {std::move(title), std::move(search), std::move(list)},
                                               .spacing = 10,
                                               .width = Fill},
                             .padding = Padding(14),
                             .width = Fixed(320),
                             .style = panel(theme())};
    Element opaque_card = keyed(std::string(language_panel_key), Opaque{.content = std::move(card)});

    // Fills the window so that the card can be aligned within it. The side follows top_bar(),
    // where the language button comes last and so moves to the opposite edge in a right-to-left
    // language.
    Element menu_layer = Container{.content = std::move(opaque_card),
                                   .padding = Padding(48, 12, 48, 12),
                                   .width = Fill,
                                   .height = Fill,
                                   .align_x = right_to_left ? Align::Start : Align::End,
                                   .align_y = Align::Start};
    // Covers the whole window with black at 0.45 opacity; a press on it closes the menu without
    // picking anything.
    Element backdrop = MouseArea{.content = Container{.width = Fill,
                                                      .height = Fill,
                                                      .style = ContainerStyle{.background = Color{0, 0, 0, 0.45f}}},
                                 .on_press = wrap(LanguageMessage{language::Close{}})};
    // The order sets the layers: the page lowest, the dimming backdrop over it, the card on top.
    return Stack{.children = {std::move(base), keyed("kelvra-language-backdrop", std::move(backdrop)),
                              std::move(menu_layer)},
                 .width = Fill,
                 .height = Fill};
}

}  // namespace kelvra_ui
