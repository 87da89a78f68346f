// The Kick reader's text rules: slugs, emote markup and chat message events.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sources/kick.hpp"
#include "sources/outside_json.hpp"

using namespace kelvra_4::sources;

namespace {

TEST(KickSlug, Table) {
    struct Case {
        std::string text;
        std::string want;
    };
    const std::vector<Case> cases{
        {"Gaming_Fan", "gaming_fan"},
        {"@gaming_fan", "gaming_fan"},
        {"@@gaming_fan", "gaming_fan"},
        {"gaming_fan?tab=chat", "gaming_fan"},
        {"  https://kick.com/Gaming_Fan/ ", "gaming_fan"},
        {"https://www.kick.com/Gaming_Fan/chatroom", "gaming_fan"},
        {"kick.com/a/kick.com/Last", "last"},  // the last occurrence of the host
        {"gaming_fan#x", "gaming_fan"},
        {"123456", "123456"},
        {"", ""},
        {"@", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(kick_slug(c.text), c.want) << c.text;
}

TEST(KickText, Table) {
    struct Case {
        std::string text;
        std::string want;
    };
    // Closed markup is replaced by what follows the first colon after "[emote:", or by its whole
    // content if there is no such colon. So "[emote:2:b:c]" gives "b:c" and "[emote:abc]" gives
    // "abc". Markup that is never closed stays as typed: the fourth text becomes "a", then "b:c",
    // then " end [emote:3".
    const std::vector<Case> cases{
        {"hi [emote:37226:KEKW] there", "hi KEKW there"},
        {"[emote:abc]", "abc"},
        {"[emote:12:x", "[emote:12:x"},
        {"[emote:1:a][emote:2:b:c] end [emote:3", "ab:c end [emote:3"},
        {"[emote:]", ""},
        {"no markup ] here", "no markup ] here"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(kick_text(c.text), c.want) << c.text;
}

TEST(KickMessage, Table) {
    struct Case {
        std::string what;
        std::string data;
        // Set together or not at all: the loop tests only id and then dereferences the other
        // three, so a case with an id needs all four.
        std::optional<std::string> id, user, author, text;  // all none: no comment
    };
    // The user is the slug in lower case, or else the username in lower case; the author is the
    // username, or else the slug with its case kept. Empty content still makes a comment, as in
    // m2, but missing content does not. Broken JSON gives no comment instead of an exception, so
    // one bad event need not end the reader.
    const std::vector<Case> cases{
        {"a message",
         R"({"id":"m1","type":"message","content":"hi [emote:37226:KEKW] there",
             "sender":{"slug":"gaming_fan","username":"Gaming_Fan"}})",
         "kick:m1", "gaming_fan", "Gaming_Fan", "hi KEKW there"},
        {"a reply", R"({"id":"m2","type":"reply","content":"","sender":{"slug":"a","username":"A"}})", "kick:m2",
         "a", "A", ""},
        {"no username: the slug as sent for the author",
         R"({"id":"m3","type":"message","content":"x","sender":{"slug":"Mixed_Case","username":""}})", "kick:m3",
         "mixed_case", "Mixed_Case", "x"},
        {"no slug: the username lower-cased for the user",
         R"({"id":"m4","type":"message","content":"x","sender":{"username":"BigName"}})", "kick:m4", "bigname",
         "BigName", "x"},
        {"another type", R"({"id":"m5","type":"gift","content":"x","sender":{"slug":"a"}})", {}, {}, {}, {}},
        {"a numeric id", R"({"id":5,"type":"message","content":"x","sender":{"slug":"a"}})", {}, {}, {}, {}},
        {"no content", R"({"id":"m6","type":"message","sender":{"slug":"a"}})", {}, {}, {}, {}},
        {"no sender", R"({"id":"m7","type":"message","content":"x"})", {}, {}, {}, {}},
        {"not JSON", "{nope", {}, {}, {}, {}},
        {"not an object", R"(["message"])", {}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        const auto got = parse_kick_message(c.data);
        // ASSERT keeps the dereferences below from touching an empty optional on either side.
        ASSERT_EQ(got.has_value(), c.id.has_value()) << c.what;
        if (!got) continue;
        EXPECT_EQ(got->id, *c.id) << c.what;
        EXPECT_EQ(got->user, *c.user) << c.what;
        EXPECT_EQ(got->author, *c.author) << c.what;
        EXPECT_EQ(got->text, *c.text) << c.what;
        EXPECT_TRUE(got->username.empty() && !got->avatar && !got->photo) << c.what;
    }
}

TEST(OutsideJson, NestingIsBounded) {
    // Opens and closes the given number of arrays: nested(2) is "[[]]".
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The limit itself is still accepted; one level more is the first to be refused, with an error
    // that names the reason.
    EXPECT_TRUE(read_outside_json(nested(kMaxJsonDepth)));
    auto deep = read_outside_json(nested(kMaxJsonDepth + 1));
    ASSERT_FALSE(deep);
    EXPECT_NE(deep.error().text().find("nested deeper"), std::string::npos);
    EXPECT_FALSE(read_outside_json(nested(1'000'000)));  // no recursion, no stack to run out of
    // Truncated text comes back as an error value, not as an exception.
    EXPECT_FALSE(read_outside_json("{\"a\":"));
    EXPECT_EQ(read_outside_json(R"({"a":[1,{"b":null}]})").value()["a"][1]["b"], nullptr);
}

}  // namespace
