#pragma once
// The titles window's small widgets, so every panel looks alike: secondary labels, compact buttons,
// toggles, tabs and tooltips. Pure functions of their arguments.

#include <string>

#include "kelvra/ui/element.hpp"
#include "message.hpp"

namespace kelvra_5::view {

inline constexpr kelvra_ui::Color kGrey = kelvra_ui::Color::rgb8(138, 144, 160);
inline constexpr kelvra_ui::Color kGreen = kelvra_ui::Color::rgb8(34, 180, 90);
inline constexpr kelvra_ui::Color kRed = kelvra_ui::Color::rgb8(224, 48, 58);

// Hints and captions: size 11 in secondary grey.
kelvra_ui::Element label(std::string text);
kelvra_ui::Element small_button(std::string text, Message message);
// Primary while on, secondary while off; sends its message in both states.
kelvra_ui::Element toggle_button(std::string text, bool on, Message message);
// Shares its row's width with the other tabs; primary while active, flat otherwise.
kelvra_ui::Element tab(std::string text, bool active, Message message);
// The button with a tip shown below it.
kelvra_ui::Element with_tip(kelvra_ui::Element button, std::string tip);

// A wrapping row in reading order: its children reversed while the language reads right to left.
kelvra_ui::WrapRow dir_wrap(kelvra_ui::Children children, float spacing, float line_spacing);

}  // namespace kelvra_5::view
