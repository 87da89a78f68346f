/*
 * Applies single property edits to a layer and answers questions about them. apply visits the
 * edit, and helpers then look for the layer kinds that have the property; if the layer is of
 * another kind, the edit passes without effect. Colours go through set_color, and color_of reads
 * the same targets back. grouped tells the undo history which edits may merge into one step. All
 * functions work on the layer or edit they are given and keep no state.
 */
#include "edit.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kelvra_5::edit {

namespace {

// Joins several lambdas into one visitor by bringing all their call operators into one overload
// set. An exact parameter type is preferred to a generic auto one, which grouped relies on.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};

// max(value, 0) where NaN also gives 0.
float non_negative(float v) { return v > 0.0f ? v : 0.0f; }

// The style of a Text, Ticker or Clock layer; const or not as the kind is.
template <class Kind>
auto style_of(Kind& k) -> decltype(&std::get<tmpl::Text>(k).style) {
    // Rect and Image have no text style and fall through to the null pointer, so callers must test
    // the result.
    if (auto* t = std::get_if<tmpl::Text>(&k)) return &t->style;
    if (auto* t = std::get_if<tmpl::Ticker>(&k)) return &t->style;
    if (auto* c = std::get_if<tmpl::Clock>(&k)) return &c->style;
    return nullptr;
}

// The member of whichever text-bearing kind (Text, Ticker, Clock) the layer is; `Kinds` narrows the set.
template <class... Kinds, class Write>
void on_kinds(tmpl::LayerKind& k, Write write) {
    (
        [&] {
            // A variant holds one kind at a time, so at most one of the expanded checks calls
            // write. That is why the lambdas in apply may move a string out of the edit.
            if (auto* p = std::get_if<Kinds>(&k)) write(*p);
        }(),
        ...);
}

// Does nothing for kinds without a text style.
void on_style(tmpl::LayerKind& k, auto write) {
    if (tmpl::TextStyle* s = style_of(k)) write(*s);
}

// Returns a reference, so callers change the layer's own animation.
tmpl::Anim& anim(tmpl::Layer& l, bool out) { return out ? l.anim_out : l.anim_in; }

// Writes a colour where the layer has that target; other combinations change nothing. Keep its
// cases in step with color_of, which reads the same targets.
void set_color(tmpl::Layer& layer, ColorTarget target, tmpl::Color c) {
    tmpl::LayerKind& k = layer.kind;
    switch (target) {
        case ColorTarget::Fill:
            on_kinds<tmpl::Text, tmpl::Rect, tmpl::Ticker, tmpl::Clock>(k, [&](auto& v) { v.color = c; });
            break;
        case ColorTarget::Outline: on_style(k, [&](tmpl::TextStyle& s) { s.outline_color = c; }); break;
        case ColorTarget::Shadow: on_style(k, [&](tmpl::TextStyle& s) { s.shadow_color = c; }); break;
        case ColorTarget::Gradient:
            on_kinds<tmpl::Rect>(k, [&](tmpl::Rect& r) {
                // A gradient colour is stored only while a gradient exists; setting the colour
                // does not switch one on.
                if (r.gradient) r.gradient->color = c;
            });
            break;
        case ColorTarget::Border: on_kinds<tmpl::Rect>(k, [&](tmpl::Rect& r) { r.border_color = c; }); break;
    }
}

}  // namespace

std::optional<tmpl::Color> color_of(const tmpl::Layer& layer, ColorTarget target) {
    const tmpl::LayerKind& k = layer.kind;
    const auto* rect = std::get_if<tmpl::Rect>(&k);
    const tmpl::TextStyle* style = style_of(k);
    switch (target) {
        case ColorTarget::Fill:
            if (std::holds_alternative<tmpl::Image>(k)) return std::nullopt;
            // The visitor is compiled for every kind, including those without a color member, so
            // the requires test keeps the access out where it would not compile.
            return std::visit([](const auto& v) -> std::optional<tmpl::Color> {
                if constexpr (requires { v.color; }) return v.color;
                return std::nullopt;
            }, k);
        case ColorTarget::Outline: return style ? std::optional(style->outline_color) : std::nullopt;
        case ColorTarget::Shadow: return style ? std::optional(style->shadow_color) : std::nullopt;
        case ColorTarget::Gradient:
            // A rectangle with its gradient switched off has no gradient colour to report.
            return rect && rect->gradient ? std::optional(rect->gradient->color) : std::nullopt;
        case ColorTarget::Border: return rect ? std::optional(rect->border_color) : std::nullopt;
    }
    return std::nullopt;
}

// The edits named here are switches and choices, each worth its own undo step. The generic lambda
// at the end catches the rest, such as sizes, offsets, colours and typed texts. An edit type added
// to the variant therefore merges unless it is listed here.
bool grouped(const Edit& e) {
    return std::visit(
        Overload{[](const Bold&) { return false; }, [](const Shadow&) { return false; },
                 [](const Align&) { return false; }, [](const Font&) { return false; },
                 [](const Italic&) { return false; }, [](const Uppercase&) { return false; },
                 [](const Wrap&) { return false; }, [](const VAlign&) { return false; },
                 [](const Ellipse&) { return false; }, [](const Gradient&) { return false; },
                 [](const Direction&) { return false; }, [](const Mode&) { return false; },
                 [](const AnimationKind&) { return false; }, [](const auto&) { return true; }},
        e);
}

// Takes the edit by value so that its strings can be moved into the layer. Names in this namespace
// hide those brought in by the using directive, so a bare Text is the edit, while the layer kind
// needs its tmpl prefix. There is no generic lambda here: an edit type without its own handler
// does not compile.
void apply(tmpl::Layer& layer, Edit e) {
    using namespace tmpl;
    LayerKind& k = layer.kind;
    std::visit(
        Overload{
            [&](Name& v) { layer.name = std::move(v.value); },
            [&](Field& v) { on_kinds<tmpl::Text, tmpl::Image, Ticker, Clock>(k, [&](auto& x) { x.field = std::move(v.value); }); },
            [&](edit::Text& v) { on_kinds<tmpl::Text, Ticker>(k, [&](auto& x) { x.text = std::move(v.value); }); },
            [&](Size& v) { on_kinds<tmpl::Text, Ticker, Clock>(k, [&](auto& x) { x.size = v.value; }); },
            [&](Bold& v) { on_kinds<tmpl::Text, Ticker, Clock>(k, [&](auto& x) { x.bold = v.value; }); },
            [&](edit::Shadow& v) { on_kinds<tmpl::Text, Ticker, Clock>(k, [&](auto& x) { x.shadow = v.value; }); },
            [&](edit::Align& v) { on_kinds<tmpl::Text, Clock>(k, [&](auto& x) { x.align = v.value; }); },
            [&](Font& v) { on_style(k, [&](TextStyle& s) { s.font = std::move(v.value); }); },
            [&](Italic& v) { on_style(k, [&](TextStyle& s) { s.italic = v.value; }); },
            [&](Uppercase& v) { on_style(k, [&](TextStyle& s) { s.uppercase = v.value; }); },
            [&](Wrap& v) { on_style(k, [&](TextStyle& s) { s.wrap = v.value; }); },
            [&](VAlign& v) { on_style(k, [&](TextStyle& s) { s.valign = v.value; }); },
            [&](LetterSpacing& v) { on_style(k, [&](TextStyle& s) { s.letter_spacing = v.value; }); },
            [&](LineHeight& v) { on_style(k, [&](TextStyle& s) { s.line_height = v.value; }); },
            [&](Outline& v) { on_style(k, [&](TextStyle& s) { s.outline = v.value; }); },
            [&](ShadowX& v) { on_style(k, [&](TextStyle& s) { s.shadow_offset[0] = v.value; }); },
            [&](ShadowY& v) { on_style(k, [&](TextStyle& s) { s.shadow_offset[1] = v.value; }); },
            [&](ShadowBlur& v) { on_style(k, [&](TextStyle& s) { s.shadow_blur = v.value; }); },
            [&](edit::Color& v) { set_color(layer, v.target, v.color); },
            [&](Radius& v) { on_kinds<tmpl::Rect>(k, [&](tmpl::Rect& r) { r.radius = v.value; }); },
            [&](Ellipse& v) { on_kinds<tmpl::Rect>(k, [&](tmpl::Rect& r) { r.ellipse = v.value; }); },
            [&](edit::Gradient& v) {
                // Switching on always starts again from a darker shade of the fill at 90 degrees.
                on_kinds<tmpl::Rect>(k, [&](tmpl::Rect& r) {
                    // Switching off discards the gradient's colour and angle, so they cannot be
                    // restored by switching on again.
                    if (!v.value) {
                        r.gradient.reset();
                        return;
                    }
                    // Each colour channel is divided by 3 as an integer and the fourth component
                    // is kept: a fill of 200, 120, 30, 255 gives 66, 40, 10, 255.
                    const tmpl::Color f = r.color;
                    r.gradient = tmpl::Gradient{
                        .color = {std::uint8_t(f[0] / 3), std::uint8_t(f[1] / 3), std::uint8_t(f[2] / 3), f[3]},
                        .angle = 90.0f};
                });
            },
            [&](GradientAngle& v) {
                on_kinds<tmpl::Rect>(k, [&](tmpl::Rect& r) {
                    // Like the gradient colour, the angle is ignored while there is no gradient.
                    if (r.gradient) r.gradient->angle = v.value;
                });
            },
            [&](Border& v) { on_kinds<tmpl::Rect>(k, [&](tmpl::Rect& r) { r.border = v.value; }); },
            [&](Opacity& v) { on_kinds<tmpl::Image>(k, [&](tmpl::Image& i) { i.opacity = v.value; }); },
            [&](Speed& v) { on_kinds<Ticker>(k, [&](Ticker& t) { t.speed = v.value; }); },
            [&](Separator& v) { on_kinds<Ticker>(k, [&](Ticker& t) { t.separator = std::move(v.value); }); },
            [&](Direction& v) { on_kinds<Ticker>(k, [&](Ticker& t) { t.direction = v.value; }); },
            [&](Mode& v) {
                on_kinds<Clock>(k, [&](Clock& c) {
                    c.mode = v.value;
                    // The format is replaced along with the mode, so a format typed earlier is
                    // lost. To set both, send Mode first and Format after it.
                    c.format = v.value == ClockMode::TimeOfDay ? "HH:MM:SS" : "MM:SS";
                });
            },
            [&](Format& v) { on_kinds<Clock>(k, [&](Clock& c) { c.format = std::move(v.value); }); },
            [&](Duration& v) { on_kinds<Clock>(k, [&](Clock& c) { c.duration = non_negative(v.value); }); },
            [&](Target& v) { on_kinds<Clock>(k, [&](Clock& c) { c.target = std::move(v.value); }); },
            [&](AnimationKind& v) { anim(layer, v.out).kind = v.kind; },
            [&](AnimationDuration& v) { anim(layer, v.out).duration = non_negative(v.seconds); },
            [&](AnimationDelay& v) { anim(layer, v.out).delay = non_negative(v.seconds); },
        },
        e);
}

}  // namespace kelvra_5::edit
