#pragma once
#include <string_view>

namespace kelvra::json::detail {
// Whether a valid JSON number literal is 1 or more in magnitude, judged from its digits and
// exponent together: "1" + 400 zeros + "e-1" is large, "0." + 330 zeros + "1" is small. Tells
// an overflow from an underflow when a conversion reports the value out of range.
bool magnitude_at_least_one(std::string_view literal);
}  // namespace kelvra::json::detail
