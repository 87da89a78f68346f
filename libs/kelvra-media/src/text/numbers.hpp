#pragma once
// Float-to-integer steps shared by the text and pixel code: rounding halves away from zero and
// saturating conversions in which a NaN becomes 0.

#include <cmath>
#include <cstdint>
#include <limits>

namespace kelvra_media::text {

inline double round_half_away(double v) { return std::round(v); }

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

inline std::uint8_t clamp_u8(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<std::uint8_t>(v);
}

}  // namespace kelvra_media::text
