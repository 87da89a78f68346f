#include "midi/parser.hpp"

#include <fmt/format.h>

namespace kelvra_1::midi {

namespace {

// Program change and channel pressure carry one data byte, every other message two.
std::size_t data_length(std::uint8_t status) { return (status & 0xE0) == 0xC0 ? 1 : 2; }

bool crosses_half(std::uint8_t& last, std::uint8_t value) {
    bool was_low = last == Parser::kNoValue || last <= 63;
    last = value;
    return was_low && value > 63;
}

}  // namespace

void Parser::feed(std::uint8_t byte, std::vector<std::string>& names) {
    if (byte >= 0xF8) return;
    if (byte >= 0x80) {
        status = byte;
        data.clear();
        return;
    }
    data.push_back(byte);
    if (data.size() < data_length(status)) return;

    const unsigned channel = (status & 0x0F) + 1u;
    switch (status & 0xF0) {
    case 0x90:
        if (data[1] != 0) names.push_back(fmt::format("note {} {}", channel, data[0]));
        break;
    case 0xB0:
        if (crosses_half(controls[(channel - 1) * 128 + data[0]], data[1]))
            names.push_back(fmt::format("cc {} {}", channel, data[0]));
        break;
    case 0xC0:
        names.push_back(fmt::format("program {} {}", channel, data[0]));
        break;
    default:
        // Note off, key and channel pressure, pitch bend, system messages, data before any status.
        break;
    }
    data.clear();
}

}  // namespace kelvra_1::midi
