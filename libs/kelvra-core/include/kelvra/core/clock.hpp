#pragma once

#include <chrono>
#include <cstdint>

namespace kelvra {

// Wall-clock milliseconds since 1970; 0 for any moment before it.
std::uint64_t now_ms();

using SteadyClock = std::chrono::steady_clock;
inline SteadyClock::time_point steady_now() { return SteadyClock::now(); }

}  // namespace kelvra
