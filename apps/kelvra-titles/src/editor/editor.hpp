#pragma once
// The canvas: where the 1920x1080 reference picture lies in a widget, and the backdrop that draws the
// preview there.

#include <array>
#include <optional>

#include "kelvra/ui/element.hpp"

namespace kelvra_5::editor {

inline constexpr float kCanvasWidth = 1920.0f, kCanvasHeight = 1080.0f;

// The picture rectangle in a widget of `bounds`: fitted at zoom 1, centred, then moved by the pan.
kelvra_ui::Rect picture_rect(kelvra_ui::Size bounds, float zoom, std::array<float, 2> pan);

// Draws the preview stretched over the picture rectangle.
struct Backdrop {
    std::optional<kelvra_ui::ImageHandle> preview;
    std::array<float, 2> pan{0.0f, 0.0f};
    float zoom = 1.0f;

    kelvra_ui::Drawing draw(kelvra_ui::Size bounds) const;
    kelvra_ui::Element element() const;
};

}  // namespace kelvra_5::editor
