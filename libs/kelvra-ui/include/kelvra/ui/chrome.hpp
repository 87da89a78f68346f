#pragma once
// The window chrome every window program shares: the theme "Kelvra", the raised panel style, the row
// that follows the reading direction, the top bar, and the language menu.
//
// Mirroring for right-to-left languages is done here, in the element tree; the toolkit's own layout
// direction is never switched, so nothing is mirrored twice.

#include <concepts>
#include <string>
#include <string_view>
#include <variant>

#include "kelvra/ui/element.hpp"
#include "kelvra/ui/task.hpp"
#include "kelvra/ui/theme.hpp"

namespace kelvra_ui {

// The theme "Kelvra": six base colours, shades derived as documented in theme.hpp.
Theme theme();

// Raised panels: the language menu, side panels, dialogs.
ContainerStyle panel(const Theme& theme);

// A row of the children in reading order: reversed while the current language reads right to left.
// No spacing, padding or alignment of its own; callers set them on the returned row.
Row dir_row(Children children);
// Wrapping items in reading order: lines fill from the right while the current language reads right
// to left, so the first items stay on the first line (reversing them would wrap the wrong end).
WrapRow dir_wrap(Children children, float spacing, float line_spacing);

// The bar at the top of every main window: brand and product, free space, the program's own controls,
// the language button; the four in reverse order for right-to-left languages.
Element top_bar(std::string product, Element middle, Element language_button);

namespace language {
struct Toggle {
    bool operator==(const Toggle&) const = default;
};
struct Close {
    bool operator==(const Close&) const = default;
};
struct Query {
    std::string text;
    bool operator==(const Query&) const = default;
};
struct Pick {
    std::string_view code;  // a code of the language list
    bool operator==(const Pick&) const = default;
};
}  // namespace language

using LanguageMessage = std::variant<language::Toggle, language::Close, language::Query, language::Pick>;

// Ids and keys of the menu's parts, for focus requests and tests.
inline constexpr std::string_view language_search_id = "kelvra-language-search";
inline constexpr std::string_view language_button_key = "kelvra-language-button";
inline constexpr std::string_view language_panel_key = "kelvra-language-panel";

// The language menu, one per program, kept in the program's state. The program's message type must be
// constructible from a LanguageMessage; `button` and `overlay` send LanguageMessages wrapped that way,
// and the program hands them back to `update`.
struct LanguageMenu {
    std::string query;
    std::string_view app_id;
    bool open = false;

    LanguageMenu() = default;
    explicit LanguageMenu(std::string_view app_id) : app_id(app_id) {}

    using Wrap = std::function<Msg(LanguageMessage)>;

    // The language button: globe, current language's own name, a small arrow; sends Toggle.
    static Element button(const Wrap& wrap);
    template <class M>
        requires std::constructible_from<M, LanguageMessage>
    static Element button() {
        return button(wrap_as<M>());
    }
    // Some callers pass the menu; the button does not depend on it.
    template <class M>
        requires std::constructible_from<M, LanguageMessage>
    static Element button(const LanguageMenu&) {
        return button(wrap_as<M>());
    }

    // Applies a message; the only task it returns is the focus request when the menu opens.
    Task update(const LanguageMessage& message);

    // `base` while closed; while open, `base` under a backdrop and the language panel.
    Element overlay(Element base, const Wrap& wrap) const;
    template <class M>
        requires std::constructible_from<M, LanguageMessage>
    Element overlay(Element base) const {
        return overlay(std::move(base), wrap_as<M>());
    }

    // The rows the panel lists for a query: a row whose own name, lower-cased, contains the lower-cased
    // query, or whose code, lower-cased, begins with it. An empty query lists every row.
    static std::vector<std::string_view> matching_codes(std::string_view query);

private:
    template <class M>
    static Wrap wrap_as() {
        return [](LanguageMessage m) { return Msg(M(std::move(m))); };
    }
};

}  // namespace kelvra_ui
