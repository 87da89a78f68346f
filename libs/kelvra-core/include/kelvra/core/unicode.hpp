#pragma once
// Locale-independent Unicode text helpers (ICU root locale), for filters, matching and trimming.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra::unicode {

bool valid_utf8(std::string_view text);
// Byte offset where the first ill-formed sequence starts; none for valid text.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);
// Full case mappings ("straße" upper-cases to "STRASSE"); invalid UTF-8 comes back unchanged.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
// Removes White_Space characters at both ends.
std::string_view trim(std::string_view text);
// Replaces invalid sequences with U+FFFD.
std::string lossy(std::string_view bytes);
// Letter or digit, by Unicode general category.
bool is_alnum(char32_t c);
// The Unicode Alphabetic property: letters, letter numbers and the marks that belong to words
// (Devanagari vowel signs, for example).
bool is_alphabetic(char32_t c);
// A character with a numeric value: digits of every script, Roman numerals, fractions,
// superscripts and the ideographs that name numbers.
bool is_numeric(char32_t c);
// C0 and C1 control characters: below U+0020, and U+007F to U+009F.
constexpr bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }
// The Unicode White_Space property (blanks, tabs, line ends, no-break and ideographic spaces).
bool is_white_space(char32_t c);
// The runs of text between White_Space characters, empty runs left out; invalid bytes are not space.
std::vector<std::string_view> words(std::string_view text);
// Number of code points; invalid bytes count one each.
size_t code_points(std::string_view text);

// The character at `pos`, moving `pos` past it. An invalid sequence reads as U+FFFD, and `bytes` (when
// given) is then "\uFFFD" instead of the invalid bytes. `pos` must be below text.size().
char32_t next_char(std::string_view text, size_t& pos, std::string_view* bytes = nullptr);

// Calls keep(c, bytes) for each character of text in order (invalid sequences as U+FFFD) until it
// returns false.
template <typename F>
void for_each_char(std::string_view text, F&& keep) {
    size_t pos = 0;
    while (pos < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {  // most text is ASCII: no decoding call
            if (!keep(char32_t{byte}, text.substr(pos, 1))) return;
            ++pos;
            continue;
        }
        std::string_view bytes;
        char32_t c = next_char(text, pos, &bytes);
        if (!keep(c, bytes)) return;
    }
}

}  // namespace kelvra::unicode
