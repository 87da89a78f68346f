/*
 * Steps an absolute deadline by one period per tick; only the restart branch takes the deadline
 * from the current time.
 */
#include "engine/frame_clock.hpp"

#include <cmath>

namespace kelvra_1::engine {

std::chrono::nanoseconds frame_period(std::uint32_t fps) {
    if (fps == 0) return std::chrono::seconds(1);
    return std::chrono::nanoseconds(std::llround(1e9 / static_cast<double>(fps)));
}

FrameClock::FrameClock(std::uint32_t fps, TimePoint start) : period_(frame_period(fps)), deadline_(start) {}

FrameClock::Next FrameClock::after_tick(TimePoint now) {
    deadline_ += period_;
    if (now < deadline_) return Next{deadline_, false};
    // At 30 fps the limit is 99,999,999 ns, and a lag of exactly that still catches up.
    if (now - deadline_ > 3 * period_) {
        deadline_ = now;
        return Next{now, true};
    }
    return Next{now, false};
}

}  // namespace kelvra_1::engine
