// Network start and stop inside a namespace of its own (bridge 10.77.0.1/24, see CMakeLists.txt), where
// the Local server's fixed ports are private to the run: the two listeners, their certificate, restarts
// with guests in the room, ports that cannot work, and Local and Relay switches.
#include <cstdlib>
#include <optional>
#include <string>

#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include "call/engine.hpp"
#include "call/network.hpp"
#include "kelvra/testing/wait.hpp"

namespace {

using namespace kelvra_2::call;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
namespace msg = kelvra_call_signal;

constexpr const char* kBridge = "10.77.0.1";
constexpr auto kLimit = 10s;  // only keeps a broken build from hanging

#define NEEDS_NAMESPACE() \
    if (!std::getenv("KELVRA_CALL_NETNS")) GTEST_SKIP() << "runs only inside its namespace"

CallConfig local(std::uint16_t port) {
    CallConfig c = CallConfig::defaults();
    c.mode = ServerMode::Local;
    c.port = port;
    return c;
}

bool wait_status(CallEngine& engine, const ServerStatus& want) {
    return kelvra::testing::wait_until([&] { return engine.status() == want; }, kLimit);
}

// Whether a TCP connection to address:port is accepted.
bool accepts(const std::string& address, std::uint16_t port) {
    asio::io_context ioc;
    tcp::socket s(ioc);
    beast::error_code ec;
    s.connect({asio::ip::make_address(address), port}, ec);
    return !ec;
}

// GET path on a plain listener: the status code, or none when the connection fails.
std::optional<unsigned> get(const std::string& address, std::uint16_t port, const std::string& path) {
    asio::io_context ioc;
    beast::tcp_stream s(ioc);
    beast::error_code ec;
    s.connect(tcp::endpoint(asio::ip::make_address(address), port), ec);
    if (ec) return std::nullopt;
    s.expires_after(kLimit);
    http::request<http::empty_body> req{http::verb::get, path, 11};
    req.set(http::field::host, fmt::format("{}:{}", address, port));
    http::write(s, req, ec);
    if (ec) return std::nullopt;
    beast::flat_buffer b;
    http::response<http::string_body> res;
    http::read(s, b, res, ec);
    if (ec) return std::nullopt;
    return res.result_int();
}

// The subject-alternative names of the certificate a TLS server presents.
std::vector<std::string> certificate_names(const std::string& address, std::uint16_t port) {
    asio::io_context ioc;
    ssl::context ctx(ssl::context::tls_client);
    beast::ssl_stream<beast::tcp_stream> s(ioc, ctx);
    beast::get_lowest_layer(s).connect(tcp::endpoint(asio::ip::make_address(address), port));
    beast::get_lowest_layer(s).expires_after(kLimit);
    s.handshake(ssl::stream_base::client);
    std::vector<std::string> names;
    X509* cert = SSL_get1_peer_certificate(s.native_handle());
    auto* sans = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; sans && i < sk_GENERAL_NAME_num(sans); ++i) {
        const GENERAL_NAME* n = sk_GENERAL_NAME_value(sans, i);
        if (n->type == GEN_DNS) {
            names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(n->d.dNSName)));
        } else if (n->type == GEN_IPADD && ASN1_STRING_length(n->d.iPAddress) == 4) {
            const unsigned char* b = ASN1_STRING_get0_data(n->d.iPAddress);
            names.push_back(fmt::format("IP {}.{}.{}.{}", b[0], b[1], b[2], b[3]));
        }
    }
    GENERAL_NAMES_free(sans);
    X509_free(cert);
    return names;
}

// A guest's WebSocket on the plain listener, joined to its slot.
class Guest {
public:
    Guest(std::uint16_t port, const CallConfig& c, std::uint8_t slot) : ws_(ioc_) {
        ws_.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
        ws_.handshake("127.0.0.1", "/ws");
        send(msg::ClientMessage{msg::ClientMessage::GuestJoin{c.room, slot, c.tokens[slot], "Ana"}}.serialize());
    }
    void send(const std::string& text) { ws_.write(asio::buffer(text)); }
    // Reads until the connection ends; true when it ended within the limit.
    bool closed_by_server() {
        beast::get_lowest_layer(ws_).non_blocking(false);
        ::timeval tv{static_cast<time_t>(kLimit.count()), 0};
        ::setsockopt(ws_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        for (;;) {
            beast::flat_buffer b;
            beast::error_code ec;
            ws_.read(b, ec);
            if (ec) return ec == websocket::error::closed || ec == asio::error::eof ||
                          ec == asio::error::connection_reset;
        }
    }

private:
    asio::io_context ioc_;
    websocket::stream<tcp::socket> ws_;
};

TEST(CallNetwork, LocalServesGuestsOnEveryInterfaceAndItselfOnLoopback) {
    NEEDS_NAMESPACE();
    CallEngine engine(local(8443), std::nullopt);
    engine.start_network();
    EXPECT_TRUE(engine.network_running());
    ASSERT_TRUE(wait_status(engine, status::Online{}));
    ASSERT_TRUE(engine.hub());

    EXPECT_TRUE(accepts(kBridge, 8443));
    EXPECT_TRUE(accepts("127.0.0.1", 8443));
    EXPECT_EQ(get("127.0.0.1", 8444, "/languages.json"), 200u);
    EXPECT_FALSE(accepts(kBridge, 8444));
    EXPECT_EQ(certificate_names(kBridge, 8443), (std::vector<std::string>{"localhost", "IP 10.77.0.1"}));

    engine.halt_network(false);
    EXPECT_FALSE(engine.network_running());
    EXPECT_EQ(engine.status(), ServerStatus(status::Offline{}));
    EXPECT_FALSE(engine.hub());
    // Stopping twice is harmless.
    engine.halt_network(false);
    EXPECT_EQ(engine.status(), ServerStatus(status::Offline{}));
    EXPECT_TRUE(kelvra::testing::wait_until([] { return !accepts("127.0.0.1", 8444); }, kLimit));
}

TEST(CallNetwork, AHeldPortIsAnErrorAndLeavesNothingBound) {
    NEEDS_NAMESPACE();
    asio::io_context ioc;
    tcp::acceptor holder(ioc, tcp::endpoint(asio::ip::address_v4::any(), 8543));
    CallEngine engine(local(8543), std::nullopt);
    engine.start_network();
    ASSERT_TRUE(kelvra::testing::wait_until(
        [&] { return std::holds_alternative<status::Error>(engine.status()); }, kLimit));
    const auto text = std::get<status::Error>(engine.status()).text;
    EXPECT_NE(text.find("in use"), std::string::npos) << text;
    EXPECT_FALSE(accepts("127.0.0.1", 8544));
    holder.close();

    // Once the port is free a new start works.
    engine.start_network();
    EXPECT_TRUE(wait_status(engine, status::Online{}));
}

TEST(CallNetwork, PortsWithoutANeighbourAreRefused) {
    NEEDS_NAMESPACE();
    for (std::uint16_t port : {std::uint16_t{0}, std::uint16_t{65535}}) {
        SCOPED_TRACE(port);
        CallEngine engine(local(port), std::nullopt);
        engine.start_network();
        ASSERT_TRUE(kelvra::testing::wait_until(
            [&] { return std::holds_alternative<status::Error>(engine.status()); }, kLimit));
        const auto text = std::get<status::Error>(engine.status()).text;
        EXPECT_NE(text.find(std::to_string(port)), std::string::npos) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos);
        // Nothing connects: the status stays the refusal.
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(std::holds_alternative<status::Error>(engine.status()));

        engine.shared()->config.lock()->port = 8643;
        engine.start_network();
        EXPECT_TRUE(wait_status(engine, status::Online{}));
    }
}

TEST(CallNetwork, RestartsCloseTheOldRoomAndBindTheSamePortsAgain) {
    NEEDS_NAMESPACE();
    CallConfig c = local(8743);
    CallEngine engine(c, std::nullopt);
    c = engine.config();
    engine.start_network();
    ASSERT_TRUE(wait_status(engine, status::Online{}));
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        // Guests join slots 1 to 7; slot 0 is the engine's own synthetic admitted guest, which no join
        // reaction can touch.
        Guest guest(8744, c, static_cast<std::uint8_t>(1 + i % (kSlots - 1)));
        // The guest is in the room before the restart: its join was answered.
        ASSERT_TRUE(kelvra::testing::wait_until([&] { return engine.hub()->connection_count() >= 2; }, kLimit));
        const auto before = engine.generation();
        {
            // An admitted guest with a hold-worthy slot: the restart keeps its place.
            auto slots = engine.shared()->slots.lock();
            (*slots)[0].admitted = true;
            (*slots)[0].guest_name = "held";
        }
        engine.start_network();
        EXPECT_GT(engine.generation(), before);
        EXPECT_TRUE(guest.closed_by_server());
        {
            auto slots = engine.shared()->slots.lock();
            EXPECT_EQ((*slots)[0].guest_name, std::nullopt);
            EXPECT_TRUE((*slots)[0].keep_until);
            (*slots)[0].keep_until.reset();
        }
        ASSERT_TRUE(wait_status(engine, status::Online{}));
    }

    // Local to Relay waits for no server; Relay back to Local binds.
    engine.shared()->config.lock()->mode = ServerMode::Relay;
    engine.shared()->config.lock()->relay_url = "http://127.0.0.1:1";
    engine.start_network();
    EXPECT_FALSE(engine.hub());
    EXPECT_TRUE(kelvra::testing::wait_until([&] { return !accepts("127.0.0.1", 8744); }, kLimit));
    engine.shared()->config.lock()->mode = ServerMode::Local;
    engine.start_network();
    EXPECT_TRUE(wait_status(engine, status::Online{}));
}

TEST(CallNetwork, TeardownWithAHandshakeInFlightEnds) {
    NEEDS_NAMESPACE();
    asio::io_context ioc;
    tcp::socket stalled(ioc);
    {
        CallEngine engine(local(8843), std::nullopt);
        engine.start_network();
        ASSERT_TRUE(wait_status(engine, status::Online{}));
        // A client that opens TCP to the TLS listener and never starts its handshake.
        stalled.connect({asio::ip::make_address(kBridge), 8843});
    }
    EXPECT_FALSE(accepts(kBridge, 8843));
    EXPECT_FALSE(accepts("127.0.0.1", 8844));
}

}  // namespace
