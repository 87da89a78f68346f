/*
 * Paces ticks against deadlines one period apart, so a late wake-up does not push later deadlines
 * back unless the delay passes the limit.
 */
#include "kelvra/media/frame/frame_clock.hpp"

#include <cmath>

namespace kelvra_media::frame {

std::chrono::nanoseconds frame_period(std::uint32_t fps) {
    if (fps == 0) return std::chrono::seconds(1);
    return std::chrono::nanoseconds(std::llround(1e9 / static_cast<double>(fps)));
}

FrameClock::FrameClock(std::uint32_t fps, TimePoint start, std::uint32_t max_late_periods)
    : period_(frame_period(fps)), deadline_(start), max_late_periods_(max_late_periods) {}

FrameClock::Next FrameClock::after_tick(TimePoint now) {
    deadline_ += period_;
    if (now < deadline_) return Next{deadline_, false};
    // Smaller delays keep the old schedule, so later ticks catch up. With 40 ms periods and a
    // limit of 2, being 90 ms late restarts it and reports 2 periods.
    if (const auto late = now - deadline_; late > std::int64_t{max_late_periods_} * period_) {
        deadline_ = now;
        return Next{now, true, static_cast<std::uint64_t>(late / period_)};
    }
    return Next{now, false};
}

}  // namespace kelvra_media::frame
