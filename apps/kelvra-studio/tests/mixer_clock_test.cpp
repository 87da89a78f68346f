// The frame clock on a fake clock: absolute deadlines, catching up after small delays, giving up after
// large ones, and the statistics it leaves in the shared state.
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "engine/frame_clock.hpp"
#include "engine/mixer.hpp"

using namespace kelvra_1::engine;
using namespace std::chrono_literals;

namespace {

TEST(MixerFrameClock, ThePeriodIsRoundedToTheNearestNanosecond) {
    struct Case {
        std::uint32_t fps;
        std::int64_t ns;
    };
    for (auto c : {Case{30, 33'333'333}, Case{25, 40'000'000}, Case{60, 16'666'667}, Case{24, 41'666'667},
                   Case{7, 142'857'143}, Case{1, 1'000'000'000}})
        EXPECT_EQ(frame_period(c.fps).count(), c.ns) << c.fps;
}

TEST(MixerFrameClock, ATickTwoPeriodsLateIsCaughtUpBackToBackWithoutADrop) {
    const TimePoint t0{};
    FrameClock clock(30, t0);
    const auto P = clock.period();
    // The first tick was due at t0 and ends two periods after it.
    auto next = clock.after_tick(t0 + 2 * P);
    EXPECT_EQ(next.at, t0 + 2 * P);
    EXPECT_FALSE(next.dropped);
    // Instant ticks now: the one due at t0 + 2P runs at once too, then the clock sleeps again.
    next = clock.after_tick(t0 + 2 * P);
    EXPECT_EQ(next.at, t0 + 2 * P);
    EXPECT_FALSE(next.dropped);
    next = clock.after_tick(t0 + 2 * P);
    EXPECT_EQ(next.at, t0 + 3 * P) << "caught up: back on the old grid";
    EXPECT_FALSE(next.dropped);
}

TEST(MixerFrameClock, MoreThanThreePeriodsPastTheNextDeadlineDropsOnceAndRetimes) {
    struct Case {
        std::chrono::nanoseconds past_next;  // how far past the next deadline the tick ends
        bool dropped;
    };
    const TimePoint t0{};
    for (auto c : {Case{3 * frame_period(30), false}, Case{3 * frame_period(30) + 1ns, true}}) {
        FrameClock clock(30, t0);
        const auto P = clock.period();
        const TimePoint end = t0 + P + c.past_next;
        auto next = clock.after_tick(end);
        EXPECT_EQ(next.at, end) << "late either way: the next tick starts at once";
        EXPECT_EQ(next.dropped, c.dropped) << c.past_next.count();
        next = clock.after_tick(end);
        if (c.dropped)
            EXPECT_EQ(next.at, end + P) << "periods count from the moment it gave up";
        else
            EXPECT_EQ(next.at, end) << "still catching up";
    }
}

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

TEST(MixerLoop, TicksOnTheGridCatchesUpAndCountsOneDropForALongStall) {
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
    EXPECT_EQ(r.shared->stats.lock()->dropped, 1u);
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
