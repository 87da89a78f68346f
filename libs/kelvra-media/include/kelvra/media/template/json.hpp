/*
 * Declares the JSON readers and writers for the title model and, below them, specialises the
 * codec's Enum, Record and Union for the model's types, so each text shape is stated as a table
 * and not as parsing code. A Record pairs each key with a member pointer, and nested members lead
 * on to their own descriptor: Template to Layer, Layer to Box2, LayerKind and Anim, and the
 * text-bearing kinds to TextStyle. A key marked defaulted may be left out and then reads as the
 * member's initialiser in the model; an unmarked one is required unless its member is a
 * std::optional. Code that serialises these types must include this header first, because a
 * specialisation has to be declared before its first use.
 */
#pragma once
// JSON forms of templates, layers and clock values on the shared codec: pretty for template files,
// compact for the titles live feed, the clipboard layer and sprite cache keys.
//
// The descriptors below let other documents carry a Template, a Layer or a LayerKind as a member
// (kelvra::json::field("template", &Feed::template_)); such a member is read like the file, minus the
// tag test that only Template::from_json makes.

#include <string>
#include <string_view>

#include "kelvra/json/json.hpp"
#include "kelvra/media/template/clock_state.hpp"
#include "kelvra/media/template/model.hpp"

namespace kelvra_media::tmpl {

// Compact text: no white space at all.
kelvra::Result<std::string> to_compact_json(const Template& t);
kelvra::Result<std::string> to_compact_json(const Layer& layer);
// Covers the content alone, so two layers that differ only in name, bounds, visibility or
// animations give the same text here.
kelvra::Result<std::string> to_compact_json(const LayerKind& kind);
// The pretty document a template file holds, with no final line end.
kelvra::Result<std::string> to_pretty_json(const Template& t);

// One layer, as pasted from the clipboard; white space around it is allowed.
kelvra::Result<Layer> layer_from_json(std::string_view text);
// A whole template document without the tag test, for templates carried inside other documents.
kelvra::Result<Template> read_template_document(std::string_view text);

}  // namespace kelvra_media::tmpl

namespace kelvra::json {

// Position in the name table is the enumerator's value: Align::End is 2 and kAlignNames[2] is
// "End". A new enumerator therefore needs its name at the same position; the three enums below
// follow the same rule.
template <>
struct Enum<kelvra_media::tmpl::Align> {
    static constexpr auto names = kelvra_media::tmpl::kAlignNames;
};
template <>
struct Enum<kelvra_media::tmpl::AnimKind> {
    static constexpr auto names = kelvra_media::tmpl::kAnimKindNames;
};
template <>
struct Enum<kelvra_media::tmpl::TickerDirection> {
    static constexpr auto names = kelvra_media::tmpl::kTickerDirectionNames;
};
// The spelling is part of the format: "CountDown" has a capital D, "CountdownTo" does not.
template <>
struct Enum<kelvra_media::tmpl::ClockMode> {
    static constexpr auto names = kelvra_media::tmpl::kClockModeNames;
};

// With every key defaulted, an empty object is a valid style: line height 1.25, centred
// vertically, no outline, shadow offset 3 by 3.
template <>
struct Record<kelvra_media::tmpl::TextStyle> {
    using S = kelvra_media::tmpl::TextStyle;
    static constexpr std::string_view name = "struct TextStyle";
    static constexpr auto fields = std::tuple{
        field("font", &S::font, defaulted),
        field("italic", &S::italic, defaulted),
        field("uppercase", &S::uppercase, defaulted),
        field("letter_spacing", &S::letter_spacing, defaulted),
        field("line_height", &S::line_height, defaulted),
        field("wrap", &S::wrap, defaulted),
        field("valign", &S::valign, defaulted),
        field("outline", &S::outline, defaulted),
        field("outline_color", &S::outline_color, defaulted),
        field("shadow_offset", &S::shadow_offset, defaulted),
        field("shadow_blur", &S::shadow_blur, defaulted),
        field("shadow_color", &S::shadow_color, defaulted),
    };
};

// A rectangle may omit its gradient, but one that is present must give both colour and angle.
template <>
struct Record<kelvra_media::tmpl::Gradient> {
    using G = kelvra_media::tmpl::Gradient;
    static constexpr std::string_view name = "struct Gradient";
    static constexpr auto fields = std::tuple{field("color", &G::color), field("angle", &G::angle)};
};

// Only the style may be missing. The zero size and transparent colour in the model are starting
// values, not fallbacks for absent keys.
template <>
struct Record<kelvra_media::tmpl::Text> {
    using K = kelvra_media::tmpl::Text;
    static constexpr std::string_view name = "struct Text";
    static constexpr auto fields = std::tuple{
        field("field", &K::field),   field("text", &K::text),     field("size", &K::size),
        field("bold", &K::bold),     field("color", &K::color),   field("align", &K::align),
        field("shadow", &K::shadow), field("style", &K::style, defaulted),
    };
};

template <>
struct Record<kelvra_media::tmpl::Rect> {
    using K = kelvra_media::tmpl::Rect;
    static constexpr std::string_view name = "struct Rect";
    static constexpr auto fields = std::tuple{
        field("color", &K::color),
        field("radius", &K::radius),
        field("gradient", &K::gradient),  // absent or null: a flat fill
        field("border", &K::border, defaulted),
        field("border_color", &K::border_color, defaulted),
        field("ellipse", &K::ellipse, defaulted),
    };
};

template <>
struct Record<kelvra_media::tmpl::Image> {
    using K = kelvra_media::tmpl::Image;
    static constexpr std::string_view name = "struct Image";
    static constexpr auto fields = std::tuple{
        field("path", &K::path),
        field("opacity", &K::opacity, defaulted),
        field("field", &K::field, defaulted),
    };
};

// Unlike Text and Clock there is no align key; the direction takes a default instead, Left,
// alongside a speed of 150.
template <>
struct Record<kelvra_media::tmpl::Ticker> {
    using K = kelvra_media::tmpl::Ticker;
    static constexpr std::string_view name = "struct Ticker";
    static constexpr auto fields = std::tuple{
        field("field", &K::field),
        field("text", &K::text),
        field("size", &K::size),
        field("bold", &K::bold),
        field("color", &K::color),
        field("shadow", &K::shadow),
        field("style", &K::style, defaulted),
        field("speed", &K::speed, defaulted),
        field("separator", &K::separator, defaulted),
        field("direction", &K::direction, defaulted),
    };
};

// Has no text key, since the shown text is worked out from mode, format and state. The duration is
// in seconds (default 300, five minutes), whereas ClockState counts its own in milliseconds
// (300000 for the same length).
template <>
struct Record<kelvra_media::tmpl::Clock> {
    using K = kelvra_media::tmpl::Clock;
    static constexpr std::string_view name = "struct Clock";
    static constexpr auto fields = std::tuple{
        field("field", &K::field),
        field("size", &K::size),
        field("bold", &K::bold),
        field("color", &K::color),
        field("align", &K::align),
        field("shadow", &K::shadow),
        field("style", &K::style, defaulted),
        field("mode", &K::mode, defaulted),
        field("format", &K::format, defaulted),
        field("duration", &K::duration, defaulted),
        field("target", &K::target, defaulted),
    };
};

// Keep this list in the order of the std::variant's alternatives: index 3 is Ticker in both.
template <>
struct Union<kelvra_media::tmpl::LayerKind> {
    static constexpr std::string_view name = "LayerKind";
    static constexpr std::array variants{struct_variant("Text"), struct_variant("Rect"), struct_variant("Image"),
                                         struct_variant("Ticker"), struct_variant("Clock")};
};

template <>
struct Record<kelvra_media::tmpl::Box2> {
    using B = kelvra_media::tmpl::Box2;
    static constexpr std::string_view name = "struct Box2";
    static constexpr auto fields =
        std::tuple{field("x", &B::x), field("y", &B::y), field("w", &B::w), field("h", &B::h)};
};

// Defaults apply at two levels: a layer may omit an animation entirely, or give just its kind and
// still get 0.5 seconds with no delay.
template <>
struct Record<kelvra_media::tmpl::Anim> {
    using A = kelvra_media::tmpl::Anim;
    static constexpr std::string_view name = "struct Anim";
    static constexpr auto fields = std::tuple{
        field("kind", &A::kind, defaulted),
        field("duration", &A::duration, defaulted),
        field("delay", &A::delay, defaulted),
    };
};

// A layer without a visible key reads as shown, not hidden.
template <>
struct Record<kelvra_media::tmpl::Layer> {
    using L = kelvra_media::tmpl::Layer;
    static constexpr std::string_view name = "struct Layer";
    static constexpr auto fields = std::tuple{
        field("name", &L::name),
        field("bounds", &L::bounds),
        field("kind", &L::kind),
        field("visible", &L::visible, defaulted),
        field("anim_in", &L::anim_in, defaulted),
        field("anim_out", &L::anim_out, defaulted),
    };
};

// The format key is required even though the member starts as kFormatTag, so a document lacking it
// is refused and not quietly given the tag.
template <>
struct Record<kelvra_media::tmpl::Template> {
    using T = kelvra_media::tmpl::Template;
    static constexpr std::string_view name = "struct Template";
    static constexpr auto fields =
        std::tuple{field("format", &T::format), field("name", &T::name), field("layers", &T::layers)};
};

// Entry order matters as well as the names, because a clock value may also be an array in key
// order: [1000, 500] means running since 1000 with 500 ms banked, which at time 4000 makes 3500 ms
// run.
template <>
struct Record<kelvra_media::tmpl::ClockState> {
    using C = kelvra_media::tmpl::ClockState;
    static constexpr std::string_view name = "struct ClockState";
    static constexpr auto fields = std::tuple{
        field("running_since", &C::running_since),  // absent or null: stopped
        field("elapsed", &C::elapsed, defaulted),
        field("duration", &C::duration),
        field("tz", &C::tz, defaulted),
    };
};

}  // namespace kelvra::json
