// The WebSocket client against the shared WebSocket fake, plain and over TLS with the run's test CA.
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "kelvra/net/ws_client.hpp"
#include "kelvra/testing/ca.hpp"
#include "kelvra/testing/wait.hpp"
#include "kelvra/testing/ws_fake.hpp"

namespace {

using namespace std::chrono_literals;
using kelvra::net::WsClient;
using kelvra::net::WsMessage;
using kelvra::net::WsOptions;
using kelvra::testing::WsFake;

// Iterating a directory holds a descriptor of its own, so a count of /proc/self/fd includes that
// one. It is there in every count and cancels out when two are compared.
std::size_t entries(const char* dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

TEST(WsClient, TellsTextFromBinaryAndEndsOnTheServersClose) {
    WsFake fake;
    auto c = WsClient::connect(fake.url("/chat?x=1"));
    ASSERT_TRUE(c) << c.error().text();
    ASSERT_TRUE((*c)->write_text("PING :tmi"));
    EXPECT_EQ((*c)->read(), (WsMessage{true, "PING :tmi"}));
    // The length is given because the payload starts with a zero byte; built from the bare
    // literal, the string would be empty.
    ASSERT_TRUE((*c)->write_binary(std::string("\x00\x01\xff", 3)));
    EXPECT_EQ((*c)->read(), (WsMessage{false, std::string("\x00\x01\xff", 3)}));
    ASSERT_TRUE((*c)->write_text("close"));
    auto end = (*c)->read();
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().text(), "disconnected");
}

TEST(WsClient, MessageOverTheCapFailsTheRead) {
    WsFake fake;
    // The cap is inclusive: the 1000-byte message is delivered and the 1001-byte one fails the
    // read.
    auto c = WsClient::connect(fake.url(), {.max_message = 1000});
    ASSERT_TRUE(c) << c.error().text();
    ASSERT_TRUE((*c)->write_text("send 1000"));
    auto fits = (*c)->read();
    ASSERT_TRUE(fits) << fits.error().text();
    EXPECT_EQ(fits->data.size(), 1000u);
    ASSERT_TRUE((*c)->write_text("send 1001"));
    EXPECT_FALSE((*c)->read());
}

TEST(WsClient, SilentServerFailsAtTheReadDeadline) {
    WsFake fake({.mode = WsFake::Mode::Silent});
    auto c = WsClient::connect(fake.url(), {.read_timeout = 300ms});
    ASSERT_TRUE(c) << c.error().text();
    auto r = (*c)->read();
    ASSERT_FALSE(r);
    // No stop flag was given, so the failure must not be reported as a stop; the exact wording of
    // the deadline error is left open.
    EXPECT_NE(r.error().text(), "stopped");
}

TEST(WsClient, StopFlagEndsHandshakeReadAndWrite) {
    struct Case {
        std::string name;
        WsFake::Mode mode;
        // Runs the call that blocks; returns its error text ("" when it did not fail).
        std::function<std::string(WsClient*)> blocked;
    };
    // A null `blocked` means connect() itself is the call that blocks. In the other cases
    // connect() must succeed first and the stop has to reach the later call.
    const std::vector<Case> cases = {
        {"handshake", WsFake::Mode::NoHandshake, nullptr},
        {"read", WsFake::Mode::Silent,
         [](WsClient* c) {
             auto r = c->read();
             return r ? std::string() : r.error().text();
         }},
        // The server reads nothing, so a large enough message fills every buffer on the way.
        {"write", WsFake::Mode::Silent,
         [](WsClient* c) {
             // 64 << 20 is 67,108,864 bytes.
             auto r = c->write_binary(std::string(std::size_t{64} << 20, 'w'));
             return r ? std::string() : r.error().text();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WsFake fake({.mode = c.mode});
        // Declared before the client, which is given its address, so the flag outlives it.
        std::atomic<bool> stop{false};
        // The 200 ms give the call time to block before the flag goes up.
        std::thread stopper([&] {
            std::this_thread::sleep_for(200ms);
            stop = true;
        });
        // Both timeouts are far beyond the 200 ms, so "stopped" can only come from the flag and
        // not from a deadline.
        auto client = WsClient::connect(fake.url(), {.connect_timeout = 60s, .read_timeout = 60s, .stop = &stop});
        std::string error;
        if (!c.blocked) {
            ASSERT_FALSE(client);
            error = client.error().text();
        } else {
            ASSERT_TRUE(client) << client.error().text();
            error = c.blocked(client->get());
        }
        // The thread writes to `stop` by reference and must be joined before either goes out of
        // scope; destroying a joinable thread ends the program.
        stopper.join();
        EXPECT_EQ(error, "stopped");
    }
}

TEST(WsClient, CloseFromAnotherThreadEndsAPendingRead) {
    WsFake fake({.mode = WsFake::Mode::Silent});
    auto c = WsClient::connect(fake.url());
    ASSERT_TRUE(c) << c.error().text();
    std::thread closer([&] {
        std::this_thread::sleep_for(100ms);
        (*c)->close();
    });
    // EXPECT, not ASSERT: a failure must still reach the join below.
    EXPECT_FALSE((*c)->read());
    closer.join();
    EXPECT_FALSE((*c)->write_text("after close"));
}

TEST(WsClient, ConnectAndCloseCyclesLeaveNoDescriptorOrThread) {
    WsFake fake;
    // One round first, so lazily made process-wide state is not counted as a leak.
    {
        auto c = WsClient::connect(fake.url());
        ASSERT_TRUE(c);
    }
    // Taken after the first client is gone, but the fake may still hold its end of that
    // connection.
    const auto fds = entries("/proc/self/fd");
    const auto threads = entries("/proc/self/task");
    for (int i = 0; i < 200; ++i) {
        auto c = WsClient::connect(fake.url());
        ASSERT_TRUE(c) << c.error().text();
        // Even rounds exchange a message and close explicitly; odd rounds only drop the client, so
        // its destructor has to clean up alone.
        if (i % 2 == 0) {
            ASSERT_TRUE((*c)->write_text("x"));
            ASSERT_TRUE((*c)->read());
            (*c)->close();
        }
    }
    // The client's own descriptors and thread are gone when it is; the fake's end of each connection
    // closes once it has seen the client go.
    EXPECT_EQ(entries("/proc/self/task"), threads);
    // At most, not equal: the earlier count may include a fake's end that has closed since.
    EXPECT_TRUE(kelvra::testing::wait_until([&] { return entries("/proc/self/fd") <= fds; }))
        << entries("/proc/self/fd") << " descriptors open, " << fds << " before";
}

TEST(WsClient, TrustsTheTestAuthorityOnlyWhereNamedAndChecksTheName) {
    auto ca = kelvra::testing::make_test_ca();
    ASSERT_TRUE(ca) << ca.error().text();
    using Leaf = kelvra::testing::TestCa::Leaf;
    struct Case {
        std::string name;
        // Points into `ca`, which outlives the table.
        const Leaf* leaf;
        std::string host;
        bool with_ca;
        bool ok;
    };
    // Each refusal has a single cause: the self-signed leaf names the right host but lacks the
    // root's signature, the other leaf is signed by the root but names another host, and the last
    // case repeats the first without the root.
    const std::vector<Case> cases = {
        {"leaf by IP", &ca->localhost, "127.0.0.1", true, true},
        {"leaf by name", &ca->localhost, "localhost", true, true},
        {"self-signed", &ca->self_signed, "127.0.0.1", true, false},
        {"leaf for another name", &ca->other, "localhost", true, false},
        {"no test authority", &ca->localhost, "127.0.0.1", false, false},
    };
    for (const auto& c : cases) {
        WsFake fake({.tls = WsFake::Tls{c.leaf->certificate, c.leaf->key}});
        // The variable is process-wide and outlasts a round, so each case sets or clears it before
        // connecting.
        if (c.with_ca) ca->use();
        else ::unsetenv("KELVRA_TEST_CA");
        auto client = WsClient::connect(fmt::format("wss://{}:{}/", c.host, fake.port()), {.connect_timeout = 5s});
        EXPECT_EQ(client.has_value(), c.ok) << c.name << (client ? "" : ": " + client.error().text());
        if (client) {
            ASSERT_TRUE((*client)->write_text("hi"));
            EXPECT_EQ((*client)->read(), (WsMessage{true, "hi"}));
        }
    }
    ::unsetenv("KELVRA_TEST_CA");
}

}  // namespace
