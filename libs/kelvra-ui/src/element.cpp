/*
 * Makes the plain values that views are built from: image handles, child elements, lists of
 * drawing operations and small element builders. Each Drawing method appends one DrawOp and
 * returns the same drawing, so calls can be chained and `ops` keeps their order. Image and window
 * ids come from two process-wide counters.
 */
#include "kelvra/ui/element.hpp"

#include <atomic>

#include "kelvra/ui/task.hpp"

namespace kelvra_ui {

namespace {
// Atomic, so threads asking at once get different ids. Both start at 1, which keeps 0, the value
// of a default WindowId, from being handed out.
std::atomic<uint64_t> next_image_id{1};
std::atomic<uint64_t> next_window_id{1};
}  // namespace

WindowId WindowId::unique() { return WindowId{next_window_id.fetch_add(1)}; }

ImageHandle ImageHandle::from_rgba(uint32_t width, uint32_t height, std::vector<uint8_t> rgba) {
    ImageHandle h;
    // `width` is widened before multiplying: 40000 by 40000 pixels need 6.4 billion bytes, more
    // than 32 bits can hold. A buffer that is too short gives a default handle with no new id; a
    // longer one is accepted.
    if (rgba.size() < size_t(width) * height * 4) return h;
    auto owner = std::make_shared<const std::vector<uint8_t>>(std::move(rgba));
    // Taken before `owner` is moved from, as it is null afterwards. The pointer stays valid
    // because the vector itself no longer moves.
    h.data_ = owner->data();
    h.owner_ = std::move(owner);
    h.width_ = width;
    h.height_ = height;
    h.stride_ = width * 4;
    h.id_ = next_image_id.fetch_add(1);
    return h;
}

// Uses the caller's pixels without copying them, so `data` must stay valid for as long as `owner`
// lives and cover `height` rows. Rows may be padded: a width of 100 needs a stride of at least
// 400, and 512 is fine. Each successful call takes a new id, even for the same pixels.
ImageHandle ImageHandle::from_shared(std::shared_ptr<const void> owner, const uint8_t* data, uint32_t width,
                                     uint32_t height, uint32_t stride) {
    ImageHandle h;
    if (!owner || !data || stride < width * 4) return h;
    h.owner_ = std::move(owner);
    h.data_ = data;
    h.width_ = width;
    h.height_ = height;
    h.stride_ = stride;
    h.id_ = next_image_id.fetch_add(1);
    return h;
}

namespace {
// One constant element shared by all default Child objects, so they need no allocation of their
// own and never hold null. Being a local static, it is built on first use and is ready even during
// static initialisation elsewhere.
const std::shared_ptr<const Element>& empty_element() {
    static const auto e = std::make_shared<const Element>();
    return e;
}
}  // namespace

Child::Child() : p_(empty_element()) {}
Child::Child(Element e) : p_(std::make_shared<const Element>(std::move(e))) {}

const char* kind_name(Kind k) {
    // Indexed by the numeric value of Kind, so the names must stay in the enum's order; a new kind
    // needs its name at the same position.
    static const char* names[] = {"Row",      "Column",    "WrapRow",  "Stack",    "Container", "Text",   "Button",
                                  "Tooltip",  "Slider",    "TextInput", "Checkbox", "PickList",  "Meter",  "Image",
                                  "Canvas",   "Scrollable", "MouseArea", "Space",   "Opaque"};
    return names[size_t(k)];
}

// ---- Drawing ----

Drawing& Drawing::fill_rect(Rect r, Color c, float radius) {
    DrawOp op;
    op.kind = DrawOp::Kind::FillRect;
    op.rect = r;
    op.color = c;
    op.radius = radius;
    ops.push_back(std::move(op));
    return *this;
}

Drawing& Drawing::stroke_rect(Rect r, Color c, float width, float dash) {
    DrawOp op;
    op.kind = DrawOp::Kind::StrokeRect;
    op.rect = r;
    op.color = c;
    op.width = width;
    op.dash = dash;
    ops.push_back(std::move(op));
    return *this;
}

Drawing& Drawing::line(Point a, Point b, Color c, float width, float dash) {
    DrawOp op;
    op.kind = DrawOp::Kind::Line;
    op.points = {a, b};
    op.color = c;
    op.width = width;
    op.dash = dash;
    ops.push_back(std::move(op));
    return *this;
}

Drawing& Drawing::polyline(std::vector<Point> points, Color c, float width) {
    DrawOp op;
    op.kind = DrawOp::Kind::Polyline;
    op.points = std::move(points);
    op.color = c;
    op.width = width;
    ops.push_back(std::move(op));
    return *this;
}

Drawing& Drawing::fill_circle(Point centre, float radius, Color c) {
    DrawOp op;
    op.kind = DrawOp::Kind::FillCircle;
    // Circles are stored as their bounding square: centre (50, 40) with radius 10 becomes x 40, y
    // 30, width 20, height 20.
    op.rect = {centre.x - radius, centre.y - radius, radius * 2, radius * 2};
    op.color = c;
    ops.push_back(std::move(op));
    return *this;
}

Drawing& Drawing::stroke_circle(Point centre, float radius, Color c, float width) {
    DrawOp op;
    op.kind = DrawOp::Kind::StrokeCircle;
    op.rect = {centre.x - radius, centre.y - radius, radius * 2, radius * 2};
    op.color = c;
    op.width = width;
    ops.push_back(std::move(op));
    return *this;
}

Drawing& Drawing::text(Rect box, std::string text, float size, Color c, Align align_x, Align align_y) {
    DrawOp op;
    op.kind = DrawOp::Kind::Text;
    op.rect = box;
    op.text = std::move(text);
    // The text size travels in `width`, which holds the line thickness for strokes, so readers of
    // a DrawOp must check its kind first.
    op.width = size;
    op.color = c;
    op.align_x = align_x;
    op.align_y = align_y;
    ops.push_back(std::move(op));
    return *this;
}

Drawing& Drawing::image(ImageHandle image, Rect destination) {
    DrawOp op;
    op.kind = DrawOp::Kind::Image;
    op.rect = destination;
    op.image = std::move(image);
    ops.push_back(std::move(op));
    return *this;
}

// ---- builders ----

Element keyed(std::string key, Element e) {
    e.key = std::move(key);
    return e;
}

Element text(std::string content, float size) { return Text{.content = std::move(content), .size = size}; }

Element button(std::string label, std::optional<Msg> on_press, ButtonStyle style) {
    return Button{.content = text(std::move(label)), .on_press = std::move(on_press), .style = style};
}

Element row(Children children, float spacing) { return Row{.children = std::move(children), .spacing = spacing}; }

Element column(Children children, float spacing) {
    return Column{.children = std::move(children), .spacing = spacing};
}

// Each space fills one axis only; in a row this one pushes whatever follows it to the far end.
Element horizontal_space() { return Space{.width = Fill}; }
Element vertical_space() { return Space{.height = Fill}; }

}  // namespace kelvra_ui
