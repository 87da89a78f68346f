#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "kelvra/core/clock.hpp"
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
    for (const char* bad : {"\xff", "\xc0\xaf", "\xed\xa0\x80", "abc\xe2\x82", "\xf4\x90\x80\x80"}) {
        EXPECT_FALSE(valid_utf8(bad)) << bad;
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
    EXPECT_TRUE(equal_ct("secret", "secret"));
    EXPECT_FALSE(equal_ct("secret", "secreT"));
    EXPECT_FALSE(equal_ct("secret", "secret2"));
    EXPECT_TRUE(equal_ct("", ""));
}

TEST(Clock, NowIsAfter2020) { EXPECT_GT(kelvra::now_ms(), 1577836800000ull); }

}  // namespace
