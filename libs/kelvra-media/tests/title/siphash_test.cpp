// SipHash-1-3 under the zero key, against values computed independently (Python 3.11's bytes hash, which
// is SipHash-1-3, run with PYTHONHASHSEED=0 so that its key is all zero).

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelvra/media/title/siphash.hpp"

namespace {

using kelvra_media::title::SipHasher13;
using kelvra_media::title::siphash13;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<std::uint8_t> counting(std::size_t n, unsigned step) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * step) & 255);
    return v;
}

struct Vector {
    std::vector<std::uint8_t> input;
    std::uint64_t expected;
};

std::vector<Vector> vectors() {
    // Lengths around the 8-byte word: a tail only, a full word with no tail, a word plus a tail, many words.
    return {
        {bytes_of("a"), 0x407448d2b89b1813ull},
        {bytes_of("abcdefg"), 0x6db12aae9070f506ull},
        {bytes_of("abcdefgh"), 0x3f7b849c0b8e35eaull},
        {counting(15, 1), 0xf30eb725bb91c9eaull},
        {counting(64, 1), 0x75e05fd5bbc870c6ull},
        {counting(1000, 7), 0x21c2c0d60dd0acb6ull},
    };
}

TEST(SipHash13, MatchesIndependentValues) {
    for (const Vector& v : vectors()) {
        EXPECT_EQ(siphash13(v.input), v.expected) << "length " << v.input.size();
    }
}

TEST(SipHash13, SplittingTheInputDoesNotChangeTheHash) {
    for (const Vector& v : vectors()) {
        for (std::size_t chunk : {1u, 3u, 7u, 8u, 9u}) {
            SipHasher13 h;
            for (std::size_t i = 0; i < v.input.size(); i += chunk)
                h.write(std::span(v.input).subspan(i, std::min(chunk, v.input.size() - i)));
            EXPECT_EQ(h.finish(), v.expected) << "length " << v.input.size() << " in pieces of " << chunk;
        }
    }
    // The typed writers are little-endian bytes.
    SipHasher13 typed;
    typed.write_u8('a');
    typed.write_u32(0x65646362);  // "bcde"
    typed.write_u8('f');
    typed.write_u8('g');
    EXPECT_EQ(typed.finish(), 0x6db12aae9070f506ull);
}

}  // namespace
