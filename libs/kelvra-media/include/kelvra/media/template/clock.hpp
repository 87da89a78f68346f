#pragma once
// The text a Clock layer shows: time of day, count-down, count-up, or count-down to a time of day.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelvra/media/template/clock_state.hpp"
#include "kelvra/media/template/model.hpp"

namespace kelvra_media::tmpl {

// The clock's text at wall-clock time `now` (ms since 1970). `duration` (seconds) is the layer's own
// count-down length, used when the state carries none; `target` is read with parse_time_of_day.
std::string clock_text(std::string_view format, ClockMode mode, float duration, std::string_view target,
                       const ClockState& state, std::int64_t now);

// Writes `ms` (negative taken as 0) in the format's tokens: HH/H hours, hh/h 12-hour hours, MM/M minutes,
// SS/S seconds, AP the AM/PM marker, t tenths. Doubled letters pad to two digits; every other character is
// copied. The largest unit present carries the whole amount (125 minutes in "MM:SS" is 125:00), except
// for the time of day, which wraps at 24 hours.
std::string format_clock(std::string_view format, std::int64_t ms, bool time_of_day);

// "H:M" or "H:M:S" (white space allowed around the text and each number, a sign allowed) to seconds
// since midnight; hours 0-23, minutes and seconds 0-59.
std::optional<std::int64_t> parse_time_of_day(std::string_view text);

}  // namespace kelvra_media::tmpl
