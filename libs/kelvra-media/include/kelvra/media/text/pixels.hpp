#pragma once
// Pixel operations of the title renderer: shapes of Rect layers, bilinear resizing and clipped blending.

#include <cstdint>
#include <optional>

#include "kelvra/media/frame/frame.hpp"
#include "kelvra/media/template/model.hpp"
#include "kelvra/media/text/sprite.hpp"

namespace kelvra_media::text {

// Destination pixels, right and bottom exclusive.
struct ClipRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    bool operator==(const ClipRect&) const = default;
};

// The rectangle or ellipse of a Rect layer in the box (x, y, w, h, output pixels), anti-aliased, with its
// gradient and border; lengths scale by sy. Nothing when the box has no area or the picture would exceed
// kMaxSpritePixels.
std::optional<Sprite> shape_sprite(const tmpl::Rect& rect, float x, float y, float w, float h, float sy);

// A new max(width, 1) x max(height, 1) frame, alpha-weighted bilinear, so transparent neighbours lend no
// colour.
frame::Frame resize(const frame::Frame& src, std::uint32_t width, std::uint32_t height);

// Blends src over dst with its top-left pixel at (x, y), integer source-over, inside clip only.
void composite(frame::Frame& dst, const frame::Frame& src, std::int32_t x, std::int32_t y, float opacity,
               ClipRect clip);

}  // namespace kelvra_media::text
