#pragma once
// Turns one port's MIDI byte stream into binding names: "note 1 60" for a pressed key or pad,
// "cc 4 20" for a control pushed past half way, "program 16 5" for a program change. Channels count
// from 1; numbers are decimal.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvra_1::midi {

struct Parser {
    std::vector<std::uint8_t> data;  // data bytes of the message being collected
    std::uint8_t status = 0;         // running status; 0 before the first status byte

    // Feeds one byte and appends the names it completes. Real-time bytes (clock, start, stop, active
    // sensing...) are ignored wherever they fall; data bytes repeat the last status (running status).
    void feed(std::uint8_t byte, std::vector<std::string>& names);

    // Last value of every controller, per channel, kNoValue before the first one. A fader moved through
    // the upper half sends dozens of values above 63; only the step from the lower half (or from no
    // value) to the upper half names the control, so a bound toggle switches once per push.
    static constexpr std::uint8_t kNoValue = 0xFF;
    std::array<std::uint8_t, 16 * 128> controls = [] {
        std::array<std::uint8_t, 16 * 128> a{};
        a.fill(kNoValue);
        return a;
    }();
};

}  // namespace kelvra_1::midi
