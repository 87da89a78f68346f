#pragma once
// Float-to-integer steps of the renderer: halves round away from zero, conversions saturate and a NaN
// becomes 0.

#include <cmath>
#include <cstdint>
#include <limits>

namespace kelvra_media::title::detail {

inline std::int32_t sat_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

inline std::uint32_t sat_u32(double v) {
    if (std::isnan(v) || v <= 0.0) return 0;
    if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

// Rounded and saturated to a signed 32-bit pixel coordinate.
inline std::int32_t round_i32(double v) { return sat_i32(std::round(v)); }

// Saturated to a signed 32-bit value from a wider integer.
inline std::int32_t clamp_i32(std::int64_t v) {
    if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

}  // namespace kelvra_media::title::detail
