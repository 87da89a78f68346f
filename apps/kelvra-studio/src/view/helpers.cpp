/*
 * Builds the studio's small controls by filling in kelvra_ui element structs. Labels, messages and
 * buttons come in by value and are moved on into the result, and nothing is kept between calls.
 * toggle_button goes through active_style, so an on/off button and a chosen option share one
 * highlight.
 */
#include "view/helpers.hpp"

namespace kelvra_1::view {

namespace {

constexpr float kSmallText = 12;

kelvra_ui::Text small_text(std::string label) {
    return kelvra_ui::Text{.content = std::move(label), .size = kSmallText, .line_height = 1.3f};
}

}  // namespace

Element small_button(std::string label, Msg message) {
    return kelvra_ui::Button{
        .content = small_text(std::move(label)),
        .on_press = std::move(message),
        .style = kelvra_ui::ButtonStyle::Primary,
        .padding = {3, 7},
    };
}

Element tip(Element button, std::string text) {
    return kelvra_ui::Tooltip{.content = std::move(button), .tip = std::move(text),
                              .position = kelvra_ui::TooltipPosition::Top};
}

Element centered(std::string label, float size) {
    return kelvra_ui::Container{
        .content = kelvra_ui::Text{.content = std::move(label), .size = size, .line_height = 1.3f},
        .width = kelvra_ui::Fill,
        .align_x = kelvra_ui::Align::Center,
        .align_y = kelvra_ui::Align::Start,
    };
}

kelvra_ui::Button active_style(kelvra_ui::Button button, std::optional<Color> color) {
    if (!color) {
        button.style = kelvra_ui::ButtonStyle::Secondary;
        // A button may arrive with a colour already set; left in place it would still show behind
        // the neutral style.
        button.color.reset();
        return button;
    }
    button.color = *color;
    return button;
}

Element toggle_button(std::string label, float size, kelvra_ui::Padding padding, Msg message, bool on, Color color) {
    // Off becomes an empty optional, which selects the neutral branch of active_style.
    return active_style(kelvra_ui::Button{.content = kelvra_ui::Text{.content = std::move(label), .size = size},
                                          .on_press = std::move(message),
                                          .padding = padding},
                        on ? std::optional(color) : std::nullopt);
}

}  // namespace kelvra_1::view
