#pragma once
// The mixer's frame clock: absolute deadlines one frame period apart, so small delays are caught up by
// running late ticks back to back instead of shifting every later tick.

#include <chrono>
#include <cstdint>

#include "kelvra/core/clock.hpp"

namespace kelvra_1::engine {

using TimePoint = kelvra::SteadyClock::time_point;

// 1 / fps seconds rounded to the nearest nanosecond: 33 333 333 ns at 30, 16 666 667 ns at 60. A rate
// of 0 is no rate at all and gives one second.
std::chrono::nanoseconds frame_period(std::uint32_t fps);

class FrameClock {
public:
    FrameClock(std::uint32_t fps, TimePoint start);

    std::chrono::nanoseconds period() const { return period_; }
    // When the next tick is due.
    TimePoint deadline() const { return deadline_; }

    struct Next {
        TimePoint at;          // when the next tick starts: the deadline, or `now` when it is already due
        bool dropped = false;  // the clock was more than 3 periods behind and gave up catching up
    };
    // Called at the end of a tick: moves the deadline on by one period. When `now` has passed it by
    // more than 3 periods, the clock restarts from `now` and reports a drop; either way a due tick
    // runs at once.
    Next after_tick(TimePoint now);

private:
    std::chrono::nanoseconds period_;
    TimePoint deadline_;
};

}  // namespace kelvra_1::engine
