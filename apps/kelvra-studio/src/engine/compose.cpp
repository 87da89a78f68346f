/*
 * Stacks one program picture out of pictures that were already chosen. compose_program first looks
 * for the case with nothing to draw and hands back a shared picture there. Otherwise it builds a
 * canvas of its own, whose bottom layer is either the timed transition or the placed base with the
 * T-bar mix, and then puts overlays, stinger, strokes and fade to black over it in that order.
 * Source pictures are only read, so other holders can keep using them. The canvas takes its size
 * from `black`, which must not be null.
 */
#include "engine/compose.hpp"

#include <algorithm>
#include <cstring>

#include "kelvra/media/frame/rows.hpp"

namespace kelvra_1::engine {

namespace {

using kelvra_media::frame::for_each_row;

constexpr std::uint32_t kOpaqueBlack = 0xff000000u;

// The result refers into one of the two shared frames, so it is valid only while that FrameRef is
// held. `black` is dereferenced without a check.
const Frame& or_black(const FrameRef& picture, const FrameRef& black) { return picture ? *picture : *black; }

bool has_size(const Frame& f, std::uint32_t width, std::uint32_t height) {
    return !f.empty() && f.width == width && f.height == height;
}

// The middle columns x0 up to x1 of every row come from `to`, which has the canvas's size.
void barn_door(Frame& canvas, const Frame& to, float p) {
    // The opening is p of the width, centred: with p = 0.5 and 1920 columns, x0 is 480 and x1 is
    // 1440. p must stay within 0 to 1, because a negative fraction has no defined conversion to
    // size_t.
    const float w = static_cast<float>(to.width);
    const auto x0 = static_cast<std::size_t>((0.5f - p * 0.5f) * w);
    const auto x1 = std::min<std::size_t>(static_cast<std::size_t>((0.5f + p * 0.5f) * w), to.width);
    if (x1 <= x0) return;
    const std::size_t stride = canvas.row_bytes();
    for_each_row(canvas.height, [&](std::size_t y) {
        std::memcpy(canvas.data.data() + y * stride + x0 * 4, to.data.data() + y * stride + x0 * 4, (x1 - x0) * 4);
    });
}

}  // namespace

Rect overlay_rect(OverlayPosition position) {
    switch (position) {
        case OverlayPosition::Full: return Rect{0.0f, 0.0f, 1.0f, 1.0f};
        // The corner boxes keep a margin of 0.03 on both sides: 0.65 + 0.32 = 0.97 at the right
        // and bottom edges.
        case OverlayPosition::TopLeft: return Rect{0.03f, 0.03f, 0.32f, 0.32f};
        case OverlayPosition::TopRight: return Rect{0.65f, 0.03f, 0.32f, 0.32f};
        case OverlayPosition::BottomLeft: return Rect{0.03f, 0.65f, 0.32f, 0.32f};
        case OverlayPosition::BottomRight: return Rect{0.65f, 0.65f, 0.32f, 0.32f};
    }
    // Reached only by a value that is none of the enumerators, which then covers the whole canvas.
    return Rect{0.0f, 0.0f, 1.0f, 1.0f};
}

Frame placed(const Frame& picture, std::uint32_t width, std::uint32_t height) {
    if (has_size(picture, width, height)) return picture;
    Frame canvas = Frame::solid(width, height, kOpaqueBlack);
    canvas.draw(picture, Rect{0.0f, 0.0f, 1.0f, 1.0f}, 1.0f);
    return canvas;
}

Frame transition_frame(TransitionKind kind, const Frame& from, const Frame& to, float p, std::uint32_t width,
                       std::uint32_t height) {
    switch (kind) {
        case TransitionKind::Cut:
        case TransitionKind::Fade: {
            Frame canvas = placed(from, width, height);
            canvas.dissolve(to, p);
            return canvas;
        }
        case TransitionKind::Wipe: {
            Frame canvas = placed(from, width, height);
            canvas.wipe(to, p);
            return canvas;
        }
        case TransitionKind::Slide: {
            // The old picture leaves to the left while the new one comes in from the right.
            Frame canvas = Frame::new_(width, height);
            // Both pictures move by the same amount, so their edges stay joined: at p = 0.25 the
            // old one starts at -0.25 and the new one at 0.75.
            canvas.draw(from, Rect{-p, 0.0f, 1.0f, 1.0f}, 1.0f);
            canvas.draw(to, Rect{1.0f - p, 0.0f, 1.0f, 1.0f}, 1.0f);
            return canvas;
        }
        case TransitionKind::Zoom: {
            // The new picture grows from a fifth of the canvas at its centre while it fades in.
            Frame canvas = placed(from, width, height);
            // At p = 0.5 the side is 0.6 and the offset 0.2; at p = 1 the picture fills the canvas
            // at full opacity.
            const float s = 0.8f * p + 0.2f;
            const float o = (1.0f - s) * 0.5f;
            canvas.draw(to, Rect{o, o, s, s}, p);
            return canvas;
        }
        case TransitionKind::BarnDoor: {
            Frame canvas = placed(from, width, height);
            // barn_door copies bytes at equal offsets in both pictures, so a `to` of another size
            // has to be brought to the canvas size first.
            if (has_size(to, width, height)) {
                barn_door(canvas, to, p);
            } else {
                barn_door(canvas, placed(to, width, height), p);
            }
            return canvas;
        }
    }
    return placed(from, width, height);
}

FrameRef compose_program(const ProgramLayers& layers, const FrameRef& black) {
    const std::uint32_t width = black->width;
    const std::uint32_t height = black->height;
    const bool strokes = layers.strokes && !layers.strokes->empty();
    const bool plain = !layers.transition && !layers.tbar && layers.overlays.empty() && !layers.stinger && !strokes &&
                       !(layers.ftb_level > 0.0f);
    // A base of another size leaves this block without returning and is stretched by `placed`
    // below.
    if (plain) {
        if (!layers.base) return black;
        if (has_size(*layers.base, width, height)) return layers.base;
    }

    Frame canvas;
    if (layers.transition) {
        const auto& t = *layers.transition;
        canvas = transition_frame(t.kind, or_black(t.from, black), or_black(t.to, black), t.p, width, height);
    } else {
        canvas = placed(or_black(layers.base, black), width, height);
        if (layers.tbar) canvas.dissolve(or_black(layers.tbar->preview, black), layers.tbar->position);
    }
    for (const auto& overlay : layers.overlays)
        if (overlay.picture) canvas.draw(*overlay.picture, overlay.rect, overlay.opacity);
    if (layers.stinger) canvas.draw(*layers.stinger, Rect{0.0f, 0.0f, 1.0f, 1.0f}, 1.0f);
    if (strokes) layers.strokes->composite(canvas);
    // Darkening comes last, so overlays, stinger and strokes fade along with the picture.
    if (layers.ftb_level > 0.0f) canvas.darken(1.0f - layers.ftb_level);
    return std::make_shared<const Frame>(std::move(canvas));
}

}  // namespace kelvra_1::engine
