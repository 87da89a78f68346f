// The polling readers' answers: YouTube links, chat items, Facebook comments and Bluesky posts as
// comment offers.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sources/items.hpp"

using namespace kelvra_4::sources;
using kelvra_4::model::Incoming;
using nlohmann::json;

namespace {

// Compares the fields one by one, so a field added to Incoming goes unchecked until it is added
// here and in show. The two optionals compare as optionals: an avatar holding an empty string is
// not equal to no avatar, which is what the cases with an empty picture URL rely on.
bool operator_eq(const Incoming& a, const Incoming& b) {
    return a.id == b.id && a.user == b.user && a.author == b.author && a.username == b.username &&
           a.text == b.text && a.avatar == b.avatar && a.photo == b.photo;
}

// An optional without a value prints as null and one holding an empty string as "", so a failure
// message shows which of the two the parser gave. Both arms of each conditional have to be json
// for the expression to compile.
std::string show(const Incoming& i) {
    return json{{"id", i.id}, {"user", i.user}, {"author", i.author}, {"username", i.username}, {"text", i.text},
                {"avatar", i.avatar ? json(*i.avatar) : json()}, {"photo", i.photo ? json(*i.photo) : json()}}
        .dump();
}

struct ItemCase {
    std::string what;
    std::string answer;
    Incoming want;
};

// Takes the parser as a plain function pointer, so one loop serves all three platforms. EXPECT
// lets the remaining cases run after a mismatch, while an answer that is not valid JSON throws
// from json::parse and ends the whole test.
void check(const std::vector<ItemCase>& cases, Incoming (*parse)(const json&)) {
    for (const auto& c : cases) {
        const Incoming got = parse(json::parse(c.answer));
        EXPECT_TRUE(operator_eq(got, c.want)) << c.what << "\n got: " << show(got) << "\nwant: " << show(c.want);
    }
}

TEST(YoutubeVideoId, LinksAndBareIds) {
    // Every text carries the same id, so one expected value covers them all: v as first or later
    // parameter, the id as a path segment, a trailing slash, a query or fragment behind it, blanks
    // around the link, and the bare id.
    for (std::string text : {
             "https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=42s&list=x",
             "  https://www.youtube.com/watch?feature=share&v=dQw4w9WgXcQ#chat ",
             "https://youtu.be/dQw4w9WgXcQ?si=abc",
             "https://www.youtube.com/live/dQw4w9WgXcQ?feature=shared",
             "https://www.youtube.com/shorts/dQw4w9WgXcQ/",
             "https://www.youtube.com/embed/dQw4w9WgXcQ#x",
             "dQw4w9WgXcQ",
         })
        EXPECT_EQ(youtube_video_id(text), "dQw4w9WgXcQ") << text;
    // Blank text and a link without an id both give an empty string, so a caller has to test for
    // emptiness.
    EXPECT_EQ(youtube_video_id("   "), "");
    EXPECT_EQ(youtube_video_id("https://youtu.be/"), "");
}

// The "yt:" prefix is put on even when the id is unusable. The number 7 is not turned into "7": it
// counts as missing and leaves just the prefix. An array in place of the object gives the same
// empty result instead of throwing.
TEST(YoutubeItem, Fields) {
    check(
        {
            {"a full item",
             R"({"id":"LCC.1","snippet":{"displayMessage":"hi there"},
                 "authorDetails":{"channelId":"UC1","displayName":"Ann","profileImageUrl":"https://yt3/a.jpg"}})",
             Incoming{"yt:LCC.1", "UC1", "Ann", "", "hi there", "https://yt3/a.jpg", std::nullopt}},
            {"missing and mistyped fields count as empty",
             R"({"id":7,"snippet":{"displayMessage":null},"authorDetails":{"profileImageUrl":""}})",
             Incoming{"yt:", "", "", "", "", std::nullopt, std::nullopt}},
            {"not an object", R"([1,2])", Incoming{"yt:", "", "", "", "", std::nullopt, std::nullopt}},
        },
        parse_youtube_item);
}

// The author falls back to "Facebook" when the name is absent, not when it is empty: item 4 sends
// "name":"" and keeps it, while the last case has a from without a name and gets the fallback. An
// empty picture URL becomes no avatar.
TEST(FacebookItem, Fields) {
    check(
        {
            {"with picture and attachment",
             R"({"id":"1_2","message":"great stream","from":{"id":"99","name":"Bo",
                 "picture":{"data":{"url":"https://fb/p.jpg"}}},
                 "attachment":{"media":{"image":{"src":"https://fb/photo.jpg"}}}})",
             Incoming{"fb:1_2", "99", "Bo", "", "great stream", "https://fb/p.jpg", "https://fb/photo.jpg"}},
            {"without from", R"({"id":"3","message":"anon"})",
             Incoming{"fb:3", "", "Facebook", "", "anon", std::nullopt, std::nullopt}},
            {"an empty name is still the name", R"({"id":"4","from":{"id":"5","name":""},"message":"x"})",
             Incoming{"fb:4", "5", "", "", "x", std::nullopt, std::nullopt}},
            {"empty picture url, no id", R"({"from":{"picture":{"data":{"url":""}}}})",
             Incoming{"fb:", "", "Facebook", "", "", std::nullopt, std::nullopt}},
        },
        parse_facebook_item);
}

TEST(BlueskyPost, Fields) {
    // Begins at the "author" key with no commas of its own, so the raw strings around it have to
    // supply them.
    const std::string author = R"("author":{"did":"did:plc:1","handle":"ann.bsky.social","displayName":"Ann","avatar":"https://cdn/a.jpg"})";
    // The photo is the first non-empty thumb in the order images, media.images, external. In the
    // second case images holds only an empty thumb, so the search goes on to quoted.jpg; in the
    // third the images list is empty and there is no media, which leaves card.jpg. The last case
    // shows that a missing handle gives an empty username, not a lone "@".
    check(
        {
            {"own pictures win over quoted media and a link card",
             R"({"uri":"at://p/1",)" + author + R"(,"record":{"text":"look"},"embed":{
                 "images":[{"thumb":"https://cdn/own.jpg"},{"thumb":"https://cdn/own2.jpg"}],
                 "media":{"images":[{"thumb":"https://cdn/quoted.jpg"}]},
                 "external":{"thumb":"https://cdn/card.jpg"}}})",
             Incoming{"bs:at://p/1", "did:plc:1", "Ann", "@ann.bsky.social", "look", "https://cdn/a.jpg",
                      "https://cdn/own.jpg"}},
            {"quoted media win over a link card",
             R"({"uri":"at://p/2",)" + author + R"(,"embed":{"images":[{"thumb":""}],
                 "media":{"images":[{"thumb":"https://cdn/quoted.jpg"}]},"external":{"thumb":"https://cdn/card.jpg"}}})",
             Incoming{"bs:at://p/2", "did:plc:1", "Ann", "@ann.bsky.social", "", "https://cdn/a.jpg",
                      "https://cdn/quoted.jpg"}},
            {"a link card",
             R"({"uri":"at://p/3",)" + author + R"(,"embed":{"images":[],"external":{"thumb":"https://cdn/card.jpg"}}})",
             Incoming{"bs:at://p/3", "did:plc:1", "Ann", "@ann.bsky.social", "", "https://cdn/a.jpg",
                      "https://cdn/card.jpg"}},
            {"no display name: the handle; no did: the handle as user",
             R"({"uri":"at://p/4","author":{"handle":"bo.test","displayName":""},"record":{"text":"t"}})",
             Incoming{"bs:at://p/4", "bo.test", "bo.test", "@bo.test", "t", std::nullopt, std::nullopt}},
            {"neither name nor handle", R"({"author":{"did":"did:x"}})",
             Incoming{"bs:", "did:x", "Bluesky", "", "", std::nullopt, std::nullopt}},
        },
        parse_bluesky_post);
}

}  // namespace
