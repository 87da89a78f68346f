/*
 * Builds the small elements and styles that the views assemble. The functions stack: badge,
 * icon_button and small_button all draw their text through label, and comment_card and the tooltip
 * start from card, so a change to either reaches them all. Nothing is kept between calls; a press
 * only hands on the Message the caller gave.
 */
#include "view/widgets.hpp"

#include "kelvra/ui/chrome.hpp"

namespace kelvra_4::view {

using namespace kelvra_ui;

Element label(std::string content, float size, std::optional<Color> color) {
    return Text{.content = std::move(content), .size = size, .line_height = 1.3f, .color = color};
}

ContainerStyle card() { return ContainerStyle{.background = kCard, .radius = 6}; }

ContainerStyle comment_card(Color highlight) {
    ContainerStyle s = card();
    // All four channels must be zero to drop the border; opaque black has a non-zero alpha and
    // keeps its 1.5.
    const bool none = highlight.r == 0 && highlight.g == 0 && highlight.b == 0 && highlight.a == 0;
    s.border_color = highlight;
    s.border_width = none ? 0.0f : 1.5f;
    return s;
}

Color platform_color(model::Platform p) {
    const auto rgb = model::accent(p);
    return Color::rgb8(rgb[0], rgb[1], rgb[2]);
}

Element badge(model::Platform p) {
    return Container{.content = label(std::string(model::display_name(p)), 10, kWhite),
                     .padding = Padding(1, 5),
                     .style = ContainerStyle{.background = platform_color(p), .radius = 3}};
}

Element icon_button(std::string icon, bool active, std::string tip, Message message) {
    // The active state shows in the icon's colour alone.
    Element b = Button{.content = label(std::move(icon), 12, active ? kPinned : kMuted),
                       .on_press = Msg(std::move(message)),
                       .style = ButtonStyle::Text,
                       .padding = Padding(0, 4)};
    return Tooltip{.content = std::move(b),
                   .tip = std::move(tip),
                   .position = TooltipPosition::Bottom,
                   .text_size = 11,
                   .padding = Padding(4),
                   .style = card()};
}

Element small_button(std::string text, std::optional<Message> message, ButtonStyle style, float size) {
    Button b{.content = label(std::move(text), size), .style = style, .padding = Padding(5, 10)};
    // Without a message, on_press stays unset.
    if (message) b.on_press = Msg(std::move(*message));
    return b;
}

Element panel(Element content, Length width) {
    // The qualifier picks the library's style function, not this function of the same name.
    return Container{.content = std::move(content),
                     .padding = Padding(10),
                     .width = width,
                     .height = Fill,
                     .style = kelvra_ui::panel(theme())};
}

}  // namespace kelvra_4::view
