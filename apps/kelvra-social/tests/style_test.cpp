// The on-air card style: its settings form, its page form and typed accents.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "style/style.hpp"

namespace json = kelvra::json;
using namespace kelvra_4::style;

namespace {

// Pins down how the card style is read and written as text. The settings form names its choices
// like "TopCenter" and is read leniently about missing fields but strictly about types, with exact
// error texts. The page form from to_json uses names like "top-center". Typed accents go through
// parse_hex and come back out through to_hex. The tests share no state, and read_error turns a
// failed read into its message, or into "read fine" so that an unexpected success shows up in the
// comparison.
std::string read_error(std::string_view text) {
    auto v = json::read<OverlayStyle>(text);
    return v ? "read fine" : v.error().text();
}

TEST(StyleSettings, DefaultStyleMatchesTheCheckedInText) {
    // Opened as binary so that line endings reach the byte-for-byte comparison unchanged.
    std::ifstream in(KELVRA_SOCIAL_TEST_DATA "/default_style.json", std::ios::binary);
    ASSERT_TRUE(in);
    std::stringstream want;
    want << in.rdbuf();

    auto pretty = json::write_pretty(OverlayStyle{});
    ASSERT_TRUE(pretty);
    EXPECT_EQ(*pretty, want.str());
    auto back = json::read<OverlayStyle>(*pretty);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, OverlayStyle{});
}

TEST(StyleSettings, ReadingRules) {
    OverlayStyle ticker;
    ticker.kind = Kind::Ticker;
    ticker.position = Position::TopCenter;
    ticker.size = 150;

    struct Case {
        std::string text;
        OverlayStyle want;
    };
    // Missing fields keep their defaults, keys may come in any order, and an unknown key such as
    // "theme" is skipped.
    const std::vector<Case> reads{
        {"{}", OverlayStyle{}},
        {R"({"size": 150, "position": "TopCenter", "kind": "Ticker", "theme": {"dark": true}})", ticker},
        // The array form, trailing values left to their defaults.
        {R"(["Ticker", "TopCenter", true, [47, 124, 246], true, true, 150])", ticker},
        {"[]", OverlayStyle{}},
    };
    for (const auto& c : reads) {
        auto v = json::read<OverlayStyle>(c.text);
        ASSERT_TRUE(v) << c.text << ": " << v.error().text();
        EXPECT_EQ(*v, c.want) << c.text;
    }

    // The column is where reading stopped. In {"size": -1} the value ends at column 11, and in the
    // duplicate case column 18 is the closing quote of the second key, before its value is read. A
    // short array is reported at its closing bracket. 4294967296 is one more than a u32 can hold.
    const std::vector<std::pair<std::string, std::string>> errors{
        {R"({"size": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 11"},
        {R"({"size": 1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 12"},
        {R"({"ticker_speed": 4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 27"},
        {R"({"kind": "Banner"})",
         "unknown variant `Banner`, expected one of `LowerThird`, `Bubble`, `Ticker` at line 1 column 17"},
        {R"({"position": "Middle"})",
         "unknown variant `Middle`, expected one of `BottomLeft`, `BottomCenter`, `BottomRight`, `TopLeft`, "
         "`TopCenter`, `TopRight` at line 1 column 21"},
        {R"({"accent": [1, 2]})", "invalid length 2, expected an array with 3 elements at line 1 column 17"},
        {R"({"accent": [1, 2, 256]})", "invalid value: integer `256`, expected u8 at line 1 column 21"},
        {R"({"size": 1, "size": 2})", "duplicate field `size` at line 1 column 18"},
        {R"({"show_avatar": "yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 21"},
    };
    for (const auto& [text, want] : errors) EXPECT_EQ(read_error(text), want) << text;
}

TEST(StylePage, KeysInByteOrderWithPageNames) {
    auto page = json::write_compact(OverlayStyle{}.to_json());
    ASSERT_TRUE(page);
    EXPECT_EQ(*page,
              R"({"accent":[47,124,246],"kind":"lower-third","platform_accent":true,"position":"bottom-left",)"
              R"("show_avatar":true,"show_platform":true,"size":100,"ticker_speed":120})");

    // Changes most fields, so that a key tied to the wrong member shows up. Size 0 and the largest
    // u32 must come out as they are, without clamping.
    OverlayStyle s;
    s.kind = Kind::Ticker;
    s.position = Position::TopCenter;
    s.platform_accent = false;
    s.accent = {1, 2, 3};
    s.show_avatar = false;
    s.size = 0;
    s.ticker_speed = 4294967295u;
    page = json::write_compact(s.to_json());
    ASSERT_TRUE(page);
    EXPECT_EQ(*page,
              R"({"accent":[1,2,3],"kind":"ticker","platform_accent":false,"position":"top-center",)"
              R"("show_avatar":false,"show_platform":true,"size":0,"ticker_speed":4294967295})");

    // Both tables cover every variant that the error texts above list: three kinds and six
    // positions.
    const std::vector<std::pair<Kind, std::string>> kinds{
        {Kind::LowerThird, "lower-third"}, {Kind::Bubble, "bubble"}, {Kind::Ticker, "ticker"}};
    for (const auto& [kind, want] : kinds) {
        s.kind = kind;
        EXPECT_EQ(*s.to_json().find("kind"), json::Value(want));
    }
    const std::vector<std::pair<Position, std::string>> positions{
        {Position::BottomLeft, "bottom-left"}, {Position::BottomCenter, "bottom-center"},
        {Position::BottomRight, "bottom-right"}, {Position::TopLeft, "top-left"},
        {Position::TopCenter, "top-center"},     {Position::TopRight, "top-right"}};
    for (const auto& [position, want] : positions) {
        s.position = position;
        EXPECT_EQ(*s.to_json().find("position"), json::Value(want));
    }
}

TEST(ParseHex, TypedAccents) {
    struct Case {
        std::string text;
        std::optional<Rgb> want;
    };
    // Outer whitespace and any number of leading "#" are dropped, then three or six bytes must
    // remain. Three digits are doubled, so "abc" reads as aa, bb, cc, which is 170, 187, 204. With
    // six, each pair is one channel: "+2f7cf" splits into "+2", "f7", "cf" and gives 2, 247, 207.
    // A minus or an inner space is refused. The three-byte character has the right length but no
    // hex digits.
    const std::vector<Case> cases{
        {"  ##2F7CF6 ", Rgb{47, 124, 246}},
        {"2f7cf6", Rgb{47, 124, 246}},
        {"abc", Rgb{170, 187, 204}},
        {"#abc", Rgb{170, 187, 204}},
        {"#ABC", Rgb{170, 187, 204}},
        {"\t#000000\n", Rgb{0, 0, 0}},
        {"ffffff", Rgb{255, 255, 255}},
        {"+2f7cf", Rgb{2, 247, 207}},  // six bytes; the plus is skipped
        {"#+ab", std::nullopt},        // doubled, the second plus sits where a digit must be
        {"2f7cf", std::nullopt},
        {"#2f7cf", std::nullopt},
        {"2f7cf6a", std::nullopt},
        {"#2f7cf6a", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"###", std::nullopt},
        {"ggg", std::nullopt},
        {"12 345", std::nullopt},
        {"-12345", std::nullopt},
        {"\xe2\x82\xac", std::nullopt},  // three bytes of one character
        {"#2f 7cf6", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_hex(c.text), c.want) << c.text;
}

TEST(ParseHex, TextFormReadsBack) {
    EXPECT_EQ(to_hex(kDefaultAccent), "#2f7cf6");
    // Each channel takes two lower-case digits, so 0 and 10 keep their leading zeros as "00" and
    // "0a".
    EXPECT_EQ(to_hex({0, 10, 255}), "#000aff");
    for (Rgb rgb : {Rgb{0, 0, 0}, Rgb{1, 128, 254}, Rgb{255, 255, 255}}) EXPECT_EQ(parse_hex(to_hex(rgb)), rgb);
}

}  // namespace
