#pragma once
// The element tree: a plain value that a program's view builds from its state. The runtime mirrors it
// onto long-lived widgets; tests walk it as data. Handlers are values too (a message, or a function that
// makes one from the control's new value), so "pressing" a node is a plain function call.

#include <any>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kelvra/ui/msg.hpp"

namespace kelvra_ui {

// Colour with straight alpha, each channel 0..1.
struct Color {
    float r = 0, g = 0, b = 0, a = 1;

    static constexpr Color rgb8(int r, int g, int b) { return {r / 255.f, g / 255.f, b / 255.f, 1.f}; }
    static constexpr Color rgba8(int r, int g, int b, float a) { return {r / 255.f, g / 255.f, b / 255.f, a}; }
    constexpr Color with_alpha(float alpha) const { return {r, g, b, alpha}; }
    bool operator==(const Color&) const = default;
};

// How much room an element takes along one axis.
struct Length {
    enum class Kind : uint8_t { Shrink, Fill, Fixed, FillPortion };
    Kind kind = Kind::Shrink;
    float value = 0;  // pixels for Fixed, the portion for Fill and FillPortion

    constexpr bool fills() const { return kind == Kind::Fill || kind == Kind::FillPortion; }
    bool operator==(const Length&) const = default;
};
inline constexpr Length Shrink{Length::Kind::Shrink, 0};
inline constexpr Length Fill{Length::Kind::Fill, 1};
constexpr Length Fixed(float px) { return {Length::Kind::Fixed, px}; }
constexpr Length FillPortion(uint16_t portion) { return {Length::Kind::FillPortion, float(portion)}; }

struct Padding {
    float top = 0, right = 0, bottom = 0, left = 0;
    constexpr Padding() = default;
    constexpr Padding(float all) : top(all), right(all), bottom(all), left(all) {}
    constexpr Padding(float vertical, float horizontal)
        : top(vertical), right(horizontal), bottom(vertical), left(horizontal) {}
    constexpr Padding(float t, float r, float b, float l) : top(t), right(r), bottom(b), left(l) {}
    bool operator==(const Padding&) const = default;
};

enum class Align : uint8_t { Start, Center, End };

struct Point {
    float x = 0, y = 0;
    bool operator==(const Point&) const = default;
};
struct Size {
    float width = 0, height = 0;
    bool operator==(const Size&) const = default;
};
struct Rect {
    float x = 0, y = 0, width = 0, height = 0;
    bool contains(Point p) const { return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height; }
    bool operator==(const Rect&) const = default;
};

struct Modifiers {
    bool shift = false, control = false, alt = false, logo = false;
    bool operator==(const Modifiers&) const = default;
};

enum class Cursor : uint8_t {
    Default, Pointer, Grab, Grabbing, Crosshair, Move, Text, NotAllowed,
    ResizeHorizontal, ResizeVertical, ResizeDiagonalDown, ResizeDiagonalUp,
};

// Pixels shown by Image and Canvas: RGBA, 4 bytes a pixel, rows top to bottom. Each handle made gets a
// new identity; the widgets redraw when the identity changes, never by comparing pixels.
class ImageHandle {
public:
    ImageHandle() = default;
    // Takes a copy of the bytes (or their ownership, when moved in).
    static ImageHandle from_rgba(uint32_t width, uint32_t height, std::vector<uint8_t> rgba);
    // Shares pixels owned elsewhere (a frame): `owner` keeps `data` alive.
    static ImageHandle from_shared(std::shared_ptr<const void> owner, const uint8_t* data, uint32_t width,
                                   uint32_t height, uint32_t stride);

    bool empty() const { return !owner_; }
    uint64_t id() const { return id_; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    uint32_t stride() const { return stride_; }
    const uint8_t* data() const { return data_; }
    bool operator==(const ImageHandle& o) const { return id_ == o.id_; }

private:
    std::shared_ptr<const void> owner_;
    const uint8_t* data_ = nullptr;
    uint32_t width_ = 0, height_ = 0, stride_ = 0;
    uint64_t id_ = 0;
};

struct Element;
using Children = std::vector<Element>;

struct Row;
struct Column;
struct WrapRow;
struct Stack;
struct Container;
struct Text;
struct Button;
struct Tooltip;
struct Slider;
struct TextInput;
struct Checkbox;
struct PickList;
struct Meter;
struct Image;
struct Canvas;
struct Scrollable;
struct MouseArea;
struct Space;
struct Opaque;

using Node = std::variant<Row, Column, WrapRow, Stack, Container, Text, Button, Tooltip, Slider, TextInput,
                          Checkbox, PickList, Meter, Image, Canvas, Scrollable, MouseArea, Space, Opaque>;

template <class T, class Variant>
struct is_alternative : std::false_type {};
template <class T, class... Ts>
struct is_alternative<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};

// One child held by reference to an immutable element, so copying a tree shares its subtrees.
class Child {
public:
    Child();
    Child(Element e);  // NOLINT: implicit, a view writes `.content = text("x")`
    template <class T>
        requires is_alternative<std::decay_t<T>, Node>::value
    Child(T&& kind);
    const Element& operator*() const { return *p_; }
    const Element* operator->() const { return p_.get(); }
    const Element* get() const { return p_.get(); }

private:
    std::shared_ptr<const Element> p_;
};

template <class A>
using Handler = std::function<Msg(A)>;

// ---- element kinds ----

struct Row {
    Children children;
    float spacing = 0;
    Padding padding{};
    Align align_y = Align::Start;
    Length width = Shrink, height = Shrink;
};

struct Column {
    Children children;
    float spacing = 0;
    Padding padding{};
    Align align_x = Align::Start;
    Length width = Shrink, height = Shrink;
};

// A row that wraps its children onto further lines.
struct WrapRow {
    Children children;
    float spacing = 0;       // between items of a line
    float line_spacing = 0;  // between lines
    Padding padding{};
    Length width = Fill;
    bool right_to_left = false;  // lines fill from the right edge, the first item rightmost on the first line
};

// Layers, first at the back. A press that no widget of an upper layer takes falls through to the
// layers below it; Opaque stops that.
struct Stack {
    Children children;
    Length width = Shrink, height = Shrink;
};

struct ContainerStyle {
    std::optional<Color> background;
    std::optional<Color> text_color;
    Color border_color{0, 0, 0, 0};
    float border_width = 0;
    float radius = 0;
    bool operator==(const ContainerStyle&) const = default;
};

struct Container {
    Child content;
    Padding padding{};
    Length width = Shrink, height = Shrink;
    float max_width = std::numeric_limits<float>::infinity();
    float max_height = std::numeric_limits<float>::infinity();
    Align align_x = Align::Start, align_y = Align::Start;
    ContainerStyle style{};
};

enum class Font : uint8_t { Default, Monospace };

struct Text {
    std::string content;
    float size = 0;            // 0: the theme's default text size
    float line_height = 1.3f;  // times the size
    std::optional<Color> color;
    Font font = Font::Default;
    bool bold = false;
    Align align_x = Align::Start, align_y = Align::Start;
    Length width = Shrink, height = Shrink;
    bool wrap = false;
    // One line, cut to the width it is given with "…" at its end.
    bool elide = false;
};

enum class ButtonStyle : uint8_t { Primary, Secondary, Text, Danger, Success, Warning };

// A button without `on_press` is shown disabled. Buttons never take the keyboard focus.
struct Button {
    Child content;
    std::optional<Msg> on_press;
    ButtonStyle style = ButtonStyle::Primary;
    std::optional<Color> color;  // replaces the style's background colour
    // A look that stays the same whether the button is idle, hovered, pressed or disabled: replaces
    // `style` and `color`. Without a text colour of its own the text takes the theme's.
    std::optional<ContainerStyle> fixed_look;
    Padding padding{5, 10};
    Length width = Shrink, height = Shrink;
};

enum class TooltipPosition : uint8_t { Top, Bottom, Left, Right, FollowCursor };

// Shows `tip` beside its content while the pointer is over it: plain text in a box, 5 px from the
// content, moved as needed to stay inside the window.
struct Tooltip {
    Child content;
    std::string tip;
    TooltipPosition position = TooltipPosition::Top;
    float text_size = 11;
    Padding padding{6};
    std::optional<ContainerStyle> style;  // default: the theme's weak background with its text, radius 2
};

// Sends `on_change` on every move while dragged and `on_release` when let go. While held, rebuilds do
// not move it.
struct Slider {
    float min = 0, max = 1, step = 0.01f, value = 0;
    Handler<float> on_change;
    std::optional<Msg> on_release;
    bool vertical = false;
    std::optional<Length> width, height;  // default: along the axis Fill, across it 16
};

// A single-line input. `on_input` gets the whole new text after each edit; Return sends `on_submit`;
// Escape gives the focus up. Both keys stay with the input while it has the focus.
struct TextInput {
    std::string id;  // for focus requests
    std::string value;
    std::string placeholder;
    Handler<std::string> on_input;  // none: read only
    std::optional<Msg> on_submit;
    bool secure = false;
    float size = 0;
    Padding padding{5};
    Length width = Fill;
};

struct Checkbox {
    std::string label;
    bool checked = false;
    Handler<bool> on_toggle;  // none: disabled
    float size = 0;
    Length width = Shrink;
};

struct PickList {
    std::vector<std::string> options;
    std::optional<size_t> selected;
    // Shown as the choice when `selected` names no option (a value kept that the list no longer offers).
    std::string selection_text;
    std::string placeholder;
    Handler<size_t> on_select;  // gets the index of the chosen option
    Padding padding{5, 10};
    float text_size = 0;
    Length width = Shrink;
};

// A level or progress bar.
struct Meter {
    float min = 0, max = 1, value = 0;
    bool vertical = false;
    std::optional<Color> color;  // default: the primary colour
    std::optional<Color> track_color;  // the empty part; default: the theme's strong background
    float radius = 0;  // corners of the track and of the filled part
    std::optional<Length> width, height;  // default: along the axis Fill, across it 6
};

enum class ContentFit : uint8_t { Contain, Fill, Cover, None, ScaleDown };

struct Image {
    ImageHandle handle;
    ContentFit fit = ContentFit::Contain;
    Length width = Shrink, height = Shrink;
    float radius = 0;  // corners of the drawn picture; half its size makes a circle
};

// ---- canvas ----

struct DrawOp {
    enum class Kind : uint8_t { FillRect, StrokeRect, Line, Polyline, FillCircle, StrokeCircle, Text, Image };
    Kind kind = Kind::FillRect;
    Rect rect{};               // rects; circle bounds; image destination; text anchor box
    std::vector<Point> points;  // lines and polylines
    Color color{};
    float width = 1;   // stroke width; text size
    float dash = 0;    // dash length, 0 for solid
    float radius = 0;  // rect corner radius
    std::string text;
    Align align_x = Align::Start, align_y = Align::Start;
    ImageHandle image;
};

// What a canvas draws: a list of shapes in widget coordinates, painted in order.
struct Drawing {
    std::vector<DrawOp> ops;

    Drawing& fill_rect(Rect r, Color c, float radius = 0);
    Drawing& stroke_rect(Rect r, Color c, float width = 1, float dash = 0);
    Drawing& line(Point a, Point b, Color c, float width = 1, float dash = 0);
    Drawing& polyline(std::vector<Point> points, Color c, float width = 1);
    Drawing& fill_circle(Point centre, float radius, Color c);
    Drawing& stroke_circle(Point centre, float radius, Color c, float width = 1);
    // Text placed in `box` with the given alignment.
    Drawing& text(Rect box, std::string text, float size, Color c, Align align_x = Align::Start,
                  Align align_y = Align::Start);
    Drawing& image(ImageHandle image, Rect destination);
};

enum class MouseButton : uint8_t { Left, Right, Middle };

struct CanvasEvent {
    enum class Kind : uint8_t { Press, Release, Move, Wheel, Leave };
    Kind kind = Kind::Move;
    MouseButton button = MouseButton::Left;
    Point position{};      // in canvas coordinates; may lie outside while a drag holds the pointer
    Point wheel_delta{};   // in lines, positive away from the user
    Modifiers modifiers{};
};

struct CanvasAction {
    std::optional<Msg> message;
    bool capture = true;  // false: the event goes on to what lies below
};

// A drawing surface with its own widget state (`std::any`, made by `init`) kept between rebuilds for as
// long as the canvas stays in the tree. It repaints after every rebuild.
struct Canvas {
    std::function<std::any()> init;
    std::function<Drawing(const std::any& state, Size bounds)> draw;
    std::function<std::optional<CanvasAction>(std::any& state, const CanvasEvent& event, Size bounds)> on_event;
    std::function<Cursor(const std::any& state, Size bounds, std::optional<Point> pointer)> cursor;
    Length width = Fill, height = Fill;
};

enum class ScrollDirection : uint8_t { Vertical, Horizontal, Both };

struct Scrollable {
    Child content;
    ScrollDirection direction = ScrollDirection::Vertical;
    float scrollbar_width = 10;
    Length width = Shrink, height = Shrink;
    // Keeps the end in view as the content grows (a chat's newest line), for as long as the user has
    // not scrolled away from it; scrolling back to the end follows it again.
    bool follow_end = false;
};

// Mouse events over its content. An event without a handler goes on to what lies below.
struct MouseArea {
    Child content;
    std::optional<Msg> on_press;         // left button
    std::optional<Msg> on_release;       // left button
    std::optional<Msg> on_double_click;  // replaces the second press of a double click
    std::optional<Msg> on_right_press;
    std::optional<Msg> on_enter;
    std::optional<Msg> on_exit;
    Handler<Point> on_move;
    Handler<Point> on_wheel;  // the wheel's turn in lines, positive away from the user
    Cursor cursor = Cursor::Default;
};

struct Space {
    Length width = Shrink, height = Shrink;
};

// Keeps every pointer event over its content from the layers below.
struct Opaque {
    Child content;
};

enum class Kind : uint8_t {
    Row, Column, WrapRow, Stack, Container, Text, Button, Tooltip, Slider, TextInput,
    Checkbox, PickList, Meter, Image, Canvas, Scrollable, MouseArea, Space, Opaque,
};
const char* kind_name(Kind k);

struct Element {
    Node node;
    // Identifies a child among its siblings across rebuilds: a keyed child keeps its widget when the list
    // is reordered. Also the name tests find a node by.
    std::string key;

    Element() : node(Space{}) {}
    template <class T>
        requires is_alternative<std::decay_t<T>, Node>::value
    Element(T&& kind) : node(std::forward<T>(kind)) {}  // NOLINT: implicit

    Kind kind() const { return Kind(node.index()); }
    template <class T>
    const T* as() const {
        return std::get_if<T>(&node);
    }
    template <class T>
    T* as() {
        return std::get_if<T>(&node);
    }
};

template <class T>
    requires is_alternative<std::decay_t<T>, Node>::value
Child::Child(T&& kind) : p_(std::make_shared<const Element>(Element(std::forward<T>(kind)))) {}

// ---- small builders ----

Element keyed(std::string key, Element e);
Element text(std::string content, float size = 0);
Element button(std::string label, std::optional<Msg> on_press, ButtonStyle style = ButtonStyle::Primary);
Element row(Children children, float spacing = 0);
Element column(Children children, float spacing = 0);
Element horizontal_space();  // takes the free width
Element vertical_space();    // takes the free height

}  // namespace kelvra_ui
