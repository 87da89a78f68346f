#pragma once
// The frame clock of a fixed-rate loop (a mixer, a replay or call clock): absolute deadlines one frame
// period apart, so small delays are caught up by running late ticks back to back instead of shifting
// every later tick.

#include <chrono>
#include <cstdint>

#include "kelvra/core/clock.hpp"

namespace kelvra_media::frame {

using TimePoint = kelvra::SteadyClock::time_point;

// 1 / fps seconds rounded to the nearest nanosecond: 33 333 333 ns at 30, 16 666 667 ns at 60. A rate
// of 0 is no rate at all and gives one second.
std::chrono::nanoseconds frame_period(std::uint32_t fps);

class FrameClock {
public:
    // `max_late_periods`: how far behind the clock may fall and still catch up.
    FrameClock(std::uint32_t fps, TimePoint start, std::uint32_t max_late_periods = 3);

    std::chrono::nanoseconds period() const { return period_; }
    // When the next tick is due.
    TimePoint deadline() const { return deadline_; }

    struct Next {
        TimePoint at;          // when the next tick starts: the deadline, or `now` when it is already due
        bool dropped = false;  // the clock was too far behind and gave up catching up
        // When it gave up: how many periods' ticks will never run (those past due but the one run now).
        std::uint64_t periods_given_up = 0;
    };
    // Called at the end of a tick: moves the deadline on by one period. When `now` has passed it by
    // more than `max_late_periods` periods, the clock restarts from `now` and reports a drop; either way
    // a due tick runs at once.
    Next after_tick(TimePoint now);

private:
    std::chrono::nanoseconds period_;
    TimePoint deadline_;
    std::uint32_t max_late_periods_;
};

}  // namespace kelvra_media::frame
