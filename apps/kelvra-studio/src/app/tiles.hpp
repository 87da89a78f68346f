#pragma once
// Engine frames as window images. Images share the frame's pixels, so nothing is copied; an output
// window's picture is cut into tiles so that no one image grows past what a texture upload takes whole.

#include <cstdint>
#include <optional>
#include <vector>

#include "app/studio.hpp"

namespace kelvra_1 {

// Bytes of RGBA one tile may hold at most.
inline constexpr std::uint64_t kTileBytes = 0x1FEFFF;

// The frame as an image; none for a missing frame or one with no pixels.
std::optional<kelvra_ui::ImageHandle> image_of(const engine::FrameRef& frame);

// Tiles per side: the smallest n from 1 up for which (w / n) x (h / n) x 4 bytes fit in a tile,
// dividing with truncation. At least 1 for every size.
std::uint32_t tiles_per_side(std::uint32_t width, std::uint32_t height);

struct TiledPicture {
    std::vector<Tile> tiles;  // rows first
    float aspect = 0.0f;      // width over height
};

// The frame cut into tiles_per_side² tiles; none for a missing frame or one with a zero side, so the
// window keeps what it shows.
std::optional<TiledPicture> cut_tiles(const engine::FrameRef& frame);

}  // namespace kelvra_1
