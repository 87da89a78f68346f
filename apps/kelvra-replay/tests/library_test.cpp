// The event library: tags, the filter, lists, moving and copying events, deleting what a channel plays,
// and the snapshots the views read.

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "events/library.hpp"
#include "kelvra/testing/env.hpp"
#include "replay/engine.hpp"

using namespace kelvra_3::replay;
using namespace kelvra_3::events;
namespace exports = kelvra_3::exports;
using Ids = std::vector<std::uint64_t>;
using Strings = std::vector<std::string>;

namespace {

// The engine's state without its clock, which would step the channels the test sets up.
const EngineOptions kStateOnly{.clock = false};

// Wraps text as a shared, read-only record, the form in which events hold their pictures and
// sound.
kelvra_3::store::Bytes bytes(std::string_view text) {
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// The defaults describe an ordinary event, seen by cameras 2 and 3 and lasting 30 frames, so a
// test names only the values it cares about.
struct EventSpec {
    std::string name;
    Strings tags;
    std::uint8_t rating = 0;
    Ids cameras{2, 3};
    std::uint64_t frames = 30;
};

// Files an event built by hand in the list (the active one for 0) and returns its id.
std::uint64_t add_event(ReplayEngine& engine, EventSpec spec, std::uint64_t list = 0) {
    // Held until the function returns, so that taking an id and adding the event count as one
    // step.
    auto library = engine.shared()->library.lock();
    Event e;
    e.id = library->next_id();
    e.name = std::move(spec.name);
    e.tags = std::move(spec.tags);
    e.rating = spec.rating;
    e.frames = spec.frames;
    e.start = 1000;
    for (auto camera : spec.cameras) {
        Angle a{"Cam " + std::to_string(camera), {}, {}, camera};
        // The same pointer is repeated for all frames, so an angle has one record in memory
        // however long the event is.
        a.video.assign(spec.frames, bytes("jpeg"));
        // Null entries stand for frames without sound; the list still has one entry for each
        // frame, like the pictures.
        a.audio.assign(spec.frames, nullptr);
        e.angles.push_back(std::move(a));
    }
    e.camera = spec.cameras.empty() ? 0 : spec.cameras.front();
    // Taken out before the event is moved into the list.
    auto id = e.id;
    // A list given by id must exist, because the pointer found for it is used directly.
    library->list(list ? list : library->active)->events.push_back(std::move(e));
    return id;
}

// Keeps the order of the list, which the tests on moving and filtering compare.
Ids ids_in(const ReplayEngine& engine, std::uint64_t list, std::string_view query = "", std::uint8_t min = 0) {
    Ids out;
    for (const auto& info : engine.events(list, query, min)) out.push_back(info.id);
    return out;
}

Strings names(const std::vector<ListInfo>& lists) {
    Strings out;
    for (const auto& l : lists) out.push_back(l.name);
    return out;
}

TEST(EventLibrary, Tags) {
    struct Case {
        std::string_view text;
        Strings tags;
    };
    // Repeated tags are dropped and the first spelling stays, but only ASCII letters are compared
    // without case, so "Éclair" and "éclair" are two tags. At most twelve are kept, and a dropped
    // repeat does not count: with "a;A;b" at the start the list still reaches "l". Runs of blanks,
    // including the no-break and the wide one, become a single space.
    const Case cases[] = {
        {"goal, Goal ,  #red   card", {"goal", "red card"}},
        {" ,, ;#", {}},
        {"Goal,GOAL,goal", {"Goal"}},
        {"Éclair, éclair", {"Éclair", "éclair"}},
        {"a;b;c;d;e;f;g;h;i;j;k;l;m", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}},
        {"a;A;b;c;d;e;f;g;h;i;j;k;l;m", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}},
        {"slow\u00a0\u3000motion\t#\ncorner kick", {"slow motion", "corner kick"}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_tags(c.text), c.tags) << c.text;

    auto engine = ReplayEngine::new_({}, kStateOnly);
    auto id = add_event(engine, {"Moment 1"});
    // The same text as in the table, to show that the engine stores the parsed tags and not the
    // raw text. The second call replaces them with nothing instead of leaving the old ones.
    engine.set_tags(id, "goal, Goal ,  #red   card");
    EXPECT_EQ(engine.events(2, "", 0).at(0).tags, (Strings{"goal", "red card"}));
    engine.set_tags(id, " ,, ;#");
    EXPECT_TRUE(engine.events(2, "", 0).at(0).tags.empty());
}

TEST(EventLibrary, Filter) {
    auto engine = ReplayEngine::new_({}, kStateOnly);
    auto own_goal = add_event(engine, {"Own goal", {}, 1});
    auto kick_off = add_event(engine, {"Kick-off", {"Goal"}, 4});
    auto foul = add_event(engine, {"Foul", {"red card"}, 3});
    auto shirt = add_event(engine, {"Red shirt", {"card", "yellow"}, 0});
    auto eclair = add_event(engine, {"éclair", {}, 5});
    struct Case {
        std::string_view query;
        std::uint8_t min;
        Ids expected;
    };
    // Each word of the query must be found in the name or in a tag, in any order. "red card"
    // therefore finds Foul by its tag, and Red shirt by its name and its tag "card" together. Case
    // is ignored for É too, unlike in the parsing of tags. The lowest rating is inclusive: 3 keeps
    // the ratings 4, 3 and 5.
    const Case cases[] = {
        {"", 0, {own_goal, kick_off, foul, shirt, eclair}},
        {" \t ", 0, {own_goal, kick_off, foul, shirt, eclair}},
        {"#GOAL", 0, {own_goal, kick_off}},
        {"red card", 0, {foul, shirt}},
        {"card red", 0, {foul, shirt}},
        {"red yellow", 0, {shirt}},
        {"ÉCLAIR", 0, {eclair}},
        {"## #", 0, {own_goal, kick_off, foul, shirt, eclair}},
        {"", 3, {kick_off, foul, eclair}},
        {"goal", 2, {kick_off}},
        {"offside", 0, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids_in(engine, 2, c.query, c.min), c.expected) << c.query << " " << int(c.min);
    // An unknown list gives an empty result, not an error.
    EXPECT_TRUE(engine.events(999, "", 0).empty());
}

TEST(EventLibrary, Lists) {
    auto engine = ReplayEngine::new_({}, kStateOnly);
    // The engine starts with one list, so 19 more reach the limit of 20 and the next call returns
    // nothing.
    for (int i = 0; i < 19; ++i) EXPECT_TRUE(engine.add_list());
    EXPECT_FALSE(engine.add_list());
    auto lists = engine.lists();
    ASSERT_EQ(lists.size(), 20u);
    EXPECT_EQ(lists.front().name, "List 1");
    EXPECT_EQ(lists.back().name, "List 20");
    // Lists and events take their ids from one counter. The first list has 2, so the twentieth has
    // 21, and adding a list also makes it the active one.
    EXPECT_EQ(lists.back().id, 21u);
    EXPECT_EQ(engine.active_list(), 21u);

    // Names come from the count, so they can repeat.
    auto engine2 = ReplayEngine::new_({}, kStateOnly);
    auto second = *engine2.add_list();
    // Here second has id 3 and third has id 4. The event added below then takes 5.
    auto third = *engine2.add_list();
    engine2.set_active_list(second);
    add_event(engine2, {"in list 2"}, second);
    // Takes the event in the list along with it. The list was active, so another one has to become
    // active in its place.
    engine2.remove_list(second);
    EXPECT_EQ(engine2.active_list(), 2u);  // the first remaining list
    EXPECT_EQ(names(engine2.lists()), (Strings{"List 1", "List 3"}));
    EXPECT_EQ(*engine2.add_list(), 6u);  // lists 2, 3, 5 and the event 4 took ids before it
    // After the removal two lists are left, and the new one is named after the count it makes, 3,
    // although that name is already taken. Only the id tells the two apart.
    EXPECT_EQ(names(engine2.lists()), (Strings{"List 1", "List 3", "List 3"}));

    engine2.rename_list(third, "");
    engine2.set_active_list(third);
    // An unknown id is ignored, so the active list always names one that exists.
    engine2.set_active_list(999);
    EXPECT_EQ(engine2.active_list(), third);
    // An empty name is stored as given, with no fallback to a default.
    EXPECT_EQ(engine2.lists().at(1), (ListInfo{"", third, 0}));

    // The last list stays, events and all.
    auto engine3 = ReplayEngine::new_({}, kStateOnly);
    auto kept = add_event(engine3, {"kept"});
    engine3.remove_list(2);
    EXPECT_EQ(engine3.lists(), (std::vector<ListInfo>{{"List 1", 2, 1}}));
    EXPECT_EQ(ids_in(engine3, 2), (Ids{kept}));
    engine3.remove_list(999);
    EXPECT_EQ(engine3.lists().size(), 1u);
}

TEST(EventLibrary, MovingAndCopying) {
    auto engine = ReplayEngine::new_({}, kStateOnly);
    auto a = add_event(engine, {"a"});
    auto b = add_event(engine, {"b"});
    auto c = add_event(engine, {"c"});
    auto d = add_event(engine, {"d"});
    auto other = *engine.add_list();
    auto x = add_event(engine, {"x"}, other);

    // The distance is limited to the ends of the list: a at the front, moved by 100, lands last.
    engine.shift_event(a, 100);
    EXPECT_EQ(ids_in(engine, 2), (Ids{b, c, d, a}));
    engine.shift_event(a, -100);
    EXPECT_EQ(ids_in(engine, 2), (Ids{a, b, c, d}));
    // The extreme distances would overflow if they were simply added to an index, so these two
    // calls check that the limit is applied without that.
    engine.shift_event(c, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(ids_in(engine, 2), (Ids{c, a, b, d}));
    engine.shift_event(c, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(ids_in(engine, 2), (Ids{a, b, d, c}));

    // Moving down lands after the target, moving up before it; across lists nothing happens.
    engine.move_event_onto(a, d);
    // From a, b, d, c: a leaves the front and comes to stand right behind d.
    EXPECT_EQ(ids_in(engine, 2), (Ids{b, d, a, c}));
    engine.move_event_onto(c, b);
    // Here c moves up from the end and takes the place in front of b.
    EXPECT_EQ(ids_in(engine, 2), (Ids{c, b, d, a}));
    // Tried in both directions, since each of the two lists could be the one that is wrongly
    // changed.
    engine.move_event_onto(c, x);
    engine.move_event_onto(x, c);
    EXPECT_EQ(ids_in(engine, 2), (Ids{c, b, d, a}));
    EXPECT_EQ(ids_in(engine, other), (Ids{x}));

    engine.move_event_to(b, other);
    EXPECT_EQ(ids_in(engine, 2), (Ids{c, d, a}));
    EXPECT_EQ(ids_in(engine, other), (Ids{x, b}));
    engine.move_event_to(x, other);  // its own list: to the end
    EXPECT_EQ(ids_in(engine, other), (Ids{b, x}));
    // With an unknown target the event must stay where it is, not be taken out first and then
    // lost.
    engine.move_event_to(b, 999);
    EXPECT_EQ(ids_in(engine, other), (Ids{b, x}));

    engine.set_tags(c, "goal");
    engine.set_rating(c, 4);
    // Read before the copy that is refused, to show that it does not use up an id. The two copies
    // that succeed then get the next two ids.
    auto next_before = engine.shared()->library.lock()->last_id;
    engine.copy_event_to(c, 999);
    EXPECT_EQ(engine.shared()->library.lock()->last_id, next_before);
    // Copying into the event's own list is allowed and adds a second event at its end.
    engine.copy_event_to(c, 2);
    engine.copy_event_to(c, other);
    auto mine = engine.events(2, "", 0);
    auto theirs = engine.events(other, "", 0);
    ASSERT_EQ(mine.size(), 4u);
    ASSERT_EQ(theirs.size(), 3u);
    EXPECT_EQ(mine.back().id, next_before + 1);
    EXPECT_EQ(theirs.back().id, next_before + 2);
    for (const auto& copy : {mine.back(), theirs.back()}) {
        EXPECT_EQ(copy.name, "c");
        EXPECT_EQ(copy.tags, Strings{"goal"});
        EXPECT_EQ(copy.rating, 4);
        // The first event in the list is c itself, so this compares each copy with its original.
        EXPECT_EQ(copy.angles, mine.front().angles);
    }
    // Held for the rest of the test, because the two pointers point into the library and are valid
    // only as long as nobody changes it.
    auto library = engine.shared()->library.lock();
    const Event* original = library->event(c);
    const Event* copy = library->event(next_before + 2);
    ASSERT_TRUE(original && copy);
    EXPECT_EQ(copy->angles[1].video[5].get(), original->angles[1].video[5].get());  // shared, not copied
}

TEST(EventLibrary, RatingAndDefaultCamera) {
    auto engine = ReplayEngine::new_({}, kStateOnly);
    auto id = add_event(engine, {"m", {}, 0, {2, 5}});
    // Ratings end at 5, so 9 is stored as 5.
    engine.set_rating(id, 9);
    EXPECT_EQ(engine.events(2, "", 0).at(0).rating, 5);
    engine.set_event_camera(id, 5);
    EXPECT_EQ(engine.events(2, "", 0).at(0).camera, 5u);
    // The event has angles from cameras 2 and 5 only. Camera 3 is refused and the earlier choice
    // stays.
    engine.set_event_camera(id, 3);
    EXPECT_EQ(engine.events(2, "", 0).at(0).camera, 5u);
    engine.rename_event(id, "Penalty");
    // An id that matches no event does nothing.
    engine.rename_event(999, "nobody");
    EXPECT_EQ(engine.events(2, "", 0).at(0).name, "Penalty");
}

// Sets up both channels by writing their state directly, which works because no clock moves them
// on in between. It then checks which fields a deletion changes and that the other channel is left
// alone.
TEST(EventLibrary, DeletingWhatAChannelPlays) {
    auto engine = ReplayEngine::new_({}, kStateOnly);
    auto e1 = add_event(engine, {"one"});
    auto e2 = add_event(engine, {"two"});
    auto e3 = add_event(engine, {"three"});
    Shared& s = *engine.shared();

    PlayState a;
    a.live = false;
    a.playing = true;
    a.source = Clip{e3};
    a.camera = 2;
    *s.channel(0).lock() = a;

    PlayState b;
    b.live = false;
    b.playing = true;
    b.source = Clip{e1};
    b.camera = 3;
    b.mark_in = 1010;
    b.mark_out = 1020;
    b.position = 12.5;
    b.clip_frames = 30;
    b.speed = 1.0f;
    b.target = 2.0f;
    // The channel is playing e1, and e2 is only waiting further on in the playlist, so the
    // deletion below does not hit the clip on screen.
    b.playlist = kelvra_3::playlist::Cursor{{{e1, 3, 30}, {e2, 2, 30}}, 0, 12.5, 15, {}};
    *s.channel(1).lock() = b;

    engine.delete_event(e2);  // only named by B's playlist
    // Only the source, live, playing and the playlist change. Building the expected state from b
    // also checks that the marks, position, speeds and camera stay as they were.
    PlayState expected = b;
    expected.source = Buffer{};
    expected.live = true;
    expected.playing = false;
    expected.playlist.reset();
    EXPECT_EQ(engine.play_state(1), expected);
    EXPECT_EQ(engine.play_state(0), a);
    EXPECT_EQ(ids_in(engine, 2), (Ids{e1, e3}));

    // Removing the list that holds what A plays sends A live.
    auto other = *engine.add_list();
    // The event keeps its id when it changes lists, so channel A still names it.
    engine.move_event_to(e3, other);
    engine.remove_list(other);
    PlayState a_live = a;
    a_live.source = Buffer{};
    a_live.live = true;
    a_live.playing = false;
    EXPECT_EQ(engine.play_state(0), a_live);
    EXPECT_EQ(ids_in(engine, 2), (Ids{e1}));

    // An unknown id still resets a channel that names it.
    s.channel(0).lock()->source = Clip{777};
    // Set by hand, since the channel went live just above and the check would otherwise pass
    // without any reset.
    s.channel(0).lock()->live = false;
    engine.delete_event(777);
    EXPECT_TRUE(engine.play_state(0).live);
}

// Sets TZ for one scope; the old zone is back, and read again, when it goes.
struct TimeZone {
    explicit TimeZone(const char* tz) {
        env.emplace();
        // The C library reads TZ when tzset is called, so setting the variable alone would not be
        // enough.
        env->set("TZ", tz);
        ::tzset();
    }
    ~TimeZone() {
        // The old value must be back before tzset runs, or the test's zone would be read once
        // more.
        env.reset();
        ::tzset();
    }
    // Optional so that the destructor can end the guard early. As a plain member it would be
    // destroyed only after the destructor's body, too late for tzset.
    std::optional<kelvra::testing::EnvGuard> env;
};

TEST(EventLibrary, EventInfo) {
    using namespace std::chrono;
    {
        // In a POSIX TZ value the sign is the reverse of the usual one, so -05:30 lies east: 5.5 *
        // 3600 = 19800 seconds.
        TimeZone tz("XYZ-05:30");  // five and a half hours east of UTC
        EXPECT_EQ(local_now().utc_offset_secs, 19800);
    }
    {
        TimeZone tz("XYZ+03");
        EXPECT_EQ(local_now().utc_offset_secs, -10800);
    }
    const sys_seconds at{seconds{1'700'000'000}};  // 22:13:20 UTC
    // 22:13:20 plus 5:30 passes midnight and wraps to 03:43:20.
    EXPECT_EQ(clock_text({at, 19800}), "03:43:20");
    EXPECT_EQ(clock_text({at, -10800}), "19:13:20");
    // A time before 1970 must wrap backwards to the previous day and not give a negative clock.
    EXPECT_EQ(clock_text({sys_seconds{seconds{-1}}, 0}), "23:59:59");

    ReplaySettings settings;
    // At 25 fps a frame lasts 40 ms, so 30 frames give the 1200 ms and one frame the 40 ms
    // expected below.
    settings.fps = 25;
    auto engine = ReplayEngine::new_(settings, kStateOnly);
    auto running = add_event(engine, {"running", {"a"}, 2, {2, 3}, 30});
    auto plain = add_event(engine, {"plain", {}, 0, {4}, 1});
    {
        auto library = engine.shared()->library.lock();
        // Almost a full second is added, yet 03:43:20 is still expected: the clock text cuts
        // fractions off and does not round.
        library->event(running)->time = {at + milliseconds(999), 19800};
    }
    {
        // One entry belongs to an event and one to the reel. The reel's entry must not appear on
        // any event, so the second event is expected to have no export state.
        auto map = engine.shared()->exports.lock();
        (*map)[exports::key::Event{running}] = exports::state::Running{0.5f};
        (*map)[exports::key::Reel{}] = exports::state::Done{"/videos/reel.mp4"};
    }
    auto infos = engine.events(2, "", 0);
    ASSERT_EQ(infos.size(), 2u);
    const EventInfo& r = infos[0];
    EXPECT_EQ(r.name, "running");
    EXPECT_EQ(r.tags, Strings{"a"});
    EXPECT_EQ(r.angles, (std::vector<std::pair<std::uint64_t, std::string>>{{2, "Cam 2"}, {3, "Cam 3"}}));
    EXPECT_EQ(r.duration, milliseconds(1200));
    EXPECT_EQ(r.time, "03:43:20");
    EXPECT_EQ(r.camera, 2u);
    EXPECT_EQ(r.start, 1000u);
    EXPECT_EQ(r.frames, 30u);
    EXPECT_EQ(r.rating, 2);
    EXPECT_EQ(r.export_state, (exports::ExportState{exports::state::Running{0.5f}}));
    EXPECT_EQ(infos[1].id, plain);
    EXPECT_EQ(infos[1].duration, milliseconds(40));
    EXPECT_FALSE(infos[1].export_state);
}

}  // namespace
