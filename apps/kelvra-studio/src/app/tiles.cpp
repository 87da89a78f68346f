/*
 * Wraps engine frames as images that point into the frame's own pixels, each holding a reference
 * to the frame. Large pictures go through cut_tiles(), which asks tiles_per_side() for the grid
 * and places each tile as fractions of the whole.
 */
#include "app/tiles.hpp"

namespace kelvra_1 {

std::optional<kelvra_ui::ImageHandle> image_of(const engine::FrameRef& frame) {
    if (!frame || frame->empty()) return std::nullopt;
    return kelvra_ui::ImageHandle::from_shared(frame, frame->data.data(), frame->width, frame->height,
                                               frame->width * 4);
}

std::uint32_t tiles_per_side(std::uint32_t width, std::uint32_t height) {
    // Ends for every size, as width / n reaches 0. For 1920 x 1080, n = 1 needs 8,294,400 bytes
    // and n = 2 needs 2,073,600, so the answer is 2.
    std::uint64_t n = 1;
    while (std::uint64_t{width / n} * std::uint64_t{height / n} * 4 > kTileBytes) ++n;
    return static_cast<std::uint32_t>(n);
}

std::optional<TiledPicture> cut_tiles(const engine::FrameRef& frame) {
    if (!frame || frame->empty()) return std::nullopt;
    const std::uint64_t w = frame->width, h = frame->height;
    const std::uint64_t n = tiles_per_side(frame->width, frame->height);
    TiledPicture out;
    out.aspect = static_cast<float>(w) / static_cast<float>(h);
    out.tiles.reserve(n * n);
    for (std::uint64_t r = 0; r < n; ++r) {
        // Multiplying before dividing makes each tile end where the next begins: 1081 rows in two
        // give 0 to 540 and 540 to 1081.
        const std::uint64_t y0 = r * h / n, y1 = (r + 1) * h / n;
        for (std::uint64_t c = 0; c < n; ++c) {
            const std::uint64_t x0 = c * w / n, x1 = (c + 1) * w / n;
            // The tile starts inside the full picture, so its stride stays the full row, w * 4.
            const std::uint8_t* start = frame->data.data() + (y0 * w + x0) * 4;
            out.tiles.push_back(Tile{
                .rect = {static_cast<float>(x0) / w, static_cast<float>(y0) / h, static_cast<float>(x1 - x0) / w,
                         static_cast<float>(y1 - y0) / h},
                .image = kelvra_ui::ImageHandle::from_shared(frame, start, static_cast<std::uint32_t>(x1 - x0),
                                                             static_cast<std::uint32_t>(y1 - y0),
                                                             static_cast<std::uint32_t>(w * 4)),
            });
        }
    }
    return out;
}

}  // namespace kelvra_1
