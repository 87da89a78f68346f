// The canvas editor as pure functions of the widget size, the view and the layers.

#include <cmath>

#include <gtest/gtest.h>

#include "editor/editor.hpp"
#include "message.hpp"

namespace kelvra_5::editor {
namespace {

using kelvra_ui::CanvasEvent;
using kelvra_ui::Cursor;
using kelvra_ui::Modifiers;
using kelvra_ui::MouseButton;
using kelvra_ui::Point;
using kelvra_ui::Size;

// Drives the editor without a window: tests set layers, selection and view on an Editor, hand it
// events in widget coordinates and compare the message, hit, step or cursor that comes back. The
// Editor reports a change as a message and does not apply it, so the tests write a new selection
// or box back themselves. The drag, the pan and the guides live in a State kept between events.
// The reference picture is 1920 by 1080, so this widget shows it at 960 by 540 with 30 left above
// and below.
const Size kWidget{960, 600};  // scale 0.5, picture at (0, 30)

// Throws if the event gave no action or an action without a message, which fails the test instead
// of dereferencing nothing.
Message sent(const std::optional<kelvra_ui::CanvasAction>& a) {
    if (!a || !a->message) throw std::logic_error("no message");
    return *a->message->as<Message>();
}

CanvasEvent press(Point p, MouseButton b = MouseButton::Left, Modifiers m = {}) {
    return {.kind = CanvasEvent::Kind::Press, .button = b, .position = p, .modifiers = m};
}
CanvasEvent move(Point p, Modifiers m = {}) { return {.kind = CanvasEvent::Kind::Move, .position = p, .modifiers = m}; }
CanvasEvent release(Point p, MouseButton b = MouseButton::Left) {
    return {.kind = CanvasEvent::Kind::Release, .button = b, .position = p};
}
CanvasEvent wheel(Point p, Point lines, Modifiers m = {}) {
    return {.kind = CanvasEvent::Kind::Wheel, .position = p, .wheel_delta = lines, .modifiers = m};
}

// Widget point of a reference point in kWidget at zoom 1.
Point at(float x, float y) { return {x * 0.5f, 30 + y * 0.5f}; }

TEST(TitlesEditor, TheMappingFitsCentresAndRoundTrips) {
    const Mapping m{picture_rect(kWidget, 1, {0, 0})};
    EXPECT_EQ(m.picture, (kelvra_ui::Rect{0, 30, 960, 540}));
    EXPECT_EQ(m.to_reference({480, 300}), (Point{960, 540}));
    for (float zoom : {0.25f, 0.7f, 1.0f, 3.3f, 8.0f})
        for (std::array<float, 2> pan : {std::array<float, 2>{0, 0}, {-250.5f, 13}, {1000, -3000}}) {
            // This widget is wider than 16:9, so the height limits the fit, while in kWidget the
            // width does. The zooms include 0.25 and 8, the ends at which the wheel stops.
            const Mapping map{picture_rect({1234, 567}, zoom, pan)};
            for (Point p : {Point{0, 0}, Point{617, 283.5f}, Point{1233, 566}}) {
                const Point back = map.to_widget(map.to_reference(p));
                EXPECT_NEAR(back.x, p.x, 0.5f);
                EXPECT_NEAR(back.y, p.y, 0.5f);
            }
        }
}

TEST(TitlesEditor, HitsHandlesOfTheSelectedLayerFirstThenTheFrontmostBody) {
    Editor e;
    // The entry without a box is a hidden layer; it keeps its index, so it can still be the
    // selected one.
    e.layers = {tmpl::Box2{100, 100, 400, 200}, tmpl::Box2{300, 150, 400, 200}, std::nullopt};
    const auto pic = picture_rect(kWidget, 1, {0, 0});
    struct Case {
        std::optional<std::size_t> selected;
        Point p;
        std::optional<Hit> hit;
    };
    // Nearness is tested per axis: the point 9 px right of and 9 px above the corner is about 12.7
    // px away in a straight line and still hits TopLeft. It lies outside the layer, so without the
    // handle there would be no hit.
    const Case cases[] = {
        {std::nullopt, at(350, 200), Hit{1, Handle::Body}},  // the later of two overlapping layers
        {std::nullopt, at(150, 150), Hit{0, Handle::Body}},
        {std::nullopt, at(100, 100), Hit{0, Handle::Body}},  // edges included
        {std::nullopt, at(1000, 1000), std::nullopt},
        // The back layer's handle beats the front layer's body above it.
        {0, at(500, 300), Hit{0, Handle::BottomRight}},
        {0, at(300, 100), Hit{0, Handle::Top}},
        {0, at(500, 200), Hit{0, Handle::Right}},
        {0, at(100, 200), Hit{0, Handle::Left}},
        {0, at(100, 300), Hit{0, Handle::BottomLeft}},
        {0, at(300, 300), Hit{0, Handle::Bottom}},
        {0, at(500, 100), Hit{0, Handle::TopRight}},
        {0, Point{50 + 9, 80 - 9}, Hit{0, Handle::TopLeft}},   // 9 px away is near
        {0, Point{50 + 9.5f, 80}, Hit{0, Handle::Body}},      // 9.5 px is not
        {2, at(350, 200), Hit{1, Handle::Body}},              // a hidden selection has no handles
    };
    for (const Case& c : cases) {
        e.selected = c.selected;
        EXPECT_EQ(e.hit(pic, c.p), c.hit) << c.p.x << "," << c.p.y;
    }
    // A tiny layer: the first test in order wins where several are near.
    e.layers = {tmpl::Box2{100, 100, 10, 10}};
    e.selected = 0;
    // The layer covers 5 by 5 px in the widget, so its centre is within reach of all eight
    // handles.
    EXPECT_EQ(e.hit(pic, at(105, 105)), (Hit{0, Handle::TopLeft}));
}

TEST(TitlesEditor, DragStepsSnapInOrderAndKeepEdgesApart) {
    Editor e;
    e.layers = {tmpl::Box2{0, 100, 400, 100}, tmpl::Box2{1500, 700, 200, 100}, std::nullopt};
    const Drag body{0, {0, 0}, {0, 100, 400, 100}, Handle::Body};
    struct Case {
        const char* what;
        Drag drag;
        // The total movement since the press, in reference units, added to the box the drag
        // started with.
        float dx, dy;
        Modifiers mods;
        bool snap, grid;
        // The guides are compared along with the box: true marks a guide at an x position, false
        // one at a y position.
        Step step;
    };
    // At 755 the centre is at 955, 5 short of 960, so the box moves on to 760. A resize keeps the
    // opposite side in place: the left handle pulled by 500 stops at 392, 8 short of the right
    // edge at 400. With Shift a corner keeps the ratio, so 400 more width doubles the height, and
    // a top corner grows upward from the bottom edge at 200 to y 0. Positions are rounded, so a
    // move of 0.3 leaves x at 0.
    const Case cases[] = {
        {"centre to the middle", body, 755, 0, {}, true, false, {{755 + 5, 100, 400, 100}, {{true, 960}}}},
        {"with Alt", body, 755, 0, {.alt = true}, true, false, {{755, 100, 400, 100}, {}}},
        {"snap off", body, 755, 0, {}, false, false, {{755, 100, 400, 100}, {}}},
        {"grid off: no 60s", body, 57, 0, {}, true, false, {{57, 100, 400, 100}, {}}},
        {"grid on", body, 57, 0, {}, true, true, {{60, 100, 400, 100}, {{true, 60}}}},
        // Left 12 from 1500, centre 12 from 1700, right 8 from 1920: the strictly closer later pair wins;
        // at 10, 10 and 10 the first one tried does.
        {"closer later pair", body, 1512, 0, {}, true, false, {{1520, 100, 400, 100}, {{true, 1920}}}},
        {"tie keeps the first", body, 1510, 0, {}, true, false, {{1500, 100, 400, 100}, {{true, 1500}}}},
        // Another layer's edges: the bottom meets its top at 700.
        {"other layer", body, 1000, 495, {}, true, false, {{1000, 600, 400, 100}, {{false, 700}}}},
        {"both axes, x first", body, 1521, 875, {}, true, false,
         {{1520, 980, 400, 100}, {{true, 1920}, {false, 1080}}}},
        {"left handle keeps 8", Drag{0, {}, {0, 100, 400, 100}, Handle::Left}, 500, 0, {}, false, false,
         {{392, 100, 8, 100}, {}}},
        {"top handle", Drag{0, {}, {0, 100, 400, 100}, Handle::Top}, 0, -60, {}, false, false, {{0, 40, 400, 160}, {}}},
        {"never below 1", Drag{0, {}, {0, 100, 0.2f, 0.2f}, Handle::Body}, 0.3f, 0.3f, {}, false, false,
         {{0, 100, 1, 1}, {}}},
        {"shift on a corner", Drag{0, {}, {0, 100, 400, 100}, Handle::BottomRight}, 400, 3, {.shift = true}, true, false,
         {{0, 100, 800, 200}, {}}},
        {"shift on a top corner", Drag{0, {}, {0, 100, 400, 100}, Handle::TopRight}, 400, 0, {.shift = true}, false,
         false, {{0, 0, 800, 200}, {}}},
        {"shift on an edge", Drag{0, {}, {0, 100, 400, 100}, Handle::Right}, 400, 0, {.shift = true}, false, false,
         {{0, 100, 800, 100}, {}}},
        {"corner without shift keeps its guides", Drag{0, {}, {0, 100, 400, 100}, Handle::BottomRight}, 1000, 337, {},
         true, false, {{0, 100, 1400, 440}, {{false, 540}}}},
    };
    for (const Case& c : cases) {
        e.snap = c.snap;
        e.grid = c.grid;
        EXPECT_EQ(e.dragged(c.drag, c.dx, c.dy, 16, c.mods), c.step) << c.what;
    }
}

TEST(TitlesEditor, EventsBecomeSelectMoveAndViewMessages) {
    Editor e;
    e.layers = {tmpl::Box2{100, 100, 400, 200}};
    State s;
    // Empty canvas: select none. A layer: select it and start a drag.
    EXPECT_EQ(sent(e.on_event(s, press(at(1500, 900)), kWidget)), Message{msg::Select{std::nullopt}});
    EXPECT_FALSE(s.drag);
    EXPECT_EQ(sent(e.on_event(s, press(at(200, 200)), kWidget)), Message{msg::Select{0}});
    ASSERT_TRUE(s.drag);
    // on_event returned Select without applying it, so the selection is set by hand.
    e.selected = 0;
    EXPECT_EQ(e.cursor(s, kWidget, at(200, 200)), Cursor::Grabbing);
    // The pointer went from (200, 200) to (250, 220), so the box moves by 50 and 20. The last
    // value is false while the drag goes on and true on release.
    EXPECT_EQ(sent(e.on_event(s, move(at(250, 220)), kWidget)), (Message{msg::MoveLayer{0, {150, 120, 400, 200}, false}}));
    // Outside the widget: ignored, the drag goes on; a release outside still ends it.
    EXPECT_FALSE(e.on_event(s, move({-5, 100}), kWidget));
    // The widget is 600 high, so y 600 is already outside: the lower edge does not belong to it.
    EXPECT_FALSE(e.on_event(s, move({100, 600}), kWidget));
    e.layers[0] = tmpl::Box2{150, 120, 400, 200};
    // The final box is the one from the last accepted move, not one worked out from the release
    // point.
    EXPECT_EQ(sent(e.on_event(s, release({2000, 2000}), kWidget)), (Message{msg::MoveLayer{0, {150, 120, 400, 200}, true}}));
    EXPECT_FALSE(s.drag);
    EXPECT_TRUE(s.guides.empty());
    EXPECT_FALSE(e.on_event(s, press({-1, 10}), kWidget));  // a press outside does nothing

    // Right drag pans.
    EXPECT_TRUE(e.on_event(s, press({100, 100}, MouseButton::Right), kWidget));
    EXPECT_EQ(e.cursor(s, kWidget, Point{100, 100}), Cursor::Grabbing);
    // Panning counts in widget pixels, not reference units: 30 right and 10 up go into the view
    // unchanged.
    EXPECT_EQ(sent(e.on_event(s, move({130, 90}), kWidget)), (Message{msg::EditorView{30, -10, 1}}));
    e.on_event(s, release({130, 90}, MouseButton::Right), kWidget);
    EXPECT_FALSE(s.panning);
}

TEST(TitlesEditor, TheWheelZoomsAboutTheCursorAndPans) {
    struct Case {
        float zoom;
        Point lines;
        Modifiers mods;
        float zoom_after;
    };
    // Only the direction of the wheel counts for zoom: two lines down from 2 give 2 / 1.15, a
    // single step. The result is held between 0.25 and 8, so 0.26 goes to 0.25 and 8 stays.
    for (const Case c : {Case{8, {0, 1}, {.control = true}, 8}, Case{0.26f, {0, -1}, {.control = true}, 0.25f},
                         Case{1, {0, 1}, {.control = true}, 1.15f}, Case{2, {0, -2}, {.control = true}, 2 / 1.15f}}) {
        Editor e;
        e.zoom = c.zoom;
        e.pan = {12, -7};
        State s;
        const Point cursor{700, 123};
        // The reference point under the cursor has to be the same before and after, so the message
        // must carry a new pan whenever the zoom changes.
        const Point before = Mapping{picture_rect(kWidget, e.zoom, e.pan)}.to_reference(cursor);
        const auto m = std::get<msg::EditorView>(sent(e.on_event(s, wheel(cursor, c.lines, c.mods), kWidget)));
        EXPECT_FLOAT_EQ(m.zoom, c.zoom_after);
        const Point after = Mapping{picture_rect(kWidget, m.zoom, {m.pan_x, m.pan_y})}.to_reference(cursor);
        EXPECT_NEAR(after.x, before.x, 0.01f);
        EXPECT_NEAR(after.y, before.y, 0.01f);
    }
    Editor e;
    e.pan = {10, 20};
    State s;
    // One line pans by 40 px, so 20 - 40 gives -20. With Shift the same wheel axis moves x
    // instead, 10 + 80 for two lines.
    EXPECT_EQ(sent(e.on_event(s, wheel({5, 5}, {0, -1}), kWidget)), (Message{msg::EditorView{10, -20, 1}}));
    EXPECT_EQ(sent(e.on_event(s, wheel({5, 5}, {0, 2}, {.shift = true}), kWidget)), (Message{msg::EditorView{90, 20, 1}}));
    EXPECT_FALSE(e.on_event(s, wheel({-5, 5}, {0, 1}), kWidget));
}

TEST(TitlesEditor, CursorsShowWhatAPressWouldGrab) {
    Editor e;
    e.layers = {tmpl::Box2{100, 100, 400, 200}};
    e.selected = 0;
    State s;
    struct Case {
        Point p;
        Cursor c;
    };
    for (const Case c : {Case{at(300, 200), Cursor::Grab}, Case{at(1500, 900), Cursor::Default},
                         Case{at(100, 200), Cursor::ResizeHorizontal}, Case{at(500, 200), Cursor::ResizeHorizontal},
                         Case{at(300, 100), Cursor::ResizeVertical}, Case{at(500, 100), Cursor::ResizeDiagonalUp},
                         Case{at(100, 300), Cursor::ResizeDiagonalUp}, Case{at(100, 100), Cursor::ResizeDiagonalDown},
                         Case{at(500, 300), Cursor::ResizeDiagonalDown}, Case{{-3, 40}, Cursor::Default}})
        EXPECT_EQ(e.cursor(s, kWidget, c.p), c.c) << c.p.x << "," << c.p.y;
    EXPECT_EQ(e.cursor(s, kWidget, std::nullopt), Cursor::Default);
    // While resizing, the handle's own cursor stays.
    e.on_event(s, press(at(500, 100)), kWidget);
    // The pointer is far from the layer here, so the shape comes from the drag in progress and not
    // from a hit.
    EXPECT_EQ(e.cursor(s, kWidget, Point{0, 0}), Cursor::ResizeDiagonalUp);
}

TEST(TitlesEditor, DrawsTheBorderGuidesAndTheSelectedLayersHandles) {
    Editor e;
    e.layers = {tmpl::Box2{100, 100, 400, 200}};
    State s;
    // Operations are counted, not compared, so the numbers below change whenever draw emits a
    // shape in more or fewer pieces.
    const auto plain = e.draw(s, kWidget).ops.size();
    EXPECT_EQ(plain, 1u);  // the picture border
    e.selected = 0;
    // The selection adds one outline and eight handles of two operations each, 18 in all with the
    // border.
    EXPECT_EQ(e.draw(s, kWidget).ops.size(), 1u + 1 + 8 * 2);
    s.guides = {{true, 960}, {false, 540}};
    e.grid = true;
    e.safe_area = true;
    // Grid lines stand 60 apart inside the picture and not on its border: 1920 / 60 - 1 is 31 and
    // 1080 / 60 - 1 is 17. The safe area and the guides add 2 each to the border, the outline and
    // the handles.
    EXPECT_EQ(e.draw(s, kWidget).ops.size(), 31u + 17 + 2 + 1 + 2 + 1 + 16);
}

}  // namespace
}  // namespace kelvra_5::editor
