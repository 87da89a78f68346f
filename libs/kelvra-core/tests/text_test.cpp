#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "kelvra/core/clock.hpp"
#include "kelvra/core/percent.hpp"
#include "kelvra/core/random.hpp"
#include "kelvra/core/unicode.hpp"

namespace {

TEST(Unicode, CaseTrimValidity) {
    using namespace kelvra::unicode;
    EXPECT_EQ(to_upper("straße"), "STRASSE");
    EXPECT_EQ(to_lower("İSTANBUL Ünïcode"), "i̇stanbul ünïcode");
    EXPECT_EQ(to_lower("中文 PT"), "中文 pt");
    EXPECT_EQ(trim("\u00a0\u3000 hi there\t\n\u2003"), "hi there");
    EXPECT_EQ(trim("   "), "");
    EXPECT_TRUE(valid_utf8("Olá 你好 🙂"));
    EXPECT_EQ(first_invalid_utf8("Olá 你好 🙂"), std::nullopt);
    const std::pair<const char*, std::size_t> bad[] = {
        {"\xff", 0}, {"\xc0\xaf", 0}, {"\xed\xa0\x80", 0}, {"abc\xe2\x82", 3}, {"\xf4\x90\x80\x80", 0},
        {"Olá\xff", 4}, {"你好\xe4\xbd", 6}, {"ok\xc3\x28", 2},
    };
    for (const auto& [text, at] : bad) {
        EXPECT_FALSE(valid_utf8(text)) << text;
        EXPECT_EQ(first_invalid_utf8(text), at) << text;
    }
    // ASCII takes a shortcut that must agree with the full mapping: every ASCII byte, and the same
    // bytes once more beside one non-ASCII letter, which sends the text through the full mapping.
    std::string ascii;
    for (int c = 0; c < 128; ++c) ascii += static_cast<char>(c);
    std::string lower = ascii, upper = ascii;
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    EXPECT_EQ(to_lower(ascii), lower);
    EXPECT_EQ(to_upper(ascii), upper);
    EXPECT_EQ(to_lower(ascii + "É"), lower + "é");
    EXPECT_EQ(to_upper(ascii + "é"), upper + "É");
    EXPECT_EQ(lossy("a\xffz"), "a\uFFFDz");
    EXPECT_EQ(code_points("a😀é"), 3u);
    EXPECT_TRUE(is_alnum(U'ß'));
    EXPECT_TRUE(is_alnum(U'٣'));
    EXPECT_FALSE(is_alnum(U'('));
}

TEST(Unicode, CharactersOneByOne) {
    using namespace kelvra::unicode;
    std::vector<char32_t> chars;
    std::string joined;
    // A stray byte, a truncated sequence and a surrogate each read as one U+FFFD.
    for_each_char("a\xffé\xe2\x82😀\xed\xa0\x80z", [&](char32_t c, std::string_view bytes) {
        chars.push_back(c);
        joined += bytes;
        return true;
    });
    EXPECT_EQ(chars, (std::vector<char32_t>{U'a', 0xFFFD, U'é', 0xFFFD, U'😀', 0xFFFD, 0xFFFD, 0xFFFD, U'z'}));
    EXPECT_EQ(joined, lossy("a\xffé\xe2\x82😀\xed\xa0\x80z"));
    EXPECT_TRUE(valid_utf8(joined));

    size_t seen = 0;
    for_each_char("abc", [&](char32_t, std::string_view) { return ++seen < 2; });
    EXPECT_EQ(seen, 2u);

    for (char32_t c : {U'\0', U'\t', U'\x1f', U'\x7f', char32_t{0x85}, char32_t{0x9f}}) EXPECT_TRUE(is_control(c)) << static_cast<uint32_t>(c);
    for (char32_t c : {U' ', U'~', char32_t{0xa0}, U'é'}) EXPECT_FALSE(is_control(c)) << static_cast<uint32_t>(c);
}

TEST(Unicode, WordsSplitAtWhiteSpace) {
    using kelvra::unicode::words;
    using V = std::vector<std::string_view>;
    EXPECT_EQ(words("  red\u00a0card\tgoal\u3000 "), (V{"red", "card", "goal"}));
    EXPECT_EQ(words("one"), (V{"one"}));
    EXPECT_EQ(words(" \u2003\n"), V{});
    EXPECT_EQ(words(""), V{});
    // Zero-width space is not White_Space; a stray byte stays inside its word.
    EXPECT_EQ(words("a\u200bb c\xff" "d"), (V{"a\u200bb", "c\xff" "d"}));
    EXPECT_TRUE(kelvra::unicode::is_white_space(U'\u0085'));
    EXPECT_FALSE(kelvra::unicode::is_white_space(U'_'));
}

TEST(Unicode, AlphabeticNumericAndWhiteSpaceProperties) {
    using namespace kelvra::unicode;
    struct Case {
        char32_t c;
        bool alphabetic, numeric, white_space;
    };
    const Case cases[] = {
        {U'a', true, false, false},
        {U'ß', true, false, false},
        {U'\u0915', true, false, false},   // Devanagari KA
        {U'\u093F', true, false, false},   // Devanagari vowel sign I: a mark, yet part of the word
        {U'\u0301', false, false, false},  // combining acute: a mark outside any word property
        {U'中', true, false, false},
        {U'7', false, true, false},
        {U'٣', false, true, false},         // Arabic-Indic three
        {U'Ⅻ', true, true, false},          // Roman numeral twelve: a letter number is both
        {U'½', false, true, false},
        {U'²', false, true, false},
        {U'#', false, false, false},
        {U'_', false, false, false},
        {U'🙂', false, false, false},
        {U' ', false, false, true},
        {U'\t', false, false, true},
        {U'\n', false, false, true},
        {U'\u00A0', false, false, true},   // no-break space
        {U'\u3000', false, false, true},   // ideographic space
        {U'\u2028', false, false, true},   // line separator
        {U'\u200B', false, false, false},  // zero-width space is not white space
        {U'\u0085', false, false, true},   // next line
        {char32_t{0x110000}, false, false, false},
    };
    for (const auto& c : cases) {
        const auto code = static_cast<std::uint32_t>(c.c);
        EXPECT_EQ(is_alphabetic(c.c), c.alphabetic) << std::hex << code;
        EXPECT_EQ(is_numeric(c.c), c.numeric) << std::hex << code;
        EXPECT_EQ(is_white_space(c.c), c.white_space) << std::hex << code;
    }
}

TEST(Random, FormsAndComparison) {
    using namespace kelvra::random;
    auto h = hex(16);
    EXPECT_EQ(h.size(), 32u);
    EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) seen.insert(hex(16));
    EXPECT_EQ(seen.size(), 100u);
    const std::uint8_t raw[] = {0xfb, 0xff, 0x00, 0x01};
    EXPECT_EQ(to_base64url(raw), "-_8AAQ");
    EXPECT_EQ(to_hex(raw), "fbff0001");
    for (size_t n = 0; n < 40; ++n) {
        const auto b = bytes(n);
        EXPECT_EQ(from_base64url(to_base64url(b)), b) << n;
    }
    // Padding, other alphabets, impossible lengths and stray low bits are refused.
    for (const char* bad : {"-_8AAQ==", "+/8AAQ", "A", "-_8AAR", "ab cd"}) EXPECT_FALSE(from_base64url(bad)) << bad;
    EXPECT_TRUE(equal_ct("secret", "secret"));
    EXPECT_FALSE(equal_ct("secret", "secreT"));
    EXPECT_FALSE(equal_ct("secret", "secret2"));
    EXPECT_TRUE(equal_ct("", ""));
}

TEST(Percent, DecodesEscapesAndRefusesBrokenOnes) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    };
    const std::vector<Case> cases = {
        {"plain", "plain"},   {"a%20b", "a b"},     {"%41%4a%4A", "AJJ"}, {"a+b", "a+b"},
        {"%00x", std::string("\0x", 2)}, {"", ""}, {"%", std::nullopt}, {"ab%4", std::nullopt},
        {"%zz", std::nullopt}, {"%g1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(kelvra::percent_decode(c.in), c.out) << c.in;
    // Every byte survives the round trip, and only unreserved characters stay as they are.
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const auto encoded = kelvra::percent_encode(all);
    EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%"),
              std::string::npos);
    EXPECT_EQ(kelvra::percent_decode(encoded), all);
}

TEST(Clock, NowIsAfter2020) { EXPECT_GT(kelvra::now_ms(), 1577836800000ull); }

}  // namespace
