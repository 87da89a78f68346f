// Intake: what State::push keeps, drops, numbers and queues, the feed cap, the bound on remembered ids,
// and many source tasks pushing at once.

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kelvra/testing/env.hpp"
#include "model/state.hpp"

using namespace kelvra_4::model;

namespace {

// With user left empty, intake falls back to the lower-cased author as the writer's key, so a case
// about user ids has to pass one explicitly.
Incoming msg(std::string id, std::string text, std::string author = "Viewer", std::string user = {}) {
    return Incoming{.id = std::move(id), .user = std::move(user), .author = std::move(author), .text = std::move(text)};
}

// Counts pieces, not bytes: 70 times "é" is 70 characters but 140 bytes in UTF-8, which is what
// tells a cut by characters from a cut by bytes.
std::string repeat(std::string_view piece, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// One named scenario; check gets a State that no other scenario has touched and may change its
// rules, poll and feed freely.
struct IntakeCase {
    std::string what;
    std::function<void(State&)> check;
};

TEST(Intake, FiltersAndNumbersComments) {
    const std::vector<IntakeCase> cases{
        {"an id offered twice is dropped, also when its first offer was dropped",
         [](State& s) {
             // The id is remembered before the blocked word is looked at, so the clean second
             // offer of "a" is refused as well. Remembered ids are not kept apart by platform,
             // which is why "b" from YouTube fails after "b" from Twitch. Only "b" and the empty
             // id get through, hence a feed of 2.
             s.rules.blocked = {"spam"};
             EXPECT_FALSE(s.push(Platform::Twitch, msg("a", "buy spam")));
             EXPECT_FALSE(s.push(Platform::Twitch, msg("a", "a fine message")));
             EXPECT_TRUE(s.push(Platform::Twitch, msg("b", "a fine message")));
             EXPECT_FALSE(s.push(Platform::YouTube, msg("b", "same id, other source")));
             EXPECT_TRUE(s.push(Platform::Twitch, msg("", "an empty id counts like any other")));
             EXPECT_FALSE(s.push(Platform::Twitch, msg("", "so it is taken once")));
             EXPECT_EQ(s.feed.size(), 2u);
         }},
        {"a blank message takes no id",
         [](State& s) {
             // The blank text mixes spaces, a tab, line breaks and a UTF-8 no-break space. The two
             // real comments get consecutive numbers, which shows that the blank one between them
             // did not use one up.
             auto first = s.push(Platform::Irc, msg("1", "first"));
             EXPECT_FALSE(s.push(Platform::Irc, msg("2", " \t\n \r\n\xc2\xa0")));
             auto second = s.push(Platform::Irc, msg("3", "second"));
             ASSERT_TRUE(first && second);
             EXPECT_EQ(*second, *first + 1);
             EXPECT_EQ(s.feed.front().id, *second);
         }},
        {"texts and names are cleaned and cut by characters",
         [](State& s) {
             // Control characters go before the cut: the leading carriage return does not use up
             // one of the 400 characters, so 450 "ü" still leave exactly 400. Names are cut to 60,
             // and the photo text passes through unchanged.
             auto id = s.push(Platform::Kick, Incoming{.id = "1",
                                                       .author = repeat("é", 70),
                                                       .username = repeat("u", 61) + "\r",
                                                       .text = "\r" + repeat("ü", 450),
                                                       .photo = "not checked"});
             ASSERT_TRUE(id);
             const Comment& c = s.feed.front();
             EXPECT_EQ(c.text, repeat("ü", 400));
             EXPECT_EQ(c.author, repeat("é", 60));
             EXPECT_EQ(c.username, repeat("u", 60));
             EXPECT_EQ(c.user, repeat("é", 60));  // no user id: the cleaned author, lower-cased
             EXPECT_EQ(c.photo, "not checked");
             EXPECT_EQ(c.platform, Platform::Kick);
             EXPECT_EQ(c.text, s.find(*id)->text);
         }},
        {"a writer without a user id is keyed by the lower-cased author",
         [](State& s) {
             auto id = s.push(Platform::YouTube, msg("1", "hello", "Ada Lovelace"));
             ASSERT_TRUE(id);
             EXPECT_EQ(s.feed.front().user, "ada lovelace");
             // Blocking stores the platform along with the derived key "ada lovelace". The
             // upper-case spelling from YouTube therefore maps to the same blocked writer, while
             // the same name on Twitch is still let in.
             s.block_author(*id);
             EXPECT_FALSE(s.push(Platform::YouTube, msg("2", "again", "ADA LOVELACE")));
             EXPECT_TRUE(s.push(Platform::Twitch, msg("3", "other platform", "ADA LOVELACE")));
             // Given user ids are compared exactly.
             s.rules.blocked_users.push_back({Platform::Twitch, "Bob", "Bob"});
             EXPECT_FALSE(s.push(Platform::Twitch, msg("4", "hi", "x", "Bob")));
             EXPECT_TRUE(s.push(Platform::Twitch, msg("5", "hi", "x", "bob")));
         }},
        {"a blocked word inside a longer word drops the message in any case",
         [](State& s) {
             // Matching looks for the word anywhere in the lower-cased text, so "badass" contains
             // "bad". The second word needs Unicode lower-casing, since an ASCII-only version
             // would leave the capital sharp s alone and miss it. Spaces are not skipped, so "b a
             // d" passes.
             s.rules.blocked = {"bad", "straße"};
             EXPECT_FALSE(s.push(Platform::Bluesky, msg("1", "This is BADASS")));
             EXPECT_FALSE(s.push(Platform::Bluesky, msg("2", "HAUPTSTRAẞE")));  // lower-cases to straße
             EXPECT_TRUE(s.push(Platform::Bluesky, msg("3", "b a d")));
             EXPECT_EQ(s.feed.size(), 1u);
         }},
        {"with hide_votes a vote is counted and dropped, a second vote dropped uncounted",
         [](State& s) {
             s.poll.open = true;
             s.rules.hide_votes = true;
             // The text "1" votes for the first option, and the voter is remembered as platform
             // plus user id, "Twitch:42". The later "#B" comes from that same voter and leaves the
             // counts alone. User 42 on YouTube is a different voter, so the "2" there raises the
             // second count.
             EXPECT_FALSE(s.push(Platform::Twitch, msg("1", "1", "Ann", "42")));
             EXPECT_EQ(s.poll.counts, (std::vector<std::uint32_t>{1, 0}));
             EXPECT_EQ(s.poll.voters.count("Twitch:42"), 1u);
             EXPECT_EQ(s.changes, 1u);
             EXPECT_FALSE(s.push(Platform::Twitch, msg("2", "#B", "Ann", "42")));
             EXPECT_EQ(s.poll.counts, (std::vector<std::uint32_t>{1, 0}));
             EXPECT_EQ(s.changes, 2u);  // a repeated vote is still a vote
             EXPECT_TRUE(s.feed.empty());
             // Without hide_votes the vote stays in the feed too.
             s.rules.hide_votes = false;
             EXPECT_TRUE(s.push(Platform::YouTube, msg("3", "2", "Ann", "42")));
             EXPECT_EQ(s.poll.counts, (std::vector<std::uint32_t>{1, 1}));
         }},
        {"only-keywords raises filtered while a vote in that message still counts",
         [](State& s) {
             s.poll.open = true;
             s.rules.only_keywords = {"kelvra"};
             // The vote is taken before the keyword filter drops the message, so one push raises
             // both filtered and the first poll count. Keywords match in any case, as "KELVRA"
             // shows.
             EXPECT_FALSE(s.push(Platform::Irc, msg("1", "1")));
             EXPECT_EQ(s.filtered, 1u);
             EXPECT_EQ(s.poll.counts, (std::vector<std::uint32_t>{1, 0}));
             EXPECT_TRUE(s.push(Platform::Irc, msg("2", "I love KELVRA")));
             EXPECT_EQ(s.filtered, 1u);
             EXPECT_EQ(s.feed.size(), 1u);
         }},
        {"avatars: only web pictures, known ones at once, waiting ones queued once",
         [](State& s) {
             s.avatars["https://cdn.example/known.png"] = Avatar{"/cache/known.png", nullptr};
             auto with = [](std::string id, std::string url) {
                 Incoming in = msg(std::move(id), "hi");
                 in.avatar = std::move(url);
                 return in;
             };
             for (std::string bad : {"HTTPS://cdn.example/a.png", "ftp://cdn.example/a.png", "javascript:alert(1)",
                                     "file:///etc/passwd", "cdn.example/a.png", ""}) {
                 ASSERT_TRUE(s.push(Platform::Facebook, with("bad " + bad, bad))) << bad;
                 EXPECT_FALSE(s.feed.front().avatar) << bad;
             }
             EXPECT_TRUE(s.pending_avatars.empty());

             // An address already in the avatars map gives the comment its path at once and adds
             // nothing to the pending list. The address shared by w1 and w2 is listed a single
             // time, and the list keeps the order of first request.
             ASSERT_TRUE(s.push(Platform::Facebook, with("k", "https://cdn.example/known.png")));
             EXPECT_EQ(s.feed.front().avatar_path, "/cache/known.png");
             ASSERT_TRUE(s.push(Platform::Facebook, with("w1", "http://cdn.example/new.png")));
             ASSERT_TRUE(s.push(Platform::Facebook, with("w2", "http://cdn.example/new.png")));
             ASSERT_TRUE(s.push(Platform::Facebook, with("w3", "https://cdn.example/other.png")));
             EXPECT_EQ(s.feed.front().avatar, "https://cdn.example/other.png");
             EXPECT_FALSE(s.feed.front().avatar_path);
             EXPECT_EQ(s.pending_avatars,
                       (std::vector<std::string>{"http://cdn.example/new.png", "https://cdn.example/other.png"}));
         }},
        {"two matching auto-approve words queue one copy",
         [](State& s) {
             // Both words occur in the text, yet the comment is queued once. The queue holds an
             // equal copy of the feed's comment under the same id, so either list can be searched
             // for it.
             s.rules.auto_approve = {"great", "show"};
             auto id = s.push(Platform::Manual, msg("1", "Great SHOW tonight"));
             ASSERT_TRUE(id);
             ASSERT_EQ(s.queue.size(), 1u);
             EXPECT_EQ(s.queue.front().id, *id);
             EXPECT_EQ(s.feed.front(), s.queue.front());
             EXPECT_TRUE(s.push(Platform::Manual, msg("2", "nothing to see")));
             EXPECT_EQ(s.queue.size(), 1u);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // State is new for each case, but the comment number comes from the global NEXT_ID and
        // runs on between cases. Checks must therefore compare numbers relative to one another,
        // not to fixed values.
        State s;
        c.check(s);
    }
}

TEST(Intake, TimeOfIntakeIsLocalWallClock) {
    auto local_now = [] {
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        char buf[16];
        return std::string(buf, std::strftime(buf, sizeof buf, "%H:%M:%S", &tm));
    };
    {
        // POSIX zone strings count west of Greenwich as positive, so this one is 5 hours 30
        // minutes ahead of UTC. The guard lives in an inner block so that the tzset() after it
        // runs once the guard is gone and reads the environment as it then stands.
        kelvra::testing::EnvGuard env;
        // Half an hour off UTC, so a UTC time could never pass for it.
        env.set("TZ", "XYZ-5:30");
        tzset();
        State s;
        // The clock is read on both sides of the push because the second may turn over in between;
        // the stored time has to equal one of the two readings.
        const std::string before = local_now();
        ASSERT_TRUE(s.push(Platform::Manual, msg("1", "what time is it")));
        const std::string after = local_now();
        const std::string& time = s.feed.front().time;
        EXPECT_TRUE(time == before || time == after) << time << " " << before << " " << after;
        std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        // Only the minutes are compared. At 10:50 UTC the local time is 16:20, so "20" is checked
        // against "50"; half an hour apart, they cannot agree.
        EXPECT_NE(time.substr(3, 2), fmt::format("{:02}", utc.tm_min));  // the zone was honoured
    }
    tzset();
}

TEST(FeedCap, OldestUnpinnedCommentsGo) {
    State s;
    std::vector<std::uint64_t> ids;
    // One push more than the 500 the feed holds. New comments go in at the front, so the first one
    // falls off the back and ids[1] becomes the oldest left.
    for (int i = 0; i < 501; ++i) ids.push_back(*s.push(Platform::Irc, msg(std::to_string(i), "m")));
    EXPECT_EQ(s.feed.size(), 500u);
    EXPECT_FALSE(s.find(ids.front()));
    EXPECT_EQ(s.feed.back().id, ids[1]);
    EXPECT_EQ(s.feed.front().id, ids.back());

    // A pinned old comment outlives the cap; the oldest unpinned one goes in its place.
    s.toggle_pin(ids[1]);
    // The feed is full again, and its oldest entry is now pinned. Trimming passes over ids[1] and
    // takes ids[2].
    s.push(Platform::Irc, msg("next", "m"));
    EXPECT_EQ(s.feed.size(), 500u);
    EXPECT_EQ(s.feed.back().id, ids[1]);
    EXPECT_FALSE(s.find(ids[2]));
}

TEST(FeedCap, PinnedCommentsAreNeverRemoved) {
    State s;
    s.rules.auto_approve = {"queue me"};
    // Pin the ids the next 600 comments will get.
    const std::uint64_t first = NEXT_ID.load();
    // Pins are kept by id and may be set before the comment exists. This relies on nothing else
    // drawing from NEXT_ID until the pushes below are done, which the equality check on each
    // returned id confirms.
    for (std::uint64_t id = first; id < first + 600; ++id) s.toggle_pin(id);
    for (int i = 0; i < 600; ++i) ASSERT_EQ(s.push(Platform::Rss, msg(std::to_string(i), "pinned")), first + i);
    EXPECT_EQ(s.feed.size(), 600u);

    // All 600 comments in the feed are pinned, so the newcomer is the only unpinned one and is
    // itself trimmed. Its queue copy is separate from the feed, which is why find still returns
    // it.
    auto id = s.push(Platform::Rss, msg("new", "please queue me"));
    ASSERT_TRUE(id);  // accepted, though it left the feed at once
    EXPECT_EQ(s.feed.size(), 600u);
    EXPECT_TRUE(std::ranges::none_of(s.feed, [&](const Comment& c) { return c.id == *id; }));
    ASSERT_EQ(s.queue.size(), 1u);
    EXPECT_EQ(s.queue.front().id, *id);
    EXPECT_EQ(s.find(*id)->text, "please queue me");
}

TEST(RecentIds, NewestAreKeptOldestForgotten) {
    State s;
    s.seen = RecentIds(4);
    // Five ids into room for four pushes out "a" and leaves b, c, d, e.
    for (std::string id : {"a", "b", "c", "d", "e"}) ASSERT_TRUE(s.push(Platform::Twitch, msg(id, "x"))) << id;
    for (std::string id : {"e", "d", "c", "b"}) EXPECT_FALSE(s.push(Platform::Twitch, msg(id, "x"))) << id;
    // Taking "a" again evicts "b", although "b" was the last id offered just before. A refused
    // repeat does not renew an id's place: the order is that of first insertion, not of last use.
    EXPECT_TRUE(s.push(Platform::Twitch, msg("a", "x")));  // forgotten, taken as new
    EXPECT_EQ(s.seen.size(), 4u);
    EXPECT_FALSE(s.seen.contains("b"));
    EXPECT_TRUE(s.seen.contains("a"));

    RecentIds big;
    // The ids kept are the last kDefaultCapacity numbers, from 300000 minus the capacity up to
    // 299999. The final check asks for the number just below that range.
    for (int i = 0; i < 300'000; ++i) big.insert(std::to_string(i));
    EXPECT_EQ(big.size(), RecentIds::kDefaultCapacity);
    EXPECT_TRUE(big.contains("299999"));
    EXPECT_FALSE(big.contains(std::to_string(300'000 - RecentIds::kDefaultCapacity - 1)));
}

TEST(Intake, ManySourcesAtOnceNumberEachCommentOnce) {
    SharedState shared = new_state();
    constexpr int kThreads = 8;
    constexpr int kPerThread = 12'500;  // 100 000 offers
    constexpr int kDistinct = 60'000;   // so most ids are offered by two threads
    const std::uint64_t first = NEXT_ID.load();

    // Each source thread appends only to its own inner list, so no lock is needed here; the lists
    // are read after the threads have been joined.
    std::vector<std::vector<std::pair<std::string, std::uint64_t>>> accepted(kThreads);
    std::atomic<bool> done{false};
    std::uint64_t snapshots = 0;
    {
        std::jthread watcher([&] {
            while (!done.load()) {
                auto s = shared->lock();
                std::deque<Comment> copy = s->feed;
                snapshots += copy.size() <= kFeedCap ? 1 : 0;
            }
        });
        std::vector<std::jthread> sources;
        for (int t = 0; t < kThreads; ++t) {
            sources.emplace_back([&, t] {
                for (int i = 0; i < kPerThread; ++i) {
                    // Multiplying by 6/5 in whole numbers skips every sixth value (0 to 4, then
                    // 6), so offers 0 to 49999 give 50000 different ids and the next 50000 wrap
                    // round to the same ones. That offset is four threads' worth: threads 0 and 4
                    // offer the same ids in the same order and race for each.
                    const std::string id = std::to_string((t * kPerThread + i) * 6 / 5 % kDistinct);
                    Incoming in = msg(id, "comment " + id, "Writer " + std::to_string(t));
                    // The lock lasts for this one statement, so threads can interleave between
                    // pushes but not within one.
                    std::optional<std::uint64_t> got = shared->lock()->push(Platform::Twitch, std::move(in));
                    if (got) accepted[t].emplace_back(id, *got);
                }
            });
        }
        // Destroying the jthreads joins them, so the watcher keeps copying the feed until the last
        // source has finished. Only then is done set, and the end of the block joins the watcher.
        sources.clear();
        done = true;
    }
    EXPECT_GT(snapshots, 0u);

    std::set<std::string> offered;
    for (int n = 0; n < kThreads * kPerThread; ++n) offered.insert(std::to_string(n * 6 / 5 % kDistinct));
    std::map<std::string, int> per_message;
    std::vector<std::uint64_t> ids;
    for (const auto& list : accepted) {
        for (const auto& [message, id] : list) {
            ++per_message[message];
            ids.push_back(id);
        }
    }
    // Equal sizes mean that no offered id was lost, and a count of 1 each means that no id was
    // accepted by both of its threads.
    EXPECT_EQ(per_message.size(), offered.size());
    EXPECT_TRUE(std::ranges::all_of(per_message, [](const auto& kv) { return kv.second == 1; }));
    std::ranges::sort(ids);
    ASSERT_FALSE(ids.empty());
    // With the list sorted, the right first value, the right last value and no equal neighbours
    // together prove an unbroken run: 50000 accepted comments must hold first to first + 49999.
    EXPECT_EQ(ids.front(), first);
    EXPECT_EQ(ids.back(), first + ids.size() - 1);
    EXPECT_TRUE(std::adjacent_find(ids.begin(), ids.end()) == ids.end());

    auto s = shared->lock();
    // Dropped duplicates do not raise changes, so it equals the number accepted and not the 100000
    // offers.
    EXPECT_EQ(s->changes, ids.size());
    EXPECT_EQ(s->feed.size(), kFeedCap);
}

}  // namespace
