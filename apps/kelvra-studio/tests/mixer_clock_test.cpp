// The mixer loop on a fake clock: it ticks on the frame clock's grid, catches up after small delays,
// gives up after large ones, and leaves its statistics in the shared state.
#include <map>
#include <regex>
#include <vector>

#include <gtest/gtest.h>

#include "engine/mixer.hpp"
#include "kelvra/testing/files.hpp"

using namespace kelvra_1::engine;
using namespace std::chrono_literals;

namespace {

// The whole loop on a fake clock whose sleep jumps to the time asked for, unless the test makes it
// oversleep.
struct FakeRun {
    explicit FakeRun(std::uint32_t fps) : shared(std::make_shared<Shared>(VideoSettings{64, 36, fps})) {}

    void run(std::size_t sleeps_until_stop) {
        MixerClock clock{[this] { return now; },
                         [this, sleeps_until_stop](TimePoint until) {
                             wakes.push_back(until);
                             auto extra = oversleep.find(wakes.size());
                             now = std::max(now, until) + (extra == oversleep.end() ? 0ns : extra->second);
                             if (wakes.size() == sleeps_until_stop) shared->running.store(false);
                         }};
        run_mixer(shared, clock);
    }

    std::shared_ptr<Shared> shared;
    TimePoint now{};
    std::vector<TimePoint> wakes;
    std::map<std::size_t, std::chrono::nanoseconds> oversleep;  // by the number of the wait
};

TEST(MixerLoop, DroppedPeriodsAreLoggedWithTheirCountAtMostOnceASecond) {
    kelvra::testing::LogCapture log;
    FakeRun r(30);
    const auto P = frame_period(30);
    // Every wait oversleeps past the give-up point: twenty drops of three periods each in about 3.3 s.
    for (std::size_t w = 1; w <= 20; ++w) r.oversleep[w] = 4 * P + 1ns;
    r.run(20);
    const std::uint64_t dropped = r.shared->stats.lock()->dropped;
    ASSERT_GE(dropped, 19u);

    const std::string text = log.text();
    const std::regex line(R"(the mixer fell behind: (\d+) frame period\(s\) dropped)");
    std::vector<std::uint64_t> counts;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
        counts.push_back(std::stoull((*it)[1]));
    ASSERT_GE(counts.size(), 2u) << text;
    EXPECT_LE(counts.size(), 4u) << text;  // one a second at most
    EXPECT_EQ(counts.front(), 3u);         // the first drop's three given-up periods are told at once
    std::uint64_t told = 0;
    for (auto c : counts) told += c;
    EXPECT_LE(told, dropped);
    EXPECT_GE(told + 7 * 3, dropped);  // only the drops of the last second may still wait
}

TEST(MixerLoop, TicksOnTheGridCatchesUpAndCountsThePeriodsALongStallGaveUp) {
    FakeRun r(30);
    const auto P = frame_period(30);
    r.oversleep[5] = 2 * P;      // waking 2 periods late
    r.oversleep[12] = 4 * P + 1ns;  // waking more than 3 periods past the following deadline
    r.run(20);

    const TimePoint t0{};
    std::vector<TimePoint> want;
    for (int k = 1; k <= 5; ++k) want.push_back(t0 + k * P);
    // After waking at 7P, the ticks due at 6P and 7P run at once, then the grid goes on.
    want.push_back(t0 + 7 * P);
    want.push_back(t0 + 7 * P);
    for (int k = 8; k <= 12; ++k) want.push_back(t0 + k * P);
    // Woken at 16P + 1 ns: the tick due at 13P gives up, and the grid restarts there.
    const TimePoint restart = t0 + 16 * P + 1ns;
    want.push_back(restart);
    for (int k = 1; k <= 7; ++k) want.push_back(restart + k * P);
    ASSERT_EQ(r.wakes.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ((r.wakes[i] - t0).count(), (want[i] - t0).count()) << "wait " << i + 1;
    // The tick due at 13P ran at 16P + 1 ns; those due at 14P, 15P and 16P never run.
    EXPECT_EQ(r.shared->stats.lock()->dropped, 3u);
}

TEST(MixerLoop, StopsBeforeTheFirstTickWhenNotRunningAndAfterTheTickThatSawItCleared) {
    FakeRun idle(30);
    idle.shared->running.store(false);
    idle.run(1);
    EXPECT_TRUE(idle.wakes.empty());

    FakeRun once(30);
    once.run(1);
    EXPECT_EQ(once.wakes.size(), 1u);
}

TEST(MixerLoop, StatisticsCoverAWindowOfAtLeastOneSecond) {
    FakeRun r(25);
    r.run(24);
    EXPECT_EQ(r.shared->stats.lock()->fps, 0.0f) << "no window is complete before a second has passed";
    FakeRun s(25);
    s.run(60);
    auto stats = *s.shared->stats.lock();
    // Windows close on the ticks at 1 s and 2 s; the second holds the 25 ticks after the first.
    EXPECT_FLOAT_EQ(stats.fps, 25.0f);
    EXPECT_EQ(stats.tick_ms, 0.0f) << "the fake clock does not move while a tick works";
    EXPECT_EQ(stats.dropped, 0u);
}

}  // namespace
