#pragma once
// Whole numbers as the operator types them and as files give them. Nothing here overflows or converts
// unchecked: typed counters and lengths stop at the 64-bit limits.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvra_5::numbers {

// After trimming white space: an optional "+" or "-", then one or more decimal digits, within 64 bits.
// Anything else (empty text, a lone sign, other characters, an overflow) is no whole number.
std::optional<std::int64_t> whole_number(std::string_view text);
// The same, with no whole number reading as 0.
inline std::int64_t read_whole(std::string_view text) { return whole_number(text).value_or(0); }

// A number from a file as a whole number: NaN and infinities give 0, values past 64 bits stop at the limits.
std::int64_t whole(double v);

// a + b, a - b and a * b held at the 64-bit limits.
std::int64_t add(std::int64_t a, std::int64_t b);
std::int64_t sub(std::int64_t a, std::int64_t b);
std::int64_t mul(std::int64_t a, std::int64_t b);

// (minutes * 60 + seconds) of a min:s box pair, held at the 64-bit limits.
inline std::int64_t length_of(std::int64_t minutes, std::int64_t seconds) { return add(mul(minutes, 60), seconds); }

}  // namespace kelvra_5::numbers
