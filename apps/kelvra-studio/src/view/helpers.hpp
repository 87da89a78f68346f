#pragma once
// One look for the studio's compact controls: small buttons, buttons with a tooltip, captions centred
// across their space, and the highlighted look of a chosen option.

#include <optional>
#include <string>

#include "kelvra/i18n/i18n.hpp"
#include "kelvra/ui/element.hpp"

namespace kelvra_1::view {

using kelvra_ui::Color;
using kelvra_ui::Element;
using kelvra_ui::Msg;

// Colours the views share.
inline constexpr Color kRed = Color::rgb8(224, 48, 58);
inline constexpr Color kGreen = Color::rgb8(34, 180, 90);
inline constexpr Color kOrange = Color::rgb8(240, 160, 32);
inline constexpr Color kBlue = Color::rgb8(47, 124, 246);
inline constexpr Color kGrey = Color::rgb8(138, 144, 160);
inline constexpr Color kWhite = Color::rgb8(255, 255, 255);
inline constexpr Color kBlack = Color::rgb8(0, 0, 0);
inline constexpr Color kBanner = Color::rgb8(138, 28, 34);
// Cards inside panels and dialogs.
inline constexpr Color kCard = Color::rgb8(39, 43, 52);

// The names every view file builds its trees with; `using namespace view::names;` brings them in.
namespace names {
using kelvra_i18n::t;
using kelvra_i18n::tf;
using kelvra_ui::Align;
using kelvra_ui::Button;
using kelvra_ui::ButtonStyle;
using kelvra_ui::Color;
using kelvra_ui::Column;
using kelvra_ui::Container;
using kelvra_ui::Element;
using kelvra_ui::Fill;
using kelvra_ui::Fixed;
using kelvra_ui::keyed;
using kelvra_ui::Msg;
using kelvra_ui::Row;
using kelvra_ui::Text;
}  // namespace names

// A compact primary button: the label at size 12, padding 3 above and below and 7 at the sides.
Element small_button(std::string label, Msg message);

// The button with a tooltip above it, in the same small text.
Element tip(Element button, std::string text);

// The label at `size`, centred across the whole width and kept at the top.
Element centered(std::string label, float size);

// The look of a chosen option: without a colour the theme's neutral button; with one, that colour
// behind white text in every state, hovered and disabled alike.
kelvra_ui::Button active_style(kelvra_ui::Button button, std::optional<Color> color);

// A button that shows an on/off state: `color` behind it while on, the neutral look while off.
Element toggle_button(std::string label, float size, kelvra_ui::Padding padding, Msg message, bool on, Color color);

}  // namespace kelvra_1::view
