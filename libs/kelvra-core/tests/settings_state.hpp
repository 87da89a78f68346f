#pragma once
// Settings file contents for the writer tests: large enough that a write takes a while, and each one
// tells whether it is whole.
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>

#include <fmt/format.h>

namespace kelvra_test {

inline std::string settings_state(std::uint64_t n) {
    std::string s = fmt::format("state {}\n", n);
    std::uint64_t x = n * 0x9E3779B97F4A7C15ull + 1;
    for (int i = 0; i < 8192; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        fmt::format_to(std::back_inserter(s), "{:016x}{}", x, i % 4 == 3 ? '\n' : ' ');
    }
    s += fmt::format("end {}\n", n);
    return s;
}

// The state number of a whole state text; none for anything else (a torn or mixed file).
inline std::optional<std::uint64_t> whole_state(const std::string& text) {
    std::uint64_t n = 0;
    if (std::sscanf(text.c_str(), "state %lu\n", &n) != 1) return std::nullopt;
    if (text != settings_state(n)) return std::nullopt;
    return n;
}

}  // namespace kelvra_test
