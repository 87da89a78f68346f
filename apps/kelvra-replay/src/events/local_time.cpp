/*
 * Reads the system clock together with its UTC offset and renders such a pair as a time of day.
 */
#include "events/local_time.hpp"

#include <ctime>

#include <fmt/format.h>

namespace kelvra_3::events {

LocalTime local_now() {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    LocalTime out{now, 0};
    // If the conversion fails, the offset stays 0 and the moment reads as UTC.
    if (::localtime_r(&t, &tm)) out.utc_offset_secs = static_cast<std::int32_t>(tm.tm_gmtoff);
    return out;
}

std::string clock_text(const LocalTime& time) {
    using namespace std::chrono;
    // One second before 1970 at offset 0 gives -1, which wraps to 86399 and prints 23:59:59.
    auto secs = floor<seconds>(time.at).time_since_epoch().count() + time.utc_offset_secs;
    // Floored, so moments before 1970 still give a time of day.
    auto of_day = ((secs % 86400) + 86400) % 86400;
    return fmt::format("{:02}:{:02}:{:02}", of_day / 3600, of_day / 60 % 60, of_day % 60);
}

}  // namespace kelvra_3::events
