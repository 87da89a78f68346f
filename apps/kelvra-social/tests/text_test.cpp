// The shared text rules: cleaning, word lists, initials and source labels.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/comment.hpp"
#include "model/source.hpp"
#include "model/text.hpp"

using namespace kelvra_4::model;

namespace {

std::string repeat(std::string_view piece, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
}

TEST(Clean, ControlCharactersAndLimits) {
    struct Case {
        std::string in;
        size_t max;
        std::string want;
    };
    const std::vector<Case> cases{
        {"a\tb\r\nc", 400, "a b c"},
        // 127 to 159 go, 160 (no-break space) and above stay.
        {"x\x7f\xc2\x80\xc2\x9fy\xc2\xa0z", 400, "xy\xc2\xa0z"},
        {std::string("nul\0byte", 8), 400, "nulbyte"},
        // Dropped characters do not count towards the limit.
        {"\r\r\x01" "abc", 3, "abc"},
        // Characters, not bytes: three two-byte letters fit a limit of 3.
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 3, "\xc3\xa9\xc3\xa9\xc3\xa9"},
        {"\xf0\x9f\x98\x80" "ab", 2, "\xf0\x9f\x98\x80" "a"},
        // Not trimmed.
        {"  hi \t", 400, "  hi  "},
        {"abc", 0, ""},
        // A stray byte becomes U+FFFD, so the result is always text.
        {"a\xff" "b", 400, "a\xef\xbf\xbd" "b"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean(c.in, c.max), c.want) << c.in;

    const std::string long_text = repeat("\xc3\xa9", 450);
    EXPECT_EQ(clean(long_text, 400), repeat("\xc3\xa9", 400));
    EXPECT_EQ(clean(repeat("\r", 50) + repeat("a", 450), 400), repeat("a", 400));
}

TEST(SplitWords, TrimsLowerCasesAndDropsBlanks) {
    EXPECT_EQ(split_words("Spam, ,BAD word;;\n  Ünïcode  \n,spam"),
              (std::vector<std::string>{"spam", "bad word", "ünïcode", "spam"}));
    EXPECT_EQ(split_words("\xc2\xa0Straße\xe2\x80\x83"), (std::vector<std::string>{"straße"}));
    EXPECT_TRUE(split_words("").empty());
    EXPECT_TRUE(split_words(" ,; \n\t,").empty());
}

TEST(Initials, FromTheFirstTwoWords) {
    struct Case {
        std::string author;
        std::string want;
    };
    const std::vector<Case> cases{
        {"ada lovelace", "AL"},
        {"jean-luc", "JL"},
        {"mary.jane_watson", "MJ"},
        {"solo", "S"},
        {"!!! bob", "?"},         // the first word decides, whatever the second holds
        {"-- ... __", "?"},       // only separators
        {"", "?"},
        {"2pac shakur", "2S"},    // a leading digit is kept
        {"(ann) (bee)", "AB"},    // the first letter or digit of each word, wherever it sits
        {"ann !!!", "A"},
        {"ßen", "SS"},            // full upper-casing may give two characters for one
        {"élodie ünal", "ÉÜ"},
        {"\xe3\x80\x80yu\xe3\x80\x80ki", "YK"},  // ideographic spaces separate words
        {"  zoë  ", "Z"},
    };
    for (const auto& c : cases) {
        Comment comment;
        comment.author = c.author;
        EXPECT_EQ(comment.initials(), c.want) << c.author;
    }
}

TEST(SourceSummary, LabelsPerVariant) {
    EXPECT_EQ(SourceConfig(SourceConfig::Twitch{"##chan"}).summary(), "#chan");
    EXPECT_EQ(SourceConfig(SourceConfig::Twitch{"chan"}).summary(), "#chan");
    EXPECT_EQ(SourceConfig(SourceConfig::Twitch{"###"}).summary(), "#");
    EXPECT_EQ(SourceConfig(SourceConfig::Irc{"irc.example.net", "#live"}).summary(), "#live @ irc.example.net");
    EXPECT_EQ(SourceConfig(SourceConfig::YouTube{"abc123", "secret"}).summary(), "abc123");
    EXPECT_EQ(SourceConfig(SourceConfig::Facebook{"987", "token"}).summary(), "987");
    EXPECT_EQ(SourceConfig(SourceConfig::Bluesky{"#live"}).summary(), "#live");
    EXPECT_EQ(SourceConfig(SourceConfig::Kick{"someone"}).summary(), "someone");
    EXPECT_EQ(SourceConfig(SourceConfig::Rss{"https://example.org/feed"}).summary(), "https://example.org/feed");
}

TEST(Platforms, NamesAndColours) {
    EXPECT_EQ(name(Platform::Rss), "Rss");
    EXPECT_EQ(display_name(Platform::Rss), "RSS");
    EXPECT_EQ(display_name(Platform::Irc), "IRC");
    EXPECT_EQ(display_name(Platform::Manual), "Kelvra");
    EXPECT_EQ(accent(Platform::Twitch), (std::array<uint8_t, 3>{0x91, 0x46, 0xff}));
    EXPECT_EQ(accent(Platform::Manual), (std::array<uint8_t, 3>{47, 124, 246}));
}

TEST(ReplaceAll, Table) {
    struct Case {
        std::string text, from, to, want;
    };
    const std::vector<Case> cases{
        {"a\\sb\\s", "\\s", " ", "a b "},
        {"aaa", "a", "aa", "aaaaaa"},  // replaced text is not searched again
        {"&amp;lt;", "&amp;", "&", "&lt;"},
        {"none here", "x", "y", "none here"},
        {"abc", "", "x", "abc"},
        {"", "a", "b", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(replace_all(c.text, c.from, c.to), c.want) << c.text;
    // A megabyte made of matches, as a hostile feed may send.
    std::string many;
    for (int i = 0; i < 200'000; ++i) many += "&amp;";
    EXPECT_EQ(replace_all(many, "&amp;", "&"), std::string(200'000, '&'));
}

}  // namespace
