// The frame clock on a fake clock: absolute deadlines, catching up after small delays, giving up after
// large ones.
#include <gtest/gtest.h>

#include "kelvra/media/frame/frame_clock.hpp"

using namespace kelvra_media::frame;
using namespace std::chrono_literals;

namespace {

TEST(FrameClock, ThePeriodIsRoundedToTheNearestNanosecond) {
    struct Case {
        std::uint32_t fps;
        std::int64_t ns;
    };
    for (auto c : {Case{30, 33'333'333}, Case{25, 40'000'000}, Case{60, 16'666'667}, Case{24, 41'666'667},
                   Case{7, 142'857'143}, Case{1, 1'000'000'000}})
        EXPECT_EQ(frame_period(c.fps).count(), c.ns) << c.fps;
}

TEST(FrameClock, ATickTwoPeriodsLateIsCaughtUpBackToBackWithoutADrop) {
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

TEST(FrameClock, MoreThanThreePeriodsPastTheNextDeadlineDropsOnceAndRetimes) {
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

TEST(FrameClock, GivingUpReportsThePeriodsWhoseTicksWillNeverRun) {
    struct Case {
        std::chrono::nanoseconds tick_length;  // how long the tick that started on time took
        std::uint64_t given_up;
    };
    const auto P = frame_period(30);
    // A tick of 300 ms spans nine periods; one tick runs now, the other eight are given up.
    const Case cases[] = {{4 * P, 0}, {4 * P + 1ns, 3}, {300ms, 8}, {10 * P - 1ns, 8}, {10 * P, 9}};
    const TimePoint t0{};
    for (const auto& c : cases) {
        FrameClock clock(30, t0);
        auto next = clock.after_tick(t0 + c.tick_length);
        EXPECT_EQ(next.periods_given_up, c.given_up) << c.tick_length.count();
        EXPECT_EQ(next.dropped, c.given_up > 0) << c.tick_length.count();
    }
}

TEST(FrameClock, TheLatenessLimitIsTheCallersToChoose) {
    struct Case {
        std::uint32_t limit;                 // periods the clock may fall behind
        std::chrono::nanoseconds past_next;  // how far past the next deadline the tick ends
        bool dropped;
    };
    const auto P = frame_period(25);
    const Case cases[] = {
        {0, 0ns, false}, {0, 1ns, true},            // no slack: any lateness gives up
        {1, P, false},   {1, P + 1ns, true},
        {8, 8 * P, false}, {8, 8 * P + 1ns, true},
    };
    const TimePoint t0{};
    for (const auto& c : cases) {
        FrameClock clock(25, t0, c.limit);
        EXPECT_EQ(clock.after_tick(t0 + P + c.past_next).dropped, c.dropped)
            << "limit " << c.limit << ", " << c.past_next.count() << " ns late";
    }
}

}  // namespace
