/*
 * Draws a title template at one moment of its in or out animation. For each visible layer,
 * progress() turns the elapsed time into a fraction, animation_look() turns that into offset,
 * scale, alpha and reveal, and layer_sprite() supplies the picture. Layers are composited in
 * template order, so later ones cover earlier ones. Layer bounds are in 1920x1080 units and are
 * scaled to the output size.
 */
#include "kelvra/media/title/timeline.hpp"

#include <algorithm>
#include <cmath>

#include "kelvra/media/template/clock_state.hpp"
#include "kelvra/media/text/pixels.hpp"
#include "kelvra/media/title/layer_sprite.hpp"
#include "numbers.hpp"

namespace kelvra_media::title {

using detail::round_i32;
using frame::Frame;

namespace {

// A NaN or negative delay counts as 0.
float delay_of(const tmpl::Anim& a) { return std::fmax(a.delay, 0.0f); }

// No movement: the layer switches at once when its delay has passed. A NaN duration counts as 0.
bool instant(const tmpl::Anim& a) { return a.kind == tmpl::AnimKind::None || !(a.duration > 0.0f); }

// Must choose in the same order as progress(): the out time wins when both are set. Null means
// neither is set; progress() is then 1, so render_timeline() does not dereference it.
const tmpl::Anim* acting_anim(const tmpl::Layer& layer, const TimelineState& timeline) {
    if (timeline.out) return &layer.anim_out;
    if (timeline.in) return &layer.anim_in;
    return nullptr;
}

}  // namespace

// Gives 0 for hidden and 1 for at rest. With delay 0.5 and duration 2, an out time of 1.5 gives z
// = 1, gone = 0.5 and a result of 0.5. The in branch has no upper cap: at 3.5 the same numbers
// give 1.5, which the caller treats as at rest.
float progress(const tmpl::Layer& layer, const TimelineState& timeline) {
    if (timeline.out) {
        const tmpl::Anim& a = layer.anim_out;
        const float z = *timeline.out - delay_of(a);
        const float gone = instant(a) ? (z >= 0.0f ? 1.0f : 0.0f) : std::fmax(std::fmin(z / a.duration, 1.0f), 0.0f);
        return 1.0f - gone;
    }
    if (timeline.in) {
        const tmpl::Anim& a = layer.anim_in;
        const float z = *timeline.in - delay_of(a);
        if (instant(a)) return z >= 0.0f ? 1.0f : 0.0f;
        return std::fmax(z / a.duration, 0.0f);
    }
    return 1.0f;
}

// Cubic curve, fast at first and slow at the end: p = 0.5 gives 1 - 0.125 = 0.875.
float ease_out(float p) {
    const float q = 1.0f - p;
    return 1.0f - q * q * q;
}

LayerLook animation_look(tmpl::AnimKind kind, float p, float x, float y, float w, float h, std::uint32_t width,
                         std::uint32_t height) {
    using tmpl::AnimKind;
    // Each animated kind reaches the resting look at e = 1. An out animation uses the same
    // formulas with p falling from 1 to 0, so SlideLeft leaves through the edge it enters by.
    const float e = ease_out(p);
    LayerLook look;
    switch (kind) {
        case AnimKind::None: break;
        case AnimKind::Fade: look.alpha = e; break;
        // At e = 0 the box sits just outside the frame: x = 100 and w = 300 give dx = -400, which
        // puts its right edge at 0.
        case AnimKind::SlideLeft: look.dx = -(x + w) * (1.0f - e); break;
        case AnimKind::SlideRight: look.dx = (static_cast<float>(width) - x) * (1.0f - e); break;
        case AnimKind::SlideTop: look.dy = -(y + h) * (1.0f - e); break;
        case AnimKind::SlideBottom: look.dy = (static_cast<float>(height) - y) * (1.0f - e); break;
        // reveal holds left, top, right and bottom as fractions of the sprite.
        case AnimKind::WipeLeft: look.reveal = {0.0f, 0.0f, e, 1.0f}; break;
        case AnimKind::WipeRight: look.reveal = {1.0f - e, 0.0f, 1.0f, 1.0f}; break;
        case AnimKind::WipeTop: look.reveal = {0.0f, 0.0f, 1.0f, e}; break;
        case AnimKind::WipeBottom: look.reveal = {0.0f, 1.0f - e, 1.0f, 1.0f}; break;
        case AnimKind::Scale:
            look.scale = e;
            // Full alpha is reached at p = 0.5, when the scale is already 0.875.
            look.alpha = std::fmin(2.0f * p, 1.0f);
            break;
    }
    return look;
}

Frame render_timeline(const tmpl::Template& tmpl, const tmpl::FieldValues& values, std::uint32_t width,
                      std::uint32_t height, const TimelineState& timeline) {
    Frame out = Frame::new_(width, height);
    if (out.empty()) return out;
    const float sx = static_cast<float>(width) / 1920.0f;
    const float sy = static_cast<float>(height) / 1080.0f;

    for (const tmpl::Layer& layer : tmpl.layers) {
        if (!layer.visible) continue;
        const float p = progress(layer, timeline);
        // Tested before layer_sprite(), so a hidden layer costs no sprite work.
        if (!(p > 0.0f)) continue;
        const float bx = layer.bounds.x * sx, by = layer.bounds.y * sy;
        const float bw = layer.bounds.w * sx, bh = layer.bounds.h * sy;
        LayerLook look;
        if (p < 1.0f) look = animation_look(acting_anim(layer, timeline)->kind, p, bx, by, bw, bh, width, height);

        const std::optional<Sprite> sprite = layer_sprite(layer, values, timeline, width, height);
        if (!sprite || !sprite->frame || sprite->frame->empty()) continue;

        if (const auto* image = std::get_if<tmpl::Image>(&layer.kind)) {
            // std::clamp would pass a NaN through, so it is turned into 0 first.
            const float opacity = std::isnan(image->opacity) ? 0.0f : std::clamp(image->opacity, 0.0f, 1.0f);
            look.alpha *= opacity;
        }

        std::shared_ptr<const Frame> picture = sprite->frame;
        float left = static_cast<float>(sprite->x);
        float top = static_cast<float>(sprite->y);
        if (std::fabs(look.scale - 1.0f) > 0.001f) {
            const std::int32_t nw = round_i32(static_cast<float>(picture->width) * look.scale);
            const std::int32_t nh = round_i32(static_cast<float>(picture->height) * look.scale);
            // Early in a Scale animation a side can round to 0 pixels; there is nothing to draw
            // then.
            if (nw < 1 || nh < 1) continue;
            picture = std::make_shared<const Frame>(
                text::resize(*picture, static_cast<std::uint32_t>(nw), static_cast<std::uint32_t>(nh)));
            // Grows out of the centre of the layer's box.
            const float cx = bx + bw / 2.0f, cy = by + bh / 2.0f;
            // With the centre at 500, left at 400 and scale 0.5, the new left is 450.
            left = cx + (left - cx) * look.scale;
            top = cy + (top - cy) * look.scale;
        }

        const std::int32_t px = round_i32(left + look.dx);
        const std::int32_t py = round_i32(top + look.dy);
        text::ClipRect clip{0, 0, detail::clamp_i32(width), detail::clamp_i32(height)};
        if (look.reveal != std::array<float, 4>{0.0f, 0.0f, 1.0f, 1.0f}) {
            // Wipes reveal a fraction of the sprite's own pixel box, margins included.
            const float sw = static_cast<float>(picture->width), sh = static_cast<float>(picture->height);
            // For WipeLeft with e = 0.875, px = 100 and a sprite 200 wide, the clip runs from 100
            // to 275. The sprite itself does not move.
            clip = {round_i32(px + look.reveal[0] * sw), round_i32(py + look.reveal[1] * sh),
                    round_i32(px + look.reveal[2] * sw), round_i32(py + look.reveal[3] * sh)};
        }
        text::composite(out, *picture, px, py, look.alpha, clip);
    }
    return out;
}

Frame render(const tmpl::Template& tmpl, const tmpl::FieldValues& values, std::uint32_t width,
             std::uint32_t height) {
    // With neither time set, every visible layer is drawn at rest; the current time is still
    // passed on to layer_sprite().
    return render_timeline(tmpl, values, width, height, TimelineState{std::nullopt, std::nullopt, tmpl::now_ms()});
}

}  // namespace kelvra_media::title
