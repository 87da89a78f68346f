// Transport and saving on the engine's state, with the head set by the test and stores filled by it:
// the clock is not running, so nothing moves but what the operations do.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelvra/testing/files.hpp"
#include "kelvra/testing/wait.hpp"
#include "replay/engine.hpp"

using namespace kelvra_3::replay;
using kelvra_media::input::SourceKind;

namespace {

const EngineOptions kStateOnly{.clock = false};

// Only the picture size is set here. Frame rate and buffer length keep their defaults, 30 fps and
// 90 s, and the frame numbers expected below rest on them: five seconds is 150 frames, eight is
// 240.
ReplaySettings small() {
    ReplaySettings s;
    s.width = 320;
    s.height = 180;
    return s;
}

// The first byte is i cut to eight bits, so records 0 and 256 hold equal bytes. Comparisons
// between records work because each call makes a new shared block, so that two pointers are equal
// only if they share the same record.
kelvra_3::store::Bytes record(std::uint64_t i) {
    return std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{std::uint8_t(i), 1, 2});
}

// An engine of `cameras` colour cameras whose stores hold pictures and sound for [from, to].
struct Rig {
    ReplayEngine engine;
    // Both ends are inclusive: Rig(1, 0, 99) puts 100 frames in each track, which is why such
    // tests then set the head to 100. The default range still puts a single frame 0 in each store.
    explicit Rig(std::size_t cameras = 1, std::uint64_t from = 0, std::uint64_t to = 0, ReplaySettings s = small())
        : engine(ReplayEngine::new_(s, kStateOnly)) {
        for (std::size_t c = 0; c < cameras; ++c) engine.add_camera("Cam " + std::to_string(c), SourceKind::Color{});
        for (const auto& c : engine.camera_snapshot())
            for (std::uint64_t i = from; i <= to && cameras; ++i) {
                // Track 0 holds the pictures and track 1 the sound; WhatASavedEventHolds compares
                // an event's video and audio with these same tracks.
                c.store->put(0, i, record(i));
                c.store->put(1, i, record(i));
            }
    }
    Shared& s() { return *engine.shared(); }
    // The head is one past the newest frame: with 10000 stored here, buffer_range() ends at 9999.
    // The live point lies one frame further back, at head - 2.
    void head(std::uint64_t h) { s().head.store(h); }
    PlayState state(std::size_t ch = 0) { return engine.play_state(ch); }
    // The lock is a temporary that lasts until f has returned, so f changes the state wholly under
    // it. The callers only set fields inside f and call the engine afterwards.
    void edit(std::size_t ch, const std::function<void(PlayState&)>& f) { f(*s().channel(ch).lock()); }
    // Returns the last event of the first list that has one, or null if no list has any. The
    // pointer leads into the library and outlives the lock taken here, so callers fetch it again
    // after a further save.
    const kelvra_3::events::Event* last_event() {
        auto lib = s().library.lock();
        for (const auto& l : lib->lists)
            if (!l.events.empty()) return &l.events.back();
        return nullptr;
    }
};

TEST(ReplayTransport, TogglePlayFromLive) {
    struct Case {
        std::uint64_t head;
        float target;
        double position;
        float target_after;
    };
    // From live, play starts five seconds behind the live point: 1000 - 2 - 150 = 848. With the
    // head at 100 that would be negative, so it starts at 0. A target of 0.005 is too near
    // standstill to play and becomes 1.0, while 0.5 and -0.5 are kept.
    for (const Case c : {Case{100, 0.5f, 0.0, 0.5f}, Case{1000, 0.5f, 848.0, 0.5f}, Case{1000, 0.005f, 848.0, 1.0f},
                         Case{1000, -0.5f, 848.0, -0.5f}}) {
        // No camera is needed: the transport changes only the channel's state, and the head alone
        // gives the live point.
        Rig rig(0);
        rig.head(c.head);
        rig.edit(0, [&](PlayState& s) { s.target = c.target; });
        rig.engine.toggle_play(0);
        PlayState s = rig.state();
        EXPECT_FALSE(s.live);
        EXPECT_TRUE(s.playing);
        EXPECT_EQ(s.position, c.position) << c.head;
        EXPECT_EQ(s.target, c.target_after) << c.target;
        rig.engine.toggle_play(0);
        EXPECT_FALSE(rig.state().playing);
    }
}

TEST(ReplayTransport, ShuttleLadder) {
    Rig rig(0);
    rig.head(1000);
    rig.engine.pause(0);
    std::vector<float> seen;
    // From a standstill the first press takes the lowest rung, 0.25, and the next ones climb to
    // 4.0. The sixth finds no higher rung and stays there.
    for (int i = 0; i < 6; ++i) {
        rig.engine.shuttle(0, 1);
        seen.push_back(rig.state().target);
    }
    EXPECT_EQ(seen, (std::vector<float>{0.25f, 0.5f, 1.0f, 2.0f, 4.0f, 4.0f}));
    EXPECT_EQ(rig.state().position, 848.0);  // forward from live starts five seconds back

    // Sets a known start on the ladder, so the backward presses go 1.0, 0.5, 0.25. The next press
    // has no rung left before zero: it stops playback and leaves the target at 0.25.
    rig.edit(0, [](PlayState& s) { s.target = 1.0f; s.playing = true; });
    seen.clear();
    for (int i = 0; i < 3; ++i) {
        rig.engine.shuttle(0, -1);
        seen.push_back(rig.state().target);
    }
    EXPECT_EQ(seen, (std::vector<float>{0.5f, 0.25f, 0.25f}));
    EXPECT_FALSE(rig.state().playing);  // the third press stopped it
    // A direction of 0 counts as backward. As the channel is stopped, this press starts the ladder
    // on the other side of zero, at -0.25, instead of stepping on from 0.25.
    rig.engine.shuttle(0, 0);
    EXPECT_EQ(rig.state().target, -0.25f);
    EXPECT_TRUE(rig.state().playing);
    rig.engine.shuttle(0, 1);  // forward at −0.25 stops
    EXPECT_FALSE(rig.state().playing);
    EXPECT_EQ(rig.state().target, -0.25f);

    // Between rungs: 0.33 goes to 0.5 forward and 0.25 backward.
    for (auto [dir, want] : {std::pair{1, 0.5f}, std::pair{-1, 0.25f}}) {
        // The target is set anew for each direction, since the press before has moved it onto a
        // rung.
        rig.edit(0, [](PlayState& s) { s.target = 0.33f; s.playing = true; });
        rig.engine.shuttle(0, dir);
        EXPECT_EQ(rig.state().target, want) << dir;
    }
}

TEST(ReplayTransport, RampMovesOnlyTheTargetWhilePlaying) {
    Rig rig(0);
    // The ramp is on by default. While it plays, operations set only the target and leave speed to
    // follow with the clock; with no clock here, speed stays at 1.0 and shows that nothing else
    // wrote it.
    rig.edit(0, [](PlayState& s) { s.live = false; s.playing = true; s.speed = s.target = 1.0f; });
    rig.engine.shuttle(0, 1);
    EXPECT_EQ(rig.state().target, 2.0f);
    EXPECT_EQ(rig.state().speed, 1.0f);
    // 9.0 is beyond the range and is cut to 4.0, the same limit as the top rung of the shuttle.
    rig.engine.set_speed(0, 9.0f);
    EXPECT_EQ(rig.state().target, 4.0f);
    EXPECT_EQ(rig.state().speed, 1.0f);
    // With playback stopped there is nothing to ramp, so set_speed writes speed as well as the
    // target.
    rig.engine.pause(0);
    rig.engine.set_speed(0, -0.5f);
    EXPECT_EQ(rig.state().speed, -0.5f);
    // With the ramp off, a new speed applies at once even during playback, unlike the 9.0 above.
    rig.engine.toggle_ramp(0);
    rig.edit(0, [](PlayState& s) { s.playing = true; });
    rig.engine.set_speed(0, 2.0f);
    EXPECT_EQ(rig.state().speed, 2.0f);

    struct Case {
        float target, delta, want;
    };
    // A nudge adds its delta to the target and then limits it to -4 to 4: 3.98 + 0.05 would be
    // 4.03 and becomes 4.0. The first case stays inside the range and may land between rungs.
    for (const Case c : {Case{0.33f, 0.05f, 0.38f}, Case{3.98f, 0.05f, 4.0f}, Case{-3.98f, -0.05f, -4.0f}}) {
        rig.edit(0, [&](PlayState& s) { s.target = c.target; });
        rig.engine.nudge_speed(0, c.delta);
        EXPECT_FLOAT_EQ(rig.state().target, c.want) << c.target;
    }
}

TEST(ReplayTransport, JumpScrubAndClamp) {
    {
        // Frames 100 to 201 are stored and the head is 202, so the oldest frame is not 0. This
        // tells a stop at the oldest frame from a stop at zero.
        Rig rig(1, 100, 201);
        rig.head(202);
        // A clip at 10 jumping two seconds back stops at its first frame.
        rig.edit(0, [](PlayState& s) { s.live = false; s.source = Clip{7}; s.clip_frames = 50; s.position = 10; s.playing = true; });
        // Two seconds are 60 frames, and 10 - 60 is below the clip's first frame, so the position
        // becomes 0 and playback stops.
        rig.engine.jump(0, -2.0f);
        EXPECT_EQ(rig.state().position, 0.0);
        EXPECT_FALSE(rig.state().playing);
        // On the buffer it never goes below the oldest frame.
        rig.engine.go_live(0);
        rig.engine.jump(0, -100.0f);
        EXPECT_EQ(rig.state().position, 100.0);
        EXPECT_TRUE(std::holds_alternative<Buffer>(rig.state().source));
        // The fraction runs over the stored frames, 100 to 201: 100 + 0.5 * 101 = 150.5.
        rig.engine.scrub(0, 0.5f);
        EXPECT_EQ(rig.state().position, 151.0);  // 150.5 rounded up
        rig.engine.scrub(0, 1.0f);
        EXPECT_EQ(rig.state().position, 201.0);  // the newest, one past what clamp allows
        // clamp() holds the position to the live point, 202 - 2 = 200, while scrub() may reach the
        // newest frame.
        rig.engine.clamp(0);
        EXPECT_EQ(rig.state().position, 200.0);
    }
    {
        // Scrubbing during a playlist makes its current item the clip.
        Rig rig(0);
        kelvra_3::playlist::Cursor cursor;
        // Each item is an event id, a camera and a length in frames. With index 1 the current item
        // is event 6 on camera 3, 21 frames long.
        cursor.items = {{5, 2, 10}, {6, 3, 21}};
        cursor.index = 1;
        cursor.pos = 4;
        rig.engine.start_playlist(0, cursor);
        // Half of the way from frame 0 to frame 20 is 10. The old position, 4, plays no part, and
        // the item's camera becomes the channel's.
        rig.engine.scrub(0, 0.5f);
        PlayState s = rig.state();
        EXPECT_FALSE(s.playlist);
        EXPECT_EQ(s.source, Source(Clip{6}));
        EXPECT_EQ(s.camera, 3u);
        EXPECT_EQ(s.position, 10.0);
    }
}

TEST(ReplayTransport, MarksAndLive) {
    Rig rig(0);
    rig.head(500);
    // A mark is a whole frame: the fraction is dropped, so 12.7 marks frame 12 and not 13.
    rig.edit(0, [](PlayState& s) { s.live = false; s.position = 12.7; });
    rig.engine.mark_in(0);
    EXPECT_EQ(rig.state().mark_in, 12u);
    rig.edit(0, [](PlayState& s) { s.position = 5; });
    rig.engine.mark_out(0);  // at or before the in-mark: the in-mark goes
    EXPECT_EQ(rig.state().mark_out, 5u);
    EXPECT_EQ(rig.state().mark_in, std::nullopt);
    rig.edit(0, [](PlayState& s) { s.source = Clip{3}; });
    // A position inside a clip is no buffer frame, so the mark falls on the live point, 500 - 2 =
    // 498. The out-mark at 5 now lies before it and is dropped, the mirror of the case above.
    rig.engine.mark_in(0);  // a clip plays: the live point
    EXPECT_EQ(rig.state().mark_in, 498u);
    EXPECT_EQ(rig.state().mark_out, std::nullopt);
    rig.engine.clear_marks(0);
    EXPECT_EQ(rig.state().mark_in, std::nullopt);

    // Fields that go_live() must keep (quad, speed, in-mark) are set together with those it must
    // reset (playing, and the clip source left from above).
    rig.edit(0, [](PlayState& s) { s.quad = true; s.speed = 2; s.mark_in = 4; s.playing = true; });
    rig.engine.go_live(0);
    PlayState s = rig.state();
    EXPECT_TRUE(s.live);
    EXPECT_FALSE(s.playing);
    EXPECT_EQ(s.source, Source(Buffer{}));
    EXPECT_TRUE(s.quad);
    EXPECT_EQ(s.speed, 2.0f);
    EXPECT_EQ(s.mark_in, 4u);
    // The loop needs these three methods to share one signature. Each flag is on beforehand: quad
    // was set above, smooth and ramp are on by default, and toggle_blend is the one that flips
    // smooth.
    for (auto toggle : {&ReplayEngine::toggle_quad, &ReplayEngine::toggle_blend, &ReplayEngine::toggle_ramp})
        (rig.engine.*toggle)(0);
    s = rig.state();
    EXPECT_FALSE(s.quad);
    EXPECT_FALSE(s.smooth);
    EXPECT_FALSE(s.ramp);
}

TEST(ReplayTransport, PlayEventAndAllAngles) {
    Rig rig(2, 0, 99);
    rig.head(100);
    // Both ends count, so 10 to 39 gives the 30 frames expected as clip_frames and as the length
    // of each angle below.
    ASSERT_TRUE(rig.engine.save_range(0, 10, 39));
    const std::uint64_t id = rig.last_event()->id;

    const PlayState before = rig.state(1);
    // No event has this id, and the call must then leave the whole state as it was, not just the
    // source.
    rig.engine.play_event(1, 999);
    EXPECT_EQ(rig.state(1), before);

    // Speed and view belong to the channel, not to the event: play_event() replaces source,
    // position and playing but keeps these.
    rig.edit(1, [](PlayState& s) { s.speed = s.target = 0.5f; s.quad = true; });
    rig.engine.play_event(1, id);
    PlayState s = rig.state(1);
    EXPECT_FALSE(s.live);
    EXPECT_TRUE(s.playing);
    EXPECT_EQ(s.source, Source(Clip{id}));
    EXPECT_EQ(s.clip_frames, 30u);
    EXPECT_EQ(s.position, 0.0);
    EXPECT_EQ(s.speed, 0.5f);
    EXPECT_TRUE(s.quad);

    // The playlist has one item per angle of the event, in camera order, each with the event's
    // full length. A transition of 0 means the angles follow one another without overlap.
    rig.engine.play_all_angles(0, id);
    s = rig.state(0);
    ASSERT_TRUE(s.playlist);
    EXPECT_EQ(s.playlist->transition, 0u);
    EXPECT_EQ(s.playlist->items,
              (std::vector<kelvra_3::playlist::PlayItem>{{id, 2, 30}, {id, 3, 30}}));
}

TEST(ReplayTransport, StepByFrames) {
    {
        Rig rig(1, 0, 9);
        rig.head(10);
        // Stepping from live starts at the live point, 10 - 2 = 8, so three back is 5. It also
        // leaves live and stays paused.
        rig.engine.step(0, -3);
        EXPECT_FALSE(rig.state().live);
        EXPECT_FALSE(rig.state().playing);
        EXPECT_EQ(rig.state().position, 5.0);
        rig.engine.step(0, -100);
        EXPECT_EQ(rig.state().position, 0.0);
        // A fractional position is rounded before the step is added: 2.5 becomes 3, and one more
        // makes 4.
        rig.edit(0, [](PlayState& s) { s.position = 2.5; });
        rig.engine.step(0, 1);
        EXPECT_EQ(rig.state().position, 4.0);  // 2.5 rounds away from zero
    }
    {
        Rig rig(0);
        kelvra_3::playlist::Cursor cursor;
        cursor.items = {{5, 2, 40}};
        cursor.pos = 12.4;
        rig.engine.start_playlist(0, cursor);
        // As with scrub(), the current item becomes the clip. Its position 12.4 rounds to 12, and
        // two more make 14.
        rig.engine.step(0, 2);
        PlayState s = rig.state();
        EXPECT_FALSE(s.playlist);
        EXPECT_EQ(s.source, Source(Clip{5}));
        EXPECT_EQ(s.position, 14.0);
        EXPECT_FALSE(s.playing);
    }
}

TEST(ReplaySave, BufferRange) {
    {
        Rig rig(0);
        // With the head at 0 there is no newest frame, and the range must not wrap below zero when
        // one is subtracted.
        EXPECT_EQ(rig.engine.buffer_range(), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    }
    {
        // Memory only, 90 s at 30 fps: the floor is above what the stores still hold.
        Rig rig(2);
        for (const auto& c : rig.engine.camera_snapshot()) {
            c.store->put(0, 7000, record(0));
            c.store->put(0, 7200, record(0));
        }
        // 90 s at 30 fps are 2700 frames, so the memory window starts at 10000 - 2700 = 7300,
        // above the stored frames 7000 and 7200. The later of the two starts counts.
        rig.head(10000);
        EXPECT_EQ(rig.engine.buffer_range(), (std::pair<std::uint64_t, std::uint64_t>{7300, 9999}));
    }
    {
        // With the disk cache the disk's oldest counts, beyond the memory window.
        ReplaySettings s = small();
        s.disk = true;
        // Two seconds of memory are 60 frames, so memory alone would start near 141. One minute on
        // disk is 1800 frames and reaches back to frame 0.
        s.buffer_secs = 2;
        s.disk_minutes = 1;
        s.cache_dir = kelvra::testing::temp_dir("replay-range").string();
        Rig rig(1, 0, 200, s);
        rig.head(201);
        // The start is polled because the disk's oldest frame need not be known as soon as the
        // records are put.
        EXPECT_TRUE(kelvra::testing::wait_until([&] { return rig.engine.buffer_range().first == 0; }))
            << rig.engine.buffer_range().first;
        EXPECT_EQ(rig.engine.buffer_range().second, 200u);
    }
}

TEST(ReplaySave, RangesFromMarksAndTheLivePoint) {
    struct Case {
        std::string name;
        std::function<void(PlayState&)> setup;
        std::uint64_t start, frames;
    };
    // Lengths count both ends. Live, the end is 1000 - 2 = 998 and the start eight seconds
    // earlier: 998 - 240 = 758, 241 frames. An in-mark at 900 gives 998 - 900 + 1 = 99, and an
    // out-mark at 950 gives 51 wherever playback stands. Paused at 500.9, the end is 500; an
    // in-mark at 600 lies after it and is ignored.
    const Case cases[] = {
        {"live, no marks", [](PlayState&) {}, 758, 241},
        {"in-mark only", [](PlayState& s) { s.mark_in = 900; }, 900, 99},
        {"both marks, live", [](PlayState& s) { s.mark_in = 900; s.mark_out = 950; }, 900, 51},
        {"both marks, playing",
         [](PlayState& s) { s.live = false; s.playing = true; s.position = 300; s.mark_in = 900; s.mark_out = 950; }, 900, 51},
        {"paused at 500.9", [](PlayState& s) { s.live = false; s.position = 500.9; }, 260, 241},
        {"in-mark after the end", [](PlayState& s) { s.live = false; s.position = 500; s.mark_in = 600; }, 260, 241},
    };
    for (const auto& c : cases) {
        // A new rig for each case keeps the library empty, so the name is "Moment 1" each time.
        Rig rig(2, 0, 999);
        rig.head(1000);
        rig.edit(0, c.setup);
        ASSERT_TRUE(rig.engine.save_event(0)) << c.name;
        const auto* e = rig.last_event();
        ASSERT_TRUE(e) << c.name;
        EXPECT_EQ(e->start, c.start) << c.name;
        EXPECT_EQ(e->frames, c.frames) << c.name;
        EXPECT_EQ(e->name, "Moment 1");
        // Saving clears both marks, even an in-mark that the range did not use.
        EXPECT_EQ(rig.state().mark_in, std::nullopt) << c.name;
        EXPECT_EQ(rig.state().mark_out, std::nullopt) << c.name;
    }
    {
        Rig rig(1, 0, 99);
        rig.head(100);
        // The end is 98, less than eight seconds from the start of the buffer, so the start stops
        // at 0 and 99 frames are saved.
        ASSERT_TRUE(rig.engine.save_event(0));
        EXPECT_EQ(rig.last_event()->start, 0u);
        EXPECT_EQ(rig.last_event()->frames, 99u);
        // save_last keeps the marks.
        rig.edit(0, [](PlayState& s) { s.mark_in = 3; });
        // One second before the live point: 98 - 30 = 68.
        ASSERT_TRUE(rig.engine.save_last(0, 1));
        EXPECT_EQ(rig.last_event()->start, 68u);
        EXPECT_EQ(rig.last_event()->name, "Moment 2");
        EXPECT_EQ(rig.state().mark_in, 3u);
    }
}

TEST(ReplaySave, WhatASavedEventHolds) {
    Rig rig(2, 0, 99);
    rig.head(100);
    // A range needs an end after its start; 10 to 11, two frames, is the shortest one saved.
    EXPECT_FALSE(rig.engine.save_range(0, 10, 10));
    ASSERT_TRUE(rig.engine.save_range(0, 10, 11));
    const auto* e = rig.last_event();
    EXPECT_EQ(e->frames, 2u);
    // Event ids go on from the library's last_id, which is 2 before anything is saved. They are
    // counted apart from camera ids, so this event and the second camera both have the number 3.
    EXPECT_EQ(e->id, 3u);
    EXPECT_EQ(e->camera, 2u);
    ASSERT_EQ(e->angles.size(), 2u);
    const auto stores = rig.engine.camera_snapshot();
    for (std::size_t a = 0; a < 2; ++a) {
        EXPECT_EQ(e->angles[a].camera, stores[a].id);
        EXPECT_EQ(e->angles[a].name, stores[a].name);
        // The stores' own records, not copies.
        EXPECT_EQ(e->angles[a].video[1], stores[a].store->get(0, 11));
        // Entries are indexed from the event's start, so index 0 is frame 10 and index 1 is frame
        // 11. Comparing the pointers shows that the records are shared.
        EXPECT_EQ(e->angles[a].audio[0], stores[a].store->get(1, 10));
    }
    // Channel B without a camera: the first camera is the event's.
    rig.edit(1, [](PlayState& s) { s.camera.reset(); });
    ASSERT_TRUE(rig.engine.save_range(1, 20, 30));
    EXPECT_EQ(rig.last_event()->camera, 2u);
    rig.edit(1, [](PlayState& s) { s.camera = 3; });
    ASSERT_TRUE(rig.engine.save_range(1, 20, 30));
    EXPECT_EQ(rig.last_event()->camera, 3u);
    // An end beyond the newest saves absent entries at the tail.
    ASSERT_TRUE(rig.engine.save_range(0, 98, 103));
    EXPECT_EQ(rig.last_event()->angles[0].video.size(), 6u);
    EXPECT_EQ(rig.last_event()->angles[0].audio.back(), nullptr);
}

TEST(ReplaySave, NothingToSaveWithoutCameras) {
    Rig rig(0);
    rig.head(1000);
    EXPECT_FALSE(rig.engine.save_event(0));
    EXPECT_FALSE(rig.engine.save_last(1, 5));
    EXPECT_FALSE(rig.engine.save_range(0, 100, 900));
    auto lib = rig.s().library.lock();
    // A refused save must use up neither a number for the name nor an id; 2 is the value from
    // before the first event.
    EXPECT_EQ(lib->saved_count, 0u);
    EXPECT_EQ(lib->last_id, 2u);
}

}  // namespace
