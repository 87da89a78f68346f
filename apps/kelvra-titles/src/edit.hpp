#pragma once
// One change to one property of the selected layer, as the inspector and its sliders send it. The variant
// of an edit is also what the undo history groups runs of changes by.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kelvra/media/template/model.hpp"

namespace kelvra_5::edit {

namespace tmpl = kelvra_media::tmpl;

// Which colour of a layer a colour edit writes; also the key of the colour-code input texts.
enum class ColorTarget : std::uint8_t { Fill, Outline, Shadow, Gradient, Border };
inline constexpr std::array<std::string_view, 5> kColorTargetNames{"Fill", "Outline", "Shadow", "Gradient",
                                                                   "Border"};

// A property that takes one value; N tells the properties of one value type apart.
template <class T, std::size_t N>
struct Set {
    T value{};
    bool operator==(const Set&) const = default;
};

using Name = Set<std::string, 0>;
using Field = Set<std::string, 1>;
using Text = Set<std::string, 2>;
using Size = Set<float, 3>;
using Bold = Set<bool, 4>;
using Shadow = Set<bool, 5>;
using Align = Set<tmpl::Align, 6>;
using Font = Set<std::string, 7>;
using Italic = Set<bool, 8>;
using Uppercase = Set<bool, 9>;
using Wrap = Set<bool, 10>;
using VAlign = Set<tmpl::Align, 11>;
using LetterSpacing = Set<float, 12>;
using LineHeight = Set<float, 13>;
using Outline = Set<float, 14>;
using ShadowX = Set<float, 15>;
using ShadowY = Set<float, 16>;
using ShadowBlur = Set<float, 17>;
struct Color {
    ColorTarget target = ColorTarget::Fill;
    tmpl::Color color{};
    bool operator==(const Color&) const = default;
};
using Radius = Set<float, 19>;
using Ellipse = Set<bool, 20>;
using Gradient = Set<bool, 21>;
using GradientAngle = Set<float, 22>;
using Border = Set<float, 23>;
using Opacity = Set<float, 24>;
using Speed = Set<float, 25>;
using Separator = Set<std::string, 26>;
using Direction = Set<tmpl::TickerDirection, 27>;
using Mode = Set<tmpl::ClockMode, 28>;
using Format = Set<std::string, 29>;
using Duration = Set<float, 30>;
using Target = Set<std::string, 31>;
// `out` picks the out-animation, else the in-animation.
struct AnimationKind {
    bool out = false;
    tmpl::AnimKind kind = tmpl::AnimKind::None;
    bool operator==(const AnimationKind&) const = default;
};
struct AnimationDuration {
    bool out = false;
    float seconds = 0.0f;
    bool operator==(const AnimationDuration&) const = default;
};
struct AnimationDelay {
    bool out = false;
    float seconds = 0.0f;
    bool operator==(const AnimationDelay&) const = default;
};

// The 35 edits in their fixed order; `index()` is the variant's number.
using Edit = std::variant<Name, Field, Text, Size, Bold, Shadow, Align, Font, Italic, Uppercase, Wrap, VAlign,
                          LetterSpacing, LineHeight, Outline, ShadowX, ShadowY, ShadowBlur, Color, Radius, Ellipse,
                          Gradient, GradientAngle, Border, Opacity, Speed, Separator, Direction, Mode, Format, Duration,
                          Target, AnimationKind, AnimationDuration, AnimationDelay>;
static_assert(std::variant_size_v<Edit> == 35);
static_assert(std::is_same_v<std::variant_alternative_t<18, Edit>, Color>);
static_assert(std::is_same_v<std::variant_alternative_t<34, Edit>, AnimationDelay>);

}  // namespace kelvra_5::edit

namespace kelvra_5::edit {

// Whether a run of this edit on one layer (a slider drag, typing into a box) merges into one undo step;
// the others take a step of their own each time.
bool grouped(const Edit& e);

// The colour a target names on this layer, when the layer's kind has it.
std::optional<tmpl::Color> color_of(const tmpl::Layer& layer, ColorTarget target);

// Writes the edit into the layer where the layer's kind has that property; otherwise nothing changes.
void apply(tmpl::Layer& layer, Edit e);

}  // namespace kelvra_5::edit
