#pragma once
// What every replay view shares: the fixed colours by role, the tooltip wrapper, the sound level bar
// and the look of toggle buttons.

#include <optional>
#include <string>

#include "kelvra/ui/element.hpp"

namespace kelvra_3::view {

using kelvra_ui::Color;
using kelvra_ui::Element;

namespace colour {
inline constexpr Color muted = Color::rgb8(138, 144, 160);  // secondary labels, idle markers
inline constexpr Color green = Color::rgb8(34, 180, 90);    // live, sound level, on air
inline constexpr Color red = Color::rgb8(224, 48, 58);      // replaying, errors, output on air
inline constexpr Color amber = Color::rgb8(240, 160, 32);   // camera letters, marks, stars
inline constexpr Color blue = Color::rgb8(47, 124, 246);    // selected toggles
inline constexpr Color neutral = Color::rgb8(52, 57, 69);   // empty part of a meter, unselected card
inline constexpr Color white = Color::rgb8(255, 255, 255);
}  // namespace colour

// The content with a tooltip above it; the content behaves as it does alone.
Element hint(Element content, std::string text);

// The two fill portions of a level bar: at least 1 each, so silence still shows a sliver of colour
// and full scale a sliver of the track. A level that is not a number counts as 0.
struct MeterPortions {
    int filled = 1;
    int empty = 1000;
    bool operator==(const MeterPortions&) const = default;
};
MeterPortions meter_portions(float level);
// A 4 px bar filling its width, filled from the reading direction's start.
Element meter(float level, Color filled);

// A toggle button: the secondary look while off; while on, the given colour with white text whatever
// the button's state.
kelvra_ui::Button active(kelvra_ui::Button button, bool on, Color c);

// A text that is shown literally: sizes as given, line height 1.3.
kelvra_ui::Text label(std::string text, float size = 0, std::optional<Color> color = std::nullopt);

}  // namespace kelvra_3::view
