// The comment-source runner: the status cycle of a failing reader and its log line, cancellation at
// every kind of wait, sources sharing a channel, slots of disabled sources, and what failure texts
// may hold.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kelvra/core/log.hpp"
#include "kelvra/core/percent.hpp"
#include "kelvra/core/redact.hpp"
#include "kelvra/net/ws_client.hpp"
#include "kelvra/testing/env.hpp"
#include "kelvra/testing/http_fake.hpp"
#include "kelvra/testing/wait.hpp"
#include "kelvra/testing/ws_fake.hpp"
#include "sources/endpoints.hpp"
#include "sources/run.hpp"

using namespace kelvra_4;
using namespace std::chrono_literals;
using kelvra::testing::wait_until;
using model::SourceConfig;
using sources::Context;
using sources::Tasks;

namespace {

// Reading /proc/self/fd opens a descriptor of its own, which is counted too. It adds the same to
// the number taken before and to the one taken after, so the comparison holds.
std::size_t entries(const char* dir) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Sends the log to a file for the test's length.
struct LogCapture {
    // The counter gives each capture a file of its own, so one test's lines never mix with
    // another's. The file is opened before the logger is handed its pointer.
    explicit LogCapture(std::string_view filter) {
        path = kelvra::testing::test_home() / fmt::format("log-{}.txt", counter++);
        file = std::fopen(path.c_str(), "w");
        kelvra::log::init(kelvra::log::parse_filter(filter), kelvra::log::Style::Never, file);
    }
    // The logger goes back to stderr before the file is closed, otherwise a later log line would
    // write to a closed FILE. Tests declare the capture ahead of their Tasks, so it is destroyed
    // after them.
    ~LogCapture() {
        kelvra::log::init(kelvra::log::parse_filter("info"), kelvra::log::Style::Never, stderr);
        std::fclose(file);
    }
    // Lines may still sit in the stdio buffer, and read_file() opens the path afresh, so they must
    // be flushed first.
    std::string text() {
        std::fflush(file);
        return read_file(path);
    }
    static inline int counter = 0;
    std::filesystem::path path;
    std::FILE* file = nullptr;
};

// Returns a copy made under the lock, so the caller can look at it after the lock is released. An
// index past the end reads as Waiting, which lets a test poll before the slots exist.
model::SourceStatus status_of(const model::SharedState& state, std::size_t index) {
    auto s = state->lock();
    if (index >= s->statuses.size()) return model::status::Waiting{};
    return s->statuses[index];
}

// Any status other than Failed gives nullopt, so comparing the result with a text is simply false
// until that failure is shown.
std::optional<std::string> failure_of(const model::SharedState& state, std::size_t index) {
    auto st = status_of(state, index);
    if (auto* f = std::get_if<model::status::Failed>(&st)) return f->error;
    return std::nullopt;
}

// The inner text is the original error and the outer one is wrapped around it, which reads as
// "outer: inner".
kelvra::Error chain(std::string outer, std::string inner) { return kelvra::Error(std::move(inner)).context(std::move(outer)); }

// Three disabled sources come first, so the only enabled one has index 3. A runner that numbered
// just the enabled sources would report 0 instead.
std::vector<std::pair<bool, SourceConfig>> four_with_last(SourceConfig c) {
    return {{false, SourceConfig::Irc{"a", "b"}}, {false, SourceConfig::Irc{"a", "b"}},
            {false, SourceConfig::Irc{"a", "b"}}, {true, std::move(c)}};
}

TEST(Runner, AFailingReaderIsShownLoggedAndRetriedAfterTenSeconds) {
    LogCapture log("info");
    auto state = model::new_state();
    std::mutex m;
    std::vector<std::chrono::steady_clock::time_point> starts;
    // Tasks takes a factory: given a source's config, it returns the reader to run. The readers
    // hold m and starts by reference, so both are declared before tasks and outlive it.
    Tasks tasks({}, [&](const SourceConfig&) {
        return [&](Context&, const SourceConfig&) -> kelvra::Result<void> {
            std::lock_guard g(m);
            starts.push_back(std::chrono::steady_clock::now());
            return std::unexpected(chain("outer", "inner"));
        };
    });
    tasks.restart(state, four_with_last(SourceConfig::Bluesky{"x"}));
    ASSERT_TRUE(wait_until([&] { return failure_of(state, 3) == "outer: inner"; }));
    // Waiting again when the reader starts for the second time, a full pause later.
    ASSERT_TRUE(wait_until([&] { std::lock_guard g(m); return starts.size() >= 2; }, 15s));
    {
        std::lock_guard g(m);
        EXPECT_GE(starts[1] - starts[0], 10s);
    }
    // Stopping before the log is read keeps a further retry from adding lines meanwhile.
    tasks.stop();
    // The number in the log line is the place in the whole list, disabled sources included.
    EXPECT_NE(log.text().find("source 3: outer: inner"), std::string::npos) << log.text();
    EXPECT_EQ(state->lock()->statuses.size(), 4u);
}

TEST(Runner, FailuresReachTheStatusWhenTheLogShowsOnlyErrors) {
    LogCapture log("error");
    auto state = model::new_state();
    // A short retry keeps the test quick; the text to wait for is the same after each failure.
    Tasks tasks({.retry = 50ms}, [](const SourceConfig&) {
        return [](Context&, const SourceConfig&) -> kelvra::Result<void> { return kelvra::fail("no luck"); };
    });
    tasks.restart(state, {{true, SourceConfig::Rss{"x"}}});
    ASSERT_TRUE(wait_until([&] { return failure_of(state, 0) == "no luck"; }));
    tasks.stop();
    // The failure is logged below the error level, so the filter drops the line, yet the status
    // checked above still carries the text.
    EXPECT_EQ(log.text(), "");
}

// Readers that wait in each way a reader can: a sleep, a silent socket, a hanging request. Each notes
// when it waits, and after its wait it tries to report, which must not reach the State.
struct Waits {
    // The reader's thread sets these flags while the test's thread polls them, so they are atomic.
    std::atomic<bool> waiting{false};
    std::atomic<bool> returned{false};
    std::atomic<bool> wrote{false};
};

// The wait is copied into the reader but the flags are held by reference. The Waits object must
// therefore outlive the reader's thread, and the test sees to that by waiting until no thread is
// alive.
sources::Reader after_wait(Waits& w, std::function<void(Context&)> wait) {
    return [&w, wait](Context& ctx, const SourceConfig&) -> kelvra::Result<void> {
        w.waiting = true;
        wait(ctx);
        w.returned = true;
        // The push is tried only if set_status() was refused, since || stops at the first true.
        // Either one being accepted sets wrote, which the test treats as a failure.
        w.wrote = ctx.set_status(model::status::Connected{}) ||
                  ctx.push(model::Platform::Rss, {.id = "late", .author = "a", .text = "late"});
        return kelvra::fail("ended");
    };
}

TEST(Runner, CancellingStopsEveryKindOfWaitAndNothingLaterReachesTheState) {
    kelvra::testing::WsFake silent({.mode = kelvra::testing::WsFake::Mode::Silent});
    kelvra::testing::HttpFake hanging({.answer = {.hang = true}});
    const std::vector<std::pair<std::string, std::function<void(Context&)>>> kinds{
        {"sleep", [](Context& ctx) { ctx.token.sleep_for(1h); }},
        {"silent socket",
         [&](Context& ctx) {
             // The stop flag covers the time spent connecting; the callback below covers the read
             // that follows.
             auto c = kelvra::net::WsClient::connect(silent.url("/"), {.stop = ctx.token.flag()});
             if (!c) return;
             // A read on a silent socket has no reason to return, so cancelling closes the client
             // under it. The callback holds a bare pointer, so it has to be forgotten before c
             // goes out of scope, or a later cancel would touch a destroyed client.
             const auto id = ctx.token.on_cancel([raw = c->get()] { raw->close(); });
             (void)(*c)->read();
             ctx.token.forget(id);
         }},
        {"hanging request", [&](Context& ctx) { (void)ctx.get(hanging.url("/")); }},
    };
    for (const auto& [what, wait] : kinds) {
        SCOPED_TRACE(what);
        auto state = model::new_state();
        Waits w;
        Tasks tasks({}, [&](const SourceConfig&) { return after_wait(w, wait); });
        tasks.restart(state, {{true, SourceConfig::Rss{"x"}}});
        ASSERT_TRUE(wait_until([&] { return w.waiting.load(); }));
        std::this_thread::sleep_for(100ms);  // into the wait itself
        tasks.stop();
        // The reader sets returned and wrote on its own thread, so they are read only after
        // alive() has dropped to 0. The 2 s limit also proves that the wait was cut short.
        ASSERT_TRUE(wait_until([&] { return tasks.alive() == 0; }, 2s));
        EXPECT_TRUE(w.returned);
        EXPECT_FALSE(w.wrote);
        auto s = state->lock();
        EXPECT_TRUE(s->feed.empty());
        // The slot stays after the stop and still says Waiting, so neither the reader's Connected
        // nor its "ended" failure was recorded.
        ASSERT_EQ(s->statuses.size(), 1u);
        EXPECT_EQ(s->statuses[0], model::SourceStatus(model::status::Waiting{}));
    }
}

TEST(Runner, ManyRestartsLeaveNoThreadsOrDescriptors) {
    // An empty script keeps silent and lets go of a connection once the client has.
    kelvra::testing::WsFake silent({.mode = kelvra::testing::WsFake::Mode::Script});
    auto state = model::new_state();
    // The counts are taken once the fake server and the state exist, so whatever those hold is
    // part of the baseline.
    const auto fds = entries("/proc/self/fd");
    const auto threads = entries("/proc/self/task");
    {
        // The inner block destroys the Tasks before the counts are compared, so nothing it owns
        // itself is mistaken for a leak.
        Tasks tasks({}, [&](const SourceConfig&) {
            return [&](Context& ctx, const SourceConfig&) -> kelvra::Result<void> {
                auto c = kelvra::net::WsClient::connect(silent.url("/"), {.stop = ctx.token.flag()});
                if (!c) return std::unexpected(c.error());
                const auto id = ctx.token.on_cancel([raw = c->get()] { raw->close(); });
                auto r = (*c)->read();
                ctx.token.forget(id);
                return kelvra::fail("ended");
            };
        });
        for (int i = 0; i < 200; ++i) {
            tasks.restart(state, {{true, SourceConfig::Rss{"x"}}, {true, SourceConfig::Rss{"y"}}});
            // Ten of the 200 rounds, at i = 0, 20 and so on up to 180, give the readers time to
            // connect and block in the read. The others are cancelled almost at once, so both
            // early and late cancellation are exercised.
            if (i % 20 == 0) std::this_thread::sleep_for(20ms);
        }
        tasks.stop();
        // Two sources over 200 rounds ask for 400 readers, and every thread among them must have
        // ended.
        EXPECT_TRUE(wait_until([&] { return tasks.alive() == 0; }, 10s)) << tasks.alive();
    }
    // The fake server closes its side only after the client has, so the count is polled instead of
    // checked once. Fewer descriptors than before is fine too.
    EXPECT_TRUE(wait_until([&] { return entries("/proc/self/fd") <= fds; }))
        << entries("/proc/self/fd") << " descriptors open, " << fds << " before";
    EXPECT_TRUE(wait_until([&] { return entries("/proc/self/task") <= threads; }))
        << entries("/proc/self/task") << " threads, " << threads << " before";
}

TEST(Runner, SourcesOnOneChannelDeliverOnceAndKeepTheirSlots) {
    auto state = model::new_state();
    // Both enabled readers push the same twenty ids, irc:0 to irc:19. That makes 40 pushes, of
    // which the feed may keep 20.
    Tasks tasks({}, [](const SourceConfig&) {
        return [](Context& ctx, const SourceConfig&) -> kelvra::Result<void> {
            for (int i = 0; i < 20; ++i)
                ctx.push(model::Platform::Irc, {.id = fmt::format("irc:{}", i), .author = "a", .text = fmt::format("m{}", i)});
            // Connected is set after the last push, so once both slots show it, all 40 pushes are
            // done and the feed's size is final.
            ctx.set_status(model::status::Connected{});
            // The sleep keeps the reader running, and its slot Connected, until the tasks are
            // cancelled.
            ctx.token.sleep_for(1h);
            return {};
        };
    });
    tasks.restart(state, {{true, SourceConfig::Irc{"s", "#c"}}, {false, SourceConfig::Irc{"s", "#c"}},
                          {true, SourceConfig::Irc{"s", "#c"}}});
    ASSERT_TRUE(wait_until([&] {
        auto s = state->lock();
        return s->statuses.size() == 3 && s->statuses[0] == model::SourceStatus(model::status::Connected{}) &&
               s->statuses[2] == model::SourceStatus(model::status::Connected{});
    }));
    // This lock is declared after tasks and so is released before tasks is destroyed. Holding it
    // longer could block readers that are shutting down.
    auto s = state->lock();
    EXPECT_EQ(s->feed.size(), 20u);
    EXPECT_EQ(s->statuses[1], model::SourceStatus(model::status::Waiting{}));
}

TEST(Runner, FailureTextsHoldNoAddressAndNoSecret) {
    LogCapture log("info");
    kelvra::testing::HttpFake fake;
    // An error page that repeats the query, plainly and percent-encoded.
    fake.script(std::function<kelvra::testing::HttpFake::Answer(const kelvra::testing::HttpFake::Request&)>(
        [](const kelvra::testing::HttpFake::Request& r) {
            // The query comes back in both spellings, so hiding only the encoded or only the plain
            // form of the key is not enough.
            return kelvra::testing::HttpFake::Answer{403, "bad request " + r.query + " " + kelvra::percent_decode(r.query).value_or("")};
        }));
    // The plus sign and the slash change under percent-encoding, which gives the key two different
    // spellings to look for.
    const std::string key = "AIzaSECRET+key/1";
    const std::string token = "EAAB-token=xyz";
    struct Case {
        std::string what;
        SourceConfig config;
        std::function<kelvra::Result<void>(Context&)> reader;
        std::string expect;  // a piece the status must hold
    };
    const std::vector<Case> cases{
        {"an error page echoing the query",
         SourceConfig::YouTube{"v", " " + key + " "},
         [&](Context& ctx) -> kelvra::Result<void> {
             // The config holds the key with a space on each side, but the request sends it bare.
             // The key must therefore be hidden in its trimmed form as well.
             auto r = ctx.get(fake.url("/youtube/v3/videos") + "?key=" + kelvra::percent_encode(key));
             if (!r) return std::unexpected(r.error());
             // The echoing page itself becomes the failure text, the worst case for a leak.
             return kelvra::fail(r->body);
         },
         "bad request"},
        {"a refused connection",
         SourceConfig::Facebook{"1", token},
         [&](Context& ctx) -> kelvra::Result<void> {
             // Port 1 on the loopback is expected to refuse, so the error comes from connecting
             // and may name the address that was tried.
             auto r = ctx.get("http://127.0.0.1:1/v21.0/1/comments?access_token=" + token);
             if (!r) return std::unexpected(r.error());
             return {};
         },
         ""},
        {"a body one byte over the cap",
         SourceConfig::Facebook{"1", token},
         [&](Context& ctx) -> kelvra::Result<void> {
             // One byte more than kMaxBody is the smallest body that has to be refused.
             fake.answer(std::string(sources::kMaxBody + 1, 'x'));
             auto r = ctx.get(fake.url("/big?access_token=" + token));
             if (!r) return std::unexpected(r.error());
             return {};
         },
         "response too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto state = model::new_state();
        // With an hour between tries each case fails once, and its status stays put while it is
        // examined.
        Tasks tasks({.retry = 1h}, [&](const SourceConfig&) {
            return [&](Context& ctx, const SourceConfig&) { return c.reader(ctx); };
        });
        tasks.restart(state, {{true, c.config}});
        ASSERT_TRUE(wait_until([&] { return failure_of(state, 0).has_value(); }, 10s));
        tasks.stop();
        const std::string shown = *failure_of(state, 0);
        // The capture spans the whole loop, so each round also searches the lines logged by the
        // cases before it.
        const std::string logged = log.text();
        for (const std::string& text : {shown, logged}) {
            EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
            EXPECT_EQ(text.find("token=xyz"), std::string::npos) << text;
            EXPECT_EQ(text.find(kelvra::percent_encode(key)), std::string::npos) << text;
            // Looking for the bare scheme catches any address, whichever host it names.
            EXPECT_EQ(text.find("http"), std::string::npos) << text;
        }
        // Some of the message must survive: blanking the whole text would pass the searches above
        // but tell the user nothing.
        EXPECT_NE(shown.find(c.expect), std::string::npos) << shown;
    }
}

TEST(Endpoints, AreSecureWithoutTheOverrideAndTheFakesWithIt) {
    using namespace sources::endpoints;
    // The order matters: the override below gives entry i the port 1000 + i, and the last line
    // relies on pusher being entry 6. It needs a cluster name, so it is wrapped to fit the common
    // signature.
    const std::vector<std::pair<std::string, std::function<kelvra::Result<std::string>()>>> all{
        {"twitch_chat", twitch_chat}, {"youtube_api", youtube_api},   {"graph_api", graph_api},
        {"bluesky_appview", bluesky_appview}, {"kick_web", kick_web}, {"kick_realtime", kick_realtime},
        {"pusher", [] { return pusher("us2"); }}};
    {
        // The block keeps this guard's life separate from that of the second guard, which sets the
        // same variable further down.
        kelvra::testing::EnvGuard env;
        env.set("KELVRA_TEST_ENDPOINTS", nullptr);
        for (const auto& [name, f] : all) {
            auto url = f();
            ASSERT_TRUE(url) << name;
            EXPECT_TRUE(url->starts_with("https://") || url->starts_with("wss://")) << *url;
            EXPECT_EQ(url->find("127.0.0.1"), std::string::npos) << *url;
            EXPECT_EQ(url->find("localhost"), std::string::npos) << *url;
        }
        EXPECT_EQ(*pusher("eu"), "wss://ws-eu.pusher.com");
    }
    const auto file = kelvra::testing::test_home() / "endpoints.json";
    std::string json = "{";
    // Builds one JSON member per endpoint, with a comma before all but the first. Only pusher's
    // address ends in the literal text {cluster}, which stands for the cluster asked for.
    for (std::size_t i = 0; i < all.size(); ++i)
        json += fmt::format("{}\"{}\":\"http://127.0.0.1:{}/{}\"", i ? "," : "", all[i].first, 1000 + i,
                            all[i].first == "pusher" ? "{cluster}" : "");
    json += "}";
    // The temporary stream closes at the end of the statement, so the text is on disk before an
    // endpoint is asked for.
    std::ofstream(file) << json;
    kelvra::testing::EnvGuard env;
    env.set("KELVRA_TEST_ENDPOINTS", file.c_str());
    for (std::size_t i = 0; i < all.size(); ++i) {
        // The same functions were called above without the override. They must look at the
        // environment on each call, since an address remembered from the first call would fail
        // here.
        auto url = all[i].second();
        ASSERT_TRUE(url) << all[i].first;
        EXPECT_TRUE(url->starts_with(fmt::format("http://127.0.0.1:{}/", 1000 + i))) << *url;
    }
    // The placeholder in the override's path is replaced by the cluster passed in.
    EXPECT_EQ(*pusher("us2"), "http://127.0.0.1:1006/us2");
}

}  // namespace
