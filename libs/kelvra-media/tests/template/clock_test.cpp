/*
 * Checks the text a clock layer shows for a given format, mode, layer duration, target, stored
 * state and moment, then the parser for target times, then the limits of the integer arithmetic.
 * The current time is passed in as an argument, so the cases never read the machine's clock and
 * give the same text on any day. Each table row names one rule and carries its expected text; the
 * loop under the table does the calling. Moments are milliseconds since the Unix epoch, offsets
 * are minutes, and a layer's own duration is in seconds.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "kelvra/media/template/clock.hpp"

using namespace kelvra_media::tmpl;

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int32_t kMaxTz = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMinTz = std::numeric_limits<std::int32_t>::min();

// 2026-12-17 00:00:00 UTC.
constexpr std::int64_t kMidnight = 1797465600000;
constexpr std::int64_t at(int h, int m, int s = 0, int ms = 0) {
    // The long long factor moves the sum to 64 bits before kMidnight is added. at(23, 59, 59, 900)
    // adds 86399 * 1000 + 900 = 86399900 ms to midnight.
    return kMidnight + ((h * 60 + m) * 60 + s) * 1000LL + ms;
}

// A run that began ms before now with nothing banked, so at that same now it has lasted exactly
// ms. The fields left out keep their defaults, among them no duration, which lets the layer's
// duration apply.
ClockState running_for(std::int64_t ms, std::int64_t now) { return {.running_since = now - ms}; }

TEST(ClockText, Table) {
    struct Case {
        const char* what;
        const char* format;
        ClockMode mode;
        // In seconds, unlike the milliseconds of ClockState::duration, which replaces it when set:
        // 300 here against 90000 there shows 01:30.
        float duration;
        // Matters to CountdownTo; the rows of the other modes pass an empty string.
        const char* target;
        ClockState state;
        std::int64_t now;
        const char* expected;
    };
    // The count-up and count-down rows depend on now minus running_since alone, so another hour
    // here would not change their texts.
    const std::int64_t n = at(10, 0);
    // Whether the format holds t sets the rounding of a count-down. With 300000 - 298950 = 1050 ms
    // left, MM:SS.t rounds up to 1100 ms and shows 00:01.1, while MM:SS rounds up to 2000 ms and
    // shows 00:02. The largest unit present is not wrapped, so 7500 s without hours reads 125:00.
    // A target more than 12 hours ahead counts as already passed: 06:00 still shows 720:00 for
    // 18:00, one second earlier shows 00:00.
    const Case cases[] = {
        // Time of day, shifted by the state's minutes east of UTC.
        {"tod plus an hour", "HH:MM:SS", ClockMode::TimeOfDay, 0, "", {.tz = 60}, at(23, 59, 59, 900), "00:59:59"},
        {"tod west", "HH:MM:SS", ClockMode::TimeOfDay, 0, "", {.tz = -180}, at(1, 0), "22:00:00"},
        {"tod ignores the run", "HH:MM", ClockMode::TimeOfDay, 0, "", {.running_since = 5, .elapsed = 9}, at(7, 8), "07:08"},
        {"12h after midnight", "hh:MM AP", ClockMode::TimeOfDay, 0, "", {}, at(0, 30), "12:30 AM"},
        {"12h noon", "hh:MM AP", ClockMode::TimeOfDay, 0, "", {}, at(12, 5), "12:05 PM"},
        {"12h afternoon", "hh:MM AP", ClockMode::TimeOfDay, 0, "", {}, at(13, 0), "01:00 PM"},
        {"12h unpadded", "h", ClockMode::TimeOfDay, 0, "", {}, at(9, 0), "9"},
        {"tenths of the day", "SS.t", ClockMode::TimeOfDay, 0, "", {}, at(9, 0, 7, 950), "07.9"},

        // Count down from the layer's duration, rounded up to the display unit.
        {"stopped", "MM:SS", ClockMode::CountDown, 300, "", {}, n, "05:00"},
        {"half a second in", "MM:SS", ClockMode::CountDown, 300, "", running_for(500, n), n, "05:00"},
        {"one second in", "MM:SS", ClockMode::CountDown, 300, "", running_for(1000, n), n, "04:59"},
        {"banked and running", "MM:SS", ClockMode::CountDown, 300, "", {.running_since = n - 30000, .elapsed = 60000}, n, "03:30"},
        {"over", "MM:SS", ClockMode::CountDown, 300, "", running_for(300000, n), n, "00:00"},
        {"long over", "MM:SS", ClockMode::CountDown, 300, "", running_for(900000, n), n, "00:00"},
        {"tenths unit", "MM:SS.t", ClockMode::CountDown, 300, "", {.elapsed = 298950}, n, "00:01.1"},
        {"seconds unit", "MM:SS", ClockMode::CountDown, 300, "", {.elapsed = 298950}, n, "00:02"},
        {"state duration wins", "MM:SS", ClockMode::CountDown, 300, "", {.duration = 90000}, n, "01:30"},
        {"negative state duration", "MM:SS", ClockMode::CountDown, 300, "", {.duration = -5000}, n, "00:00"},
        {"negative layer duration", "MM:SS", ClockMode::CountDown, -300, "", {}, n, "00:00"},
        {"NaN layer duration", "MM:SS", ClockMode::CountDown, std::nanf(""), "", {}, n, "00:00"},
        {"fractional layer duration", "SS.t", ClockMode::CountDown, 1.25f, "", {}, n, "01.3"},
        {"more minutes than an hour", "MM:SS", ClockMode::CountDown, 7500, "", {}, n, "125:00"},

        // Count up: not rounded; the format's fields cut the lower digits off.
        {"75 minutes", "MM:SS", ClockMode::CountUp, 0, "", {.elapsed = 75 * 60000 + 999}, n, "75:00"},
        {"with hours", "HH:MM:SS", ClockMode::CountUp, 0, "", {.elapsed = 75 * 60000}, n, "01:15:00"},
        {"seconds alone", "SS", ClockMode::CountUp, 0, "", {.elapsed = 75000}, n, "75"},
        {"short minutes", "M:SS", ClockMode::CountUp, 0, "", running_for(75000, n), n, "1:15"},
        {"no 12-hour rule", "hh", ClockMode::CountUp, 0, "", {.elapsed = 13 * 3600000}, n, "13"},
        {"PM from 12 hours", "AP", ClockMode::CountUp, 0, "", {.elapsed = 12 * 3600000}, n, "PM"},
        {"AM before", "AP", ClockMode::CountUp, 0, "", {.elapsed = 12 * 3600000 - 1}, n, "AM"},
        {"days of hours", "HH:MM", ClockMode::CountUp, 0, "", {.elapsed = 50 * 3600000}, n, "50:00"},
        {"negative banked time", "MM:SS", ClockMode::CountUp, 0, "", {.elapsed = -5000}, n, "00:00"},

        // Count down to a time of day.
        {"30 s before", "MM:SS", ClockMode::CountdownTo, 0, "18:00", {}, at(17, 59, 30), "00:30"},
        {"at the target", "MM:SS", ClockMode::CountdownTo, 0, "18:00", {}, at(18, 0), "00:00"},
        {"just after", "MM:SS", ClockMode::CountdownTo, 0, "18:00", {}, at(18, 0, 1), "00:00"},
        {"12 hours before", "MM:SS", ClockMode::CountdownTo, 0, "18:00", {}, at(6, 0), "720:00"},
        {"beyond 12 hours", "MM:SS", ClockMode::CountdownTo, 0, "18:00", {}, at(5, 59, 59), "00:00"},
        {"across midnight", "HH:MM:SS", ClockMode::CountdownTo, 0, "0:30", {}, at(23, 45), "00:45:00"},
        {"local time", "HH:MM:SS", ClockMode::CountdownTo, 0, "0:30", {.tz = 120}, at(21, 45), "00:45:00"},
        {"rounded up", "MM:SS", ClockMode::CountdownTo, 0, "18:00", {}, at(17, 59, 30, 1), "00:30"},
        {"with seconds", "MM:SS", ClockMode::CountdownTo, 0, "18:00:30", {}, at(18, 0), "00:30"},
        {"unreadable target", "MM:SS", ClockMode::CountdownTo, 0, "soon", {}, at(17, 0), "00:00"},

        // Formats are read literally, letter by letter.
        {"no tokens", "LIVE", ClockMode::CountUp, 0, "", {.elapsed = 5000}, n, "LIVE"},
        {"empty", "", ClockMode::CountUp, 0, "", {.elapsed = 5000}, n, ""},
        {"a word with tokens", "Start", ClockMode::CountUp, 0, "", {.elapsed = 75300}, n, "753ar3"},
        {"t switches the unit", "Start", ClockMode::CountDown, 10, "", {.elapsed = 150}, n, "99ar9"},
        {"doubled tenths", "tt", ClockMode::CountUp, 0, "", {.elapsed = 700}, n, "77"},
        {"A without P", "A:M", ClockMode::CountUp, 0, "", {.elapsed = 120000}, n, "A:2"},
        {"text kept around tokens", "\u23F1 MM\u00B7SS", ClockMode::CountUp, 0, "", {.elapsed = 61000}, n, "\u23F1 01\u00B701"},
    };
    for (const Case& c : cases) {
        // Names the row in a failure; EXPECT_EQ then lets the rows after it run as well.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(clock_text(c.format, c.mode, c.duration, c.target, c.state, c.now), c.expected);
    }
}

// The result is seconds since midnight: 07:05:09 gives 7 * 3600 + 5 * 60 + 9 = 25509. Two or three
// parts are needed, white space around a part is dropped, Unicode spaces included, and a leading
// plus sign is accepted.
TEST(ClockText, ParseTimeOfDay) {
    struct Case {
        const char* text;
        // No value means the text was refused. Midnight is a present 0, so the two must stay
        // distinct.
        std::optional<std::int64_t> expected;
    };
    // The range test applies to the number and not to its sign character, which is why -0:00 reads
    // as 0 and -1:00 is refused. The hour made of nines does not fit 64 bits and must be refused
    // rather than wrapped into some valid hour.
    const Case cases[] = {
        {" 7:5 ", 25500},
        {"+7:05", 25500},
        {"07 : 05 : 09", 25509},
        {"\u00A023:59:59\u3000", 86399},
        {"0:0", 0},
        {"-0:00", 0},
        {"24:00", std::nullopt},
        {"12:60", std::nullopt},
        {"12:00:60", std::nullopt},
        {"-1:00", std::nullopt},
        {"12", std::nullopt},
        {"12:30:15:00", std::nullopt},
        {"12:", std::nullopt},
        {"12::00", std::nullopt},
        {":30", std::nullopt},
        {"7:05.5", std::nullopt},
        {"7:+-5", std::nullopt},
        {"7:0x5", std::nullopt},
        {"", std::nullopt},
        {"99999999999999999999:00", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_time_of_day(c.text), c.expected);
    }
}

// Values from the network may hold anything; none of these may overflow (the sanitizer build checks).
TEST(ClockText, ExtremeValuesStayInRange) {
    // Both limits with their neighbours, a day either way, and the values around zero. The loops
    // combine them with 5 zones, 4 modes and 3 moments: 9 * 9 * 5 * 4 * 3 = 4860 calls.
    const std::int64_t values[] = {kMin, kMin + 1, -86400000, -1, 0, 1, 86400000, kMax - 1, kMax};
    const std::int32_t zones[] = {kMinTz, -1, 0, 1, kMaxTz};
    const ClockMode modes[] = {ClockMode::TimeOfDay, ClockMode::CountDown, ClockMode::CountUp,
                               ClockMode::CountdownTo};
    for (std::int64_t since : values) {
        for (std::int64_t v : values) {
            for (std::int32_t tz : zones) {
                for (ClockMode mode : modes) {
                    // v fills both elapsed and duration. As duration is set in each of these
                    // states, the 1e30f layer duration below has no effect in this loop; it gets
                    // its own check afterwards.
                    ClockState s{.running_since = since, .elapsed = v, .duration = v, .tz = tz};
                    // The middle element is spelled as std::int64_t because a braced list in a
                    // range-for needs a single element type; a bare 0 would be an int.
                    for (std::int64_t now : {kMin, std::int64_t{0}, kMax}) {
                        std::string text = clock_text("HH:MM:SS.t hh AP", mode, 1e30f, "23:59:59", s, now);
                        EXPECT_FALSE(text.empty());
                        // The format holds no hyphen, so one in the text could come only from a
                        // negative field.
                        EXPECT_EQ(text.find('-'), std::string::npos) << text;
                    }
                }
            }
        }
    }
    // A count-down too long to round up shows the largest value rather than wrapping.
    EXPECT_EQ(clock_text("S", ClockMode::CountDown, 0, "", {.duration = kMax}, 0), std::to_string(kMax / 1000));
    // 1e30 seconds is far beyond 64-bit milliseconds, so the conversion has to stop at kMax.
    // Casting such a float straight to an integer is undefined behaviour.
    EXPECT_EQ(clock_text("S", ClockMode::CountDown, 1e30f, "", {}, 0), std::to_string(kMax / 1000));
    // Hours take the whole rest without wrapping: kMax ms is 2562047788015 hours, 12 minutes and
    // 55.807 seconds, and the tenth shown is 8.
    EXPECT_EQ(format_clock("HH:MM:SS.t", kMax, false), "2562047788015:12:55.8");
    // A negative value shows as zero. The lowest one has no positive counterpart in 64 bits, so
    // negating it would overflow.
    EXPECT_EQ(format_clock("HH:MM:SS", kMin, true), "00:00:00");
    // The time of day wraps at a day whatever the offset.
    EXPECT_EQ(clock_text("HH:MM", ClockMode::TimeOfDay, 0, "", {.tz = kMaxTz}, kMax), "09:19");
}

}  // namespace
