// The moderation operations: airing and the history, the round-robin of next, pins, favourites,
// blocking, editing, statuses and avatars, and which of them move the two change counters.

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/state.hpp"

using namespace kelvra_4::model;

namespace {

// Without a user argument the writer's id stays empty, and the username, avatar and photo are
// always left unset, so tests that need them set them on the result.
Incoming msg(std::string id, std::string text, std::string author = "Viewer", std::string user = {}) {
    return Incoming{.id = std::move(id), .user = std::move(user), .author = std::move(author), .text = std::move(text)};
}

// A state holding `n` comments from different writers; their ids, oldest first.
std::vector<std::uint64_t> fill(State& s, int n) {
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < n; ++i) {
        // Numbered from what the state has already seen, not from the loop counter, so a second
        // call on the same state would not repeat ids. The dereference below relies on push
        // accepting every comment.
        const std::string k = std::to_string(s.seen.size());
        ids.push_back(*s.push(Platform::Twitch, msg("fill" + k, "comment " + k, "Writer " + k, "u" + k)));
    }
    return ids;
}

// The auto parameter lets one helper read the feed, queue, history and favourites whatever their
// container types. It keeps their order, which the tests depend on: the feed has the newest first,
// the history the newest last.
std::vector<std::uint64_t> ids_of(const auto& list) {
    std::vector<std::uint64_t> out;
    for (const Comment& c : list) out.push_back(c.id);
    return out;
}

TEST(Airing, QueueAndHistory) {
    State s;
    auto ids = fill(s, 3);
    // A copy, because set_air changes the lists that find looks in and the comment is used again
    // afterwards.
    const Comment a = *s.find(ids[0]);
    s.queue = {a, *s.find(ids[1]), a};  // approved twice

    s.set_air(a);
    EXPECT_EQ(s.on_air, a);
    EXPECT_EQ(ids_of(s.queue), (std::vector<std::uint64_t>{ids[1]}));  // both copies left the queue
    EXPECT_EQ(ids_of(s.history), (std::vector<std::uint64_t>{ids[0]}));
    EXPECT_EQ(s.feed.size(), 3u);  // the feed is not touched

    s.set_air(*s.find(ids[2]));
    s.set_air(a);  // aired again: its history entry moves to the end
    EXPECT_EQ(ids_of(s.history), (std::vector<std::uint64_t>{ids[2], ids[0]}));

    s.set_air(std::nullopt);  // clearing the air keeps the history
    EXPECT_FALSE(s.on_air);
    EXPECT_EQ(s.history.size(), 2u);
}

TEST(Airing, HistoryKeepsTheLastHundred) {
    State s;
    auto ids = fill(s, 101);
    // Fills the history exactly to its limit, so nothing has been dropped yet and ids[0] is still
    // at the front. The 101st comment is what pushes it out.
    for (int i = 0; i < 100; ++i) s.set_air(*s.find(ids[i]));
    EXPECT_EQ(s.history.size(), 100u);
    EXPECT_EQ(s.history.front().id, ids[0]);
    s.set_air(*s.find(ids[100]));
    EXPECT_EQ(s.history.size(), 100u);
    EXPECT_EQ(s.history.front().id, ids[1]);
    EXPECT_EQ(s.history.back().id, ids[100]);
    // Re-airing one already there moves it without dropping another.
    s.set_air(*s.find(ids[50]));
    EXPECT_EQ(s.history.size(), 100u);
    // The old entry has to be removed before the limit is applied. Appending ids[50] first would
    // make 101 entries and cost ids[1] its place, although the list ends up with no new comment.
    EXPECT_EQ(s.history.front().id, ids[1]);
    EXPECT_EQ(s.history.back().id, ids[50]);
}

TEST(Airing, NextTakesTheQueueThenRepeatsTheHistory) {
    State s;
    auto ids = fill(s, 3);
    for (auto id : ids) s.queue.push_back(*s.find(id));
    s.queue.push_back(*s.find(ids[0]));  // the head again, further back

    // Airing from the queue takes out every copy of the head, not just the first: of the ids 0, 1,
    // 2, 0 only 1 and 2 remain. Otherwise the same comment would come round again by itself.
    s.next(true);
    EXPECT_EQ(s.on_air->id, ids[0]);
    EXPECT_EQ(ids_of(s.queue), (std::vector<std::uint64_t>{ids[1], ids[2]}));
    s.next(true);
    s.next(true);
    EXPECT_TRUE(s.queue.empty());
    EXPECT_EQ(ids_of(s.history), ids);

    // Empty queue, repeat on: round-robin from the second-oldest entry of a fresh program.
    std::vector<std::uint64_t> aired;
    // The walk keeps a position of its own and does not start from the comment on air: ids[2] was
    // aired last, yet the first step gives index 1, then 2, then it wraps to 0 and goes on to 1.
    // If repeating moved entries to the end as set_air does, the positions would shift under the
    // walk.
    for (int i = 0; i < 4; ++i) {
        s.next(true);
        aired.push_back(s.on_air->id);
    }
    EXPECT_EQ(aired, (std::vector<std::uint64_t>{ids[1], ids[2], ids[0], ids[1]}));
    EXPECT_EQ(ids_of(s.history), ids);  // walking does not reorder it

    // With repeat off an empty queue clears the air, even though the history still has three
    // entries.
    s.next(false);
    EXPECT_FALSE(s.on_air);

    State empty;
    // Repeating with an empty history has nothing to step to and must end with a clear air as
    // well.
    empty.next(true);
    EXPECT_FALSE(empty.on_air);
}

TEST(Moderation, FindLooksWhereTheOperatorLooks) {
    State s;
    auto ids = fill(s, 4);
    s.set_air(*s.find(ids[0]));
    // Dismissing takes the comment out of the feed but leaves it on air, so the next find can
    // succeed only through on_air.
    s.dismiss(ids[0]);
    EXPECT_EQ(s.find(ids[0])->id, ids[0]);  // on air only
    // Another comment takes the air, which leaves ids[0] in the history alone.
    s.set_air(*s.find(ids[1]));
    s.dismiss(ids[0]);
    EXPECT_FALSE(s.find(ids[0]));  // the history is not searched
    s.queue.push_back(*s.find(ids[2]));
    s.dismiss(ids[2]);
    EXPECT_EQ(s.find(ids[2])->id, ids[2]);  // from the queue
    // Has to come before the queue is cleared: a comment can be made a favourite only while find
    // still reaches it, and here the queue is its last place.
    s.toggle_favourite(ids[2]);
    s.queue.clear();
    EXPECT_EQ(s.find(ids[2])->id, ids[2]);  // from the favourites
    EXPECT_FALSE(s.find(999'999'999));
}

TEST(Moderation, DismissPinAndFavourite) {
    State s;
    auto ids = fill(s, 3);
    s.set_air(*s.find(ids[1]));
    s.toggle_pin(ids[1]);
    EXPECT_TRUE(s.is_pinned_on_air());
    s.dismiss(ids[1]);
    EXPECT_EQ(s.on_air->id, ids[1]);  // still on air
    EXPECT_FALSE(s.is_pinned_on_air());  // dismissing unpins
    EXPECT_EQ(s.feed.size(), 2u);

    s.toggle_pin(777);  // any id may be pinned
    EXPECT_TRUE(s.pinned.contains(777));
    s.toggle_pin(777);
    EXPECT_FALSE(s.pinned.contains(777));

    s.toggle_favourite(ids[0]);
    s.toggle_favourite(ids[2]);
    // A copy to compare against, so the two checks below cover contents and order, not just the
    // size.
    const auto before = s.favourites;
    EXPECT_EQ(ids_of(before), (std::vector<std::uint64_t>{ids[2], ids[0]}));  // newest favourite first
    // This comment was dismissed above, so it is no longer in the feed. The second toggle removes
    // it again and leaves the others in their order.
    s.toggle_favourite(ids[1]);  // found on air
    s.toggle_favourite(ids[1]);
    EXPECT_EQ(s.favourites, before);
    // An id that find does not know adds nothing, in contrast to toggle_pin, which takes any
    // number.
    s.toggle_favourite(424242);
    EXPECT_EQ(s.favourites, before);
}

TEST(Moderation, BlockingTheWriterOnAir) {
    State s;
    // A writer is identified by platform and user id, not by name. The first and third comments
    // share "t1" on Twitch under different names and count as one person; the fourth has the same
    // id and name on Kick and is someone else.
    auto mine = *s.push(Platform::Twitch, msg("1", "first", "Troll", "t1"));
    auto other = *s.push(Platform::Twitch, msg("2", "innocent", "Fan", "f1"));
    auto again = *s.push(Platform::Twitch, msg("3", "second", "Troll renamed", "t1"));
    auto elsewhere = *s.push(Platform::Kick, msg("4", "same id, other platform", "Troll", "t1"));
    s.queue.push_back(*s.find(again));
    s.toggle_favourite(mine);
    s.set_air(*s.find(mine));
    const auto air_before = s.air_changes;

    // The blocked id is not the one on air, but both belong to the same writer, so the air is
    // cleared too, in one counted change. The name stored is the one on the comment given, "Troll
    // renamed".
    s.block_author(again);
    EXPECT_EQ(s.rules.blocked_users, (std::vector<BlockedUser>{{Platform::Twitch, "t1", "Troll renamed"}}));
    EXPECT_FALSE(s.on_air);
    EXPECT_EQ(s.air_changes, air_before + 1);
    EXPECT_EQ(ids_of(s.feed), (std::vector<std::uint64_t>{elsewhere, other}));
    EXPECT_TRUE(s.queue.empty());
    EXPECT_EQ(ids_of(s.favourites), (std::vector<std::uint64_t>{mine}));  // kept
    EXPECT_EQ(ids_of(s.history), (std::vector<std::uint64_t>{mine}));     // kept

    // The feed no longer has this comment, so the writer is looked up through the favourite. The
    // entry already listed matches despite its other name, so no second one is added.
    s.block_author(mine);  // found in the favourites; the writer is listed once
    EXPECT_EQ(s.rules.blocked_users.size(), 1u);

    s.unblock(1);  // at the list length: nothing
    EXPECT_EQ(s.rules.blocked_users.size(), 1u);
    s.unblock(0);
    EXPECT_TRUE(s.rules.blocked_users.empty());
    EXPECT_FALSE(s.find(again));  // dropped comments do not come back
}

TEST(Moderation, EditEveryCopy) {
    State s;
    auto ids = fill(s, 2);
    s.queue.push_back(*s.find(ids[0]));
    s.toggle_favourite(ids[0]);
    s.set_air(*s.find(ids[0]));
    // Needed again because set_air just removed the copy queued above; without it the queue check
    // below would have no entry to look at.
    s.queue.push_back(*s.find(ids[0]));

    // A tab becomes a space and a carriage return is dropped, while the spaces at both ends stay:
    // the result still starts with two and ends with one.
    s.edit(ids[0], "  fixed\ttypo\r ");
    const std::string want = "  fixed typo ";
    EXPECT_EQ(s.feed.back().text, want);
    EXPECT_EQ(s.queue.front().text, want);
    EXPECT_EQ(s.favourites.front().text, want);
    EXPECT_EQ(s.history.front().text, want);
    EXPECT_EQ(s.on_air->text, want);
    EXPECT_EQ(s.feed.front().text, "comment 1");

    // Text with nothing but white space is refused as a whole: neither the comment nor a counter
    // changes.
    const auto counters = std::pair{s.changes, s.air_changes};
    s.edit(ids[0], " \t\n\r ");
    EXPECT_EQ(std::pair(s.changes, s.air_changes), counters);
    EXPECT_EQ(s.on_air->text, want);
    // Longer text is cut to 400, not refused. The input is plain ASCII, so this does not tell
    // whether the limit counts bytes or characters.
    s.edit(ids[0], std::string(500, 'x'));
    EXPECT_EQ(s.on_air->text.size(), 400u);
}

TEST(Moderation, StatusesAndAvatars) {
    State s;
    // Setting index 3 on an empty list grows it to four, with Waiting in the gaps, so sources may
    // report in any order.
    s.set_status(3, status::Connected{});
    EXPECT_EQ(s.statuses, (std::vector<SourceStatus>{status::Waiting{}, status::Waiting{}, status::Waiting{},
                                                     status::Connected{}}));
    s.set_status(1, status::Failed{"HTTP status 403"});
    EXPECT_EQ(s.statuses[1], SourceStatus(status::Failed{"HTTP status 403"}));
    EXPECT_EQ(s.statuses.size(), 4u);

    const std::string url = "https://cdn.example/a.png";
    Incoming in = msg("1", "hi");
    in.avatar = url;
    auto id = *s.push(Platform::YouTube, in);
    // The same Incoming is sent again with a new id and another picture, giving a comment that
    // set_avatar for the first URL must leave alone.
    in.id = "2";
    in.avatar = "https://cdn.example/b.png";
    s.push(Platform::YouTube, in);
    s.toggle_favourite(id);
    s.set_air(*s.find(id));
    auto picture = std::make_shared<const kelvra_media::frame::Frame>(kelvra_media::frame::Frame::new_(2, 2));

    // Matches on the URL, so each copy of the comment gets the path: feed, favourites, history and
    // air. The feed's front is the second comment, whose different URL keeps it without one.
    s.set_avatar(url, "/cache/a.png", picture);
    EXPECT_EQ(s.feed.back().avatar_path, "/cache/a.png");
    EXPECT_EQ(s.favourites.front().avatar_path, "/cache/a.png");
    EXPECT_EQ(s.history.front().avatar_path, "/cache/a.png");
    EXPECT_EQ(s.on_air->avatar_path, "/cache/a.png");
    EXPECT_FALSE(s.feed.front().avatar_path);
    // Compares the pointers: the state shares the decoded picture instead of copying it.
    EXPECT_EQ(s.avatars.at(url).picture, picture);
    EXPECT_EQ(s.pending_avatars.size(), 2u);  // the downloader already took its own copy

    // A later comment with the same picture gets the path at once.
    in.id = "3";
    in.avatar = url;
    s.push(Platform::YouTube, in);
    EXPECT_EQ(s.feed.front().avatar_path, "/cache/a.png");
}

// Which counters each operation moves: (changes, air_changes).
TEST(Moderation, CounterTable) {
    // The two numbers are the differences that run causes, not totals. run gets a state with two
    // comments in the feed, their ids oldest first, and nothing on air or in the queue.
    struct Case {
        std::string op;
        std::function<void(State&, const std::vector<std::uint64_t>&)> run;
        std::uint64_t changes;
        std::uint64_t air_changes;
    };
    // The counters do not always mean that something changed: dismissing, editing or favouring an
    // unknown id still counts, while blocking an unknown id or unblocking past the end does not.
    // toggle_pin, edit and set_avatar move the air counter even with nothing on air. A vote that
    // is kept moves changes by two, one more than a hidden vote.
    const std::vector<Case> cases{
        {"push accepted", [](State& s, auto&) { s.push(Platform::Irc, msg("new", "hello")); }, 1, 0},
        {"push dropped", [](State& s, auto&) { s.push(Platform::Irc, msg("new", " ")); }, 0, 0},
        {"push filtered", [](State& s, auto&) {
             s.rules.only_keywords = {"zzz"};
             s.push(Platform::Irc, msg("new", "hello"));
         }, 0, 0},
        {"push vote hidden", [](State& s, auto&) {
             s.poll.open = s.rules.hide_votes = true;
             s.push(Platform::Irc, msg("new", "1"));
         }, 1, 0},
        {"push vote kept", [](State& s, auto&) {
             s.poll.open = true;
             s.push(Platform::Irc, msg("new", "1"));
         }, 2, 0},
        {"set_air", [](State& s, auto& ids) { s.set_air(*s.find(ids[0])); }, 1, 1},
        {"set_air none", [](State& s, auto&) { s.set_air(std::nullopt); }, 1, 1},
        {"next from queue", [](State& s, auto& ids) {
             // Setup inside a case writes the fields directly. The baseline is taken before run,
             // so reaching the same state through set_air or another counting operation would add
             // to the measured difference.
             s.queue.push_back(*s.find(ids[0]));
             s.next(false);
         }, 1, 1},
        {"next repeating", [](State& s, auto& ids) {
             s.history.push_back(*s.find(ids[0]));
             s.next(true);
         }, 1, 1},
        {"next clearing", [](State& s, auto&) { s.next(false); }, 1, 1},
        {"find", [](State& s, auto& ids) { (void)s.find(ids[0]); }, 0, 0},
        {"dismiss", [](State& s, auto& ids) { s.dismiss(ids[0]); }, 1, 0},
        {"dismiss unknown", [](State& s, auto&) { s.dismiss(999'999'999); }, 1, 0},
        {"toggle_pin", [](State& s, auto& ids) { s.toggle_pin(ids[0]); }, 1, 1},
        {"toggle_favourite", [](State& s, auto& ids) { s.toggle_favourite(ids[0]); }, 1, 0},
        {"toggle_favourite unknown", [](State& s, auto&) { s.toggle_favourite(999'999'999); }, 1, 0},
        {"block_author", [](State& s, auto& ids) { s.block_author(ids[0]); }, 1, 0},
        {"block_author unknown", [](State& s, auto&) { s.block_author(999'999'999); }, 0, 0},
        {"unblock", [](State& s, auto&) {
             s.rules.blocked_users.push_back({});
             s.unblock(0);
         }, 1, 0},
        {"unblock out of range", [](State& s, auto&) { s.unblock(0); }, 0, 0},
        {"edit", [](State& s, auto& ids) { s.edit(ids[0], "new text"); }, 1, 1},
        {"edit unknown", [](State& s, auto&) { s.edit(999'999'999, "new text"); }, 1, 1},
        {"edit blank", [](State& s, auto& ids) { s.edit(ids[0], "\t"); }, 0, 0},
        {"is_pinned_on_air", [](State& s, auto&) { (void)s.is_pinned_on_air(); }, 0, 0},
        {"set_status", [](State& s, auto&) { s.set_status(0, status::Waiting{}); }, 1, 0},
        {"set_avatar", [](State& s, auto&) { s.set_avatar("https://x/y.png", "/p", nullptr); }, 1, 1},
    };
    for (const auto& c : cases) {
        State s;
        auto ids = fill(s, 2);
        // Taken after fill, because each accepted push has already moved changes.
        const auto changes = s.changes;
        const auto air = s.air_changes;
        c.run(s, ids);
        EXPECT_EQ(s.changes - changes, c.changes) << c.op;
        EXPECT_EQ(s.air_changes - air, c.air_changes) << c.op;
    }

    // Blocking the writer on air also moves the air counter.
    State s;
    // Stands outside the table because the comment must be on air before the baseline is read; in
    // a table case the set_air call would be counted as well. The block then moves each counter by
    // one, although it empties the feed and the air together.
    auto ids = fill(s, 1);
    s.set_air(*s.find(ids[0]));
    const auto changes = s.changes;
    const auto air = s.air_changes;
    s.block_author(ids[0]);
    EXPECT_EQ(s.changes - changes, 1u);
    EXPECT_EQ(s.air_changes - air, 1u);
}

}  // namespace
