// The YouTube, Facebook and Bluesky readers against the scripted HTTP fake through the endpoint
// override: the requests they make, the backlog they leave out, the order they deliver in, their
// waits, their failures, and secrets kept out of every status and log line.

#include <cstdio>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kelvra/core/log.hpp"
#include "kelvra/core/redact.hpp"
#include "kelvra/testing/env.hpp"
#include "kelvra/testing/http_fake.hpp"
#include "kelvra/testing/wait.hpp"
#include "sources/run.hpp"

using namespace kelvra_4;
using namespace std::chrono_literals;
using kelvra::testing::HttpFake;
using kelvra::testing::wait_until;
using model::SourceConfig;

namespace {

// Short waits keep the tests quick, yet 150 ms is long enough to be told apart from the 1 ms that
// the fake asks for in the YouTube test.
constexpr sources::Timing kFast{.retry = 300ms, .youtube_min = 150ms, .facebook = 150ms, .bluesky = 150ms};

// The fake standing in for every polling API, and a log file for the test.
struct Api {
    Api() {
        // The counter goes into the file names, so each Api in the run gets its own files. It is
        // raised here, so the log file below carries the next number.
        const auto file = kelvra::testing::test_home() / fmt::format("endpoints-{}.json", n++);
        // All three services point at the one fake, which can serve them because each test starts
        // a single kind of reader. The temporary stream closes at the end of the statement, so the
        // file is complete before its path is announced.
        std::ofstream(file) << fmt::format(R"({{"youtube_api":"{0}","graph_api":"{0}","bluesky_appview":"{0}"}})",
                                           fake.url(""));
        env.set("KELVRA_TEST_ENDPOINTS", file.c_str());
        log_path = kelvra::testing::test_home() / fmt::format("log-{}.txt", n);
        log_file = std::fopen(log_path.c_str(), "w");
        // From here on log lines go to the test's own file, where a test can search them for
        // secrets.
        kelvra::log::init(kelvra::log::parse_filter("info"), kelvra::log::Style::Never, log_file);
    }
    ~Api() {
        // Logging must go back to stderr before the file is closed, or a later log line would be
        // written to a closed file.
        kelvra::log::init(kelvra::log::parse_filter("info"), kelvra::log::Style::Never, stderr);
        std::fclose(log_file);
    }
    std::string log() {
        // Lines may still sit in the stream's buffer, and the file is read through a second,
        // separate stream that cannot see them there.
        std::fflush(log_file);
        std::ifstream in(log_path);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Gives request i the answer at index i and any request after the last one the answer in rest.
    // The answers are captured by copy, as the function is called long after by_index has
    // returned.
    void by_index(std::vector<HttpFake::Answer> answers, HttpFake::Answer rest) {
        fake.script(std::function<HttpFake::Answer(int)>([answers, rest](int i) {
            return i < static_cast<int>(answers.size()) ? answers[i] : rest;
        }));
    }
    static inline int n = 0;
    HttpFake fake;
    kelvra::testing::EnvGuard env;
    std::filesystem::path log_path;
    std::FILE* log_file = nullptr;
};

// The feed keeps its newest message in front, so walking it backwards gives the texts in the order
// they were delivered. The lock is held for the whole copy.
std::vector<std::string> texts(const model::SharedState& state) {
    std::vector<std::string> out;
    auto s = state->lock();
    for (auto it = s->feed.rbegin(); it != s->feed.rend(); ++it) out.push_back(it->text);
    return out;
}

// Gives the error of the first source, or an empty text while it has no status or is not failed.
// That lets wait_until call it before the reader has reported anything.
std::string failure0(const model::SharedState& state) {
    auto s = state->lock();
    if (s->statuses.empty()) return {};
    auto* f = std::get_if<model::status::Failed>(&s->statuses[0]);
    return f ? f->error : std::string{};
}

// The texts go into the JSON as they are, without escaping, so they must not contain quotes or
// backslashes. The same holds for the other builders below.
std::string yt_item(std::string id, std::string text) {
    return fmt::format(R"({{"id":"{}","snippet":{{"displayMessage":"{}"}},"authorDetails":{{"channelId":"c","displayName":"A"}}}})",
                       id, text);
}

TEST(YouTubeReader, LooksUpTheChatSkipsTheBacklogAndPagesOn) {
    Api api;
    // The first answer resolves the video to its chat, and the second is the backlog, which must
    // not be shown. The last scripted page repeats "b", so three texts instead of four prove that
    // a known id is dropped.
    api.by_index({{200, R"({"items":[{"liveStreamingDetails":{"activeLiveChatId":"CHAT1"}}]})"},
                  {200, R"({"items":[)" + yt_item("old", "backlog") + R"(],"nextPageToken":"p1","pollingIntervalMillis":1})"},
                  {200, R"({"items":[)" + yt_item("a", "first") + "," + yt_item("b", "second") +
                            R"(],"pollingIntervalMillis":400})"},
                  {200, R"({"items":[)" + yt_item("b", "second") + "," + yt_item("c", "third") + R"(],"nextPageToken":"p2"})"}},
                 {200, R"({"items":[]})"});
    auto state = model::new_state();
    sources::Tasks tasks(kFast);
    // The video is given as a full watch link and the key with blanks around it. The first query
    // below shows that both are reduced to their bare values.
    tasks.restart(state, {{true, SourceConfig::YouTube{"https://www.youtube.com/watch?v=VID1&t=5", "  KEY1 "}}});
    ASSERT_TRUE(wait_until([&] { return texts(state).size() == 3; }));
    tasks.stop();
    EXPECT_EQ(texts(state), (std::vector<std::string>{"first", "second", "third"}));
    const auto log = api.fake.log();
    // At least four, since the reader goes on polling while the test waits and more requests may
    // have been logged.
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0].path, "/youtube/v3/videos");
    EXPECT_EQ(log[0].query, "part=liveStreamingDetails&id=VID1&key=KEY1");
    EXPECT_EQ(log[1].path, "/youtube/v3/liveChat/messages");
    EXPECT_EQ(log[1].query, "liveChatId=CHAT1&part=snippet,authorDetails&key=KEY1");
    EXPECT_EQ(log[2].query, "liveChatId=CHAT1&part=snippet,authorDetails&key=KEY1&pageToken=p1");
    // A page without a token keeps the old one.
    EXPECT_EQ(log[3].query, "liveChatId=CHAT1&part=snippet,authorDetails&key=KEY1&pageToken=p1");
    // The least wait holds against a shorter ask; a longer ask is obeyed.
    EXPECT_GE(log[2].at - log[1].at, 150ms);
    EXPECT_GE(log[3].at - log[2].at, 400ms);
}

TEST(YouTubeReader, FailsWithTheApisMessageOrItsOwn) {
    struct Case {
        std::string what;
        SourceConfig::YouTube config;
        HttpFake::Answer answer;
        std::string failure;
        // Whether the reader should contact the service at all. A key of blanks is noticed
        // beforehand, so that case must leave the request count at zero.
        bool asks;
    };
    const std::vector<Case> cases{
        {"an API error", {"VID", "K"}, {403, R"({"error":{"message":"quota exceeded"}})"}, "quota exceeded", true},
        {"no live chat", {"VID", "K"}, {200, R"({"items":[{"liveStreamingDetails":{}}]})"},
         "this video has no active live chat", true},
        {"no key", {"VID", "  "}, {200, "{}"}, "YouTube API key is missing", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Api api;
        // The same answer is given to each request, so it does not matter whether the reader has
        // tried again by the time the test stops it.
        api.fake.answer(c.answer);
        auto state = model::new_state();
        sources::Tasks tasks(kFast);
        tasks.restart(state, {{true, c.config}});
        ASSERT_TRUE(wait_until([&] { return !failure0(state).empty(); }));
        tasks.stop();
        EXPECT_EQ(failure0(state), c.failure);
        EXPECT_EQ(api.fake.requests() > 0, c.asks);
    }
}

// With from set to false the comment names no author, and the reader must then fill in a name
// itself.
std::string fb_comment(std::string id, std::string text, bool from = true) {
    return fmt::format(R"({{"id":"{}","message":"{}"{}}})", id, text, from ? R"(,"from":{"id":"9","name":"Fan"})" : "");
}

TEST(FacebookReader, FallsBackToPlainFieldsAndDeliversNewCommentsOldestFirst) {
    Api api;
    // The slash and the plus sign must be encoded in the query, so this token shows both that
    // encoding and its removal from the log.
    const std::string token = "EAAB/tok+en";
    // The refusal of the first request quotes the token. The second answer, to the retry, is the
    // backlog, and the third lists the newest comment first with f2 repeated, so f3 and then f4
    // are to be delivered.
    api.by_index({{400, R"({"error":{"message":"no pictures for you )" + token + R"("}})"},
                  {200, R"({"data":[)" + fb_comment("f2", "seen2") + "," + fb_comment("f1", "seen1") + "]}"},
                  {200, R"({"data":[)" + fb_comment("f4", "new2", false) + "," + fb_comment("f3", "new1") + "," +
                            fb_comment("f2", "seen2") + "]}"}},
                 {200, R"({"data":[]})"});
    auto state = model::new_state();
    sources::Tasks tasks(kFast);
    // The page name has slashes, dots and a question mark on purpose. Trimmed and encoded as
    // ..%2Fme%3Fx it stays one part of the path and cannot lead the request elsewhere.
    tasks.restart(state, {{true, SourceConfig::Facebook{" ../me?x ", token}}});
    ASSERT_TRUE(wait_until([&] { return texts(state).size() == 2; }));
    tasks.stop();
    EXPECT_EQ(texts(state), (std::vector<std::string>{"new1", "new2"}));
    // The newest message is "new2", the one without an author, so it shows the fallback name.
    EXPECT_EQ(state->lock()->feed.front().author, "Facebook");
    const auto log = api.fake.log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0].path, "/v21.0/..%2Fme%3Fx/comments");
    EXPECT_NE(log[0].query.find("fields=id%2Cfrom%7Bid%2Cname%2Cpicture%7Burl%7D%7D"), std::string::npos) << log[0].query;
    EXPECT_TRUE(log[0].query.starts_with("access_token=" + kelvra::percent_encode(token) +
                                         "&order=reverse_chronological&filter=stream&live_filter=no_filter&fields="));
    // The retry leaves the picture out of the fields and keeps the rest of the request. Its
    // success is what lets the test go on to new comments.
    EXPECT_TRUE(log[1].query.ends_with("&fields=id%2Cfrom%7Bid%2Cname%7D%2Cmessage&limit=50")) << log[1].query;
    const std::string logged = api.log();
    EXPECT_NE(logged.find("facebook: no pictures for you ***; retrying without pictures"), std::string::npos) << logged;
    // Looks for the middle piece of the token, which reads the same raw and percent-encoded, so
    // neither form can slip through.
    EXPECT_EQ(logged.find("tok"), std::string::npos);
}

TEST(FacebookReader, FailsAfterTheRetryWithoutPictures) {
    Api api;
    // Both the request with pictures and the one without get this refusal, so the reader has
    // nothing left to fall back on and must report the failure.
    api.fake.answer({400, R"({"error":{"message":"Invalid OAuth access token EAAB-secret"}})"});
    auto state = model::new_state();
    sources::Tasks tasks(kFast);
    tasks.restart(state, {{true, SourceConfig::Facebook{"123", "EAAB-secret"}}});
    ASSERT_TRUE(wait_until([&] { return !failure0(state).empty(); }));
    tasks.stop();
    // The service's own message is passed on to the user, but with the token in it replaced by
    // stars.
    EXPECT_EQ(failure0(state), "Invalid OAuth access token ***");
    EXPECT_EQ(api.log().find("EAAB-secret"), std::string::npos);
    EXPECT_GE(api.fake.requests(), 2);
}

// The author has a handle and no display name, so the handle must serve as the author and, with an
// @ before it, as the username.
std::string post(std::string id, std::string text) {
    return fmt::format(R"({{"uri":"{}","author":{{"handle":"ann.test"}},"record":{{"text":"{}"}}}})", id, text);
}

TEST(BlueskyReader, SearchesLeavesTheFirstAnswerOutAndFailsByStatus) {
    Api api;
    // The second answer comes newest first and holds p1 again, so "a" and then "b" are delivered.
    // The 429 brings a message to show, while the later 500 has none and is shown by its number.
    api.by_index({{200, R"({"posts":[)" + post("p1", "old") + "]}"},
                  {200, R"({"posts":[)" + post("p3", "b") + "," + post("p2", "a") + "," + post("p1", "old") + "]}"},
                  {429, R"({"message":"slow down"})"}},
                 {500, "{}"});
    auto state = model::new_state();
    sources::Tasks tasks(kFast);
    tasks.restart(state, {{true, SourceConfig::Bluesky{"  #live now "}}});
    // The first failure is replaced once the next try fails in its own way, so the two must be
    // awaited in this order.
    ASSERT_TRUE(wait_until([&] { return failure0(state) == "slow down"; }));
    ASSERT_TRUE(wait_until([&] { return failure0(state) == "500"; }));
    tasks.stop();
    EXPECT_EQ(texts(state), (std::vector<std::string>{"a", "b"}));
    // Copies the feed, so the lock is released at the end of this line and not held during the
    // comparisons.
    const auto feed = state->lock()->feed;
    EXPECT_EQ(feed.front().author, "ann.test");
    EXPECT_EQ(feed.front().username, "@ann.test");
    const auto log = api.fake.log();
    EXPECT_EQ(log[0].path, "/xrpc/app.bsky.feed.searchPosts");
    // The search text is trimmed first and then encoded: # becomes %23 and the inner blank %20.
    EXPECT_EQ(log[0].query, "q=%23live%20now&limit=30&sort=latest");
}

// Uses each title as the guid too, so an entry with the same title in a later answer is the same
// entry to the reader.
std::string feed_of(std::vector<std::string> titles) {
    std::string items;
    for (const auto& t : titles) items += fmt::format("<item><title>{0}</title><guid>{0}</guid></item>", t);
    return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>News</title>" + items + "</channel></rss>";
}

TEST(FeedReader, ShowsTheFirstFiveAtStartAndEveryNewEntryLater) {
    Api api;
    const auto file = kelvra::testing::test_home() / "feed.xml";
    std::ofstream(file) << feed_of({"e1", "e2", "e3", "e4", "e5", "e6", "e7"});
    // The second answer puts "new" above the seven known entries. The 404 that follows is a signal
    // for the test: once it shows, both feeds have been dealt with.
    api.by_index({{.status = 200, .headers = {{"Content-Type", "application/rss+xml"}}, .file = file},
                  {200, feed_of({"new", "e1", "e2", "e3", "e4", "e5", "e6", "e7"})}},
                 {404, "gone"});
    auto state = model::new_state();
    // An hour before the next try keeps the failure in place while the test looks for it, and 200
    // ms between looks brings the second and third answers soon.
    sources::Tasks tasks({.retry = 1h, .rss = 200ms});
    tasks.restart(state, {{true, SourceConfig::Rss{"  " + api.fake.url("/feed.xml") + " "}}});
    ASSERT_TRUE(wait_until([&] { return failure0(state) == "the server answered 404"; }));
    tasks.stop();
    // Offered from the fifth to the first, so the first ends on top; the sixth and seventh stay out.
    EXPECT_EQ(texts(state), (std::vector<std::string>{"e5", "e4", "e3", "e2", "e1", "new"}));
    const auto log = api.fake.log();
    EXPECT_EQ(log[0].header("accept"), "application/rss+xml, application/atom+xml, application/xml, text/xml");
}

TEST(FeedReader, RefusesOtherSchemesAndWhatIsNoFeed) {
    Api api;
    // The page is answered with status 200, so the failure has to come from what it contains.
    api.fake.answer({.status = 200, .body = "<html><body>not a feed</body></html>", .headers = {{"Content-Type", "text/html"}}});
    auto state = model::new_state();
    sources::Tasks tasks({.retry = 1h});
    // The second link has no scheme at all and is refused with the same words as the ftp one.
    tasks.restart(state, {{true, SourceConfig::Rss{"ftp://x/feed"}}, {true, SourceConfig::Rss{"news.example/feed"}},
                          {true, SourceConfig::Rss{api.fake.url("/page")}}});
    ASSERT_TRUE(wait_until([&] {
        auto s = state->lock();
        // The size is checked first because all_of is true for an empty list, which would end the
        // wait before any source had reported.
        return s->statuses.size() == 3 && std::ranges::all_of(s->statuses, [](const auto& st) {
                   return std::holds_alternative<model::status::Failed>(st);
               });
    }));
    tasks.stop();
    // The lock is held to the end of the test, so it is taken after the tasks were stopped and no
    // reader should need it any more.
    auto s = state->lock();
    EXPECT_EQ(std::get<model::status::Failed>(s->statuses[0]).error, "the link must start with https://");
    EXPECT_EQ(std::get<model::status::Failed>(s->statuses[1]).error, "the link must start with https://");
    EXPECT_EQ(std::get<model::status::Failed>(s->statuses[2]).error, "not an RSS or Atom feed");
}

}  // namespace
