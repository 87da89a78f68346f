// The shared HTTP server on loopback, plain and over TLS, with real clients (curl and raw sockets).
#include <algorithm>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "kelvra/core/files.hpp"
#include "kelvra/net/server.hpp"
#include "kelvra/testing/ca.hpp"
#include "kelvra/testing/curl.hpp"
#include "kelvra/testing/files.hpp"
#include "kelvra/testing/wait.hpp"

namespace {

using namespace std::chrono_literals;
using namespace kelvra::net;
using asio::ip::tcp;
using kelvra::testing::curl;
using kelvra::testing::raw_exchange;

// A small router: /hello answers text, /echo hands its body back (cap 4096), /who names the client's
// port, /up is taken over by the upgrade hook.
struct Fixture {
    // Builds the routes, starts the server over TLS if an identity is given and plain otherwise,
    // then starts the threads. They come last so that a failed start can throw while there is no
    // thread to join. The handlers capture this, so a Fixture has to stay where it was built.
    explicit Fixture(ServerOptions options = {}, std::optional<TlsIdentity> tls = std::nullopt,
                     std::string address = "127.0.0.1") {
        Router r;
        r.routes.push_back({"/hello", false, [](const Request&, const Peer&) {
                                return Response::view("text/plain", "hello");
                            }});
        r.routes.push_back({"/echo", false,
                            [](const Request& q, const Peer&) { return Response::text("text/plain", q.body()); },
                            4096});
        // Two threads run the handlers, so the vectors are filled under the lock. The route sets
        // no cap of its own, which leaves it under the server's default.
        r.routes.push_back({"/who", false, [this](const Request& q, const Peer& p) {
                                std::lock_guard lock(mu);
                                ports.push_back(p.remote.port());
                                seen_bodies.push_back(q.body());
                                return Response::text("text/plain", std::to_string(p.remote.port()));
                            }});
        // Over its cap of 8 bytes it answers from the header alone.
        r.routes.push_back({"/capped", false,
                            [](const Request& q, const Peer&) { return Response::text("text/plain", q.body()); }, 8,
                            [](const Request& q, const Peer&) {
                                return Response::text("text/plain", fmt::format("over: {}", q[http::field::content_type]),
                                                      http::status::payload_too_large);
                            }});
        // The true makes the path a prefix, so "/files/a/b.css" arrives here as well. The reply is
        // the target without its query.
        r.routes.push_back({"/files/", true, [](const Request& q, const Peer&) {
                                return Response::text("text/plain", std::string(target_path(q.target())));
                            }});
        UpgradeHook hook;
        // The whole target is compared, so "/up?x=1" would not be taken over.
        hook.wants = [](const Request& q) { return q.target() == "/up"; };
        hook.plain = [](beast::tcp_stream stream, Request, Connection c) -> asio::awaitable<void> {
            // Reports the socket's options, then holds the connection until the peer or a stop ends it.
            tcp::no_delay nd;
            stream.socket().get_option(nd);
            // This reports the status to the server's side but writes nothing here. The client's
            // first bytes are the line sent below, with no HTTP header before it.
            c.answered(101);
            // The callback refers to stream, which lives in this coroutine. Closing the socket
            // makes the pending read below finish with an error, and so lets the coroutine run to
            // its end.
            c.on_stop([&stream] {
                beast::error_code ec;
                stream.socket().close(ec);
            });
            std::string line = fmt::format("upgraded nodelay={}\n", nd.value() ? 1 : 0);
            beast::error_code ec;
            co_await asio::async_write(stream, asio::buffer(line), asio::redirect_error(asio::use_awaitable, ec));
            char c1;
            // Any deadline left on the stream would end a quiet connection. This one has to stay
            // open until the peer or a stop ends it.
            stream.expires_never();
            // The byte itself does not matter: the read is a way to wait for data, a close or an
            // error. The outcome goes into ec instead of being thrown, so the line after it still
            // runs.
            co_await stream.async_read_some(asio::buffer(&c1, 1), asio::redirect_error(asio::use_awaitable, ec));
            // The callback has to go before the coroutine's frame does, or a later stop would use
            // a stream that no longer exists.
            c.on_stop(nullptr);
        };
        r.upgrade = hook;
        // Port 0 lets the system choose a free port, so fixtures do not collide; port() reads the
        // chosen one back from the server.
        auto ep = tcp::endpoint(asio::ip::make_address(address), 0);
        auto s = tls ? serve_https(ioc, ep, std::move(r), *tls, options) : serve_http(ioc, ep, std::move(r), options);
        if (!s) throw std::runtime_error(s.error().text());
        server = *s;
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { ioc.run(); });
    }
    // The order matters. The server stops and is waited for while the threads still run ioc,
    // because closing the connections needs them. Then the context ends, and the joins make sure
    // that no handler touches the members during their destruction.
    ~Fixture() {
        server->stop();
        server->wait();
        ioc.stop();
        for (auto& t : threads) t.join();
    }
    std::uint16_t port() const { return server->endpoint().port(); }

    // Declared first and therefore destroyed last, after the server that was built on it.
    asio::io_context ioc;
    std::shared_ptr<Server> server;
    std::vector<std::thread> threads;
    // Guards ports and seen_bodies, which the tests read while the server's threads are still
    // running.
    std::mutex mu;
    std::vector<std::uint16_t> ports;
    std::vector<std::string> seen_bodies;
};

// A leaf names files, while the identity takes their contents. Both reads are dereferenced
// unchecked, so the files must exist.
TlsIdentity identity_of(const kelvra::testing::TestCa::Leaf& leaf) {
    return TlsIdentity{*kelvra::files::read_all(leaf.certificate), *kelvra::files::read_all(leaf.key)};
}

// A blocking client connection for requests curl would not send.
struct RawClient {
    explicit RawClient(std::uint16_t port) : socket(ioc) { socket.connect({asio::ip::make_address("127.0.0.1"), port}); }
    void send(const std::string& bytes) { asio::write(socket, asio::buffer(bytes)); }
    // One whole answer (headers, then a Content-Length body unless it answers HEAD), or what came
    // before the connection ended.
    std::string answer(bool head = false) {
        beast::error_code ec;
        std::size_t end;
        // Reads until the blank line after the headers is in pending, with end as its position. If
        // the connection ends first, whatever had arrived is returned and pending is left empty.
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
            if (!more(ec)) return std::exchange(pending, {});
        }
        std::size_t length = 0;
        auto at = pending.find("Content-Length: ");
        // "Content-Length: " is 16 characters long, and a match past end would lie in the body. An
        // answer to HEAD declares a length without sending the bytes, so counting them would wait
        // for data that does not come.
        if (at != std::string::npos && at < end && !head) length = std::stoul(pending.substr(at + 16));
        while (pending.size() < end + 4 + length) {
            if (!more(ec)) break;
        }
        std::string out = pending.substr(0, std::min(pending.size(), end + 4 + length));
        // Just the returned bytes are removed. Anything behind them is the start of the next
        // answer, which matters when two requests were sent in one go.
        pending.erase(0, out.size());
        return out;
    }
    // Whether the server ended the connection (reads until it does; a guard keeps a broken server from
    // hanging the test).
    bool ended() {
        timeval guard{10, 0};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
        beast::error_code ec;
        while (more(ec)) {
        }
        // A server that closes with input still unread can show up here as a reset, so that counts
        // as ended like a clean end of stream. Other errors do not.
        return ec == asio::error::eof || ec == asio::error::connection_reset;
    }
    // Appends one read to pending and tells whether the connection is still usable. The end of the
    // stream arrives as an error too, with no bytes, so the append does no harm then.
    bool more(beast::error_code& ec) {
        char buf[4096];
        std::size_t n = socket.read_some(asio::buffer(buf), ec);
        pending.append(buf, n);
        return !ec;
    }

    // Has to stay ahead of socket, which is constructed from it.
    asio::io_context ioc;
    tcp::socket socket;
    std::string pending;
};

TEST(Server, AnswersRoutesPlainAndOverTlsWithKeepAliveAndHead) {
    auto ca = kelvra::testing::make_test_ca();
    ASSERT_TRUE(ca) << ca.error().text();
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "tls" : "plain");
        Fixture f({}, tls ? std::optional(identity_of(ca->localhost)) : std::nullopt);
        // The address uses the name localhost, which the leaf certificate has to cover for curl to
        // accept it.
        const std::string base = fmt::format("{}://localhost:{}", tls ? "https" : "http", f.port());
        std::vector<std::string> trust = {"--cacert", ca->certificate.string()};
        auto with = [&](std::vector<std::string> args) {
            args.insert(args.begin(), trust.begin(), trust.end());
            return curl(args);
        };

        auto hello = with({base + "/hello"});
        EXPECT_EQ(hello.status, 200u);
        EXPECT_EQ(hello.body, "hello");
        EXPECT_EQ(hello.header("content-type"), "text/plain");
        EXPECT_EQ(hello.header("x-content-type-options"), "nosniff");

        // Two requests in one run of curl travel on one connection.
        auto twice = with({base + "/who", base + "/who"});
        EXPECT_EQ(twice.status, 200u);
        {
            // The server's threads are still alive, so even reading the vectors takes the lock.
            // Equal client ports mean that both requests came over the same connection.
            std::lock_guard lock(f.mu);
            ASSERT_EQ(f.ports.size(), 2u);
            EXPECT_EQ(f.ports[0], f.ports[1]);
        }

        // HEAD: the headers of GET, no body (curl writes the headers where the body would go).
        auto head = with({"-I", base + "/hello"});
        EXPECT_EQ(head.status, 200u);
        EXPECT_EQ(head.header("content-length"), "5");
        // Ending in the blank line shows that nothing followed the headers, although the declared
        // length is the 5 of "hello".
        EXPECT_TRUE(head.body.ends_with("\r\n\r\n")) << head.body;

        auto prefixed = with({base + "/files/a/b.css?x=1"});
        EXPECT_EQ(prefixed.body, "/files/a/b.css");
        EXPECT_EQ(with({base + "/nothing"}).status, 404u);
    }
}

TEST(Server, EnforcesHeaderBodyAndRequestLineLimits) {
    ServerOptions options;
    // This is the default for routes without a cap of their own, such as /hello, where 65 bytes
    // are one too many. /echo keeps its own 4096.
    options.http.body_bytes = 64;
    Fixture f(options);
    struct Case {
        std::string name;
        std::string request;
        std::string status;
    };
    // The chunk size 1001 is hexadecimal, so that body is 4097 bytes, one over the cap of /echo.
    // The long request line has no line end at all: it must be refused for its size before it is
    // complete.
    const std::vector<Case> cases = {
        {"header too large", "GET /hello HTTP/1.1\r\nHost: a\r\nX-Fill: " + std::string(9000, 'a') + "\r\n\r\n", "431"},
        {"request line too large", "GET /" + std::string(9000, 'a'), "431"},
        {"declared body over the route's cap",
         "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 4097\r\n\r\n" + std::string(4097, 'b'), "413"},
        {"declared body over the default cap",
         "POST /hello HTTP/1.1\r\nHost: a\r\nContent-Length: 65\r\n\r\n" + std::string(65, 'b'), "413"},
        {"chunked body over the route's cap",
         "POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n1001\r\n" + std::string(4097, 'c') +
             "\r\n0\r\n\r\n",
         "413"},
        {"empty version", "GET / \r\n\r\n", "400"},
        {"no target", "GET\r\n\r\n", "400"},
        {"garbage", "\x01\x02 x y\r\n\r\n", "400"},
    };
    for (const auto& c : cases) {
        auto got = raw_exchange(f.port(), c.request);
        EXPECT_TRUE(got.starts_with("HTTP/1.1 " + c.status)) << c.name << ": " << got.substr(0, 40);
    }
    // The empty version is answered at once, with the sending side still open.
    auto got = raw_exchange(f.port(), "GET / \r\n\r\n", false);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 400")) << got;

    // A body within its route's cap is handed over; other routes' bodies are read and dropped, and the
    // connection stays in step for the next request.
    RawClient c(f.port());
    // Exactly the cap of /echo, so the body must come back whole.
    c.send("POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 4096\r\n\r\n" + std::string(4096, 'e'));
    auto echo = c.answer();
    EXPECT_TRUE(echo.starts_with("HTTP/1.1 200")) << echo.substr(0, 40);
    EXPECT_TRUE(echo.ends_with(std::string(4096, 'e')));
    // Two requests in one write, with the GET directly behind the tenth body byte. If the server
    // dropped too few or too many bytes, the second request would not parse.
    c.send("POST /who HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\n0123456789GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_TRUE(c.answer().starts_with("HTTP/1.1 200"));
    EXPECT_TRUE(c.answer().ends_with("\r\n\r\nhello"));
    {
        std::lock_guard lock(f.mu);
        ASSERT_EQ(f.seen_bodies.size(), 1u);
        // The request did carry ten bytes; the handler of a route without its own cap sees an
        // empty body.
        EXPECT_EQ(f.seen_bodies[0], "");
    }
    // HEAD sends no body, so the next answer on the connection starts where it should.
    c.send("HEAD /hello HTTP/1.1\r\nHost: a\r\n\r\n");
    auto head = c.answer(true);
    EXPECT_NE(head.find("Content-Length: 5\r\n"), std::string::npos);
    EXPECT_TRUE(head.ends_with("\r\n\r\n"));
    c.send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(c.answer().substr(0, 15), "HTTP/1.1 200 OK");
}

TEST(Server, ARouteAnswersBodiesOverItsCapItself) {
    Fixture f;
    auto declared = raw_exchange(f.port(), "POST /capped HTTP/1.1\r\nHost: a\r\nContent-Type: x/y\r\n"
                                           "Content-Length: 9\r\n\r\n123456789");
    // Nine bytes against a cap of 8. Both the status and the echoed content type come from the
    // route's second handler, not from the server's general refusal.
    EXPECT_TRUE(declared.starts_with("HTTP/1.1 413")) << declared;
    EXPECT_TRUE(declared.ends_with("\r\n\r\nover: x/y")) << declared;
    EXPECT_NE(declared.find("Connection: close"), std::string::npos);
    // No length is declared here, so the excess shows only when the nine-byte chunk is read.
    auto chunked = raw_exchange(f.port(), "POST /capped HTTP/1.1\r\nHost: a\r\nContent-Type: a/b\r\n"
                                          "Transfer-Encoding: chunked\r\n\r\n9\r\n123456789\r\n0\r\n\r\n");
    EXPECT_TRUE(chunked.ends_with("\r\n\r\nover: a/b")) << chunked;
    // Eight bytes are exactly the cap and still go to the ordinary handler.
    auto within = curl({"-d", "12345678", fmt::format("http://127.0.0.1:{}/capped", f.port())});
    EXPECT_EQ(within.status, 200u);
    EXPECT_EQ(within.body, "12345678");
}

TEST(Server, IncompleteRequestEndsAtTheTimeLimit) {
    ServerOptions options;
    options.http.request_time = 300ms;
    Fixture f(options);
    // The blank line that ends the headers is missing and the sending side stays open, so the time
    // limit is what ends the exchange. Nothing is sent back for it.
    EXPECT_EQ(raw_exchange(f.port(), "GET /hello HTTP/1.1\r\nHost: a\r\n", false), "");
    // The limit runs from the previous answer too.
    auto got = raw_exchange(f.port(), "GET /hello HTTP/1.1\r\nHost: a\r\n\r\n", false);
    // The exchange returned although the client kept its side open, so the server ended the idle
    // connection after its answer.
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200"));
    EXPECT_TRUE(got.ends_with("hello"));
}

TEST(Server, OneConnectionOverTheCapIsRefusedWhileTheOthersAreServed) {
    ServerOptions options;
    options.max_connections = 3;
    Fixture f(options);
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawClient>(f.port()));
        held.back()->send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
        // Waiting for the answer proves that the connection was accepted and holds a place before
        // the next one is opened.
        ASSERT_TRUE(held.back()->answer().ends_with("hello"));
    }
    RawClient over(f.port());
    // The TCP connect itself may succeed, so the refusal is seen as the server closing the
    // connection.
    EXPECT_TRUE(over.ended());
    for (auto& c : held) {
        c->send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
        EXPECT_TRUE(c->answer().ends_with("hello"));
    }
    // A place freed is a place for the next one.
    held.pop_back();
    // The server notices the closed client some time later. Connecting before its count drops to 2
    // could meet the cap again.
    ASSERT_TRUE(kelvra::testing::wait_until([&] { return f.server->open_connections() == 2; }));
    RawClient next(f.port());
    next.send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_TRUE(next.answer().ends_with("hello"));
}

TEST(Server, UpgradeHookGetsTheStreamWithNagleOff) {
    Fixture f;
    RawClient c(f.port());
    c.send("GET /up HTTP/1.1\r\nHost: a\r\n\r\n");
    beast::error_code ec;
    // answer() would not do here: it looks for a blank line, and the hook sends a single line with
    // none. The loop also ends if the connection does.
    while (c.pending.find('\n') == std::string::npos && c.more(ec)) {
    }
    EXPECT_EQ(c.pending, "upgraded nodelay=1\n");
}

TEST(Server, StopClosesEveryOpenConnection) {
    Fixture f;
    // The remainder of i by 3 deals these out evenly, so there are 100 connections of each kind.
    constexpr int kClients = 300;
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<RawClient>(f.port()));
        // Some idle between requests, some taken over by the hook, some mid-request.
        if (i % 3 == 0) {
            clients.back()->send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
            ASSERT_TRUE(clients.back()->answer().ends_with("hello"));
        } else if (i % 3 == 1) {
            clients.back()->send("GET /up HTTP/1.1\r\nHost: a\r\n\r\n");
            beast::error_code ec;
            // The hook registers its stop callback before it writes this line, so once the line is
            // here the connection can be closed by a stop.
            while (clients.back()->pending.find('\n') == std::string::npos && clients.back()->more(ec)) {
            }
        } else {
            clients.back()->send("GET /hel");
        }
    }
    // The clients in mid-request got no answer to wait for, so the count is what shows that the
    // last of them has been accepted.
    ASSERT_TRUE(kelvra::testing::wait_until([&] { return f.server->open_connections() == kClients; }));
    // The fixture's destructor calls stop() and wait() again, so both have to bear a second call.
    f.server->stop();
    EXPECT_TRUE(f.server->wait(5s));
    EXPECT_EQ(f.server->open_connections(), 0u);
    int ended = 0;
    // Checks the same from the client's side: the server's count alone would not show that the
    // sockets were really closed.
    for (auto& c : clients) ended += c->ended() ? 1 : 0;
    EXPECT_EQ(ended, kClients);
    // Nothing listens any more.
    asio::io_context ioc;
    tcp::socket s(ioc);
    beast::error_code ec;
    // The error_code overload is used because the refused connect is the expected outcome and must
    // not throw.
    s.connect({asio::ip::make_address("127.0.0.1"), f.port()}, ec);
    EXPECT_TRUE(ec);
}

TEST(Server, ServesIpv6AndTheWildcardServesIpv4Too) {
    Fixture f({}, std::nullopt, "::");
    auto v4 = curl({fmt::format("http://127.0.0.1:{}/hello", f.port())});
    EXPECT_EQ(v4.body, "hello");
    // Without -g curl would read the square brackets as a URL pattern.
    auto v6 = curl({"-g", fmt::format("http://[::1]:{}/hello", f.port())});
    // Exit code 7 is curl's "could not connect". The IPv4 check has already run by then, so a
    // machine without IPv6 still tests that half.
    if (v6.exit_code == 7) GTEST_SKIP() << "no IPv6 loopback here";
    EXPECT_EQ(v6.body, "hello");
}

TEST(Server, AnswerIsOneBufferWithItsLengthAndConnection) {
    auto ok = Response::text("text/plain", "abc");
    ok.headers.emplace_back("Content-Length", "99");  // never trusted from a handler
    // The body "abc" gives the length 3 in place of the handler's 99. HTTP/1.1 keeps connections
    // open by default, so no Connection header is written.
    EXPECT_EQ(serialize(ok, 11, true, false),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Content-Type-Options: nosniff\r\n"
              "Content-Length: 3\r\n\r\nabc");
    // As an answer to HEAD it keeps the length 3 but leaves out the body, and the close has to be
    // spelled out.
    EXPECT_EQ(serialize(ok, 11, false, true),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Content-Type-Options: nosniff\r\n"
              "Content-Length: 3\r\nConnection: close\r\n\r\n");
    // HTTP/1.0 closes by default, so staying open is what needs the header here. A 204 has no body
    // and carries no Content-Length.
    EXPECT_EQ(serialize(Response::of(http::status::no_content), 10, true, false),
              "HTTP/1.0 204 No Content\r\nX-Content-Type-Options: nosniff\r\nConnection: keep-alive\r\n\r\n");
}

}  // namespace
