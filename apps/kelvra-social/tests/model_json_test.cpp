// Settings-file forms of the model records: comments (favourites), blocked users, platforms and
// sources, each failure with the codec's positioned text.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/state.hpp"

namespace json = kelvra::json;
using namespace kelvra_4::model;

namespace {

// Unexpected success gives "read fine", so the comparison with the expected error fails with a
// readable text instead of asking a good result for its error.
template <class T>
std::string read_error(std::string_view text) {
    auto v = json::read<T>(text);
    return v ? "read fine" : v.error().text();
}

template <class T>
T read_ok(std::string_view text) {
    auto v = json::read<T>(text);
    // The streamed part is evaluated only when the expectation fails, so error() is not called on
    // a good result. After a failure the caller gets a default T and goes on, which is why T must
    // be default-constructible.
    EXPECT_TRUE(v) << text << ": " << v.error().text();
    return v ? *v : T{};
}

// Holds quotes in the text, to exercise escaping, and both a set and an empty optional.
Comment sample() {
    return Comment{.id = 41,
                   .platform = Platform::YouTube,
                   .user = "UC123",
                   .author = "Ada",
                   .username = "@ada",
                   .text = "hello \"there\"",
                   .time = "20:15:07",
                   .avatar = "https://example.org/a.png",
                   .avatar_path = std::nullopt,
                   .photo = std::nullopt};
}

TEST(CommentJson, WritesTenKeysInOrderWithNulls) {
    auto pretty = json::write_pretty(sample());
    ASSERT_TRUE(pretty);
    // Compared as one string, so key order, the two-space indent and the null of an empty optional
    // are all part of the format. Optionals without a value are written, not left out.
    EXPECT_EQ(*pretty, R"({
  "id": 41,
  "platform": "YouTube",
  "user": "UC123",
  "author": "Ada",
  "username": "@ada",
  "text": "hello \"there\"",
  "time": "20:15:07",
  "avatar": "https://example.org/a.png",
  "avatar_path": null,
  "photo": null
})");
    EXPECT_EQ(read_ok<Comment>(*pretty), sample());
}

TEST(CommentJson, ReadingRules) {
    // Without "user" and "username": both empty; a null or absent optional is none; unknown keys skipped.
    auto c = read_ok<Comment>(
        R"({"time": "01:02:03", "text": "hi", "author": "Bo", "platform": "Kick", "id": 7, "avatar": null, "x": [1]})");
    // The keys above come in another order than they are written in, so reading must not depend on
    // position. The unknown key holds an array, which has to be skipped as a whole value. Fields
    // not named here have their defaults.
    EXPECT_EQ(c, (Comment{.id = 7, .platform = Platform::Kick, .author = "Bo", .text = "hi", .time = "01:02:03"}));

    // The array of the ten values in key order.
    auto a = read_ok<Comment>(
        R"([41, "YouTube", "UC123", "Ada", "@ada", "hello \"there\"", "20:15:07", "https://example.org/a.png", null, null])");
    EXPECT_EQ(a, sample());

    struct Case {
        std::string text;
        std::string want;
    };
    // Columns count from one and point at the last character read when the error was found. A
    // missing field shows only at the closing brace, column 56 in the first text; a duplicate is
    // reported at the end of the second "id" key, column 74, before its value is read; an unknown
    // platform at the closing quote of "TikTok", column 30. The array form takes no short list:
    // six values fail at the bracket, column 28.
    const std::vector<Case> cases{
        {R"({"id": 1, "platform": "Irc", "author": "a", "text": "t"})",
         "missing field `time` at line 1 column 56"},
        {R"({"id": 1, "platform": "Irc", "author": "a", "text": "t", "time": "x", "id": 2})",
         "duplicate field `id` at line 1 column 74"},
        {R"({"id": 1, "platform": "TikTok", "author": "a", "text": "t", "time": "x"})",
         "unknown variant `TikTok`, expected one of `Twitch`, `YouTube`, `Facebook`, `Bluesky`, `Kick`, `Rss`, "
         "`Irc`, `Manual` at line 1 column 30"},
        {R"({"id": -1, "platform": "Irc", "author": "a", "text": "t", "time": "x"})",
         "invalid value: integer `-1`, expected u64 at line 1 column 9"},
        {R"({"id": 1, "platform": "Irc", "author": "a", "text": "t", "time": "x", "avatar": 5})",
         "invalid type: integer `5`, expected a string at line 1 column 81"},
        {R"([1, "Irc", "", "a", "", "t"])", "invalid length 6, expected struct Comment with 10 elements at line 1 column 28"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error<Comment>(c.text), c.want) << c.text;
}

TEST(BlockedUserJson, AllKeysRequired) {
    const BlockedUser b{Platform::Twitch, "1234", "Troll"};
    auto compact = json::write_compact(b);
    ASSERT_TRUE(compact);
    EXPECT_EQ(*compact, R"({"platform":"Twitch","user":"1234","name":"Troll"})");
    EXPECT_EQ(read_ok<BlockedUser>(*compact), b);
    // Unlike the user of a Comment, the name has no default: leaving it out is an error, found at
    // the closing brace.
    EXPECT_EQ(read_error<BlockedUser>(R"({"platform": "Twitch", "user": "1234"})"),
              "missing field `name` at line 1 column 38");
}

TEST(SourceConfigJson, ExternallyTaggedObjects) {
    // Each source is an object with a single key, the variant's name, whose value holds the
    // fields. The table is used in both directions, so changing a name or the field order breaks
    // the written text, and changing a name also makes existing settings unreadable.
    const std::vector<std::pair<SourceConfig, std::string>> written{
        {SourceConfig::Twitch{"x"}, R"({"Twitch":{"channel":"x"}})"},
        {SourceConfig::YouTube{"v", "k"}, R"({"YouTube":{"video":"v","api_key":"k"}})"},
        {SourceConfig::Facebook{"1", "t"}, R"({"Facebook":{"live_video_id":"1","access_token":"t"}})"},
        {SourceConfig::Bluesky{"q"}, R"({"Bluesky":{"query":"q"}})"},
        {SourceConfig::Kick{"c"}, R"({"Kick":{"channel":"c"}})"},
        {SourceConfig::Rss{"u"}, R"({"Rss":{"url":"u"}})"},
        {SourceConfig::Irc{"s", "#c"}, R"({"Irc":{"server":"s","channel":"#c"}})"},
    };
    for (const auto& [source, text] : written) {
        auto compact = json::write_compact(source);
        ASSERT_TRUE(compact);
        EXPECT_EQ(*compact, text);
        EXPECT_EQ(read_ok<SourceConfig>(text), source) << text;
    }

    struct Case {
        std::string text;
        std::string want;
    };
    // A bare name is refused since each variant has fields. The missing channel is reported at
    // column 23, the inner brace, not at the outer one in column 24. With two keys the complaint
    // comes at the end of the outer object, column 54, although both entries are valid on their
    // own. The last list has no `Manual`: that is a platform of comments but not a source.
    const std::vector<Case> cases{
        {R"("Twitch")", "invalid type: unit variant, expected struct variant at line 1 column 8"},
        {R"({"Irc": {"server": "s"}})", "missing field `channel` at line 1 column 23"},
        {R"({"Twitch": {"channel": "x"}, "Kick": {"channel": "y"}})",
         "invalid length 2, expected map with a single key at line 1 column 54"},
        {R"({"Mastodon": {}})",
         "unknown variant `Mastodon`, expected one of `Twitch`, `YouTube`, `Facebook`, `Bluesky`, `Kick`, `Rss`, "
         "`Irc` at line 1 column 11"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error<SourceConfig>(c.text), c.want) << c.text;
}

}  // namespace
