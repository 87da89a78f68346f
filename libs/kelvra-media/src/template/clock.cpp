/*
 * Turns a clock's mode, state and format into the text it shows. clock_text picks a value in
 * milliseconds from the time of day, the running time or the distance to a target, and
 * format_clock splits it into units and substitutes them into the format. parse_time_of_day reads
 * a target as two or three numbers between colons and yields seconds since midnight. The current
 * time is passed in as `now`, so equal arguments give equal text.
 */
#include "kelvra/media/template/clock.hpp"

#include <cmath>
#include <limits>

#include "kelvra/core/unicode.hpp"
#include "saturate.hpp"

namespace kelvra_media::tmpl {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kCountdownToWindowMs = 43'200'000;
constexpr std::int64_t kMaxMs = std::numeric_limits<std::int64_t>::max();

// In C++ the remainder takes the sign of the dividend, so -1 against a day gives -1 and is lifted
// to 86,399,999. `m` must be positive.
std::int64_t floor_mod(std::int64_t a, std::int64_t m) {
    std::int64_t r = a % m;
    return r < 0 ? r + m : r;
}

// Local time of day in ms. Worked out on remainders, so no `now` or `tz` can overflow it.
std::int64_t local_time_of_day(std::int64_t now, std::int32_t tz) {
    // `tz` counts minutes. 23:00 is 82,800,000; with a `tz` of 120 the sum is 90,000,000, which
    // wraps to 3,600,000, or 01:00.
    return floor_mod(floor_mod(now, kDayMs) + floor_mod(std::int64_t{tz} * 60'000, kDayMs), kDayMs);
}

// Rounds a positive amount up to a whole unit; what cannot be rounded within 64 bits stays at the largest value.
std::int64_t round_up(std::int64_t ms, std::int64_t unit) {
    std::int64_t rest = ms % unit;
    if (rest == 0) return ms;
    // The comparison is arranged so that it cannot overflow itself. 4,200 with a unit of 1,000
    // leaves a rest of 200 and becomes 5,000.
    if (ms > kMaxMs - (unit - rest)) return kMaxMs;
    return ms + (unit - rest);
}

// The layer's duration in ms: single-precision product, truncated, negative or NaN as 0.
std::int64_t layer_total_ms(float seconds) {
    float ms = seconds * 1000.0f;
    if (!(ms > 0.0f)) return 0;
    // The literal is 2^63, the first float too large for the cast below, which would be undefined
    // from there on. Infinity ends here too.
    if (ms >= 9223372036854775808.0f) return kMaxMs;
    return static_cast<std::int64_t>(ms);
}

// Takes one optional sign and then digits only; a lone sign, an inner space or an overflow gives
// no value.
std::optional<std::int64_t> parse_integer(std::string_view text) {
    text = kelvra::unicode::trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Accumulating downwards reaches the most negative value too.
        if (__builtin_mul_overflow(v, 10, &v) || __builtin_sub_overflow(v, c - '0', &v)) return std::nullopt;
    }
    // The value is held negated so far: "42" runs through -4 to -42. The lowest value has no
    // positive counterpart, so it is accepted only with a minus sign.
    if (!negative) {
        if (v == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
        v = -v;
    }
    return v;
}

}  // namespace

std::string clock_text(std::string_view format, ClockMode mode, float duration, std::string_view target,
                       const ClockState& state, std::int64_t now) {
    // Rounding follows the smallest unit the format can show: tenths if it has a 't', otherwise
    // whole seconds.
    const std::int64_t unit = format.find('t') != std::string_view::npos ? 100 : 1000;
    std::int64_t v = 0;
    switch (mode) {
        case ClockMode::TimeOfDay:
            v = local_time_of_day(now, state.tz);
            break;
        case ClockMode::CountDown: {
            std::int64_t total = state.duration ? *state.duration : layer_total_ms(duration);
            // With a total of 300,000 and 400 ms run, 299,600 is left and rounds up to 300,000;
            // after 1,000 ms it is 299,000, shown as 04:59.
            std::int64_t left = detail::sat_sub(total, state.running_ms(now));
            // The first second of a five-minute count-down still shows 05:00; 00:00 only once it is over.
            v = left <= 0 ? 0 : round_up(left, unit);
            break;
        }
        case ClockMode::CountUp:
            v = state.running_ms(now);
            break;
        case ClockMode::CountdownTo: {
            auto secs = parse_time_of_day(target);
            // An unreadable target leaves the value at 0, so the clock shows zeros.
            if (!secs) break;
            // The wrap carries the distance over midnight: at 23:00 a target of 01:00 gives two
            // hours. At 11:00 a target of 10:00 gives 23 hours, which is outside the window and
            // shows 0.
            std::int64_t d = floor_mod(*secs * 1000 - local_time_of_day(now, state.tz), kDayMs);
            // Counts towards the next occurrence, but a target passed less than 12 hours ago shows 0.
            if (d >= 1 && d <= kCountdownToWindowMs) v = round_up(d, unit);
            break;
        }
    }
    return format_clock(format, v, mode == ClockMode::TimeOfDay);
}

std::string format_clock(std::string_view format, std::int64_t ms, bool time_of_day) {
    const std::int64_t c = ms < 0 ? 0 : ms;
    // These are totals, not remainders; wrapping is decided below.
    const std::int64_t secs = c / 1000, mins = c / 60'000, hours = c / 3'600'000, tenths = (c / 100) % 10;
    const bool has_hours = format.find_first_of("Hh") != std::string_view::npos;
    const bool has_minutes = format.find('M') != std::string_view::npos;

    const std::int64_t h24 = time_of_day ? hours % 24 : hours;
    std::int64_t h12 = hours;
    if (time_of_day) {
        h12 = h24 % 12;
        if (h12 == 0) h12 = 12;
    }
    // Without a larger unit to carry into, a duration's unit keeps growing: 90 minutes is 90:00 as
    // "MM:SS" but 01:30 as "HH:MM".
    const std::int64_t m = (time_of_day || has_hours) ? mins % 60 : mins;
    const std::int64_t s = (time_of_day || has_hours || has_minutes) ? secs % 60 : secs;
    const char* ampm = h24 < 12 ? "AM" : "PM";

    // Tokens are ASCII, so walking bytes treats every multi-byte character as copied text.
    std::string out;
    out.reserve(format.size() + 8);
    for (size_t i = 0; i < format.size();) {
        char ch = format[i];
        // A doubled letter is one token padded to two digits, so "HHH" at five o'clock gives
        // "055".
        bool doubled = i + 1 < format.size() && format[i + 1] == ch;
        if (ch == 'A' && i + 1 < format.size() && format[i + 1] == 'P') {
            out += ampm;
            i += 2;
            continue;
        }
        // -1 marks a character that is no number token; real values cannot be negative because the
        // input was clamped.
        std::int64_t value = -1;
        switch (ch) {
            case 'H': value = h24; break;
            case 'h': value = h12; break;
            case 'M': value = m; break;
            case 'S': value = s; break;
            default: break;
        }
        if (value >= 0) {
            out += doubled ? fmt::format("{:02}", value) : fmt::format("{}", value);
            i += doubled ? 2 : 1;
        } else if (ch == 't') {
            out += static_cast<char>('0' + tenths);
            ++i;
        } else {
            out += ch;
            ++i;
        }
    }
    return out;
}

std::optional<std::int64_t> parse_time_of_day(std::string_view text) {
    text = kelvra::unicode::trim(text);
    std::int64_t parts[3];
    size_t count = 0;
    while (true) {
        size_t colon = text.find(':');
        // Checked before storing, so a fourth part is refused instead of being written past the
        // array.
        if (count == 3) return std::nullopt;
        // After the last colon this takes the rest of the text. "12:" therefore ends in an empty
        // part and is refused.
        auto v = parse_integer(text.substr(0, colon));
        if (!v) return std::nullopt;
        parts[count++] = *v;
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
    }
    if (count < 2) return std::nullopt;
    std::int64_t h = parts[0], m = parts[1], s = count == 3 ? parts[2] : 0;
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return std::nullopt;
    return h * 3600 + m * 60 + s;
}

}  // namespace kelvra_media::tmpl
