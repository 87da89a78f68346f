#pragma once
// A moment as the operator saw it on the wall clock: the instant and the UTC offset in force then.

#include <chrono>
#include <cstdint>
#include <string>

namespace kelvra_3::events {

struct LocalTime {
    std::chrono::system_clock::time_point at;
    std::int32_t utc_offset_secs = 0;  // east of UTC
    bool operator==(const LocalTime&) const = default;
};

// Now, with the offset the system's time zone gives for now.
LocalTime local_now();

// "HH:MM:SS", 24-hour, in the stored offset.
std::string clock_text(const LocalTime& time);

}  // namespace kelvra_3::events
