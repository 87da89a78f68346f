/*
 * Fits the reference picture into a widget of any size and converts points between the two. The
 * backdrop paints the preview, when there is one, into that same rectangle.
 */
#include <algorithm>

#include "editor/editor.hpp"

namespace kelvra_5::editor {

kelvra_ui::Rect picture_rect(kelvra_ui::Size b, float zoom, std::array<float, 2> pan) {
    // The tighter side decides, so the whole picture shows at zoom 1. A 960x1080 widget gives
    // min(0.5, 1) = 0.5: a 960x540 picture with its top at 270.
    const float fit = std::min(b.width / kCanvasWidth, b.height / kCanvasHeight);
    const float scale = fit * zoom;
    const float w = kCanvasWidth * scale, h = kCanvasHeight * scale;
    return {(b.width - w) / 2.0f + pan[0], (b.height - h) / 2.0f + pan[1], w, h};
}

kelvra_ui::Point Mapping::to_reference(kelvra_ui::Point p) const {
    const float s = scale();
    return {(p.x - picture.x) / s, (p.y - picture.y) / s};
}

kelvra_ui::Point Mapping::to_widget(kelvra_ui::Point r) const {
    const float s = scale();
    return {picture.x + r.x * s, picture.y + r.y * s};
}

kelvra_ui::Drawing Backdrop::draw(kelvra_ui::Size bounds) const {
    kelvra_ui::Drawing d;
    if (preview && !preview->empty()) d.image(*preview, picture_rect(bounds, zoom, pan));
    return d;
}

kelvra_ui::Element Backdrop::element() const {
    // The callback holds a copy, so it does not depend on this object's lifetime.
    return kelvra_ui::Canvas{.draw = [self = *this](const std::any&, kelvra_ui::Size b) { return self.draw(b); },
                             .width = kelvra_ui::Fill,
                             .height = kelvra_ui::Fill};
}

}  // namespace kelvra_5::editor
