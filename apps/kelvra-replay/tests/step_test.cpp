// Stepping a playout channel by one tick: the speed ramp, live and stored playback with its bounds and
// out-mark, playlists with cuts and fades, and channel B following A.

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "playlist/playlist.hpp"
#include "replay/step.hpp"

using namespace kelvra_3::replay;
using kelvra_3::playlist::Crossfade;
using kelvra_3::playlist::Cursor;
using kelvra_3::playlist::PlayItem;

namespace {

// Builds channel states by hand, steps them with `step_channel`, and checks both the returned plan
// and the state left behind. For stored playback the plan shows the position from before the
// advance, while the state holds the one after it. The helpers build on each other: this one gives
// a playing buffer channel whose speed already sits on its target, so no ramp disturbs the sums,
// and `playing_list` turns that into a playlist channel. Channel B has a fixed order: A steps
// first, `follow_a` then copies its state, and `plan_following_a` adapts A's plan to B's camera.
PlayState playing_buffer(double position, float speed) {
    PlayState s;
    s.live = false;
    s.playing = true;
    s.camera = 2;
    s.position = position;
    s.speed = speed;
    s.target = speed;
    return s;
}

// Works on its own copy, so a table row can vary a base state without touching it.
PlayState with(PlayState s, auto change) {
    change(s);
    return s;
}

TEST(StepChannel, SpeedRampAndAudible) {
    // Ramp on from 0.5 towards 2.0 at 30 fps: 2.5 / 30 a tick, there after 18 ticks.
    PlayState s = playing_buffer(100, 0.5f);
    // Only the target moves. The gap is 1.5 and a tick covers 2.5 / 30, about 0.083, hence the 18
    // ticks.
    s.target = 2.0f;
    const float step = 2.5f / 30.0f;
    float expected = 0.5f;
    for (int t = 1; t <= 18; ++t) {
        FramePlan plan = step_channel(s, 100000, 0, 30);
        // The last step is capped at what is left, so the ramp lands on the target and does not
        // overshoot it.
        expected += std::min(step, 2.0f - expected);
        EXPECT_FLOAT_EQ(s.speed, expected) << t;
        // The plan carries the speed after this tick's ramp, not the one the tick began with.
        EXPECT_EQ(plan.speed, s.speed);
    }
    EXPECT_EQ(s.speed, 2.0f);

    struct Case {
        std::string name;
        PlayState in;
        float speed;
        bool audible;
    };
    // Sound needs a playing channel near normal speed: 0.99 and 1.01 are still audible, 0.98 and
    // 1.02 are not. A live channel is audible whatever its speed, here the default 0.5. The paused
    // row leaves the ramp on, so its jump to -4 comes from the pause alone.
    const Case cases[] = {
        {"ramp off", with(playing_buffer(100, 0.5f), [](auto& s) { s.ramp = false; s.target = 2.0f; }), 2.0f, false},
        {"paused takes the target at once", with(playing_buffer(100, 0.5f), [](auto& s) {
             s.playing = false;
             s.target = -4.0f;
         }),
         -4.0f, false},
        {"0.99", with(playing_buffer(100, 0.99f), [](auto&) {}), 0.99f, true},
        {"1.01", with(playing_buffer(100, 1.01f), [](auto&) {}), 1.01f, true},
        {"0.98", with(playing_buffer(100, 0.98f), [](auto&) {}), 0.98f, false},
        {"1.02", with(playing_buffer(100, 1.02f), [](auto&) {}), 1.02f, false},
        {"paused at 1", with(playing_buffer(100, 1.0f), [](auto& s) { s.playing = false; }), 1.0f, false},
        {"live", PlayState{}, 0.5f, true},
    };
    for (const auto& c : cases) {
        // A step changes the state in place, so each row runs on a copy.
        PlayState s = c.in;
        FramePlan plan = step_channel(s, 100000, 0, 30);
        EXPECT_EQ(s.speed, c.speed) << c.name;
        EXPECT_EQ(plan.audible, c.audible) << c.name;
    }
}

TEST(StepChannel, LivePlan) {
    struct Case {
        std::uint64_t tick;
        std::optional<std::uint64_t> camera;
        std::optional<PlanLayer> layer;
    };
    // Live shows the picture two ticks back, 100 giving 98. Ticks 1 and 2 both give 0, as an
    // unsigned subtraction must not wrap. Without a camera there is no layer at all.
    const Case cases[] = {
        {100, 3, PlanLayer{Buffer{}, 3, 98}},
        {1, 3, PlanLayer{Buffer{}, 3, 0}},
        {2, 3, PlanLayer{Buffer{}, 3, 0}},
        {100, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        PlayState s;
        s.camera = c.camera;
        // A stored position that live playback must neither show nor change.
        s.position = 55.5;
        s.quad = true;
        PlayState before = s;
        FramePlan plan = step_channel(s, c.tick, 0, 30);
        EXPECT_EQ(s, before) << c.tick;  // only the speed could move, and it sits on its target
        EXPECT_EQ(plan.layer, c.layer) << c.tick;
        EXPECT_FALSE(plan.next_layer);
        EXPECT_TRUE(plan.live && plan.quad && plan.smooth && plan.audible);
        EXPECT_EQ(plan.camera, c.camera);
    }
}

// One tick from a state: what it shows, and where it ends.
struct Row {
    std::string name;
    PlayState in;
    std::uint64_t tick;
    // Lower bound for the buffer only. The clip rows pass 999 here with a tick of 5, bounds that
    // would stop them wrongly if a clip ever used them.
    std::uint64_t oldest;
    double shown;  // the layer's position
    double position;  // after the step
    bool playing;
};

TEST(StepChannel, BufferAndClipBounds) {
    auto clip = [](double position, float speed, std::uint64_t frames) {
        PlayState s = playing_buffer(position, speed);
        s.source = Clip{9};
        s.clip_frames = frames;
        return s;
    };
    auto marked = [](double position, float speed, std::uint64_t out) {
        PlayState s = playing_buffer(position, speed);
        s.mark_out = out;
        return s;
    };
    // The buffer runs from the oldest frame to tick - 3, a clip from 0 to its frame count - 1;
    // reaching a bound clamps the position and stops. At tick 1000, 996 + 2 = 998 is cut to 997.
    // With the bounds crossed, tick 40 and oldest 60, the position goes to 60. The out-mark stops
    // only a forward step that starts below it: 999 + 2 is pulled back to 1000, while a start at
    // 1000 runs on to 1002.
    const Row rows[] = {
        {"forward in the buffer", playing_buffer(500, 2.0f), 1000, 10, 500, 502, true},
        {"stops at tick - 3", playing_buffer(996, 2.0f), 1000, 10, 996, 997, false},
        {"at tick - 3 already", playing_buffer(997, 0.5f), 1000, 10, 997, 997, false},
        {"backwards stops at the oldest", playing_buffer(11, -2.0f), 1000, 10, 11, 10, false},
        {"early ticks: hi is 0", playing_buffer(0, 1.0f), 2, 0, 0, 0, false},
        {"hi below lo: lo wins", playing_buffer(50, 1.0f), 40, 60, 50, 60, false},
        {"paused does not move", with(playing_buffer(500, 2.0f), [](auto& s) { s.playing = false; }), 1000, 10, 500,
         500, false},
        {"clip forward", clip(10, 1.5f, 30), 5, 999, 10, 11.5, true},
        {"clip end", clip(28.5, 1.0f, 30), 5, 999, 28.5, 29, false},
        {"clip start", clip(0.5, -1.0f, 30), 5, 999, 0.5, 0, false},
        {"clip of 0 frames", clip(0, 1.0f, 0), 5, 999, 0, 0, false},
        {"clip of 0 frames backwards", clip(0, -1.0f, 0), 5, 999, 0, 0, false},
        {"before the out-mark", marked(990, 2.0f, 1000), 5000, 0, 990, 990 + 2, true},
        {"out-mark reached", marked(998, 2.0f, 1000), 5000, 0, 998, 1000, false},
        {"out-mark passed", marked(999, 2.0f, 1000), 5000, 0, 999, 1000, false},
        {"started at the out-mark", marked(1000, 2.0f, 1000), 5000, 0, 1000, 1002, true},
        {"started beyond the out-mark", marked(1200, 2.0f, 1000), 5000, 0, 1200, 1202, true},
        {"out-mark backwards", marked(1002, -2.0f, 1000), 5000, 0, 1002, 1000, true},
        {"out-mark in a clip is no stop", with(clip(8, 2.0f, 30), [](auto& s) { s.mark_out = 9; }), 5, 999, 8, 10,
         true},
    };
    for (const auto& r : rows) {
        PlayState s = r.in;
        FramePlan plan = step_channel(s, r.tick, r.oldest, 30);
        ASSERT_TRUE(plan.layer) << r.name;
        EXPECT_EQ(plan.layer->source, r.in.source) << r.name;
        EXPECT_EQ(plan.layer->camera, 2u) << r.name;
        EXPECT_EQ(plan.layer->position, r.shown) << r.name;
        EXPECT_EQ(s.position, r.position) << r.name;
        EXPECT_EQ(s.playing, r.playing) << r.name;
        EXPECT_FALSE(plan.next_layer) << r.name;
    }

    // The out-mark only stops a channel that shows a picture.
    PlayState blind = marked(998, 2.0f, 1000);
    // The same step from 998 stops at the mark in the table above. Here it also lands on 1000, so
    // only `playing` tells the two apart.
    blind.camera.reset();
    FramePlan plan = step_channel(blind, 5000, 0, 30);
    EXPECT_FALSE(plan.layer);
    EXPECT_EQ(blind.position, 1000);
    EXPECT_TRUE(blind.playing);
}

Cursor cursor_of(std::vector<PlayItem> items, std::uint32_t transition) {
    Cursor c;
    c.items = std::move(items);
    c.transition = transition;
    return c;
}

// Mirrors the first item into the channel's own fields, as a playing list would have them. The
// list must not be empty, as `at(0)` throws.
PlayState playing_list(Cursor c, float speed) {
    PlayState s = playing_buffer(0, speed);
    s.source = Clip{c.items.at(0).event};
    s.camera = c.items.at(0).camera;
    s.clip_frames = c.items.at(0).frames;
    // Moved last, because the lines above still read the items from it.
    s.playlist = std::move(c);
    return s;
}

TEST(StepChannel, PlaylistFade) {
    // Items of 10 and 40 frames with a fade of 15: the fade lasts min(5, 15, 20) = 5 ticks.
    PlayState s = playing_list(cursor_of({{7, 2, 10}, {8, 3, 40}}, 15), 1.0f);
    std::vector<std::string> seen;
    // The fade starts at 10 - 5 = 5. Each of its ticks adds a fifth to the mix, which reaches 1 on
    // the item's last frame, 9. The next item has by then shown frames 0 to 4, so it goes on at 5
    // with nothing repeated. The plan's camera changes only once the fade is over.
    for (int t = 0; t < 12; ++t) {
        FramePlan plan = step_channel(s, 100, 0, 30);
        std::string row = fmt::format("{}@{}", std::get<Clip>(plan.layer->source).event, plan.layer->position);
        if (plan.next_layer)
            row += fmt::format("+{}@{}x{}", std::get<Clip>(plan.next_layer->source).event, plan.next_layer->position,
                               plan.mix);
        seen.push_back(row + fmt::format(" cam{}", *plan.camera));
    }
    const std::vector<std::string> expected{
        "7@0 cam2", "7@1 cam2", "7@2 cam2", "7@3 cam2", "7@4 cam2",
        "7@5+8@0x0.2 cam2", "7@6+8@1x0.4 cam2", "7@7+8@2x0.6 cam2", "7@8+8@3x0.8 cam2", "7@9+8@4x1 cam2",
        "8@5 cam3", "8@6 cam3",
    };
    EXPECT_EQ(seen, expected);
    // The channel mirrors the playing item as a clip.
    EXPECT_EQ(s.source, Source{Clip{8}});
    EXPECT_EQ(s.camera, 3u);
    EXPECT_EQ(s.clip_frames, 40u);
    // Frame 6 was the last one shown; the state already points at the next.
    EXPECT_EQ(s.position, 7.0);
    EXPECT_EQ(s.playlist->index, 1u);
}

TEST(StepChannel, PlaylistCutsAndEnd) {
    struct Case {
        std::string name;
        PlayState in;
        std::size_t index;  // after one step
        double pos;
        bool playing;
    };
    // Sets only the cursor. The channel's position stays 0 and its source stays the first item, so
    // the step itself has to bring the position in line with the cursor.
    auto at = [](Cursor c, std::size_t index, double pos, float speed) {
        c.index = index;
        c.pos = pos;
        PlayState s = playing_list(std::move(c), speed);
        return s;
    };
    // An item is left once the position reaches its frame count, so 49 + 1 = 50 cuts to 0 of the
    // next. The last item clamps instead: 59.5 + 1 = 60.5 becomes 59 and stops. Speed 0.004 still
    // advances by 0.01, but zero and negative speeds hold the position without pausing. In the
    // late fade 9 + 4 = 13 overshoots by 3, and that is not carried over as it would be in a cut.
    const Case cases[] = {
        // 50.0 + 2.5 in an item of 50 frames: the overshoot carries into the next item.
        {"cut overshoot", at(cursor_of({{7, 2, 50}, {8, 3, 60}}, 0), 0, 50.0, 2.5f), 1, 2.5, true},
        {"cut exact", at(cursor_of({{7, 2, 50}, {8, 3, 60}}, 0), 0, 49.0, 1.0f), 1, 0.0, true},
        {"before the cut", at(cursor_of({{7, 2, 50}, {8, 3, 60}}, 0), 0, 47.0, 2.0f), 0, 49.0, true},
        {"last item ends on F - 1", at(cursor_of({{7, 2, 50}, {8, 3, 60}}, 0), 1, 59.5, 1.0f), 1, 59.0, false},
        {"single item", at(cursor_of({{7, 2, 30}}, 15), 0, 29.2, 2.0f), 0, 29.0, false},
        {"slow: 0.01 a tick", at(cursor_of({{7, 2, 50}}, 0), 0, 10.0, 0.004f), 0, 10.01, true},
        {"speed 0 does not advance", at(cursor_of({{7, 2, 50}}, 0), 0, 10.0, 0.0f), 0, 10.0, true},
        {"backwards does not advance", at(cursor_of({{7, 2, 50}}, 0), 0, 10.0, -1.0f), 0, 10.0, true},
        // A fade that would start after the item has already ended: the next item starts at 0.
        {"fade too late", at(cursor_of({{7, 2, 10}, {8, 3, 40}}, 15), 0, 9.0, 4.0f), 1, 0.0, true},
        // An item of 1 frame has no room for a fade: cut.
        {"no room to fade", at(cursor_of({{7, 2, 1}, {8, 3, 40}}, 15), 0, 0.0, 1.5f), 1, 0.5, true},
    };
    for (const auto& c : cases) {
        PlayState s = c.in;
        FramePlan plan = step_channel(s, 100, 0, 30);
        EXPECT_TRUE(plan.layer) << c.name;
        EXPECT_EQ(s.playlist->index, c.index) << c.name;
        EXPECT_DOUBLE_EQ(s.playlist->pos, c.pos) << c.name;
        EXPECT_DOUBLE_EQ(s.position, c.pos) << c.name;
        EXPECT_EQ(s.playing, c.playing) << c.name;
        EXPECT_FALSE(s.playlist->crossfade) << c.name;
    }

    // A finished playlist stays paused on its last frame; playing it again does not move.
    PlayState s = at(cursor_of({{7, 2, 5}}, 0), 0, 4.5, 1.0f);
    // 4.5 + 1 passes the end of 5 frames, so the position clamps to 4.
    step_channel(s, 100, 0, 30);
    EXPECT_EQ(s.position, 4.0);
    EXPECT_FALSE(s.playing);

    // An index past the items stops forward play only, and shows nothing.
    PlayState past = at(cursor_of({{7, 2, 5}}, 0), 0, 1.0, 1.0f);
    past.playlist->index = 3;
    PlayState before = past;
    FramePlan plan = step_channel(past, 100, 0, 30);
    EXPECT_FALSE(plan.layer);
    EXPECT_FALSE(past.playing);
    // With `playing` flipped in the snapshot, comparing whole states shows that nothing else
    // changed.
    before.playing = false;
    EXPECT_EQ(past, before);
    PlayState back = at(cursor_of({{7, 2, 5}}, 0), 0, 1.0, -1.0f);
    // Backward play does not advance a playlist, so the bad index does not pause it either.
    back.playlist->index = 3;
    step_channel(back, 100, 0, 30);
    EXPECT_TRUE(back.playing);
}

TEST(StepChannel, BFollowsA) {
    PlayState a = playing_list(cursor_of({{7, 2, 50}, {8, 3, 60}}, 15), 1.0f);
    a.mark_in = 3;
    a.mark_out = 40;
    a.ramp = false;
    a.quad = true;
    a.smooth = false;

    PlayState b;
    b.camera = 5;
    b.smooth = true;
    b.quad = false;
    b.speed = -3.0f;  // a transport change made on B
    // Speed and position are B's own here and must be overwritten by A's.
    b.position = 999;

    FramePlan plan_a = step_channel(a, 100, 0, 30);
    follow_a(b, a);
    // B becomes a copy of A after its step, marks and playlist included, and keeps just its
    // camera, smooth and quad.
    PlayState expected = a;
    expected.camera = 5;
    expected.smooth = true;
    expected.quad = false;
    EXPECT_EQ(b, expected);

    // Event 7 has angles of cameras 2 and 5: B shows its own camera.
    auto angles = [](const Source& s) {
        // `std::get` throws for a buffer source, so the live checks below also require that no
        // angles are looked up for live pictures.
        if (std::get<Clip>(s).event == 7) return std::vector<std::uint64_t>{2, 5};
        return std::vector<std::uint64_t>{2, 3};
    };
    FramePlan plan_b = plan_following_a(plan_a, b, angles);
    EXPECT_EQ(plan_b.camera, 5u);
    EXPECT_EQ(plan_b.layer->camera, 5u);
    EXPECT_EQ(plan_b.layer->position, plan_a.layer->position);
    EXPECT_FALSE(plan_b.quad);
    EXPECT_TRUE(plan_b.smooth);

    // An event without an angle of B's camera: B shows exactly A's angle.
    PlayState a8 = playing_list(cursor_of({{8, 3, 60}}, 0), 1.0f);
    FramePlan plan_a8 = step_channel(a8, 100, 0, 30);
    // B's camera 5 is not among event 8's angles, so both the layer and the plan's camera stay on
    // A's 3.
    FramePlan plan_b8 = plan_following_a(plan_a8, b, angles);
    EXPECT_EQ(plan_b8.camera, 3u);
    EXPECT_EQ(plan_b8.layer, plan_a8.layer);

    // Live or buffer pictures always come from B's own camera; B without a camera shows A's.
    PlayState live;
    live.camera = 2;
    FramePlan plan_live = step_channel(live, 100, 0, 30);
    EXPECT_EQ(plan_following_a(plan_live, b, angles).layer, (PlanLayer{Buffer{}, 5, 98}));
    // Without a camera B takes A's layer, but the quad setting is still its own.
    PlayState no_camera;
    no_camera.quad = true;
    FramePlan plain = plan_following_a(plan_live, no_camera, angles);
    EXPECT_EQ(plain.layer, plan_live.layer);
    EXPECT_TRUE(plain.quad);

    // During a fade both layers move to B's camera.
    PlayState fading = playing_list(cursor_of({{7, 2, 10}, {8, 3, 40}}, 15), 1.0f);
    // Puts the channel at the start of the five-tick fade by hand, with the next item at 0, so one
    // step gives a plan with two layers.
    fading.playlist->pos = 5;
    fading.playlist->crossfade = Crossfade{0.0, 1};
    FramePlan plan_fade = step_channel(fading, 100, 0, 30);
    FramePlan plan_bf = plan_following_a(plan_fade, b, angles);
    ASSERT_TRUE(plan_bf.next_layer);
    EXPECT_EQ(plan_bf.next_layer->camera, 5u);
    EXPECT_EQ(plan_bf.mix, plan_fade.mix);
}

}  // namespace
