/*
 * Turns pointer and wheel events over the canvas into messages and draws the grid, frames, guides
 * and handles. A left press stores the hit layer's bounds in the widget state; each move inside
 * the widget works out new bounds from those and sends them as a MoveLayer, and the release sends
 * a last one with its flag set. The methods change only that state: layers, pan and zoom are read,
 * and new values for them leave as messages. Hit tests, dragging and drawing share one mapping, so
 * widget and reference pixels must be kept apart.
 */
#include <algorithm>
#include <any>
#include <cmath>

#include "app.hpp"
#include "editor/editor.hpp"
#include "message.hpp"

namespace kelvra_5::editor {

using kelvra_ui::CanvasAction;
using kelvra_ui::CanvasEvent;
using kelvra_ui::Color;
using kelvra_ui::Cursor;
using kelvra_ui::Point;
using kelvra_ui::Rect;
using kelvra_ui::Size;

namespace {

constexpr float kNear = 9.0f;      // screen pixels around a handle line
constexpr float kMinSpan = 8.0f;   // reference pixels kept between opposite edges
constexpr float kSnapPx = 8.0f;    // screen pixels of snapping reach
// Widget pixels panned per unit of wheel delta.
constexpr float kWheelLine = 40.0f;
// A factor rather than an amount, so one step in and one step out cancel unless the zoom limits
// cut one short.
constexpr float kZoomStep = 1.15f;
constexpr float kMinZoom = 0.25f, kMaxZoom = 8.0f;

// The edges that follow the cursor. Body sets all four, so code that treats left and right as
// alternatives has to deal with Body first.
struct Moves {
    bool left, right, top, bottom;
};

Moves moves(Handle h) {
    switch (h) {
        case Handle::Body: return {true, true, true, true};
        case Handle::Top: return {false, false, true, false};
        case Handle::Bottom: return {false, false, false, true};
        case Handle::Right: return {false, true, false, false};
        case Handle::Left: return {true, false, false, false};
        case Handle::TopRight: return {false, true, true, false};
        case Handle::TopLeft: return {true, false, true, false};
        case Handle::BottomRight: return {false, true, false, true};
        case Handle::BottomLeft: return {true, false, false, true};
    }
    // Reached only by a value outside the enum; no edge moves then.
    return {};
}

// Depends on the order of Handle: the corners come last, starting at TopRight. A value that is no
// corner must be declared before them.
bool is_corner(Handle h) { return static_cast<int>(h) >= static_cast<int>(Handle::TopRight); }

Cursor resize_cursor(Handle h) {
    switch (h) {
        case Handle::Body: return Cursor::Grab;
        case Handle::Left:
        case Handle::Right: return Cursor::ResizeHorizontal;
        case Handle::Top:
        case Handle::Bottom: return Cursor::ResizeVertical;
        case Handle::TopRight:
        case Handle::BottomLeft: return Cursor::ResizeDiagonalUp;
        case Handle::TopLeft:
        case Handle::BottomRight: return Cursor::ResizeDiagonalDown;
    }
    return Cursor::Default;
}

// Half-open: in a widget 100 wide, x = 0 is inside and x = 100 is not.
bool inside(Point p, Size b) { return p.x >= 0 && p.y >= 0 && p.x < b.width && p.y < b.height; }

kelvra_ui::Msg message(Message m) { return kelvra_ui::Msg(std::move(m)); }

// The best (candidate, target) pair on one axis: the smallest distance within the threshold; a later
// pair wins only when strictly closer.
struct Snap {
    // An index rather than a position, so the caller can work out the shift for the edge or centre
    // that matched.
    std::size_t candidate = 0;
    float target = 0, distance = 0;
};
// Gives nothing when either list is empty, which is how resizing by one side leaves the other axis
// unsnapped. The threshold has the unit of the positions, here reference pixels.
std::optional<Snap> best_snap(const std::vector<float>& candidates, const std::vector<float>& targets, float threshold) {
    std::optional<Snap> best;
    for (std::size_t c = 0; c < candidates.size(); ++c)
        for (float t : targets) {
            const float d = std::fabs(t - candidates[c]);
            if (d > threshold) continue;
            // On a tie the earlier pair stays: a candidate at 3 with targets 0 and 6 takes 0.
            if (!best || d < best->distance) best = Snap{c, t, d};
        }
    return best;
}

// Handle points in drawing order: top-left, top, top-right, right, bottom-right, bottom, bottom-left, left.
std::array<Point, 8> handle_points(float l, float t, float r, float b) {
    const float cx = (l + r) / 2, cy = (t + b) / 2;
    return {Point{l, t}, Point{cx, t}, Point{r, t}, Point{r, cy}, Point{r, b}, Point{cx, b}, Point{l, b}, Point{l, cy}};
}

}  // namespace

// Handles are compared in widget pixels, so their reach is the same at every zoom; bodies are
// compared in reference pixels, where the layer bounds are kept.
std::optional<Hit> Editor::hit(Rect picture, Point p) const {
    const Mapping map{picture};
    // The selection may lie past the end of the list or name a hidden layer. There is no handle to
    // grab then, and only the body test runs.
    if (selected && *selected < layers.size() && layers[*selected]) {
        const tmpl::Box2& b = *layers[*selected];
        const Point tl = map.to_widget({b.x, b.y}), br = map.to_widget({b.x + b.w, b.y + b.h});
        const float L = tl.x, T = tl.y, R = br.x, B = br.y, CX = (L + R) / 2, CY = (T + B) / 2;
        auto near = [](float a, float line) { return std::fabs(a - line) <= kNear; };
        struct Test {
            float x, y;
            Handle h;
        };
        // The first match wins, which matters once handles crowd together. On a layer 10 pixels
        // wide on screen, the top-left corner is only 5 from the top centre, and TopLeft is taken
        // because it comes first.
        for (const Test t : {Test{L, T, Handle::TopLeft}, Test{CX, T, Handle::Top}, Test{R, T, Handle::TopRight},
                             Test{R, CY, Handle::Right}, Test{R, B, Handle::BottomRight}, Test{CX, B, Handle::Bottom},
                             Test{L, B, Handle::BottomLeft}, Test{L, CY, Handle::Left}})
            if (near(p.x, t.x) && near(p.y, t.y)) return Hit{*selected, t.h};
    }
    const Point r = map.to_reference(p);
    // Runs from the last layer, drawn on top, to the first. The test comes before the decrement,
    // so index 0 is still visited and an empty list never wraps around.
    for (std::size_t i = layers.size(); i-- > 0;) {
        if (!layers[i]) continue;
        const tmpl::Box2& b = *layers[i];
        if (b.x <= r.x && r.x <= b.x + b.w && b.y <= r.y && r.y <= b.y + b.h) return Hit{i, Handle::Body};
    }
    return std::nullopt;
}

// Starts from the bounds at the press and the whole offset since then, so snapping and rounding do
// not add up from move to move. The order matters: move the edges, snap them, restore the
// proportions, then round.
Step Editor::dragged(const Drag& drag, float dx, float dy, float threshold, kelvra_ui::Modifiers modifiers) const {
    const tmpl::Box2& r = drag.bounds;
    float left = r.x, right = r.x + r.w, top = r.y, bottom = r.y + r.h;
    const Moves m = moves(drag.handle);
    if (drag.handle == Handle::Body) {
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
    } else {
        // Opposite edges stay at least 8 apart.
        if (m.left) left = std::min(left + dx, right - kMinSpan);
        // With edges at 100 and 200, dragging the right one by -150 gives max(50, 108) = 108. The
        // opposite edge stays put.
        if (m.right) right = std::max(right + dx, left + kMinSpan);
        if (m.top) top = std::min(top + dy, bottom - kMinSpan);
        if (m.bottom) bottom = std::max(bottom + dy, top + kMinSpan);
    }

    std::vector<Guide> guides;
    // Holding Alt turns snapping off for this step alone, and the step then has no guides.
    if (snap && !modifiers.alt) {
        // The edges and centre lines of the canvas are targets even with no other layer and no
        // grid.
        std::vector<float> xs{0, 960, 1920}, ys{0, 540, 1080};
        for (std::size_t i = 0; i < layers.size(); ++i) {
            // The list still holds the dragged layer at its latest position; as a target it would
            // pull the layer back onto itself.
            if (i == drag.index || !layers[i]) continue;
            const tmpl::Box2& o = *layers[i];
            xs.insert(xs.end(), {o.x, o.x + o.w * 0.5f, o.x + o.w});
            ys.insert(ys.end(), {o.y, o.y + o.h * 0.5f, o.y + o.h});
        }
        if (grid) {
            // Inner lines only, 60 to 1860 across and 60 to 1020 down, the same ones draw()
            // paints. The outer edges are in the lists already.
            for (int i = 1; i <= 31; ++i) xs.push_back(60.0f * i);
            for (int j = 1; j <= 17; ++j) ys.push_back(60.0f * j);
        }
        const bool body = drag.handle == Handle::Body;
        std::vector<float> cx, cy;
        if (body) {
            // A moved layer can snap by either edge or its centre. At left 955 and width 100 the
            // candidates are 955, 1005 and 1055; with a threshold of 8 the left edge takes 960 and
            // the layer shifts by 5.
            cx = {left, (left + right) / 2, right};
            cy = {top, (top + bottom) / 2, bottom};
        } else {
            // A resize offers just the edge being moved. Top and Bottom leave cx empty, Left and
            // Right leave cy empty.
            if (m.left) cx = {left};
            else if (m.right) cx = {right};
            if (m.top) cy = {top};
            else if (m.bottom) cy = {bottom};
        }
        if (auto s = best_snap(cx, xs, threshold)) {
            const float shift = s->target - cx[s->candidate];
            // A body shifts both edges and keeps its size; a resize shifts one edge and so changes
            // the size.
            if (body) {
                left += shift;
                right += shift;
            } else if (m.left) {
                left += shift;
            } else {
                right += shift;
            }
            guides.push_back({true, s->target});
        }
        if (auto s = best_snap(cy, ys, threshold)) {
            const float shift = s->target - cy[s->candidate];
            if (body) {
                top += shift;
                bottom += shift;
            } else if (m.top) {
                top += shift;
            } else {
                bottom += shift;
            }
            guides.push_back({false, s->target});
        }
    }

    // The width leads and the height follows from the proportions at the press: 400x200 widened to
    // 600 gets 200 * 600 / 400 = 300. The edge opposite the handle stays in place, and the width
    // test keeps the division from dividing by zero.
    if (modifiers.shift && is_corner(drag.handle) && r.w > 0) {
        const float height = r.h * (right - left) / r.w;
        if (m.top)
            top = bottom - height;
        else
            bottom = top + height;
        // The proportions have just replaced the snapped height, so a horizontal guide would mark
        // a line the edge need not touch.
        std::erase_if(guides, [](const Guide& g) { return !g.vertical; });
    }
    // The result is in whole reference pixels, position and size rounded separately, and neither
    // side falls below 1.
    return {.bounds = {std::round(left), std::round(top), std::max(std::round(right - left), 1.0f),
                       std::max(std::round(bottom - top), 1.0f)},
            .guides = std::move(guides)};
}

// Returns nothing for an event it has no use for, and an empty action for one it handled without a
// message to send.
std::optional<CanvasAction> Editor::on_event(State& state, const CanvasEvent& e, Size bounds) const {
    state.modifiers = e.modifiers;
    const Mapping map{picture_rect(bounds, zoom, pan)};
    const bool in = inside(e.position, bounds);
    using Kind = CanvasEvent::Kind;
    using kelvra_ui::MouseButton;

    if (e.kind == Kind::Press && e.button == MouseButton::Left) {
        if (!in) return std::nullopt;
        const auto h = hit(map.picture, e.position);
        // A press beside every layer clears the selection and starts no drag.
        if (!h) return CanvasAction{message(msg::Select{std::nullopt})};
        // hit() returns only layers that have bounds, so the dereference holds. The grab point is
        // kept in reference pixels, so zooming or panning during a drag does not upset the offset.
        state.drag = Drag{h->index, map.to_reference(e.position), *layers[h->index], h->handle};
        return CanvasAction{message(msg::Select{h->index})};
    }
    // Any button other than the left one pans.
    if (e.kind == Kind::Press) {
        if (!in) return std::nullopt;
        state.panning = Pan{e.position, pan};
        return CanvasAction{};
    }
    if (e.kind == Kind::Move) {
        if (!in) return std::nullopt;  // the drag goes on; the layer stays where it was
        // Panning goes first when both gestures are under way. The new pan is the one at the press
        // plus the cursor's travel: pan 10 with the cursor going from 100 to 130 gives 40.
        if (state.panning) {
            const Pan& p = *state.panning;
            return CanvasAction{message(msg::EditorView{e.position.x - p.cursor.x + p.pan[0],
                                                        e.position.y - p.cursor.y + p.pan[1], zoom})};
        }
        if (state.drag) {
            const Drag& d = *state.drag;
            const Point r = map.to_reference(e.position);
            // The reach is fixed on screen, so it is divided by the scale: at scale 0.5, 8 screen
            // pixels are 16 reference pixels.
            Step step = dragged(d, r.x - d.grab.x, r.y - d.grab.y, kSnapPx / map.scale(), state.modifiers);
            // Kept in the widget state for draw() until the next step or the release.
            state.guides = std::move(step.guides);
            return CanvasAction{message(msg::MoveLayer{d.index, step.bounds, false})};
        }
        return std::nullopt;
    }
    // Works outside the widget too; otherwise a drag released there would go on when the cursor
    // came back.
    if (e.kind == Kind::Release && e.button == MouseButton::Left) {
        if (!state.drag) return std::nullopt;
        // Read before the reset, which destroys the drag.
        const std::size_t index = state.drag->index;
        state.drag.reset();
        state.guides.clear();
        // Sends the bounds this editor holds, not a newly computed step, so it counts on earlier
        // moves having been applied. The layer may also have gone or been hidden since the press.
        if (index < layers.size() && layers[index])
            return CanvasAction{message(msg::MoveLayer{index, *layers[index], true})};
        return CanvasAction{};
    }
    if (e.kind == Kind::Release) {
        if (!state.panning) return std::nullopt;
        state.panning.reset();
        return CanvasAction{};
    }
    if (e.kind == Kind::Wheel) {
        if (!in) return std::nullopt;
        const float dx = e.wheel_delta.x * kWheelLine, dy = e.wheel_delta.y * kWheelLine;
        if (e.modifiers.control) {
            // From zoom 7.5 a step in would give 8.625 and is held at 8.
            const float next = std::clamp(zoom * (dy > 0 ? kZoomStep : 1.0f / kZoomStep), kMinZoom, kMaxZoom);
            // Solves picture_rect() for the pan. In a 1920x1080 widget at zoom 1 and pan 0, with
            // the cursor at x = 480, the next scale is 1.15 and the pan 480 - 552 + 144 = 72. The
            // picture then starts at -72, and -72 + 552 is 480 again.
            const Point r = map.to_reference(e.position);
            const float fit = std::min(bounds.width / kCanvasWidth, bounds.height / kCanvasHeight);
            const float s = fit * next;
            // The reference point under the cursor stays under it.
            const float px = e.position.x - r.x * s - (bounds.width - kCanvasWidth * s) / 2;
            const float py = e.position.y - r.y * s - (bounds.height - kCanvasHeight * s) / 2;
            return CanvasAction{message(msg::EditorView{px, py, next})};
        }
        // Shift swaps the axes, so an ordinary vertical wheel pans sideways.
        const auto moved = e.modifiers.shift ? std::array<float, 2>{pan[0] + dy, pan[1] + dx}
                                             : std::array<float, 2>{pan[0] + dx, pan[1] + dy};
        return CanvasAction{message(msg::EditorView{moved[0], moved[1], zoom})};
    }
    return std::nullopt;
}

// Later shapes cover earlier ones, so the selection frame and its handles come last and stay
// visible over grid and guides.
kelvra_ui::Drawing Editor::draw(const State& state, Size bounds) const {
    kelvra_ui::Drawing d;
    const Mapping map{picture_rect(bounds, zoom, pan)};
    const Rect& pic = map.picture;
    const float s = map.scale();
    if (grid) {
        const Color c = Color::rgb8(255, 255, 255).with_alpha(0.12f);
        for (int i = 1; i <= 31; ++i) d.line({pic.x + 60.0f * i * s, pic.y}, {pic.x + 60.0f * i * s, pic.y + pic.height}, c);
        for (int j = 1; j <= 17; ++j) d.line({pic.x, pic.y + 60.0f * j * s}, {pic.x + pic.width, pic.y + 60.0f * j * s}, c);
    }
    if (safe_area) {
        // Parts of each side, centred: 0.93 of a 1920 wide picture is 1785.6, leaving 67.2 on
        // either side.
        for (const auto [part, alpha] : {std::pair{0.93f, 0.35f}, std::pair{0.90f, 0.55f}}) {
            const float w = pic.width * part, h = pic.height * part;
            d.stroke_rect({pic.x + (pic.width - w) / 2, pic.y + (pic.height - h) / 2, w, h},
                          Color::rgb8(240, 200, 60).with_alpha(alpha));
        }
    }
    d.stroke_rect(pic, Color::rgb8(70, 76, 90));
    for (const Guide& g : state.guides) {
        const Color c = Color::rgb8(236, 72, 200);
        if (g.vertical)
            d.line({pic.x + g.at * s, pic.y}, {pic.x + g.at * s, pic.y + pic.height}, c);
        else
            d.line({pic.x, pic.y + g.at * s}, {pic.x + pic.width, pic.y + g.at * s}, c);
    }
    if (selected && *selected < layers.size() && layers[*selected]) {
        const tmpl::Box2& b = *layers[*selected];
        const Point tl = map.to_widget({b.x, b.y}), br = map.to_widget({b.x + b.w, b.y + b.h});
        const Color blue = Color::rgb8(47, 124, 246);
        d.stroke_rect({tl.x, tl.y, br.x - tl.x, br.y - tl.y}, blue, 1.5f);
        for (const Point p : handle_points(tl.x, tl.y, br.x, br.y)) {
            // Sized in widget pixels, so handles look the same at every zoom. The grab reach of
            // kNear goes beyond the drawn square.
            const Rect square{p.x - 4.5f, p.y - 4.5f, 9, 9};
            d.fill_rect(square, Color::rgb8(255, 255, 255));
            d.stroke_rect(square, blue, 1.5f);
        }
    }
    return d;
}

// A gesture in progress decides before the pointer's position does, so its cursor stays even when
// the pointer leaves the widget. Panning comes before dragging, as in on_event().
Cursor Editor::cursor(const State& state, Size bounds, std::optional<Point> pointer) const {
    if (state.panning) return Cursor::Grabbing;
    if (state.drag) return state.drag->handle == Handle::Body ? Cursor::Grabbing : resize_cursor(state.drag->handle);
    if (!pointer || !inside(*pointer, bounds)) return Cursor::Default;
    const auto h = hit(picture_rect(bounds, zoom, pan), *pointer);
    if (!h) return Cursor::Default;
    return resize_cursor(h->handle);
}

// Each callback owns a copy of the editor and outlives this object without trouble. The casts must
// name the type that init puts in, as std::any_cast throws on any other.
kelvra_ui::Element Editor::element() const {
    return kelvra_ui::Canvas{
        .init = [] { return std::any(State{}); },
        .draw = [self = *this](const std::any& s, Size b) { return self.draw(std::any_cast<const State&>(s), b); },
        .on_event = [self = *this](std::any& s, const CanvasEvent& e,
                                   Size b) { return self.on_event(std::any_cast<State&>(s), e, b); },
        .cursor = [self = *this](const std::any& s, Size b,
                                 std::optional<Point> p) { return self.cursor(std::any_cast<const State&>(s), b, p); },
        .width = kelvra_ui::Fill,
        .height = kelvra_ui::Fill};
}

}  // namespace kelvra_5::editor
