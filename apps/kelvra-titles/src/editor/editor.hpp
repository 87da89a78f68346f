#pragma once
// The canvas: where the 1920x1080 reference picture lies in a widget, the backdrop that draws the
// preview there, and the editor above it that selects, moves and resizes layers and zooms and pans the
// view. Both are rebuilt from the program state on every view; the editor's drag or pan in progress
// lives in its widget state.

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "kelvra/media/template/model.hpp"
#include "kelvra/ui/element.hpp"

namespace kelvra_5::editor {

namespace tmpl = kelvra_media::tmpl;

inline constexpr float kCanvasWidth = 1920.0f, kCanvasHeight = 1080.0f;

// The picture rectangle in a widget of `bounds`: fitted at zoom 1, centred, then moved by the pan.
kelvra_ui::Rect picture_rect(kelvra_ui::Size bounds, float zoom, std::array<float, 2> pan);

// Widget points to reference points and back, for one picture rectangle.
struct Mapping {
    kelvra_ui::Rect picture;
    float scale() const { return picture.width / kCanvasWidth; }
    kelvra_ui::Point to_reference(kelvra_ui::Point p) const;
    kelvra_ui::Point to_widget(kelvra_ui::Point r) const;
};

// Draws the preview stretched over the picture rectangle.
struct Backdrop {
    std::optional<kelvra_ui::ImageHandle> preview;
    std::array<float, 2> pan{0.0f, 0.0f};
    float zoom = 1.0f;

    kelvra_ui::Drawing draw(kelvra_ui::Size bounds) const;
    kelvra_ui::Element element() const;
};

// The grab areas of a layer.
enum class Handle : std::uint8_t { Body, Top, Bottom, Right, Left, TopRight, TopLeft, BottomRight, BottomLeft };

// A snap line found by a drag step, in reference pixels.
struct Guide {
    bool vertical = true;  // a vertical line at x, else a horizontal one at y
    float at = 0.0f;
    bool operator==(const Guide&) const = default;
};

struct Hit {
    std::size_t index = 0;
    Handle handle = Handle::Body;
    bool operator==(const Hit&) const = default;
};

struct Drag {
    std::size_t index = 0;
    kelvra_ui::Point grab;  // the cursor at the press, in reference pixels
    tmpl::Box2 bounds;      // the layer's bounds at the press
    Handle handle = Handle::Body;
};

struct Pan {
    kelvra_ui::Point cursor;  // relative to the widget, at the press
    std::array<float, 2> pan{};
};

// What the editor widget keeps between events.
struct State {
    std::vector<Guide> guides;
    std::optional<Drag> drag;
    std::optional<Pan> panning;
    kelvra_ui::Modifiers modifiers;
};

struct Step {
    tmpl::Box2 bounds;
    std::vector<Guide> guides;
    bool operator==(const Step&) const = default;
};

struct Editor {
    std::optional<std::size_t> selected;
    // Per layer in drawing order: its bounds, or none while hidden.
    std::vector<std::optional<tmpl::Box2>> layers;
    std::array<float, 2> pan{0.0f, 0.0f};
    float zoom = 1.0f;
    bool grid = false;
    bool snap = true;
    bool safe_area = false;

    // A handle of the selected layer first, then the frontmost layer containing the point.
    std::optional<Hit> hit(kelvra_ui::Rect picture, kelvra_ui::Point point) const;
    // The bounds a drag by (dx, dy) reference pixels gives, snapped within `threshold`, with the guides.
    Step dragged(const Drag& drag, float dx, float dy, float threshold, kelvra_ui::Modifiers modifiers) const;

    std::optional<kelvra_ui::CanvasAction> on_event(State& state, const kelvra_ui::CanvasEvent& event,
                                                    kelvra_ui::Size bounds) const;
    kelvra_ui::Drawing draw(const State& state, kelvra_ui::Size bounds) const;
    kelvra_ui::Cursor cursor(const State& state, kelvra_ui::Size bounds, std::optional<kelvra_ui::Point> pointer) const;
    kelvra_ui::Element element() const;
};

}  // namespace kelvra_5::editor
