// The Kick reader against the HTTP and WebSocket fakes: the chat room lookup, the credentials with
// their fallback (also for values that would redirect the connection), the subscription, chat events,
// keep-alives and failures.

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kelvra/testing/env.hpp"
#include "kelvra/testing/http_fake.hpp"
#include "kelvra/testing/wait.hpp"
#include "kelvra/testing/ws_fake.hpp"
#include "sources/run.hpp"

using namespace kelvra_4;
using namespace std::chrono_literals;
using kelvra::testing::HttpFake;
using kelvra::testing::wait_until;
using kelvra::testing::WsFake;
using model::SourceConfig;

namespace {

// With an hour between attempts a failed reader does not connect again while a test runs, so the
// checks for exactly one WebSocket target hold. The one second of allowed silence lets the silent
// connection fail well within the 10 s wait of the last test.
constexpr sources::Timing kFast{.retry = 1h, .kick_silence = 1s};

// Writes an endpoints file naming the two fakes and points the environment at it, so a Kick has to
// exist before the tasks start. The web handler captures this, so the object must stay where it
// was built. Members are destroyed in reverse order: the environment goes first, and credentials
// outlives the web fake whose handler reads it.
struct Kick {
    Kick() {
        const auto file = kelvra::testing::test_home() / fmt::format("kick-{}.json", n++);
        // Doubled braces are fmt's escape for literal ones, and {0} puts the web fake's address in
        // twice. The "/{cluster}" part arrives as an argument, so fmt leaves it alone and the file
        // keeps the placeholder; the reader fills it in, which is how "mt1" becomes the first path
        // segment of the target. The temporary stream closes the file before the variable is set.
        std::ofstream(file) << fmt::format(R"({{"kick_web":"{0}","kick_realtime":"{0}","pusher":"{1}"}})", web.url(""),
                                           pusher.url("/{cluster}"));
        env.set("KELVRA_TEST_ENDPOINTS", file.c_str());
        web.script(std::function<HttpFake::Answer(const HttpFake::Request&)>([this](const HttpFake::Request& r) {
            if (r.path == "/api/v2/channels/gaming_fan") return HttpFake::Answer{200, R"({"id":77,"chatroom":{"id":4242}})"};
            // Read when the request arrives, so a test may replace credentials after building the
            // fixture, as long as it does so before the reader starts.
            if (r.path == "/api/v1/realtime/channels/77/chat/connection") return credentials;
            return HttpFake::Answer{404, "{}"};
        }));
    }
    static inline int n = 0;
    // The entry of another provider comes first on purpose: a reader that took the first
    // connection would end up with "zz" and "eu" instead of "abc123" and "mt1".
    HttpFake::Answer credentials{200, R"({"data":{"connections":[{"provider":"other","credentials":{"app_key":"zz","cluster":"eu"}},)"
                                      R"({"provider":"pusher","credentials":{"app_key":"abc123","cluster":"mt1"}}]}})"};
    HttpFake web;
    WsFake pusher{{.mode = WsFake::Mode::Script}};
    kelvra::testing::EnvGuard env;
};

// Gives the error text of the first source, or an empty string while there is no status or the
// status is not Failed. It returns a copy, so a test can poll it without holding the lock between
// polls.
std::string failure0(const model::SharedState& state) {
    auto s = state->lock();
    if (s->statuses.empty()) return {};
    auto* f = std::get_if<model::status::Failed>(&s->statuses[0]);
    return f ? f->error : std::string{};
}

std::string chat_event(std::string id, std::string content) {
    // The data member is itself JSON text inside the event, so the message is serialised twice.
    // Passing the object directly would be a different shape from the one the reader unpacks for
    // chat events.
    nlohmann::json data{{"id", id}, {"type", "message"}, {"content", content},
                        {"sender", {{"slug", "gaming_fan"}, {"username", "Gaming_Fan"}}}};
    return nlohmann::json{{"event", "App\\Events\\ChatMessageEvent"}, {"data", data.dump()}}.dump();
}

TEST(KickReader, SubscribesToTheChatRoomAndDeliversMessages) {
    Kick k;
    // The order carries the test. A ping arrives before the connection is established and must be
    // answered at once; the subscription is awaited only after connection_established. The error
    // comes last, so once its text shows up as the failure, the chat message before it has already
    // been handled. Its data is an object, while the other events send data as a string, so both
    // forms are covered.
    k.pusher.script(WsFake::Script{
        WsFake::Text{R"({"event":"pusher:ping","data":"{}"})"},
        WsFake::Await{"pusher:pong"},
        WsFake::Text{R"({"event":"pusher:connection_established","data":"{\"socket_id\":\"1.2\"}"})"},
        WsFake::Await{"pusher:subscribe"},
        WsFake::Text{R"({"event":"pusher_internal:subscription_succeeded","data":"{}"})"},
        WsFake::Binary{"ignored"},
        WsFake::Text{chat_event("m1", "hi [emote:37226:KEKW] there")},
        WsFake::Text{R"({"event":"pusher:error","data":{"message":"over capacity"}})"},
    });
    auto state = model::new_state();
    sources::Tasks tasks(kFast);
    tasks.restart(state, {{true, SourceConfig::Kick{"https://kick.com/Gaming_Fan/chatroom"}}});
    ASSERT_TRUE(wait_until([&] { return failure0(state) == "over capacity"; }));
    tasks.stop();
    {
        auto s = state->lock();
        ASSERT_EQ(s->feed.size(), 1u);
        EXPECT_EQ(s->feed.front().author, "Gaming_Fan");
        EXPECT_EQ(s->feed.front().text, "hi KEKW there");
    }
    // Only text frames are compared, as whole strings, so the number, order and key order of the
    // reader's messages all count. The channel name uses the chat room's id 4242, not the
    // channel's id 77.
    std::vector<std::string> sent;
    for (const auto& f : k.pusher.frames())
        if (f.kind == WsFake::Frame::Kind::Text) sent.push_back(f.data);
    EXPECT_EQ(sent, (std::vector<std::string>{R"({"data":{},"event":"pusher:pong"})",
                                              R"({"data":{"auth":"","channel":"chatrooms.4242.v2"},"event":"pusher:subscribe"})"}));
    EXPECT_EQ(k.pusher.targets(), std::vector<std::string>{"/mt1/app/abc123?protocol=7&client=js&version=8.4.0&flash=false"});
    const auto log = k.web.log();
    // ASSERT, because the next lines index the second entry: the first request is the channel
    // lookup, the second asks for the credentials.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].method, "POST");
    EXPECT_EQ(log[1].body,
              R"({"capabilities":{"accepted_providers":[{"provider":"pusher"}]},"client":{"id":"kelvra77","type":"web"}})");
}

TEST(KickReader, UsesTheFallbackForMissingOrDangerousCredentials) {
    // The fallback replaces key and cluster together. The first two cases hold a usable key "k1",
    // yet the expected target has neither it nor any part of the received cluster; in the third
    // the cluster "eu" is dropped along with the bad key.
    const std::vector<std::pair<std::string, HttpFake::Answer>> cases{
        {"an empty cluster", {200, R"({"data":{"connections":[{"provider":"pusher","credentials":{"app_key":"k1","cluster":""}}]}})"}},
        {"a cluster naming another host", {200, R"({"data":{"connections":[{"provider":"pusher","credentials":{"app_key":"k1","cluster":"x.evil/"}}]}})"}},
        {"a key holding a slash", {200, R"({"data":{"connections":[{"provider":"pusher","credentials":{"app_key":"a/b","cluster":"eu"}}]}})"}},
        {"an error page", {500, "<html>"}},
    };
    for (const auto& [what, answer] : cases) {
        SCOPED_TRACE(what);
        // A fresh fixture for each case, so targets() holds just this case's connection.
        Kick k;
        k.credentials = answer;
        // Text that is not JSON makes the reader fail after it has connected, which gives the wait
        // below something to end on. The wording of that error is left open.
        k.pusher.script(WsFake::Script{WsFake::Text{"not json"}});
        auto state = model::new_state();
        sources::Tasks tasks(kFast);
        tasks.restart(state, {{true, SourceConfig::Kick{"gaming_fan"}}});
        ASSERT_TRUE(wait_until([&] { return !failure0(state).empty(); }));
        tasks.stop();
        EXPECT_EQ(k.pusher.targets(),
                  std::vector<std::string>{"/us2/app/9c1e52d08ab7f3e640d1?protocol=7&client=js&version=8.4.0&flash=false"});
    }
}

TEST(KickReader, FailsOnUnknownChannelsSilenceAndEmptyNames) {
    Kick k;
    // An empty script sends nothing after the connection opens, so the numeric channel can only
    // end through kick_silence.
    k.pusher.script(WsFake::Script{});
    auto state = model::new_state();
    sources::Tasks tasks(kFast);
    tasks.restart(state, {{true, SourceConfig::Kick{"nobody"}}, {true, SourceConfig::Kick{"  "}},
                          {true, SourceConfig::Kick{"12345"}}});
    ASSERT_TRUE(wait_until([&] {
        auto s = state->lock();
        // Statuses keep the order of the source list, so the indexes below match the channels
        // "nobody", blank and "12345". The size is checked first because all_of is also true for a
        // list that is still empty.
        return s->statuses.size() == 3 && std::ranges::all_of(s->statuses, [](const auto& st) {
                   return std::holds_alternative<model::status::Failed>(st);
               });
    }, 10s));
    tasks.stop();
    auto s = state->lock();
    EXPECT_EQ(std::get<model::status::Failed>(s->statuses[0]).error, "channel not found");
    EXPECT_EQ(std::get<model::status::Failed>(s->statuses[1]).error, "channel name is empty");
    // A numeric channel needs no lookup; its silent connection times out.
    EXPECT_NE(std::get<model::status::Failed>(s->statuses[2]).error, "");
    for (const auto& r : k.web.log()) EXPECT_EQ(r.path.find("/api/v2/channels/12345"), std::string::npos);
}

}  // namespace
