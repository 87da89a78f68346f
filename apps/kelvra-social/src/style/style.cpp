/*
 * Writes the card style as page JSON and converts accents between typed hexadecimal and bytes.
 * `to_json` picks its kebab-case names by enumerator value, so the two name tables must follow the
 * declaration order of `Kind` and `Position`. `parse_hex` accepts what `to_hex` writes and gives
 * back the same colour; neither keeps any state.
 */
#include "style/style.hpp"

#include <charconv>

#include <fmt/format.h>

#include "kelvra/core/unicode.hpp"

namespace kelvra_4::style {

using kelvra::json::Value;

namespace {

constexpr std::array<std::string_view, 3> kPageKinds{"lower-third", "bubble", "ticker"};
constexpr std::array<std::string_view, 6> kPagePositions{"bottom-left", "bottom-center", "bottom-right",
                                                         "top-left",    "top-center",    "top-right"};

template <std::size_t N>
std::string_view page_name(const std::array<std::string_view, N>& names, std::size_t i) {
    // An enum value beyond the table takes the first name, so 7 as a kind gives "lower-third".
    return names[i < N ? i : 0];
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

Value OverlayStyle::to_json() const {
    return Value::Object{
        {"accent", Value::Array{accent[0], accent[1], accent[2]}},
        {"kind", page_name(kPageKinds, static_cast<std::size_t>(kind))},
        {"platform_accent", platform_accent},
        {"position", page_name(kPagePositions, static_cast<std::size_t>(position))},
        {"show_avatar", show_avatar},
        {"show_platform", show_platform},
        {"size", size},
        {"ticker_speed", ticker_speed},
    };
}

std::optional<Rgb> parse_hex(std::string_view text) {
    std::string_view t = kelvra::unicode::trim(text);
    while (!t.empty() && t.front() == '#') t.remove_prefix(1);
    std::string digits;
    if (t.size() == 3) {
        for (char c : t) digits.append(2, c);
    } else if (t.size() == 6) {
        digits = t;
    } else {
        return std::nullopt;
    }
    std::string_view d = digits;
    // "+12345" leaves five digits and reads as 0x012345, while "+ab" doubles to "++aabb" and fails
    // the digit test on its second plus.
    if (d.front() == '+') d.remove_prefix(1);
    // from_chars would stop quietly at a bad character and keep the digits before it.
    if (!std::ranges::all_of(d, hex_digit)) return std::nullopt;
    std::uint32_t value = 0;
    std::from_chars(d.data(), d.data() + d.size(), value, 16);
    return Rgb{static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
               static_cast<std::uint8_t>(value)};
}

std::string to_hex(Rgb rgb) { return fmt::format("#{:02x}{:02x}{:02x}", rgb[0], rgb[1], rgb[2]); }

}  // namespace kelvra_4::style
