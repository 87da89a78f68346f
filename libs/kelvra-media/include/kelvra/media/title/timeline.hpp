#pragma once
// Drawing a whole template at one moment of its in and out animations.

#include <array>
#include <cstdint>
#include <optional>

#include "kelvra/media/frame/frame.hpp"
#include "kelvra/media/template/model.hpp"

namespace kelvra_media::title {

// The moment to draw, built by the caller from its own clocks.
struct TimelineState {
    // Seconds since the take (the in-animation began); absent when nothing is animating in.
    std::optional<float> in;
    // Seconds since the take-off (the out-animation began); absent while the title is not being taken off.
    std::optional<float> out;
    // Wall-clock milliseconds since 1970, for clock layers.
    std::int64_t now_ms = 0;

    bool operator==(const TimelineState&) const = default;
};

// How one layer is drawn in one frame; the defaults draw it plain.
struct LayerLook {
    float alpha = 1.0f;
    // Offset in output pixels.
    float dx = 0.0f;
    float dy = 0.0f;
    // Size factor about the centre of the layer's box.
    float scale = 1.0f;
    // Fractions left, top, right, bottom of the sprite's own pixel box that stay visible.
    std::array<float, 4> reveal{0.0f, 0.0f, 1.0f, 1.0f};

    bool operator==(const LayerLook&) const = default;
};

// Progress of a layer at the timeline: only anim_out counts while `out` is present, else only anim_in
// while `in` is; 1 (plain) when both are absent. At 0 or below the layer is not drawn; at 1 or above it is
// drawn plain. A negative delay counts as 0.
float progress(const tmpl::Layer& layer, const TimelineState& timeline);

// Cubic ease-out: 1 - (1 - p)^3.
float ease_out(float p);

// The effect of an animation kind at progress p (0 < p < 1) on a layer whose scaled box is (x, y, w, h)
// in an output of width x height pixels. In the out phase p falls, so every effect runs backwards.
LayerLook animation_look(tmpl::AnimKind kind, float p, float x, float y, float w, float h, std::uint32_t width,
                         std::uint32_t height);

// A new transparent width x height frame with every visible layer drawn in list order, each with its in
// or out animation at the timeline applied. Layers that cannot be drawn are left out.
frame::Frame render_timeline(const tmpl::Template& tmpl, const tmpl::FieldValues& values, std::uint32_t width,
                             std::uint32_t height, const TimelineState& timeline);

// The template still: every visible layer plain, clocks at the current wall-clock time.
frame::Frame render(const tmpl::Template& tmpl, const tmpl::FieldValues& values, std::uint32_t width,
                    std::uint32_t height);

}  // namespace kelvra_media::title
