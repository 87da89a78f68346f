/*
 * Fits a picture of a given shape into a window and places each tile inside it by its fractions.
 */
#include "view/tiles.hpp"

#include <memory>

namespace kelvra_1::view {

kelvra_ui::Drawing draw_tiles(const std::vector<Tile>& tiles, float aspect, kelvra_ui::Size bounds) {
    kelvra_ui::Drawing d;
    const float w = bounds.width, h = bounds.height;
    // Written as a negation so that a NaN aspect is refused too.
    if (w < 1 || h < 1 || !(aspect > 0)) return d;
    float pw = w, ph = w / aspect;
    // A window of 800 by 400 with aspect 1 is too wide: the picture becomes 400 by 400 and starts
    // at left 200.
    if (w / h > aspect) {
        ph = h;
        pw = h * aspect;
    }
    const float left = (w - pw) / 2, top = (h - ph) / 2;
    for (const auto& tile : tiles)
        d.image(tile.image, {left + tile.rect[0] * pw, top + tile.rect[1] * ph, tile.rect[2] * pw, tile.rect[3] * ph});
    return d;
}

kelvra_ui::Element tiles_canvas(std::vector<Tile> tiles, float aspect) {
    // Copies of the draw callback share one tile list.
    auto shared = std::make_shared<const std::vector<Tile>>(std::move(tiles));
    return kelvra_ui::Canvas{
        .draw = [shared, aspect](const std::any&, kelvra_ui::Size bounds) { return draw_tiles(*shared, aspect, bounds); },
        .width = kelvra_ui::Fill,
        .height = kelvra_ui::Fill,
    };
}

}  // namespace kelvra_1::view
