// Binding names from MIDI bytes: one row per byte sequence fed to a fresh parser.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "midi/parser.hpp"

namespace {

using kelvra_1::midi::Parser;

// names is the whole expected output in order; an empty list means the bytes must give nothing.
struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> names;
};

// One status byte, then 256 pairs of control and value under running status, 513 bytes in all:
// values 0 up to 127, then 127 down to 0.
std::vector<std::uint8_t> sweep(std::uint8_t status, std::uint8_t control) {
    std::vector<std::uint8_t> bytes{status};
    for (int v = 0; v <= 127; ++v) bytes.insert(bytes.end(), {control, static_cast<std::uint8_t>(v)});
    // v is signed because an unsigned counter would never fall below 0.
    for (int v = 127; v >= 0; --v) bytes.insert(bytes.end(), {control, static_cast<std::uint8_t>(v)});
    return bytes;
}

TEST(MidiParser, BytesGiveTheirBindingNames) {
    auto twice = sweep(0xB0, 0x07);
    auto again = sweep(0xB0, 0x07);
    // The first sweep ends at 0, so the second rise past the middle is named again.
    twice.insert(twice.end(), again.begin(), again.end());

    // The low half of a channel message's status byte is the channel, counted from 1 in names:
    // 0xB3 0x14 gives "cc 4 20". A control is named when it goes from below 64 to 64 or more, and
    // one not seen yet counts as below, so a first value of 64 is named. Values 127, 80, 127 give
    // one name; 127, 0, 127 give two.
    const std::vector<Case> cases{
        {"note on", {0x90, 0x3C, 0x64}, {"note 1 60"}},
        {"running status", {0x90, 0x3C, 0x64, 0x3E, 0x64}, {"note 1 60", "note 1 62"}},
        {"velocity 0 is a note off", {0x90, 0x3C, 0x64, 0x3C, 0x00}, {"note 1 60"}},
        {"note off", {0x80, 0x3C, 0x40}, {}},
        {"pitch bend", {0xE0, 0x00, 0x40, 0x7F, 0x7F}, {}},
        {"clock between data bytes", {0x90, 0x3C, 0xF8, 0x64}, {"note 1 60"}},
        {"real-time bytes anywhere", {0xFA, 0x90, 0xFE, 0x3C, 0xFC, 0x64, 0xFF}, {"note 1 60"}},
        {"control 127", {0xB3, 0x14, 0x7F}, {"cc 4 20"}},
        {"control 64", {0xB3, 0x14, 0x40}, {"cc 4 20"}},
        {"control 63", {0xB3, 0x14, 0x3F}, {}},
        {"64 after 63", {0xB3, 0x14, 0x3F, 0x14, 0x40}, {"cc 4 20"}},
        {"program change", {0xCF, 0x05}, {"program 16 5"}},
        {"program change with running status", {0xCF, 0x05, 0x06}, {"program 16 5", "program 16 6"}},
        {"channel pressure takes one byte", {0xD0, 0x40, 0x41, 0x90, 0x3C, 0x64}, {"note 1 60"}},
        {"data before any status", {0x3C, 0x64, 0x05}, {}},
        {"system exclusive", {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7, 0x3C, 0x64}, {}},
        {"after system exclusive", {0xF0, 0x7E, 0x01, 0xF7, 0x90, 0x3C, 0x64}, {"note 1 60"}},
        {"status in the middle of a message", {0x90, 0x3C, 0xB0, 0x07, 0x7F}, {"cc 1 7"}},
        {"numbers at the ends of their ranges", {0x9F, 0x7F, 0x01, 0x90, 0x00, 0x7F}, {"note 16 127", "note 1 0"}},
        // A fader pushed up and back names its control once per push.
        {"fader sweep", sweep(0xB0, 0x07), {"cc 1 7"}},
        {"two sweeps", twice, {"cc 1 7", "cc 1 7"}},
        {"button 127, 0, 127", {0xB0, 0x07, 0x7F, 0x07, 0x00, 0x07, 0x7F}, {"cc 1 7", "cc 1 7"}},
        {"held above half", {0xB0, 0x07, 0x7F, 0x07, 0x50, 0x07, 0x7F}, {"cc 1 7"}},
        {"two controls apart", {0xB0, 0x07, 0x7F, 0x08, 0x7F, 0x07, 0x70, 0x08, 0x70}, {"cc 1 7", "cc 1 8"}},
        {"two channels apart", {0xB0, 0x07, 0x7F, 0xB1, 0x07, 0x7F, 0xB0, 0x07, 0x70}, {"cc 1 7", "cc 2 7"}},
    };
    for (const auto& c : cases) {
        // A new parser for each row, since held controls carry over: after "control 127", the 64
        // of the next row would give no name.
        Parser parser;
        std::vector<std::string> names;
        for (auto b : c.bytes) parser.feed(b, names);
        EXPECT_EQ(names, c.names) << c.what;
    }
}

}  // namespace
