// Playlists: the transition's JSON, the fade length, the one advance rule that channels and exports
// share, and putting a playlist of events on a channel.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "playlist/playlist.hpp"
#include "replay/engine.hpp"

using namespace kelvra_3::replay;
using namespace kelvra_3::playlist;
namespace json = kelvra::json;
using Ids = std::vector<std::uint64_t>;

namespace {

// The engine's state without its clock, which would step the channels the test sets up.
const EngineOptions kStateOnly{.clock = false};

TEST(Playlist, TransitionJson) {
    struct Case {
        std::string_view text;
        std::string expected;  // the value written back, or the one-line error
    };
    const Case cases[] = {
        {R"("Cut")", R"("Cut")"},
        {R"("Fade")", R"("Fade")"},
        {R"({"Fade": null})", R"("Fade")"},
        {R"( {"Cut":null} )", R"("Cut")"},
        {R"("fade")", "unknown variant `fade`, expected `Cut` or `Fade` at line 1 column 6"},
        {R"({"Fade": 1})", "invalid type: integer `1`, expected unit at line 1 column 10"},
        {"2", "expected value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        auto t = json::read<Transition>(c.text);
        std::string got = t ? json::write_compact(*t).value_or("?") : t.error().text();
        EXPECT_EQ(got, c.expected) << c.text;
    }
}

TEST(Playlist, FadeLength) {
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {{25, 13}, {30, 15}, {50, 25}, {60, 30}, {1, 1}, {0, 0},
                                                             {4294967295u, 2147483648u}};
    for (auto [fps, frames] : cases) EXPECT_EQ(fade_length(fps), frames) << fps;
}

// Frames an export renders: one per advance until the last item ends.
std::uint64_t frames_of(Cursor c, double step) {
    std::uint64_t n = 0;
    for (bool finished = false; !finished && n < 1'000'000;) {
        finished = advance(c, step);
        ++n;
    }
    return n;
}

TEST(Playlist, AdvanceWithoutAChannel) {
    auto cursor = [](std::vector<PlayItem> items, std::uint32_t transition) {
        Cursor c;
        c.items = std::move(items);
        c.transition = transition;
        return c;
    };
    // Two 60-frame events with the fade at 30 fps: 45 + 15 faded + 45.
    EXPECT_EQ(frames_of(cursor({{1, 2, 60}, {3, 2, 60}}, fade_length(30)), 1.0), 105u);
    EXPECT_EQ(frames_of(cursor({{1, 2, 60}, {3, 2, 60}}, 0), 1.0), 120u);
    EXPECT_EQ(frames_of(cursor({{1, 2, 90}}, 0), 1.0), 90u);
    EXPECT_EQ(frames_of(cursor({{1, 2, 90}}, 0), 0.5), 180u);
    EXPECT_EQ(frames_of(cursor({{1, 2, 90}}, 0), 0.25), 360u);

    // The fade's frames show the second event from 0 to 14, then it goes on alone from 15.
    Cursor c = cursor({{1, 2, 60}, {3, 2, 60}}, 15);
    std::vector<std::pair<double, double>> faded;
    for (int i = 0; i < 61; ++i) {
        if (c.crossfade) {
            EXPECT_EQ(fade_ticks(c), 15u);
            faded.emplace_back(c.pos, c.crossfade->next_pos);
            EXPECT_EQ(c.crossfade->step, faded.size());
        }
        advance(c, 1.0);
    }
    ASSERT_EQ(faded.size(), 15u);
    EXPECT_EQ(faded.front(), (std::pair<double, double>{45, 0}));
    EXPECT_EQ(faded.back(), (std::pair<double, double>{59, 14}));
    EXPECT_EQ(c.index, 1u);
    EXPECT_EQ(c.pos, 16.0);
    EXPECT_EQ(fade_ticks(c), 1u);  // the last item has nothing to fade into
}

kelvra_3::store::Bytes frame() { return std::make_shared<const std::vector<std::uint8_t>>(3, 1); }

// Files a hand-built event of `frames` frames from cameras 2 and 3 in the active list.
std::uint64_t add_event(ReplayEngine& engine, std::uint64_t frames, std::uint64_t camera = 2) {
    auto library = engine.shared()->library.lock();
    kelvra_3::events::Event e;
    e.id = library->next_id();
    e.frames = frames;
    e.camera = camera;
    for (std::uint64_t cam : {2, 3}) e.angles.push_back({"Cam", std::vector(frames, frame()), {}, cam});
    auto id = e.id;
    library->list(library->active)->events.push_back(std::move(e));
    return id;
}

TEST(Playlist, PlayOnAChannel) {
    auto engine = ReplayEngine::new_({}, kStateOnly);
    auto e1 = add_event(engine, 60);
    auto e2 = add_event(engine, 40, 3);
    auto empty = add_event(engine, 0);

    // The channel keeps its speeds, marks and switches; the first item plays from 0 at once.
    {
        auto a = engine.shared()->channel(0).lock();
        a->speed = 0.25f;
        a->target = 0.75f;
        a->mark_in = 4;
        a->mark_out = 9;
        a->smooth = false;
        a->ramp = false;
        a->quad = true;
        a->position = 1234;
    }
    PlayState before = engine.play_state(0);
    engine.play_playlist(0, Ids{e1, 999, empty, e2, e1}, true);
    PlayState a = engine.play_state(0);
    PlayState expected = before;
    expected.live = false;
    expected.playing = true;
    expected.source = Clip{e1};
    expected.camera = 2;
    expected.clip_frames = 60;
    expected.position = 0.0;
    Cursor cursor;
    cursor.items = {{e1, 2, 60}, {e2, 3, 40}, {e1, 2, 60}};  // the same event twice plays twice
    cursor.transition = 15;
    expected.playlist = cursor;
    EXPECT_EQ(a, expected);

    // Without fade on B: cuts.
    engine.play_playlist(1, Ids{e2, 12345, e1}, false);
    ASSERT_TRUE(engine.play_state(1).playlist);
    EXPECT_EQ(engine.play_state(1).playlist->transition, 0u);
    EXPECT_EQ(engine.play_state(1).playlist->items, (std::vector<PlayItem>{{e2, 3, 40}, {e1, 2, 60}}));
    EXPECT_EQ(engine.play_state(1).camera, 3u);

    // Nothing left to play: the channel stays exactly as it was.
    for (const Ids& ids : {Ids{}, Ids{999, 1000}, Ids{empty}}) {
        engine.play_playlist(0, ids, true);
        EXPECT_EQ(engine.play_state(0), a);
    }

    // A cursor whose index names no item changes nothing; a new one replaces the old.
    Cursor past;
    past.items = {{e2, 3, 40}};
    past.index = 1;
    engine.start_playlist(0, past);
    EXPECT_EQ(engine.play_state(0), a);
    past.index = 0;
    past.pos = 7;
    engine.start_playlist(0, past);
    EXPECT_EQ(engine.play_state(0).playlist, past);
    EXPECT_EQ(engine.play_state(0).position, 0.0);
    EXPECT_EQ(engine.play_state(0).source, Source{Clip{e2}});

    // The fade follows the engine's frame rate.
    ReplaySettings at25;
    at25.fps = 25;
    auto engine25 = ReplayEngine::new_(at25, kStateOnly);
    auto id = add_event(engine25, 30);
    engine25.play_playlist(1, Ids{id, id}, true);
    EXPECT_EQ(engine25.play_state(1).playlist->transition, 13u);

    // The first event with an id wins, in list order.
    auto library = engine.shared()->library.lock();
    auto items = ReplayEngine::event_items(*library, Ids{e2, 42, e1});
    EXPECT_EQ(items, (std::vector<PlayItem>{{e2, 3, 40}, {e1, 2, 60}}));
}

}  // namespace
