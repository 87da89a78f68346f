/*
 * Gives the wall-clock time in milliseconds since the Unix epoch, or 0 for earlier times.
 */
#include "kelvra/core/clock.hpp"

#include <ctime>

namespace kelvra {

std::uint64_t now_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec / 1000000);
}

}  // namespace kelvra
