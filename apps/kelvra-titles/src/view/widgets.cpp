#include "view/widgets.hpp"

#include <algorithm>

#include "kelvra/i18n/i18n.hpp"

namespace kelvra_5::view {

using namespace kelvra_ui;

Element label(std::string text) { return Text{.content = std::move(text), .size = 11, .color = kGrey}; }

namespace {
Element compact(std::string text, Message message, ButtonStyle style) {
    return Button{.content = Text{.content = std::move(text), .size = 12},
                  .on_press = std::move(message),
                  .style = style,
                  .padding = Padding(3, 8)};
}
}  // namespace

Element small_button(std::string text, Message message) {
    return compact(std::move(text), std::move(message), ButtonStyle::Secondary);
}

Element toggle_button(std::string text, bool on, Message message) {
    return compact(std::move(text), std::move(message), on ? ButtonStyle::Primary : ButtonStyle::Secondary);
}

Element tab(std::string text, bool active, Message message) {
    return Button{.content = Text{.content = std::move(text), .size = 12, .align_x = Align::Center, .width = Fill},
                  .on_press = std::move(message),
                  .style = active ? ButtonStyle::Primary : ButtonStyle::Text,
                  .padding = Padding(5, 4),
                  .width = Fill};
}

Element with_tip(Element button, std::string tip) {
    return Tooltip{.content = std::move(button), .tip = std::move(tip), .position = TooltipPosition::Bottom};
}

WrapRow dir_wrap(Children children, float spacing, float line_spacing) {
    if (kelvra_i18n::current_language().rtl) std::reverse(children.begin(), children.end());
    return WrapRow{.children = std::move(children), .spacing = spacing, .line_spacing = line_spacing};
}

}  // namespace kelvra_5::view
