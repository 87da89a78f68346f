#pragma once
// An output window's picture: tiles placed on a canvas that fills the window, the picture letterboxed
// to its own shape on the window's black.

#include <array>
#include <vector>

#include "kelvra/ui/element.hpp"

namespace kelvra_1::view {

// One piece of the picture: where it sits as fractions of the picture, and its pixels.
struct Tile {
    std::array<float, 4> rect{};  // x, y, width, height
    kelvra_ui::ImageHandle image;
};

// The tiles stretched into their places of the picture fitted and centred in `bounds`; nothing when
// either side is under one pixel.
kelvra_ui::Drawing draw_tiles(const std::vector<Tile>& tiles, float aspect, kelvra_ui::Size bounds);

// A canvas filling its space that draws the tiles; it keeps no state and takes no events.
kelvra_ui::Element tiles_canvas(std::vector<Tile> tiles, float aspect);

}  // namespace kelvra_1::view
