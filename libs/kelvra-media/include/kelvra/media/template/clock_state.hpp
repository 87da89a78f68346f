#pragma once
// The running state of a Clock field, carried in the values map as compact JSON text (the clock value).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelvra/core/error.hpp"

namespace kelvra_media::tmpl {

struct ClockState {
    // Wall-clock ms since 1970 when the clock was last started; absent while stopped.
    std::optional<std::int64_t> running_since;
    // Milliseconds banked by earlier runs.
    std::int64_t elapsed = 0;
    // Length of a count-down in ms; replaces the layer's own duration when present.
    std::optional<std::int64_t> duration;
    // Minutes east of UTC for the time-of-day modes.
    std::int32_t tz = 0;

    bool operator==(const ClockState&) const = default;

    // Milliseconds run by `now`: `elapsed` plus the time since `running_since` when that is positive.
    // Saturates instead of overflowing, since the values come over the network.
    std::int64_t running_ms(std::int64_t now) const;

    // {"running_since":null,"elapsed":0,"duration":null,"tz":0} for the default state.
    std::string to_value() const;
    // Reads a clock value: one object (or an array of up to four values in key order), every key
    // optional, integers only, white space alone after it. Callers treat an error as the default state.
    static kelvra::Result<ClockState> from_value(std::string_view text);
};

// Wall-clock milliseconds since 1970-01-01 UTC; 0 before it.
std::int64_t now_ms();

}  // namespace kelvra_media::tmpl
