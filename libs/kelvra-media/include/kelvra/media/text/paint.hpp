#pragma once
// Painting a coverage mask into RGBA: shadow (box blur), outline (dilation) and fill.

#include <cstdint>
#include <span>
#include <vector>

#include "kelvra/media/frame/frame.hpp"
#include "kelvra/media/text/engine.hpp"

namespace kelvra_media::text {

// Paints colour (little-endian RGBA word) over frame through the coverage plane (frame-sized), the plane
// moved by (dx, dy). Integer source-over: a half-transparent colour on a transparent pixel gives exactly
// that colour and alpha.
void paint_mask(frame::Frame& frame, std::span<const std::uint8_t> coverage, std::uint32_t color,
                std::int32_t dx, std::int32_t dy);

// One box-filter pass along rows (horizontal) or columns: dst[i] is the sum of src over [i - radius,
// i + radius] divided by 2 * radius + 1, samples outside the plane counting as 0.
void box_pass(std::span<const float> src, std::span<float> dst, std::uint32_t width, std::uint32_t height,
              std::uint32_t radius, bool horizontal);

// Disc offsets of an outline of radius r with their anti-aliased weights, row by row.
struct OutlineOffset {
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    float weight = 0.0f;
};
std::vector<OutlineOffset> outline_offsets(float radius);

// The outline plane: every pixel takes the largest coverage x weight over the disc around it.
std::vector<std::uint8_t> dilate(std::span<const std::uint8_t> coverage, std::uint32_t width,
                                 std::uint32_t height, float radius);
// The same result by the direct loop over every offset of every pixel; the reference the fast path is
// checked and measured against.
std::vector<std::uint8_t> dilate_plain(std::span<const std::uint8_t> coverage, std::uint32_t width,
                                       std::uint32_t height, float radius);

// Shadow, outline and fill of a mask, at scale output pixels per reference pixel, with the same pad that
// rasterize was given. The frame has the mask's size.
frame::Frame style_text(TextMask mask, const TextParams& params, float scale, std::uint32_t pad);

}  // namespace kelvra_media::text
