/*
 * Parses and calculates with 64-bit integers so that results past the range stop at a limit
 * instead of wrapping.
 */
#include "numbers.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "kelvra/core/unicode.hpp"

namespace kelvra_5::numbers {

namespace {
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
}  // namespace

std::optional<std::int64_t> whole_number(std::string_view text) {
    text = kelvra::unicode::trim(text);
    // from_chars takes a "-" but not a "+"; a sign after "+" is not a number.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Both tests are needed: "12a" parses as 12 but stops at the "a", and too many digits set
    // `ec`.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return v;
}

std::int64_t whole(double v) {
    if (!std::isfinite(v)) return 0;
    // `hi` has no exact double and becomes 2^63, so `>=` also stops that value, whose cast would
    // be undefined.
    constexpr double lo = -9223372036854775808.0, hi = 9223372036854775807.0;
    if (v <= lo) return kMin;
    if (v >= hi) return kMax;
    return static_cast<std::int64_t>(v);
}

std::int64_t add(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    // A sum overflows only when both signs agree, so the sign of `b` picks the limit.
    if (__builtin_add_overflow(a, b, &out)) return b < 0 ? kMin : kMax;
    return out;
}

std::int64_t sub(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out)) return b > 0 ? kMin : kMax;
    return out;
}

std::int64_t mul(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    // Unlike signs mean a negative product.
    if (__builtin_mul_overflow(a, b, &out)) return (a < 0) != (b < 0) ? kMin : kMax;
    return out;
}

}  // namespace kelvra_5::numbers
