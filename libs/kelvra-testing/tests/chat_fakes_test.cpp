// The IRC and scripted WebSocket fakes as the chat readers meet them: through the network library's
// TLS contexts and WebSocket client, and through raw sockets where the bytes on the wire matter.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include "kelvra/net/tls.hpp"
#include "kelvra/net/ws_client.hpp"
#include "kelvra/testing/ca.hpp"
#include "kelvra/testing/env.hpp"
#include "kelvra/testing/irc_fake.hpp"
#include "kelvra/testing/wait.hpp"
#include "kelvra/testing/ws_fake.hpp"

namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using kelvra::testing::IrcFake;
using kelvra::testing::wait_until;
using kelvra::testing::WsFake;

// Made on first use and shared by the tests in this program, which saves creating keys for each
// one. If it fails, the exception fails the calling test and the next call tries again.
const kelvra::testing::TestCa& ca() {
    static const kelvra::testing::TestCa made = [] {
        auto r = kelvra::testing::make_test_ca();
        if (!r) throw std::runtime_error("no test CA");
        return *r;
    }();
    return made;
}

// Listing /proc/self/fd opens a descriptor that is itself listed. Both the earlier and the later
// count include it, so compare counts with each other and not with a fixed number.
std::size_t entries(const char* dir) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

// A blocking TCP client with a read deadline, plain or over TLS from the network library's context.
class LineClient {
public:
    explicit LineClient(std::uint16_t port) : socket_(io_) { socket_.connect({asio::ip::make_address("127.0.0.1"), port}); }

    // Reads what arrives within `limit`; empty at end of stream or when nothing came.
    std::string read_some(std::chrono::milliseconds limit, bool* eof = nullptr) {
        std::string out;
        char buf[4096];
        // The handler writes to locals by reference, so it must have run before this function
        // returns. A reset counts as end of stream, because a peer that closes abruptly may cause
        // either.
        socket_.async_read_some(asio::buffer(buf), [&](boost::system::error_code ec, std::size_t n) {
            out.assign(buf, n);
            if (eof) *eof = ec == asio::error::eof || ec == asio::error::connection_reset;
        });
        // A context that ran out of work stays stopped until it is restarted, so without this a
        // second read would return at once.
        io_.restart();
        io_.run_for(limit);
        // Still running means that the limit passed with the read pending. Cancelling and running
        // again lets the handler finish with zero bytes while the buffer still exists.
        if (!io_.stopped()) {
            socket_.cancel();
            io_.restart();
            io_.run();
        }
        return out;
    }
    // Reads until `text` has arrived (or `limit`), returning everything read.
    std::string read_until(std::string_view text, std::chrono::milliseconds limit = 5s) {
        std::string all;
        const auto end = std::chrono::steady_clock::now() + limit;
        // Reads in slices of 100 ms, so the limit can be overrun by about one slice. Text that
        // came before an early end of stream is still returned.
        while (all.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
            bool eof = false;
            all += read_some(100ms, &eof);
            if (eof) break;
        }
        return all;
    }
    void write(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }
    tcp::socket& socket() { return socket_; }

private:
    // Declared before the socket, which is constructed from it.
    asio::io_context io_;
    tcp::socket socket_;
};

// Does one TLS conversation the way the network library's clients do. Failures up to and including
// the handshake come back as errors, which lets a test look at why a certificate was refused.
kelvra::Result<std::string> tls_exchange(std::uint16_t port, std::string_view send, std::string_view until) {
    auto ctx = kelvra::net::client_context();
    if (!ctx) return std::unexpected(ctx.error());
    asio::io_context io;
    ssl::stream<tcp::socket> s(io, **ctx);
    s.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
    if (auto r = kelvra::net::prepare_client(s.native_handle(), "127.0.0.1"); !r) return std::unexpected(r.error());
    boost::system::error_code ec;
    s.handshake(ssl::stream_base::client, ec);
    if (ec) return kelvra::fail(ec.message());
    asio::write(s, asio::buffer(send));
    std::string all;
    char buf[4096];
    // Has no deadline: it ends when the text arrives or the peer closes. A read error is not
    // reported, so the caller has to compare the bytes.
    while (all.find(until) == std::string::npos) {
        const std::size_t n = s.read_some(asio::buffer(buf), ec);
        if (ec) break;
        all.append(buf, n);
    }
    return all;
}

// The welcome line leaves the fake in three pieces, 50 ms apart: ":srv 001 me :Wel", "come to the"
// and " net" with the line end. The client must still see one whole line.
TEST(IrcFake, ServesTlsWithTheTestAuthorityAndJoinsSplitLines) {
    IrcFake fake({.tls = IrcFake::Tls{ca().localhost.certificate, ca().localhost.key},
                  .script = {IrcFake::Await{"NICK"}, IrcFake::Send{":srv 001 me :Wel"}, IrcFake::Pause{50ms},
                             IrcFake::Send{"come to the"}, IrcFake::Pause{50ms}, IrcFake::Send{" net\r\n"}}});
    {
        // The inner scope ends this guard before the second one sets the variable for the client
        // that should succeed.
        kelvra::testing::EnvGuard env;
        env.set("KELVRA_TEST_CA", nullptr);
        auto refused = tls_exchange(fake.port(), "NICK a\r\n", "\r\n");
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().message().find("certificate"), std::string::npos) << refused.error().message();
    }
    kelvra::testing::EnvGuard env;
    env.set("KELVRA_TEST_CA", ca().certificate.c_str());
    auto got = tls_exchange(fake.port(), "NICK a\r\n", "\r\n");
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, ":srv 001 me :Welcome to the net\r\n");
    // The refused client ended only its own connection.
    EXPECT_EQ(fake.connections(), 2);
    // Connections are numbered from 0, so the refused client was 0 and this one is 1.
    EXPECT_EQ(fake.received(1), "NICK a\r\n");
}

TEST(IrcFake, KeepsSilenceAndClosesWhereTheScriptSays) {
    IrcFake fake({.script = {IrcFake::Send{"PING :one\r\n"}, IrcFake::Await{"PONG :one"},
                             IrcFake::Send{":srv 001 me :hi\r\n"}, IrcFake::Await{"JOIN"}, IrcFake::Close{}}});
    LineClient c(fake.port());
    EXPECT_EQ(c.read_until("\r\n"), "PING :one\r\n");
    // Nothing more comes until the client answers.
    EXPECT_EQ(c.read_some(300ms), "");
    c.write("PONG :one\r\n");
    EXPECT_EQ(c.read_until("\r\n"), ":srv 001 me :hi\r\n");
    EXPECT_EQ(c.read_some(200ms), "");
    c.write("JOIN #a\r\n");
    // An empty read can mean silence or a closed connection; only the flag tells them apart.
    bool eof = false;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!eof && std::chrono::steady_clock::now() < end) c.read_some(100ms, &eof);
    EXPECT_TRUE(eof);
    // The fake notices the end on its own time, so the count is polled instead of read once.
    ASSERT_TRUE(wait_until([&] { return fake.closed() == 1; }));
    const auto log = fake.log();
    // One entry for each write: JOIN is sent only after the answer to PONG has come back, so the
    // two cannot arrive as one read.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].bytes, "PONG :one\r\n");
    EXPECT_EQ(log[1].bytes, "JOIN #a\r\n");
    EXPECT_LE(log[0].at, log[1].at);
}

TEST(IrcFake, GarbageOrAnAbruptCloseEndsOnlyThatConnection) {
    IrcFake fake({.tls = IrcFake::Tls{ca().localhost.certificate, ca().localhost.key},
                  .script = {IrcFake::Send{"hello\r\n"}}});
    {
        // The client is destroyed at the end of its block, so the fake meets both bytes that are
        // no handshake and a peer that hangs up.
        LineClient garbage(fake.port());
        garbage.write(std::string("\x16\x03\x01\xff\xff garbage", 12));
    }
    {
        // Connects and closes without sending a byte.
        LineClient cut(fake.port());
    }
    kelvra::testing::EnvGuard env;
    env.set("KELVRA_TEST_CA", ca().certificate.c_str());
    auto got = tls_exchange(fake.port(), "x", "\r\n");
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, "hello\r\n");
}

TEST(WsFake, PlaysTextBinaryPingsAndCloseAndLogsWhatItGets) {
    // The same script runs over plain TCP and over TLS, with a new fake each time so that the
    // counts and logs start empty.
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "wss" : "ws");
        kelvra::testing::EnvGuard env;
        env.set("KELVRA_TEST_CA", ca().certificate.c_str());
        // The binary data needs its explicit length, because its first byte is zero and would
        // otherwise end the string at once.
        WsFake::Options options{.mode = WsFake::Mode::Script,
                                .script = {WsFake::Text{"hello"}, WsFake::Ping{"are you there"},
                                           WsFake::Binary{std::string("\x00\x01\x02", 3)}, WsFake::Await{"bye"},
                                           WsFake::Close{4001, "done"}}};
        if (tls) options.tls = WsFake::Tls{ca().localhost.certificate, ca().localhost.key};
        WsFake fake(options);
        auto c = kelvra::net::WsClient::connect(fake.url("/app/key?protocol=7"));
        ASSERT_TRUE(c) << c.error().message();
        auto m1 = (*c)->read();
        ASSERT_TRUE(m1) << m1.error().message();
        EXPECT_EQ(*m1, (kelvra::net::WsMessage{true, "hello"}));
        // The ping lies between the two messages and is not returned by read; the pong shows up
        // only in the fake's log.
        auto m2 = (*c)->read();
        ASSERT_TRUE(m2) << m2.error().message();
        EXPECT_EQ(*m2, (kelvra::net::WsMessage{false, std::string("\x00\x01\x02", 3)}));
        // Neither of the first two messages satisfies the Await: "one" does not contain "bye" and
        // "two" is binary. The close is sent only after the third.
        ASSERT_TRUE((*c)->write_text("one"));
        ASSERT_TRUE((*c)->write_binary("two"));
        ASSERT_TRUE((*c)->write_text("bye"));
        auto end = (*c)->read();
        ASSERT_FALSE(end);
        EXPECT_EQ(end.error().message(), "disconnected");
        // Codes from 4000 to 4999 are left to applications, so 4001 must have come from the
        // script.
        EXPECT_EQ((*c)->close_code(), 4001);
        // The fake logs frames before it counts the connection as closed, so after this wait the
        // log is complete.
        ASSERT_TRUE(wait_until([&] { return fake.closed() == 1; }));
        using Kind = WsFake::Frame::Kind;
        std::vector<std::pair<Kind, std::string>> got;
        // The answer to the server's own close is part of its handshake, not a frame of the log.
        for (const auto& f : fake.frames()) got.emplace_back(f.kind, f.data);
        const std::vector<std::pair<Kind, std::string>> want{
            {Kind::Pong, "are you there"}, {Kind::Text, "one"}, {Kind::Binary, "two"}, {Kind::Text, "bye"}};
        EXPECT_EQ(got, want);
        EXPECT_EQ(fake.targets(), std::vector<std::string>{"/app/key?protocol=7"});
    }
}

TEST(WsFake, SilenceAndDropsEndOnlyTheirOwnConnection) {
    WsFake fake({.mode = WsFake::Mode::Script});
    // Connection 0 is cut after 200 ms. The two raw clients below take numbers 1 and 2, so the
    // last client is number 3 and gets the text.
    fake.script(std::function<WsFake::Script(int)>([](int n) -> WsFake::Script {
        if (n == 0) return {WsFake::Pause{200ms}, WsFake::Drop{}};
        return {WsFake::Text{"second"}};
    }));
    {
        auto c = kelvra::net::WsClient::connect(fake.url("/"), {.read_timeout = 5s});
        ASSERT_TRUE(c);
        // The drop should end this read long before the 5 s timeout.
        auto r = (*c)->read();
        EXPECT_FALSE(r);
    }
    {
        // Garbage in place of an opening handshake, then a connection cut inside a frame.
        LineClient garbage(fake.port());
        garbage.write("NOT HTTP AT ALL\r\n\r\n");
        LineClient cut(fake.port());
        cut.write("GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        // Waits for the end of the upgrade response, so that the next bytes are read as a frame
        // and not as part of the handshake.
        cut.read_until("\r\n\r\n");
        cut.write(std::string("\x81\xfe\x10", 3));
    }
    auto c = kelvra::net::WsClient::connect(fake.url("/"));
    ASSERT_TRUE(c) << c.error().message();
    auto m = (*c)->read();
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->data, "second");
}

TEST(ChatFakes, ManyConnectionsLeaveNoDescriptorsOrThreads) {
    IrcFake irc({.script = {IrcFake::Send{"hi\r\n"}}});
    WsFake ws({.mode = WsFake::Mode::Script, .script = {WsFake::Text{"hi"}}});
    // Counted after both fakes are up, so their listening sockets and threads belong to the
    // baseline.
    const auto fds = entries("/proc/self/fd");
    const auto threads = entries("/proc/self/task");
    // Each client is destroyed at the end of its round, which closes its side; the fake then has
    // to release its own.
    for (int i = 0; i < 200; ++i) {
        LineClient c(irc.port());
        c.read_until("\r\n");
    }
    for (int i = 0; i < 200; ++i) {
        auto c = kelvra::net::WsClient::connect(ws.url("/"));
        ASSERT_TRUE(c) << c.error().message();
        ASSERT_TRUE((*c)->read());
    }
    // For the WebSocket fake the count rises only after a connection's stream is destroyed, so the
    // descriptor check below does not race with open sessions.
    EXPECT_TRUE(wait_until([&] { return irc.closed() == 200 && ws.closed() == 200; }))
        << irc.closed() << " " << ws.closed();
    // Fewer descriptors than before is fine; only growth would show a leak.
    EXPECT_TRUE(wait_until([&] { return entries("/proc/self/fd") <= fds; }))
        << entries("/proc/self/fd") << " descriptors open, " << fds << " before";
    EXPECT_EQ(entries("/proc/self/task"), threads);
}

}  // namespace
