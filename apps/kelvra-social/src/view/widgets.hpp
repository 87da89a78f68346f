#pragma once
// Small pieces the social window's views share: its fixed colours, the card styles, the platform
// badge and the card's icon button.

#include <string>

#include "app/message.hpp"
#include "kelvra/ui/element.hpp"
#include "model/comment.hpp"

namespace kelvra_4::view {

inline constexpr kelvra_ui::Color kMuted = kelvra_ui::Color::rgb8(138, 144, 160);
inline constexpr kelvra_ui::Color kNotice = kelvra_ui::Color::rgb8(34, 180, 90);
inline constexpr kelvra_ui::Color kOnAir = kelvra_ui::Color::rgb8(224, 48, 58);
inline constexpr kelvra_ui::Color kPinned = kelvra_ui::Color::rgb8(240, 160, 32);
inline constexpr kelvra_ui::Color kCard = kelvra_ui::Color::rgb8(39, 43, 52);
inline constexpr kelvra_ui::Color kWhite = kelvra_ui::Color::rgb8(255, 255, 255);

// A text with the views' line height.
kelvra_ui::Element label(std::string text, float size, std::optional<kelvra_ui::Color> color = std::nullopt);
// Background (39,43,52), radius 6, no border.
kelvra_ui::ContainerStyle card();
// The card style with a 1.5 border in `highlight`; none when the highlight is fully transparent.
kelvra_ui::ContainerStyle comment_card(kelvra_ui::Color highlight);
kelvra_ui::Color platform_color(model::Platform p);
// The platform's display name, white on its colour.
kelvra_ui::Element badge(model::Platform p);
// A small text-style button with a tooltip below it.
kelvra_ui::Element icon_button(std::string icon, bool active, std::string tip, Message message);
// A button with the views' label size and padding.
kelvra_ui::Element small_button(std::string text, std::optional<Message> message, kelvra_ui::ButtonStyle style,
                                float size = 12);
// A panel of the window: the shared raised look, padding 10.
kelvra_ui::Element panel(kelvra_ui::Element content, kelvra_ui::Length width);

}  // namespace kelvra_4::view
