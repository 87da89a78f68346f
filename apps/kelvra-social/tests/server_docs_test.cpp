// The web server's side that knows no network: the moderation ops, the JSON documents, the key and
// body checks, avatar names and page filling.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelvra/i18n/i18n.hpp"
#include "kelvra/json/json.hpp"
#include "model/state.hpp"
#include "server/apply.hpp"
#include "server/documents.hpp"
#include "server/page.hpp"
#include "server/request.hpp"

using namespace kelvra_4;
using kelvra::json::Value;
using model::Incoming;
using model::Platform;
using model::State;

namespace {

// The result of push() is dereferenced unchecked, so each call needs an id that the state will
// accept. The default user is a marker that the document tests search for in the published text.
std::uint64_t add(State& s, std::string id, std::string author = "Ann Lee", std::string user = "SECRET-USER-ID") {
    return *s.push(Platform::Irc, Incoming{.id = std::move(id), .user = std::move(user), .author = std::move(author),
                                           .username = "ann", .text = "hello"});
}

// value() throws if the document cannot be written, which fails the test on the spot.
std::string compact(const Value& v) { return kelvra::json::write_compact(v).value(); }

// Keeps the queue's order, head first, so a comparison checks both the order and repeated entries.
std::vector<std::uint64_t> queue_ids(const State& s) {
    std::vector<std::uint64_t> ids;
    for (const auto& c : s.queue) ids.push_back(c.id);
    return ids;
}

TEST(Apply, EveryOpRaisesChanges) {
    // Each check gets a fresh State that already holds two comments, with the ids a and b. The
    // caller compares the change counter before and after it.
    struct Case {
        std::string op;
        std::function<void(State&, std::uint64_t a, std::uint64_t b)> check;
    };
    const std::vector<Case> cases{
        {"up", [](State& s, auto a, auto b) {
             // Moving b up in a, b gives b, a. The second call finds b at the head already and
             // must neither wrap around nor fail.
             s.queue = {*s.find(a), *s.find(b)};
             ASSERT_TRUE(server::apply(s, "up", b));
             EXPECT_EQ(queue_ids(s), (std::vector{b, a}));
             ASSERT_TRUE(server::apply(s, "up", b));  // the head stays where it is
             EXPECT_EQ(queue_ids(s), (std::vector{b, a}));
         }},
        {"air", [](State& s, auto a, auto) {
             ASSERT_TRUE(server::apply(s, "air", a));
             EXPECT_EQ(s.on_air->id, a);
             ASSERT_TRUE(server::apply(s, "air", 999'999'999));  // unknown: nothing aired
             EXPECT_EQ(s.on_air->id, a);
         }},
        {"approve", [](State& s, auto a, auto b) {
             // Approving a twice queues it once, and an unknown id adds nothing, so the queue
             // holds a and b in the order they were approved.
             ASSERT_TRUE(server::apply(s, "approve", a));
             ASSERT_TRUE(server::apply(s, "approve", a));
             ASSERT_TRUE(server::apply(s, "approve", b));
             ASSERT_TRUE(server::apply(s, "approve", 999'999'999));
             EXPECT_EQ(queue_ids(s), (std::vector{a, b}));
         }},
        {"unqueue", [](State& s, auto a, auto b) {
             // Both copies of a go, not just the first: a, b, a becomes b.
             s.queue = {*s.find(a), *s.find(b), *s.find(a)};
             ASSERT_TRUE(server::apply(s, "unqueue", a));
             EXPECT_EQ(queue_ids(s), (std::vector{b}));
         }},
        {"next and hide", [](State& s, auto a, auto) {
             // The queue is empty here, so "next" has only the history to draw on, and only
             // because repeat is on.
             s.history = {*s.find(a)};
             s.repeat = true;
             ASSERT_TRUE(server::apply(s, "next", 0));
             EXPECT_EQ(s.on_air->id, a);  // the state's own repeat flag walks the history
             ASSERT_TRUE(server::apply(s, "hide", a));
             EXPECT_FALSE(s.on_air);
             // With repeat off and nothing queued, "next" clears the air instead of leaving the
             // old comment up.
             s.repeat = false;
             s.on_air = *s.find(a);
             ASSERT_TRUE(server::apply(s, "next", 0));
             EXPECT_FALSE(s.on_air);
         }},
        {"pin, favourite, dismiss, block", [](State& s, auto a, auto b) {
             ASSERT_TRUE(server::apply(s, "pin", a));
             EXPECT_TRUE(s.pinned.contains(a));
             ASSERT_TRUE(server::apply(s, "favourite", a));
             EXPECT_EQ(s.favourites.size(), 1u);
             // Dismissing a comment also takes away its pin.
             ASSERT_TRUE(server::apply(s, "dismiss", a));
             EXPECT_FALSE(s.pinned.contains(a));
             // The op names a comment, but what is stored is its writer. An id that matches no
             // comment is still accepted.
             ASSERT_TRUE(server::apply(s, "block", b));
             EXPECT_EQ(s.rules.blocked_users.size(), 1u);
             ASSERT_TRUE(server::apply(s, "block", 999'999'999));
         }},
        {"poll flags", [](State& s, auto, auto) {
             // The poll ops take no comment, so the id sent along, 5 or 0, makes no difference.
             ASSERT_TRUE(server::apply(s, "poll_open", 5));
             ASSERT_TRUE(server::apply(s, "poll_show", 5));
             EXPECT_TRUE(s.poll.open && s.poll.visible);
             s.poll.vote("v", "1");
             // A reset drops the votes but leaves the poll open and on show; those two flags have
             // ops of their own.
             ASSERT_TRUE(server::apply(s, "poll_reset", 0));
             EXPECT_TRUE(s.poll.voters.empty());
             EXPECT_TRUE(s.poll.open && s.poll.visible);
             ASSERT_TRUE(server::apply(s, "poll_close", 0));
             ASSERT_TRUE(server::apply(s, "poll_hide", 0));
             EXPECT_FALSE(s.poll.open || s.poll.visible);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        State s;
        const auto a = add(s, "a", "Ann", "u1");
        const auto b = add(s, "b", "Bo", "u2");
        // Read after the two comments are added, so only what the op does can move the counter
        // past it.
        const auto before = s.changes;
        c.check(s, a, b);
        EXPECT_GT(s.changes, before);
    }

    // Each single known op moves `changes`, even with nothing to act on; unknown ops change nothing.
    for (std::string op : {"up", "air", "pin", "next", "hide", "block", "approve", "unqueue", "dismiss",
                           "favourite", "poll_open", "poll_close", "poll_show", "poll_hide", "poll_reset"}) {
        State s;
        // The return value tells whether the op's name is known, not whether it did something: no
        // comment has the id 12345 here.
        EXPECT_TRUE(server::apply(s, op, 12345)) << op;
        EXPECT_GE(s.changes, 1u) << op;
    }
    // Names must match exactly: other capitals, a trailing space or a mere beginning such as
    // "poll" are refused.
    for (std::string op : {"Next", "AIR", "", "next ", "poll"}) {
        State s;
        const auto a = add(s, "a");
        // A queued comment gives a wrongly accepted "next" or "air" something to act on, which the
        // checks below would notice.
        s.queue = {*s.find(a)};
        const auto changes = s.changes;
        EXPECT_FALSE(server::apply(s, op, a)) << op;
        EXPECT_EQ(s.changes, changes) << op;
        EXPECT_EQ(s.queue.size(), 1u) << op;
        EXPECT_FALSE(s.on_air) << op;
    }
}

TEST(Documents, NothingOnAir) {
    State s;
    s.style.accent = {1, 2, 3};
    // The style is spliced into the expected text as it is written, so this test does not depend
    // on its members.
    const std::string style = compact(s.style.to_json());
    // With nothing on air the document still has its text members, all empty, and the accent comes
    // from the style. There is no id member in this case.
    EXPECT_EQ(compact(server::current_json(s)),
              R"({"accent":[1,2,3],"headline":"","image":"","image_local":"","image_path":"","initials":"",)"
              R"("photo":"","pinned":false,"platform":"","style":)" +
                  style + R"(,"subline":"","time":"","username":"","visible":false})");
    EXPECT_EQ(compact(server::queue_json(s)), R"({"on_air":null,"queue":[],"style":)" + style + "}");
}

TEST(Documents, CommentOnAir) {
    State s;
    const auto id = add(s, "a");
    s.set_air(*s.find(id));
    // The avatar is set by hand because add() gives none; it is also the address that set_avatar()
    // is matched by further down.
    s.on_air->avatar = "https://cdn.example/a.png";
    s.toggle_favourite(id);

    Value doc = server::current_json(s);
    // Refers into doc, so it must not be used after doc is assigned again below. The later checks
    // go through doc.find() for that reason.
    const Value::Object& o = *doc.as_object();
    EXPECT_EQ(*o.at("visible").as_bool(), true);
    EXPECT_EQ(o.at("id").as_u64(), id);
    EXPECT_EQ(*o.at("headline").as_string(), "Ann Lee");
    EXPECT_EQ(*o.at("subline").as_string(), "hello");
    // The initials come from the first letters of the author's two words, Ann and Lee.
    EXPECT_EQ(*o.at("initials").as_string(), "AL");
    EXPECT_EQ(*o.at("platform").as_string(), "IRC");
    EXPECT_EQ(*o.at("favourite").as_bool(), true);
    EXPECT_EQ(*o.at("image").as_string(), "https://cdn.example/a.png");
    EXPECT_EQ(*o.at("image_path").as_string(), "");  // not downloaded yet
    EXPECT_EQ(*o.at("image_local").as_string(), "");
    const auto irc = model::accent(Platform::Irc);
    const Value irc_rgb = Value::Array{irc[0], irc[1], irc[2]};
    EXPECT_EQ(o.at("accent"), irc_rgb);  // platform colours on by default
    EXPECT_EQ(o.at("platform_accent"), irc_rgb);

    // Once the picture for that address is stored, the document offers it twice: image_path is the
    // full path on disk, and image_local is /avatar/ followed by the file name alone.
    s.set_avatar("https://cdn.example/a.png", "/home/u/.local/share/kelvra/social-avatars/00ff00ff00ff00ff.png", nullptr);
    // With platform colours off the accent falls back to the style's own, while platform_accent
    // goes on giving the platform's.
    s.style.platform_accent = false;
    s.style.accent = {9, 8, 7};
    doc = server::current_json(s);
    EXPECT_EQ(*doc.find("image_local")->as_string(), "/avatar/00ff00ff00ff00ff.png");
    EXPECT_EQ(*doc.find("image_path")->as_string(), "/home/u/.local/share/kelvra/social-avatars/00ff00ff00ff00ff.png");
    EXPECT_EQ(*doc.find("accent"), (Value::Array{9, 8, 7}));
    EXPECT_EQ(*doc.find("platform_accent"), irc_rgb);
}

TEST(Documents, FeedQueueAndPoll) {
    State s;
    s.web_key = "k";
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < 500; ++i) ids.push_back(add(s, std::to_string(i)));
    // The two are queued against their order of arrival, so a document that sorted the queue would
    // be caught.
    s.queue = {*s.find(ids[3]), *s.find(ids[1])};
    // The mark is set after the comment was put in the queue, and the queue's entry must show it
    // all the same.
    s.toggle_favourite(ids[1]);

    const Value feed = server::feed_json(s);
    const auto& list = *feed.find("feed")->as_array();
    // The feed is cut to its newest comments, newest first. If the limit were 100, the list would
    // run from ids[499] down to ids[400].
    ASSERT_EQ(list.size(), server::kFeedDocumentLength);
    EXPECT_EQ(list.front().find("id")->as_u64(), ids.back());
    EXPECT_EQ(list.back().find("id")->as_u64(), ids[500 - server::kFeedDocumentLength]);
    EXPECT_EQ(feed.find("changes")->as_u64(), s.changes);
    EXPECT_TRUE(feed.find("on_air")->is_null());
    const auto& queue = *feed.find("queue")->as_array();
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[0].find("id")->as_u64(), ids[3]);
    EXPECT_EQ(*queue[1].find("favourite")->as_bool(), true);

    s.style.accent = {4, 5, 6};
    const Value poll = server::poll_json(s);
    EXPECT_EQ(*poll.find("accent"), (Value::Array{4, 5, 6}));
    EXPECT_NE(poll.find("options"), nullptr);

    // No document publishes the writer's platform id, and every one is written compact and sorted.
    s.set_air(*s.find(ids[7]));
    // A comment is on air, queued and in the feed by now, so each document has at least one writer
    // whose id could slip out.
    for (const Value& v : {server::feed_json(s), server::queue_json(s), server::current_json(s)}) {
        const std::string text = compact(v);
        EXPECT_EQ(text.find("SECRET-USER-ID"), std::string::npos);
        // Reading the text and writing it again must give the same bytes, which would fail on
        // stray spaces or unsorted members.
        EXPECT_EQ(compact(kelvra::json::read<Value>(text).value()), text);
    }
}

TEST(Requests, KeyCheck) {
    State s;
    // The given key and the unset key are equal here, so a plain comparison alone would let this
    // through.
    EXPECT_FALSE(server::key_ok(s, std::string()));  // no web key locks everything
    EXPECT_FALSE(server::key_ok(s, std::nullopt));
    s.web_key = "Secret-Key";
    EXPECT_TRUE(server::key_ok(s, std::string("Secret-Key")));
    // The match is exact: other capitals, a missing last letter and a trailing space all fail.
    for (std::string wrong : {"secret-key", "Secret-Ke", "Secret-Key ", ""})
        EXPECT_FALSE(server::key_ok(s, wrong)) << wrong;
    EXPECT_FALSE(server::key_ok(s, std::nullopt));
}

TEST(Requests, ActionBodies) {
    struct Case {
        std::string type;
        std::string body;
        // Holds either the action read or the HTTP status to answer with: 415 for a content type
        // that is not JSON, 400 for a body that does not parse, 422 for JSON of the wrong shape.
        std::expected<server::Action, unsigned> want;
    };
    using server::Action;
    // An id left out becomes 0. The type ignores case and parameters, and a +json suffix needs a
    // name before it. Unknown members of an object are skipped, but an array with a third element
    // is refused, as is a repeated op.
    const std::vector<Case> cases{
        {"application/json", R"({"op":"next"})", Action{"next", 0}},
        {"application/json", R"({"id":41,"op":"air","extra":[1]})", Action{"air", 41}},
        {"Application/JSON; charset=utf-8", R"(["next"])", Action{"next", 0}},
        {"application/vnd.kelvra+json", R"(["air",41])", Action{"air", 41}},
        {"text/plain", R"({"op":"next"})", std::unexpected(415u)},
        {"", R"({"op":"next"})", std::unexpected(415u)},
        {"application/+json", R"({"op":"next"})", std::unexpected(415u)},
        {"application/jsonp", R"({"op":"next"})", std::unexpected(415u)},
        {"application/json", "", std::unexpected(400u)},
        {"application/json", "{", std::unexpected(400u)},
        {"application/json", R"({"id":1})", std::unexpected(422u)},
        {"application/json", "[]", std::unexpected(422u)},
        {"application/json", R"(["air",1,2])", std::unexpected(422u)},
        {"application/json", R"({"op":"air","op":"hide"})", std::unexpected(422u)},
        {"application/json", R"({"op":"air","id":-1})", std::unexpected(422u)},
        {"application/json", R"({"op":"air","id":1.5})", std::unexpected(422u)},
        {"application/json", R"({"op":7})", std::unexpected(422u)},
        {"application/json", R"("next")", std::unexpected(422u)},
    };
    for (const auto& c : cases) EXPECT_EQ(server::read_action(c.type, c.body), c.want) << c.type << " " << c.body;
}

TEST(Requests, AvatarNames) {
    // A name is sixteen hex digits in either case, followed by .png.
    for (std::string ok : {"0123456789abcdef.png", "0123456789ABCDEF.png"}) EXPECT_TRUE(server::avatar_name_ok(ok)) << ok;
    // The fifth name has the right length, since ../ and thirteen digits make sixteen characters.
    // Each character has to be checked, not just the count.
    for (std::string bad : {"0123456789abcde.png", "0123456789abcdeg.png", "0123456789abcdef.jpg",
                            "0123456789abcdef.pngx", "../3456789abcdef.png", "..%2F456789abcdef.png", ""})
        EXPECT_FALSE(server::avatar_name_ok(bad)) << bad;
}

TEST(Pages, LabelsDirectionAndLanguage) {
    EXPECT_EQ(server::labels_object({}), "{}");
    // The members come out sorted by key, whatever order they went in. Each </ is written as <\/,
    // which JavaScript reads as the same text but which cannot end the script element the object
    // is placed in.
    EXPECT_EQ(server::labels_object({{"b", "x</script><script>alert(1)</script>"}, {"a", "\"q\""}}),
              R"({"a":"\"q\"","b":"x<\/script><script>alert(1)<\/script>"})");

    const std::vector<std::string_view> keys{"votes", "closed"};
    // The language mark appears twice, once in the tag and once at the end, so replacing only the
    // first would fail.
    const std::string page = "<html lang=\"__LANG__\" dir=\"__DIR__\"><script>const L=__LABELS__;</script>__LANG__";
    // fill_page() is not told the language; it uses the one chosen here, so the choice has to come
    // before the call.
    kelvra_i18n::choose("kelvra-4", "en");
    std::string filled = server::fill_page(page, keys);
    // The page's short key "votes" is looked up as "social.web.votes", but the label keeps the
    // short name.
    const std::string labels = server::labels_object(
        {{"closed", kelvra_i18n::t("social.web.closed")}, {"votes", kelvra_i18n::t("social.web.votes")}});
    EXPECT_EQ(filled, "<html lang=\"en\" dir=\"ltr\"><script>const L=" + labels + ";</script>en");

    kelvra_i18n::choose("kelvra-4", "ar");
    filled = server::fill_page(page, keys);
    // The direction follows from the language: Arabic turns the page right to left.
    EXPECT_NE(filled.find("lang=\"ar\" dir=\"rtl\""), std::string::npos) << filled;
    EXPECT_NE(filled.find(kelvra_i18n::t("social.web.votes")), std::string::npos);
    // The choice outlives the test, so English is put back for those that run after it.
    kelvra_i18n::choose("kelvra-4", "en");
}

}  // namespace
