// The social web server over real sockets: curl and raw clients against a seeded state, the key and
// body refusals, headers, the avatar route, the bind error slot, stopping, slow and idle clients, and
// the card document as the studio's data-title input reads it.

#include <utility>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include <boost/asio.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "avatars/cache.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/json/codec.hpp"
#include "kelvra/media/input/title_feeds.hpp"
#include "kelvra/testing/curl.hpp"
#include "kelvra/testing/env.hpp"
#include "kelvra/testing/wait.hpp"
#include "model/state.hpp"
#include "server/server.hpp"

using namespace kelvra_4;
using namespace std::chrono_literals;
using kelvra::testing::curl;
using kelvra::testing::CurlResult;
using kelvra::testing::wait_until;
namespace asio = boost::asio;

namespace {

// Runs the social web server inside the test process on a loopback port and talks to it through
// curl and hand-driven sockets. Most tests build a Served, which seeds a shared state, starts the
// server on it and runs two worker threads. The test keeps hold of the same state, so it can act
// over HTTP and look at the state, or change the state and read the answer over HTTP. Both sides
// reach it through lock(), which the tests hold only for short scopes and never across a request.
// The bind test does without the fixture and starts the server twice itself.
constexpr std::string_view kKey = "0a1b2c3d";

// The server on a kernel-chosen loopback port over two workers, on a state seeded with comment 41 (a
// favourite from IRC) and a few others.
struct Served {
    // The state is filled before the server starts, and the lock is released by the inner scope
    // before any worker can want it. Port 0 asks the kernel for a free port, which the handle then
    // reports.
    explicit Served(server::Limits limits = {}) {
        {
            auto s = state->lock();
            s->web_key = std::string(kKey);
            model::Comment c{.id = 41, .platform = model::Platform::Irc, .user = "SECRET-USER-ID", .author = "Alice",
                             .username = "alice", .text = "hello", .time = "12:00:00"};
            s->feed.push_front(c);
            s->favourites.push_back(c);
            for (int i = 0; i < 3; ++i) {
                // Each extra comment is a copy of 41, so it carries the same user id; only id and
                // author change. Because every insert goes to the front, the feed ends up as 52,
                // 51, 50, 41.
                model::Comment o = c;
                o.id = 50 + i;
                o.author = fmt::format("Bob {}", i);
                s->feed.push_front(o);
            }
        }
        handle = server::start(io, state, error, 0, false, limits);
        for (int i = 0; i < 2; ++i) workers.emplace_back([this] { io.run(); });
    }
    // The order matters. The server is stopped while the workers still run its handlers, then the
    // work guard goes and io.stop() makes run() return, and clearing the vector joins the threads.
    // Left to the members' own destructors, the threads would be joined first, while the guard
    // still kept run() from returning.
    ~Served() {
        handle.stop();
        work.reset();
        io.stop();
        workers.clear();
    }
    // Needs a listening server, because the optional port is dereferenced without a check.
    std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", *handle.port(), path); }
    // Adds the key with "?" or, when the path already has a query, with "&": "/api/action" becomes
    // "/api/action?key=0a1b2c3d".
    std::string keyed(std::string_view path, std::string_view key = kKey) const {
        return url(fmt::format("{}{}key={}", path, path.find('?') == std::string_view::npos ? "?" : "&", key));
    }
    // --data-binary sends the body byte for byte, but curl takes a body that starts with "@" as a
    // file name.
    CurlResult post(std::string body, std::string_view key = kKey, std::string type = "application/json") const {
        return curl({"-X", "POST", "-H", "content-type: " + type, "--data-binary", body, keyed("/api/action", key)});
    }

    // Members are destroyed in reverse order, so the state and the error slot outlive the io
    // context and any handlers still stored in it.
    model::SharedState state = model::new_state();
    server::ErrorSlot error = server::new_error_slot();
    asio::io_context io;
    // Keeps run() from returning in the workers whenever there is nothing to do.
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    server::Handle handle;
    std::vector<std::jthread> workers;
};

// Rewrites the JSON through Python as an independent reference, so {"b": 1, "a": 2} comes back as
// {"a":2,"b":1}. Non-ASCII text stays unescaped, and no newline is added. If Python can't be run
// or can't parse the input, the result is empty and a comparison with a real body fails.
std::string sorted_compact(const std::string& json) {
    const auto file = kelvra::testing::test_home() / "doc.json";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before Python opens it.
    std::ofstream(file) << json;
    std::string cmd = "python3 -c \"import json,sys;sys.stdout.write(json.dumps(json.load(open(sys.argv[1])),"
                      "sort_keys=True,separators=(',',':'),ensure_ascii=False))\" " + file.string();
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

TEST(SocialServer, AnswersTheRoutesAndRefusesWhatItMust) {
    Served s;
    ASSERT_TRUE(s.handle.port());

    auto empty = curl({s.url("/api/current")});
    EXPECT_EQ(empty.status, 200u);
    auto doc = nlohmann::json::parse(empty.body);
    EXPECT_EQ(doc["visible"], false);
    EXPECT_FALSE(doc.contains("id"));
    EXPECT_EQ(doc["accent"], doc["style"]["accent"]);
    // Indexing a missing key yields null, which is not equal to "", so this also proves that the
    // keys are present while nothing is on air.
    for (const char* k : {"headline", "image", "image_local", "image_path", "initials", "photo", "platform", "subline",
                          "time", "username"})
        EXPECT_EQ(doc[k], "") << k;
    EXPECT_EQ(empty.header("cache-control"), "no-store");
    EXPECT_EQ(empty.header("access-control-allow-origin"), "*");
    EXPECT_EQ(empty.header("content-type"), "application/json");

    // curl -I prints the headers where the body would be: nothing may follow them.
    auto head = curl({"-I", s.url("/api/current")});
    EXPECT_EQ(head.status, 200u);
    EXPECT_TRUE(head.body.ends_with("\r\n\r\n")) << head.body;
    EXPECT_EQ(head.body.find("{"), std::string::npos);
    EXPECT_EQ(head.header("content-type"), "application/json");

    EXPECT_EQ(s.post(R"({"op":"air","id":41})").status, 204u);
    auto aired = nlohmann::json::parse(curl({s.url("/api/current")}).body);
    EXPECT_EQ(aired["visible"], true);
    EXPECT_EQ(aired["id"], 41);
    EXPECT_EQ(aired["platform"], "IRC");
    EXPECT_EQ(aired["favourite"], true);

    // The same approval is sent in both accepted forms, an object and a positional array. Both
    // answer 204, yet the queue holds 50 once: a repeat is accepted without adding a second entry.
    EXPECT_EQ(s.post(R"({"op":"approve","id":50})").status, 204u);
    EXPECT_EQ(s.post(R"(["approve",50])").status, 204u);
    EXPECT_EQ(s.state->lock()->queue.size(), 1u);
    // 50 is the only queued comment, so "next" must replace 41 with it.
    EXPECT_EQ(s.post(R"({"op":"next"})").status, 204u);
    EXPECT_EQ(s.state->lock()->on_air->id, 50u);

    struct Refusal {
        std::string what;
        std::vector<std::string> args;
        unsigned status;
        std::string body;
    };
    // The rows also fix which check wins. A wrong key with a text body gives 415, but with a JSON
    // body 403, so the content type is judged before the key. Broken JSON and an unknown op give
    // 400, while a missing or repeated op gives 422. A repeated key is a 400 even though both
    // copies are right.
    const std::vector<Refusal> refusals{
        {"feed without key", {s.url("/api/feed")}, 403, ""},
        {"feed with a wrong key", {s.keyed("/api/feed", "0a1b2c3e")}, 403, ""},
        {"key twice", {s.url("/api/feed?key=0a1b2c3d&key=0a1b2c3d")}, 400, ""},
        {"moderate with a wrong key", {s.keyed("/moderate", "nope")}, 403, "This link is not valid. Copy the moderation link from Kelvra (Zudure) again."},
        {"an op in other case", {"-X", "POST", "-H", "content-type: application/json", "--data", R"({"op":"Next"})",
                                 s.keyed("/api/action")}, 400, ""},
        {"no op", {"-X", "POST", "-H", "content-type: application/json", "--data", R"({"id":1})", s.keyed("/api/action")},
         422, ""},
        {"an empty array", {"-X", "POST", "-H", "content-type: application/json", "--data", "[]", s.keyed("/api/action")},
         422, ""},
        {"op twice", {"-X", "POST", "-H", "content-type: application/json", "--data", R"({"op":"next","op":"hide"})",
                      s.keyed("/api/action")}, 422, ""},
        {"not JSON", {"-X", "POST", "-H", "content-type: application/json", "--data", "{", s.keyed("/api/action")}, 400, ""},
        {"text with a wrong key", {"-X", "POST", "-H", "content-type: text/plain", "--data", R"({"op":"next"})",
                                   s.keyed("/api/action", "bad")}, 415, ""},
        {"a wrong key", {"-X", "POST", "-H", "content-type: application/json", "--data", R"({"op":"next"})",
                         s.keyed("/api/action", "bad")}, 403, ""},
        {"DELETE", {"-X", "DELETE", s.url("/api/current")}, 405, ""},
        {"OPTIONS", {"-X", "OPTIONS", s.url("/api/current")}, 405, ""},
        {"GET of the action", {s.keyed("/api/action")}, 405, ""},
        {"an unknown path", {s.url("/nope")}, 404, ""},
        {"a trailing slash", {s.url("/overlay/")}, 404, ""},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.what);
        auto got = curl(r.args);
        EXPECT_EQ(got.status, r.status);
        EXPECT_EQ(got.body, r.body);
    }
    auto forbidden = curl({s.keyed("/moderate", "nope")});
    EXPECT_EQ(forbidden.header("content-type"), "text/plain; charset=utf-8");
    auto page = curl({s.keyed("/moderate")});
    EXPECT_EQ(page.status, 200u);
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.header("referrer-policy"), "no-referrer");
    // The page carries its texts as JSON inside the HTML, so the check looks for a key together
    // with its English text.
    EXPECT_NE(page.body.find(R"("feed":"Incoming comments")"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find(R"(<html lang="en" dir="ltr">)"), std::string::npos);
    auto poll_page = curl({s.url("/overlay/poll")});
    EXPECT_NE(poll_page.body.find(R"("closed":"Voting closed")"), std::string::npos) << poll_page.body;
    EXPECT_EQ(curl({s.url("/overlay")}).status, 200u);
}

// Airing 41 and approving 51 first puts comments into the current and queue documents, so the
// search for the user id has something to catch. Each body is compared with its own sorted,
// compact rewriting.
TEST(SocialServer, DocumentsAreSortedCompactJsonWithoutTheWritersId) {
    Served s;
    ASSERT_EQ(s.post(R"({"op":"air","id":41})").status, 204u);
    ASSERT_EQ(s.post(R"({"op":"approve","id":51})").status, 204u);
    for (const std::string path : {"/api/current", "/api/queue", "/api/poll", "/api/feed?key=0a1b2c3d"}) {
        SCOPED_TRACE(path);
        auto r = curl({s.url(path)});
        ASSERT_EQ(r.status, 200u);
        EXPECT_EQ(r.body, sorted_compact(r.body));
        EXPECT_EQ(r.body.find("SECRET-USER-ID"), std::string::npos);
    }
}

TEST(SocialServer, ServesCachedAvatarsByTheirNamesOnly) {
    Served s;
    auto dir = avatars::cache_dir();
    ASSERT_TRUE(dir);
    std::filesystem::create_directories(*dir);
    // The length is given by hand: 8 signature bytes plus 18 of text make 26. The rest is no real
    // picture, so a matching body shows that the route passes the bytes on as they are.
    const std::string png("\x89PNG\r\n\x1a\nfake picture bytes", 26);
    std::ofstream(*dir / "0123456789abcdef.png", std::ios::binary) << png;
    std::ofstream(*dir / "0123456789ABCDEF.png", std::ios::binary) << png;
    std::ofstream(*dir / "secret.txt") << "x";
    auto r = curl({s.url("/avatar/0123456789abcdef.png")});
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, png);
    EXPECT_EQ(r.header("content-type"), "image/png");
    EXPECT_EQ(r.header("cache-control"), "max-age=86400");
    EXPECT_EQ(r.headers.count("access-control-allow-origin"), 0u);
    EXPECT_EQ(curl({s.url("/avatar/0123456789ABCDEF.png")}).status, 200u);
    // The names fail for different reasons: 15 digits instead of 16, a "g" that is no hex digit,
    // another extension, a well-formed name with no file behind it, and encoded separators or
    // dots.
    for (const std::string bad : {"/avatar/0123456789abcde.png", "/avatar/0123456789abcdeg.png",
                                  "/avatar/0123456789abcdef.jpg", "/avatar/..%2fsecret.txt", "/avatar/ffffffffffffffff.png",
                                  "/avatar/%2e%2e%2f%2e%2e%2f0123456789abcdef.png"}) {
        SCOPED_TRACE(bad);
        // Without --path-as-is curl may fold dot segments itself, and the server would see a
        // different path.
        auto got = curl({"--path-as-is", s.url(bad)});
        EXPECT_EQ(got.status, 404u);
        EXPECT_EQ(got.body, "");
    }
}

TEST(SocialServer, CardDocumentsReadAsDataTitles) {
    Served s;
    // Falls back to empty data after a failed read, so the caller's checks fail instead of
    // dereferencing nothing. It uses EXPECT because ASSERT can't be used in a function that
    // returns a value.
    auto read = [&] {
        auto r = curl({s.url("/api/current")});
        auto data = kelvra_media::input::read_data(r.body);
        EXPECT_TRUE(data) << r.body;
        return data.value_or(kelvra_media::input::Data{});
    };
    auto none = read();
    EXPECT_FALSE(none.visible);
    EXPECT_FALSE(kelvra_media::input::data_title_spec(none, {}));

    struct Case {
        std::string what;
        std::function<void(model::State&)> set;
    };
    const std::string long_text(400, 'w');
    const std::vector<Case> cases{
        {"plain", [](model::State&) {}},
        {"with a cached picture", [](model::State& st) { st.on_air->avatar_path = "/tmp/x/0123456789abcdef.png"; }},
        {"own accent", [](model::State& st) { st.style.platform_accent = false; }},
        {"emoji", [](model::State& st) { st.on_air->text = "🎉 party 🎉"; }},
        {"right to left", [](model::State& st) { st.on_air->text = "مرحبا بالعالم"; st.on_air->author = "سارة"; }},
        {"400 characters", [&](model::State& st) { st.on_air->text = long_text; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        model::Comment on_air;
        {
            auto st = s.state->lock();
            st->set_air(st->find(41));
            c.set(*st);
            // Copied under the lock, so the comparisons below use exactly what was on air for this
            // case.
            on_air = *st->on_air;
        }
        auto data = read();
        EXPECT_TRUE(data.visible);
        EXPECT_EQ(data.headline, on_air.author);
        EXPECT_EQ(data.subline, on_air.text);
        EXPECT_EQ(data.image_path.value_or(""), on_air.avatar_path.value_or(""));
        ASSERT_TRUE(data.accent);
        const auto style = s.state->lock()->style;
        // With platform_accent set, the platform's colour wins over the style's own; the "own
        // accent" case takes the other branch.
        const auto want = style.platform_accent ? model::accent(model::Platform::Irc) : style.accent;
        EXPECT_EQ(*data.accent, want);
        auto spec = kelvra_media::input::data_title_spec(data, {});
        ASSERT_TRUE(spec);
        // Airing the comment again does not restore the style, so it is reset here or "own accent"
        // would leak into the later cases.
        s.state->lock()->style = {};
    }
}

TEST(SocialServer, ABindErrorGoesToTheSlotAndALaterStartClearsIt) {
    asio::io_context io;
    // This constructor opens, binds and listens, so the port is taken for as long as the acceptor
    // lives.
    asio::ip::tcp::acceptor held(io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = held.local_endpoint().port();
    auto state = model::new_state();
    auto error = server::new_error_slot();
    // Nothing runs the io context in this test, so the failed bind has to be reported by start
    // itself before it returns.
    auto h = server::start(io, state, error, port, false);
    EXPECT_FALSE(h.running());
    auto text = *error->lock();
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("in use"), std::string::npos) << *text;
    auto again = server::start(io, state, error, 0, false);
    EXPECT_TRUE(again.running());
    EXPECT_FALSE(error->lock()->has_value());
    again.stop();
}

// A raw client on one keep-alive connection.
struct Raw {
    explicit Raw(std::uint16_t port) : socket(io) { socket.connect({asio::ip::make_address("127.0.0.1"), port}); }
    void send(std::string_view bytes) { asio::write(socket, asio::buffer(bytes)); }
    // Everything until the peer closes, or what came within `limit`.
    std::string until_closed(std::chrono::milliseconds limit, bool* closed) {
        // Reads in slices of 50 ms until the peer closes or the time is up, so a call may overrun
        // the limit by about one slice.
        std::string out;
        *closed = false;
        const auto end = std::chrono::steady_clock::now() + limit;
        char buf[65536];
        while (!*closed && std::chrono::steady_clock::now() < end) {
            socket.async_read_some(asio::buffer(buf), [&](boost::system::error_code ec, std::size_t n) {
                out.append(buf, n);
                // An aborted read comes from the cancel below, not from the peer; any other error
                // counts as closed.
                if (ec && ec != asio::error::operation_aborted) *closed = true;
            });
            io.restart();
            io.run_for(50ms);
            // A context that has not stopped still has the read pending. It is cancelled and its
            // handler run to the end, because the next round reuses the same buffer.
            if (!io.stopped()) {
                socket.cancel();
                io.restart();
                io.run();
            }
        }
        return out;
    }
    // Declared before the socket, which is built on it and must be destroyed first.
    asio::io_context io;
    asio::ip::tcp::socket socket;
};

TEST(SocialServer, StoppingClosesKeepAliveConnections) {
    Served s;
    Raw c(*s.handle.port());
    c.send("GET /api/poll HTTP/1.1\r\nHost: x\r\n\r\n");
    bool closed = false;
    auto first = c.until_closed(300ms, &closed);
    EXPECT_TRUE(first.starts_with("HTTP/1.1 200")) << first;
    EXPECT_FALSE(closed);
    // The fixture's destructor stops the handle again, so stopping twice has to work.
    s.handle.stop();
    c.until_closed(3s, &closed);
    EXPECT_TRUE(closed);
}

TEST(SocialServer, SlowIdleAndOversizedClientsHarmNobodyElse) {
    // The short request time keeps the test quick, and the limit of 128 lies well below the 300
    // idle connections opened later.
    Served s({.max_connections = 128, .request_time = 800ms});
    const auto port = *s.handle.port();
    {
        auto st = s.state->lock();
        // 150 comments of 300 characters are about 45,000 bytes of text, so 60 unread feed answers
        // can add up to megabytes.
        for (int i = 0; i < 150; ++i) st->push(model::Platform::Irc, {.id = fmt::format("x{}", i), .author = "Ann",
                                                                      .text = std::string(300, 'y')});
    }
    // Asks for the feed many times on one connection and never reads.
    Raw stalled(port);
    std::string many;
    for (int i = 0; i < 60; ++i) many += fmt::format("GET /api/feed?key={} HTTP/1.1\r\nHost: x\r\n\r\n", kKey);
    stalled.send(many);
    std::this_thread::sleep_for(200ms);
    // This action and the push after it both need the state lock, so they would hang if the server
    // held it while writing to the stalled client.
    EXPECT_EQ(s.post(R"({"op":"hide"})").status, 204u);
    EXPECT_TRUE(s.state->lock()->push(model::Platform::Irc, {.id = "after", .author = "A", .text = "still here"}));

    auto big_header = curl({"-H", "x-big: " + std::string(9000, 'a'), s.url("/api/current")});
    EXPECT_EQ(big_header.status, 431u);
    // The body is valid JSON sent with the right key, which leaves its size as the reason for the
    // refusal.
    auto big_body = curl({"-X", "POST", "-H", "content-type: application/json", "--data-binary",
                          R"({"op":"next","pad":")" + std::string(70000, 'p') + "\"}", s.keyed("/api/action")});
    EXPECT_EQ(big_body.status, 413u);

    std::vector<std::unique_ptr<Raw>> idle;
    for (int i = 0; i < 300; ++i) idle.push_back(std::make_unique<Raw>(port));
    // Idle connections close at the request limit, so a fresh client gets in.
    EXPECT_TRUE(wait_until([&] { return curl({"-s", "--max-time", "2", s.url("/api/current")}).status == 200; }, 10s));
}

}  // namespace
