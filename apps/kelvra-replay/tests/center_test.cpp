// The centre panel and the timeline as element trees and drawings, from states of the real App and
// engine (its clock off, so the test sets the channel's state itself).

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "app_rig.hpp"
#include "kelvra/ui/inspect.hpp"
#include "view/center.hpp"
#include "view/panels.hpp"
#include "view/timeline.hpp"
#include "view/widgets.hpp"

namespace kelvra_3::app {
namespace {

using namespace kelvra_ui;
using testing::kSmall;
using testing::Rig;
using namespace std::chrono_literals;

// Unwraps a widget's answer in three steps: the optional, the type-erased Msg, then the Message
// variant. Null comes back if there is no message, if it is of another type, or if it holds
// another alternative, so one null check in a test covers all three.
template <class M>
const M* as(const std::optional<Msg>& m) {
    if (!m) return nullptr;
    const auto* message = m->as<Message>();
    return message ? std::get_if<M>(message) : nullptr;
}

// The guard is a temporary that lives until the end of the full expression, so the whole change
// runs with channel 0 locked, and the lock is free again before a test builds a panel.
void set(App& app, auto change) { change(*app.engine.shared()->channel(0).lock()); }

// An event filed by hand in the active list.
void add_event(App& app, std::uint64_t start, std::uint64_t frames) {
    // Held until the function returns, so the new id and the push into the active list happen
    // under one lock.
    auto library = app.engine.shared()->library.lock();
    events::Event e;
    e.id = library->next_id();
    e.start = start;
    e.frames = frames;
    library->list(library->active)->events.push_back(std::move(e));
}

// A button counts as lit when it carries a fixed look. A tooltip is unwrapped first, since the
// button may sit inside one. The element must not be null, and one that is not a button gives
// false.
bool lit(const Element* e) {
    if (const auto* tip = e->as<Tooltip>()) e = tip->content.get();
    const auto* b = e->as<Button>();
    return b && b->fixed_look.has_value();
}

TEST(ReplayCenter, Timecode) {
    struct Case {
        double frames;
        std::uint32_t fps;
        std::string want;
    };
    // The fields are minutes, seconds and frames: 1957 at 30 fps is 65 s and 7 frames, so
    // 01:05:07. Minutes run past 59 instead of turning into hours, part frames are dropped (45.9
    // counts as 45), and negative or NaN input reads as zero. A rate of 0 counts as 1, so 125
    // frames become 125 s.
    const Case cases[] = {
        {0, 30, "00:00:00"},           {1957, 30, "01:05:07"},     {30.0 * 60 * 75 + 3, 30, "75:00:03"},
        {45.9, 30, "00:01:15"},        {-12, 30, "00:00:00"},      {std::numeric_limits<double>::quiet_NaN(), 30, "00:00:00"},
        {125, 0, "02:05:00"},          {1, 1, "00:01:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(view::timecode(c.frames, c.fps), c.want) << c.frames << " " << c.fps;
}

TEST(ReplayCenter, OneChannelKeepsTheSwitchesButNotTheChannelButtons) {
    Rig rig(R"({"settings": {"width": 320, "height": 180}, "two_channels": false})", false);
    const Element panel = view::center_panel(rig.app);
    EXPECT_EQ(find_key(panel, "channel-A"), nullptr);
    EXPECT_EQ(find_key(panel, "sync-b"), nullptr);
    EXPECT_NE(find_key(panel, "monitor-A"), nullptr);
    EXPECT_EQ(find_key(panel, "monitor-B"), nullptr);
    for (const char* key : {"quad", "listen", "still"}) EXPECT_NE(find_key(panel, key), nullptr) << key;
    EXPECT_FALSE(lit(find_key(panel, "listen")));
    // No cameras: the angle row holds its label alone.
    EXPECT_EQ(texts(*find_key(panel, "angle-row")), std::vector<std::string>{"Angle"});
    EXPECT_NE(find_text(panel, "00:00:00"), nullptr);
}

TEST(ReplayCenter, TwoChannelsShowBothMonitorsAndTheirButtons) {
    Rig rig(kSmall, false);
    App& app = rig.app;
    app.update(msg::Channel{1});
    const Element panel = view::center_panel(app);
    // Asserted because lit reads the element without a null check.
    ASSERT_NE(find_key(panel, "channel-B"), nullptr);
    EXPECT_TRUE(lit(find_key(panel, "channel-B")));
    EXPECT_FALSE(lit(find_key(panel, "channel-A")));
    EXPECT_NE(as<msg::Channel>(press(*find_key(panel, "channel-A"))), nullptr);
    const Element* a = find_key(panel, "monitor-A");
    const Element* b = find_key(panel, "monitor-B");
    ASSERT_TRUE(a && b);
    // The controlled channel's frame is thicker; a press on the other takes control of it, and the wheel
    // over it jogs the controlled one.
    auto frame = [](const Element* m) { return find_key(*m, "picture"); };
    // The picture is a mouse area around a container, and the border sits on the container's
    // style.
    EXPECT_EQ(frame(b)->as<MouseArea>()->content->as<Container>()->style.border_width, 3.0f);
    EXPECT_EQ(frame(a)->as<MouseArea>()->content->as<Container>()->style.border_width, 1.0f);
    const auto* channel = as<msg::Channel>(press(*frame(a)));
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->channel, 0u);
    // The qualified name is needed: the variable being declared is already in scope in its own
    // initialiser and would hide the function.
    const auto* wheel = as<msg::Wheel>(kelvra_ui::wheel(*frame(a), Point{0, 2}));
    ASSERT_NE(wheel, nullptr);
    EXPECT_EQ(wheel->delta, 2.0f);
}

TEST(ReplayCenter, SpeedPresetsTheSliderAndTheAppliedSpeed) {
    Rig rig(kSmall, false);
    App& app = rig.app;
    set(app, [](replay::PlayState& s) { s.target = 0.335f; s.speed = 0.33f; });
    Element panel = view::center_panel(app);
    ASSERT_NE(find_key(panel, "speed-33%"), nullptr);
    // The match with a preset is tolerant, as a target of 0.335 lights 33%. The buttons follow the
    // target, while the applied-speed text follows the speed reached so far.
    EXPECT_TRUE(lit(find_key(panel, "speed-33%")));
    EXPECT_FALSE(lit(find_key(panel, "speed-25%")));
    EXPECT_EQ(texts(*find_key(panel, "applied-speed")), std::vector<std::string>{"33%"});
    const auto* speed = as<msg::Speed>(press(*find_key(panel, "speed-150%")));
    ASSERT_NE(speed, nullptr);
    EXPECT_EQ(speed->speed, 1.5f);

    set(app, [](replay::PlayState& s) { s.target = 3.0f; s.speed = 1.2f; });
    // The tree is a snapshot of the state at the time of the call, so it has to be built again
    // after each change.
    panel = view::center_panel(app);
    // The slider holds a target of 3.0 at its upper end, 2.0. The presets compare the target
    // itself, so 200% stays dark below even though the slider stands there.
    EXPECT_EQ(find_key(panel, "speed-bar")->as<Slider>()->value, 2.0f);
    EXPECT_EQ(texts(*find_key(panel, "applied-speed")), std::vector<std::string>{"120%"});
    for (const char* p : {"speed-25%", "speed-33%", "speed-50%", "speed-75%", "speed-100%", "speed-150%", "speed-200%"})
        EXPECT_FALSE(lit(find_key(panel, p))) << p;
    const auto* slid = as<msg::Speed>(slide(*find_key(panel, "speed-bar"), -0.5f));
    ASSERT_NE(slid, nullptr);
    EXPECT_EQ(slid->speed, -0.5f);
}

TEST(ReplayCenter, MarksShowTheirDistanceBehindLiveAndTheClearButton) {
    Rig rig(R"({"settings": {"width": 320, "height": 180}, "cameras": [["P", "TestPattern"], ["Q", "TestPattern"]]})", false);
    App& app = rig.app;
    Element panel = view::center_panel(app);
    EXPECT_EQ(texts(*find_key(panel, "mark-in")), std::vector<std::string>{"Mark in"});
    EXPECT_EQ(find_key(panel, "clear-marks"), nullptr);
    // Angles are labelled by letter in camera order, not by the names P and Q from the settings.
    EXPECT_EQ(texts(*find_key(panel, "angle-row")), (std::vector<std::string>{"Angle", "A", "B"}));
    set(app, [](replay::PlayState& s) { s.mark_out = 3; });
    panel = view::center_panel(app);
    EXPECT_NE(find_key(panel, "clear-marks"), nullptr);
    EXPECT_TRUE(lit(find_key(panel, "mark-out")));
    EXPECT_FALSE(lit(find_key(panel, "mark-in")));
    // A mark at frame 3 reads as zero distance here, not as a huge number from an unsigned
    // subtraction that wrapped.
    EXPECT_EQ(texts(*find_key(panel, "mark-out")), std::vector<std::string>{"Mark out -00:00:00"});
}

TEST(ReplayCenter, TheStateLineForLiveClipAndBuffer) {
    Rig rig(kSmall, false);
    App& app = rig.app;
    set(app, [](replay::PlayState& s) { s.live = false; s.source = replay::Clip{5}; s.clip_frames = 1; s.position = 0; });
    // A clip shows its position and its length, here 0 and 1 frame. The text is read inside the
    // same expression because the found element lives in the temporary tree.
    EXPECT_EQ(texts(*find_key(view::center_panel(app), "time")), std::vector<std::string>{"00:00:00 / 00:00:01"});
    set(app, [](replay::PlayState& s) { s.source = replay::Buffer{}; s.position = 0; });
    EXPECT_EQ(texts(*find_key(view::center_panel(app), "time")), std::vector<std::string>{"-00:00:00"});
    // The second change left live at false, which is why the buffer shows as paused.
    EXPECT_EQ(texts(*find_key(view::center_panel(app), "state")), std::vector<std::string>{"\u25cf Paused"});
}

// ---- timeline

TEST(ReplayTimeline, ValuesNeverWrapAround) {
    Rig rig(kSmall, false);
    App& app = rig.app;
    // A local state handed straight to timeline_for; the engine's own channel is not touched.
    replay::PlayState s;
    // An empty buffer: span 1, the live head at the right end.
    auto t = view::timeline_for(app, s, {40, 40});
    EXPECT_EQ(t.position, 1.0f);
    EXPECT_EQ(t.head_colour, view::colour::green);
    // A mark past the newest frame and one before the oldest.
    s.live = false;
    s.position = 45.7;
    s.mark_in = 30;
    s.mark_out = 60;
    // The range is 40 to 50, so the span is 10. Position 45.7 counts as whole frame 45 and gives
    // 5/10 = 0.5. The marks give (30 - 40)/10 = -1 and (60 - 40)/10 = 2: they are signed and not
    // held to the range, leaving it to the drawing to cut them.
    t = view::timeline_for(app, s, {40, 50});
    EXPECT_FLOAT_EQ(t.position, 0.5f);
    EXPECT_FLOAT_EQ(*t.mark_in, -1.0f);
    EXPECT_FLOAT_EQ(*t.mark_out, 2.0f);
    EXPECT_EQ(t.head_colour, view::colour::red);
    // Clips of 0 and 1 frame divide by 1, and show neither marks nor spans.
    s.source = replay::Clip{9};
    for (std::uint64_t frames : {0u, 1u}) {
        s.clip_frames = frames;
        s.position = 0.5;
        t = view::timeline_for(app, s, {40, 50});
        EXPECT_FLOAT_EQ(t.position, 0.5f);
        // The marks 30 and 60 are still set in the state; they are left out because the source is
        // a clip.
        EXPECT_FALSE(t.mark_in);
        EXPECT_TRUE(t.spans.empty());
    }

    // Events: one ended exactly at the oldest frame (left out), one began before it (from the left
    // edge), one inside.
    add_event(app, 90, 10);
    add_event(app, 95, 10);
    add_event(app, 150, 1);
    // The range is 100 frames long. The event from 95 to 105 starts at 0 instead of -0.05 and ends
    // at 5/100, and the one at 150 covers a single frame, 0.50 to 0.51. The spans keep the order
    // in which the events were filed.
    const auto spans = view::event_spans(app, 100, 200);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_FLOAT_EQ(spans[0].first, 0.0f);
    EXPECT_FLOAT_EQ(spans[0].second, 0.05f);
    EXPECT_FLOAT_EQ(spans[1].first, 0.5f);
    EXPECT_FLOAT_EQ(spans[1].second, 0.51f);
}

std::vector<Rect> rects(const Drawing& d) {
    std::vector<Rect> out;
    for (const auto& op : d.ops) out.push_back(op.rect);
    return out;
}

TEST(ReplayTimeline, TheDrawing) {
    view::Timeline t;
    t.spans = {{0.5f, 0.5001f}, {-0.2f, 0.1f}};
    t.mark_in = 0.25f;
    t.mark_out = 0.75f;
    t.position = 0.5f;
    t.head_colour = view::colour::red;
    const Drawing d = t.draw(Size{200, 28});
    // The order matters, since later operations paint over earlier ones. On a bar 200 wide, the
    // marks at 0.25 and 0.75 fall at 50 and 150, and position 0.5 falls at 100. Ticks and head are
    // 2 px wide and centred, so each starts 1 px to the left: 49, 149 and 99.
    const std::vector<Rect> want = {
        {0, 12.6f, 200, 6},        // track
        {0, 12.6f, 100, 6},        // played
        {100, 2, 2, 5},            // a moment shorter than a pixel, 2 px wide
        {0, 2, 20, 5},             // a moment that began before the range
        {50, 12.6f, 100, 6},       // marked region
        {49, 6.6f, 2, 18},         // in tick
        {149, 6.6f, 2, 18},        // out tick
        {99, 0, 2, 28},            // head
    };
    // The 8 extra operations are the one-pixel rows of the head's triangle, from y 20 to 27.
    ASSERT_EQ(d.ops.size(), want.size() + 8);
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(d.ops[i].rect.x, want[i].x, 1e-3) << i;
        EXPECT_NEAR(d.ops[i].rect.y, want[i].y, 1e-3) << i;
        EXPECT_NEAR(d.ops[i].rect.width, want[i].width, 1e-3) << i;
        EXPECT_NEAR(d.ops[i].rect.height, want[i].height, 1e-3) << i;
    }
    EXPECT_EQ(d.ops[4].color, view::colour::amber.with_alpha(0.6f));
    // The triangle: rows from the apex at (100, 20) down to the base 12 px wide at the bottom.
    EXPECT_NEAR(d.ops[8].rect.y, 20, 1e-3);
    EXPECT_NEAR(d.ops.back().rect.y, 27, 1e-3);
    // Each row takes the triangle's width at its middle: the last is 7.5 of 8 px below the apex,
    // and 12 * 7.5 / 8 = 11.25.
    EXPECT_NEAR(d.ops.back().rect.width, 11.25f, 1e-3);
    for (std::size_t i = 8; i < d.ops.size(); ++i) EXPECT_EQ(d.ops[i].color, view::colour::red);

    // Only an in-mark: one tick, no region.
    t.mark_out.reset();
    const Drawing one = t.draw(Size{200, 28});
    // Without the out-mark both its tick and the region go, so the in tick moves up from index 5
    // to 4.
    EXPECT_EQ(one.ops.size(), d.ops.size() - 2);
    EXPECT_NEAR(one.ops[4].rect.x, 49, 1e-3);
    EXPECT_EQ(one.ops[4].rect.height, 18);
}

TEST(ReplayTimeline, PressDragAndRelease) {
    view::Timeline t;
    const Size bounds{200, 28};
    // The drag state lives outside the timeline and is passed to each update, which reads and
    // changes it.
    bool dragging = false;
    auto event = [](CanvasEvent::Kind kind, float x, float y = 10) {
        return CanvasEvent{.kind = kind, .position = {x, y}};
    };
    // Gives nothing for a missing action, an action without a message, or a message other than
    // Scrub, so comparing with a number also checks the kind of message.
    auto fraction = [](const std::optional<CanvasAction>& a) {
        const auto* s = a && a->message ? as<msg::Scrub>(a->message) : nullptr;
        return s ? std::optional<float>(s->fraction) : std::nullopt;
    };
    // At x = width the press is outside.
    EXPECT_EQ(t.update(dragging, event(CanvasEvent::Kind::Press, 200), bounds), std::nullopt);
    EXPECT_FALSE(dragging);
    EXPECT_EQ(t.update(dragging, event(CanvasEvent::Kind::Move, 50), bounds), std::nullopt);
    // The left edge is inside, unlike the right one, and the press itself already scrubs, without
    // waiting for a move.
    auto press = t.update(dragging, event(CanvasEvent::Kind::Press, 0), bounds);
    EXPECT_EQ(fraction(press), 0.0f);
    EXPECT_TRUE(press->capture);
    EXPECT_TRUE(dragging);
    // Moves outside the bar still scrub, held to the ends.
    EXPECT_EQ(fraction(t.update(dragging, event(CanvasEvent::Kind::Move, 50, 300), bounds)), 0.25f);
    // 900/200 would be 4.5 and -9/200 would be negative; both are held to the range 0 to 1.
    EXPECT_EQ(fraction(t.update(dragging, event(CanvasEvent::Kind::Move, 900), bounds)), 1.0f);
    EXPECT_EQ(fraction(t.update(dragging, event(CanvasEvent::Kind::Move, -9), bounds)), 0.0f);
    // A release outside the bar still ends the drag. It returns an action, but one with neither
    // message nor capture, so the position stays where the last move put it.
    auto release = t.update(dragging, event(CanvasEvent::Kind::Release, 900), bounds);
    ASSERT_TRUE(release);
    EXPECT_FALSE(release->message);
    EXPECT_FALSE(release->capture);
    EXPECT_FALSE(dragging);
    // The same x gave 0.25 during the drag; after the release a move does nothing.
    EXPECT_EQ(t.update(dragging, event(CanvasEvent::Kind::Move, 50), bounds), std::nullopt);
}

}  // namespace
}  // namespace kelvra_3::app
