// The moderation state's start values and the process-wide comment-id counter.

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "model/state.hpp"

using namespace kelvra_4::model;

namespace {

// Checks that raise_next_id only ever moves the shared id counter up, even while other threads
// take ids from it, and that a new state starts out empty. Eight threads raise the counter to
// random targets while a ninth watches for a drop. The counter belongs to the whole process, so
// values are measured from where it stands and not from a fixed start.
TEST(NextId, RaisingFromManyThreadsNeverLowersIt) {
    const std::uint64_t base = NEXT_ID.load() + 1000;
    std::atomic<bool> go{false};
    std::atomic<bool> lowered{false};
    // One slot per thread, so the writes need no lock; the slots are read only after the threads
    // have joined.
    std::vector<std::uint64_t> highest(8, 0);
    {
        std::vector<std::jthread> threads;
        for (size_t t = 0; t < highest.size(); ++t) {
            threads.emplace_back([&, t] {
                std::mt19937_64 rng(t);
                while (!go.load()) std::this_thread::yield();
                for (int i = 0; i < 20000; ++i) {
                    const std::uint64_t target = base + rng() % 1'000'000;
                    if (i % 3 == 0) NEXT_ID.fetch_add(1);  // intake taking ids at the same time
                    raise_next_id(target);
                    highest[t] = std::max(highest[t], target);
                    // Others can only push the counter higher, so a value below the target just
                    // raised to means that an update was lost.
                    if (NEXT_ID.load() < target) lowered = true;
                }
            });
        }
        // A watcher sees the counter only ever grow.
        threads.emplace_back([&] {
            std::uint64_t last = NEXT_ID.load();
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < 100000; ++i) {
                const std::uint64_t now = NEXT_ID.load();
                if (now < last) lowered = true;
                last = now;
            }
        });
        go = true;
    }
    EXPECT_FALSE(lowered.load());
    // At least, not equal: the ids taken in between can carry the counter past the highest target.
    EXPECT_GE(NEXT_ID.load(), *std::ranges::max_element(highest));

    const std::uint64_t now = NEXT_ID.load();
    raise_next_id(1);
    EXPECT_EQ(NEXT_ID.load(), now);
    raise_next_id(now + 41);
    EXPECT_EQ(NEXT_ID.load(), now + 41);
}

TEST(StateHandle, StartsEmptyWithTheDefaultPollAndStyle) {
    SharedState shared = new_state();
    auto state = shared->lock();
    EXPECT_TRUE(state->feed.empty() && state->queue.empty() && state->history.empty());
    EXPECT_FALSE(state->on_air);
    EXPECT_EQ(state->poll.spec, kelvra_4::poll::PollSpec{});
    EXPECT_TRUE(state->poll.counts.empty());
    EXPECT_FALSE(state->poll.open || state->poll.visible);
    EXPECT_EQ(state->style, kelvra_4::style::OverlayStyle{});
    // The counters are unsigned, so one sum stands for three checks.
    EXPECT_EQ(state->changes + state->air_changes + state->filtered, 0u);
    EXPECT_TRUE(state->web_key.empty());
}

}  // namespace
