// The host's signalling client against real servers, inside a namespace of its own (bridge 10.77.0.1/24,
// see CMakeLists.txt): the call server program in Relay mode, a scripted server that records what the
// host sends, and a guest chatting through the room.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <utility>

#include <boost/asio.hpp>
#include <fmt/format.h>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "call/engine.hpp"
#include "call/signal_client.hpp"
#include "kelvra/core/files.hpp"
#include "kelvra/core/process.hpp"
#include "kelvra/testing/ca.hpp"
#include "kelvra/testing/files.hpp"
#include "kelvra/testing/ports.hpp"
#include "kelvra/testing/wait.hpp"

namespace {

using namespace kelvra_2::call;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
namespace msg = kelvra_call_signal;

constexpr const char* kBridge = "10.77.0.1";
constexpr auto kLimit = 10s;  // only keeps a broken build from hanging

bool in_namespace() { return std::getenv("KELVRA_CALL_NETNS") != nullptr; }

#define NEEDS_NAMESPACE() \
    if (!in_namespace()) GTEST_SKIP() << "runs only inside its namespace"

// The call server program on the bridge address.
class Relay {
public:
    Relay(std::uint16_t port, std::vector<std::string> extra = {}) : port_(port) {
        std::vector<std::string> argv{KELVRA_CALL_SERVER, "--listen", fmt::format("{}:{}", kBridge, port)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto child = kelvra::process::spawn(argv);
        if (!child) throw std::runtime_error(child.error().text());
        child_ = std::move(*child);
        if (!kelvra::testing::wait_listening(port, kLimit, kBridge)) throw std::runtime_error("relay did not start");
    }
    ~Relay() { stop(); }
    void stop() {
        if (stopped_) return;
        stopped_ = true;
        ::kill(child_.pid(), SIGKILL);
        child_.wait(kLimit);
    }

private:
    std::uint16_t port_;
    kelvra::process::Child child_;
    bool stopped_ = false;
};

CallConfig relay_config(std::string url) {
    CallConfig c = CallConfig::defaults();
    c.mode = ServerMode::Relay;
    c.relay_url = std::move(url);
    return c;
}

bool wait_status(CallEngine& engine, const ServerStatus& want, std::chrono::milliseconds limit = kLimit) {
    return kelvra::testing::wait_until([&] { return engine.status() == want; }, limit);
}

bool is_error(const ServerStatus& s) { return std::holds_alternative<status::Error>(s); }

TEST(CallSignalClient, RelayOnlineReconnectsAfterTheRelayComesBack) {
    NEEDS_NAMESPACE();
    const std::uint16_t port = kelvra::testing::free_port(kelvra::testing::Transport::Tcp, kBridge);
    auto relay = std::make_unique<Relay>(port);
    CallEngine engine(relay_config(fmt::format("http://{}:{}", kBridge, port)), std::nullopt);
    engine.start_network();
    ASSERT_TRUE(wait_status(engine, status::Online{}));

    relay->stop();
    EXPECT_TRUE(wait_status(engine, status::Connecting{}));
    relay = std::make_unique<Relay>(port);
    EXPECT_TRUE(wait_status(engine, status::Online{}));

    engine.halt_network(false);
    EXPECT_EQ(engine.status(), ServerStatus(status::Offline{}));
}

TEST(CallSignalClient, FailuresAreShownInRelayModeAndRetried) {
    NEEDS_NAMESPACE();
    kelvra::testing::LogCapture log;
    const std::uint16_t plain = kelvra::testing::free_port(kelvra::testing::Transport::Tcp, kBridge);
    Relay relay(plain);
    const std::uint16_t tls = kelvra::testing::free_port(kelvra::testing::Transport::Tcp, kBridge);
    Relay self_signed(tls, {"--self-signed"});

    struct Case {
        std::string url;
        const char* why;
    };
    // Without a scheme https is assumed, which the plain relay cannot speak; a self-signed certificate
    // is never trusted.
    for (const Case& c : {Case{fmt::format("{}:{}", kBridge, plain), "no scheme"},
                          Case{fmt::format("https://{}:{}", kBridge, tls), "self-signed"}}) {
        SCOPED_TRACE(c.why);
        const auto before = kelvra::testing::count(log.text(), "signalling wss://");
        CallEngine engine(relay_config(c.url), std::nullopt);
        engine.start_network();
        ASSERT_TRUE(kelvra::testing::wait_until([&] { return is_error(engine.status()); }, kLimit));
        // A second attempt follows the pause.
        EXPECT_TRUE(kelvra::testing::wait_until(
            [&] { return kelvra::testing::count(log.text(), "signalling wss://") >= before + 2; }, kLimit));
    }
}

// nginx terminating TLS with a leaf of the test authority in front of the call server, as a public relay
// runs; the client trusts the authority through KELVRA_TEST_CA like any built-in root.
TEST(CallSignalClient, ARelayBehindATlsFrontWithATrustedCertificateComesOnline) {
    NEEDS_NAMESPACE();
    auto ca = kelvra::testing::make_test_ca();
    ASSERT_TRUE(ca) << ca.error().text();
    ca->use();
    const std::uint16_t relay_port = kelvra::testing::free_port();
    std::vector<std::string> argv{KELVRA_CALL_SERVER, "--listen", fmt::format("127.0.0.1:{}", relay_port)};
    auto relay = kelvra::process::spawn(argv);
    ASSERT_TRUE(relay) << relay.error().text();
    ASSERT_TRUE(kelvra::testing::wait_listening(relay_port, kLimit));

    const auto root = kelvra::testing::temp_dir("nginx");
    std::filesystem::create_directories(root / "logs");
    const std::uint16_t front = kelvra::testing::free_port();
    // "user root": inside the namespace nginx's default user is not mapped, so its folders could not be
    // handed to it.
    const std::string conf = fmt::format(R"(user root root;
daemon off;
master_process off;
worker_processes 1;
error_log {0}/logs/error.log;
pid {0}/nginx.pid;
events {{ worker_connections 64; }}
http {{
  access_log off;
  client_body_temp_path {0}/body;
  proxy_temp_path {0}/proxy;
  server {{
    listen 127.0.0.1:{1} ssl;
    ssl_certificate {2};
    ssl_certificate_key {3};
    location / {{
      proxy_pass http://127.0.0.1:{4};
      proxy_http_version 1.1;
      proxy_set_header Upgrade $http_upgrade;
      proxy_set_header Connection "upgrade";
      proxy_read_timeout 1h;
    }}
  }}
}}
)",
                                         root.string(), front, ca->localhost.certificate.string(),
                                         ca->localhost.key.string(), relay_port);
    ASSERT_TRUE(kelvra::files::write_atomic(root / "nginx.conf", conf));
    auto nginx = kelvra::process::spawn({"/usr/sbin/nginx", "-p", root.string(), "-c", (root / "nginx.conf").string(),
                                         "-e", (root / "logs/error.log").string()});
    ASSERT_TRUE(nginx) << nginx.error().text();
    ASSERT_TRUE(kelvra::testing::wait_listening(front, kLimit));

    CallEngine engine(relay_config(fmt::format("https://127.0.0.1:{}/", front)), std::nullopt);
    engine.start_network();
    EXPECT_TRUE(wait_status(engine, status::Online{}));
    engine.halt_network(false);
}

// A server of the test's own that accepts hosts one after another, keeps the first message of each
// connection, pings once, and closes.
class ScriptedRelay {
public:
    ScriptedRelay() : acceptor_(ioc_, {asio::ip::make_address(kBridge), 0}) {
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedRelay() {
        stop_ = true;
        // A blocking accept wakes for a connection, not for a close from another thread.
        {
            asio::io_context ioc;
            tcp::socket poke(ioc);
            beast::error_code ec;
            poke.connect({asio::ip::make_address(kBridge), port()}, ec);
        }
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    std::vector<std::string> first_messages() {
        std::lock_guard lock(mutex_);
        return first_;
    }
    int pongs() const { return pongs_; }

private:
    void serve() {
        while (!stop_) {
            tcp::socket socket(ioc_);
            beast::error_code ec;
            acceptor_.accept(socket, ec);
            if (ec) return;
            if (stop_) return;
            websocket::stream<tcp::socket> ws(std::move(socket));
            ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
                if (kind == websocket::frame_type::pong) ++pongs_;
            });
            ws.accept(ec);
            if (ec) continue;
            beast::flat_buffer b;
            ws.read(b, ec);
            if (ec) continue;
            {
                std::lock_guard lock(mutex_);
                first_.push_back(beast::buffers_to_string(b.data()));
            }
            ws.ping({}, ec);
            // The pong comes in while a read waits; that read is given a second, then the script closes.
            b.consume(b.size());
            ws.async_read(b, [](beast::error_code, std::size_t) {});
            ioc_.restart();
            ioc_.run_for(std::chrono::seconds(1));
            beast::get_lowest_layer(ws).close(ec);
        }
    }

    asio::io_context ioc_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> pongs_{0};
    std::mutex mutex_;
    std::vector<std::string> first_;
};

TEST(CallSignalClient, HostJoinComesFirstAndEachAttemptTakesTheSettingsAnew) {
    NEEDS_NAMESPACE();
    ScriptedRelay server;
    CallConfig c = relay_config(fmt::format("http://{}:{}", kBridge, server.port()));
    c.turn_url = "turn:turn.example.net:3478";
    c.turn_user = "user@example";
    c.turn_pass = "pass:word%";
    CallEngine engine(c, std::nullopt);
    engine.start_network();
    ASSERT_TRUE(kelvra::testing::wait_until([&] { return server.first_messages().size() >= 1; }, kLimit));
    engine.shared()->config.lock()->room = "changedroom1";
    ASSERT_TRUE(kelvra::testing::wait_until(
        [&] {
            auto all = server.first_messages();
            return !all.empty() && all.back().find("changedroom1") != std::string::npos;
        },
        kLimit));
    engine.halt_network(false);

    const auto all = server.first_messages();
    ASSERT_GE(all.size(), 2u);
    auto first = msg::ClientMessage::deserialize(all[0]);
    ASSERT_TRUE(first) << all[0];
    ASSERT_TRUE(std::holds_alternative<msg::ClientMessage::HostJoin>(first->kind)) << all[0];
    EXPECT_EQ(*first, host_join(c));
    const auto& join = std::get<msg::ClientMessage::HostJoin>(first->kind);
    EXPECT_EQ(join.room, c.room);
    EXPECT_EQ(join.secret, c.secret);
    ASSERT_EQ(join.slots.size(), kSlots);
    EXPECT_EQ(join.slots[7], (msg::SlotToken{7, c.tokens[7]}));
    ASSERT_EQ(join.ice_servers.size(), 2u);
    EXPECT_EQ(join.ice_servers[1].urls, std::vector<std::string>{"turn:turn.example.net:3478"});
    EXPECT_EQ(join.ice_servers[1].username, "user@example");
    EXPECT_EQ(join.ice_servers[1].credential, "pass:word%");
    for (const auto& m : all) {
        auto parsed = msg::ClientMessage::deserialize(m);
        ASSERT_TRUE(parsed);
        EXPECT_TRUE(std::holds_alternative<msg::ClientMessage::HostJoin>(parsed->kind)) << m;
    }
    // The WebSocket layer answered the server's pings.
    EXPECT_GE(server.pongs(), 1);
}

// A guest on the relay: joins with its link's room, slot and token.
class Guest {
public:
    Guest(std::uint16_t port, const CallConfig& c, std::uint8_t slot) : ws_(ioc_) {
        ws_.next_layer().connect({asio::ip::make_address(kBridge), port});
        ws_.handshake(kBridge, "/ws");
        send(msg::ClientMessage{msg::ClientMessage::GuestJoin{c.room, slot, c.tokens[slot], "Ana"}}.serialize());
    }
    void send(const std::string& text) { ws_.write(asio::buffer(text)); }

private:
    asio::io_context ioc_;
    websocket::stream<tcp::socket> ws_;
};

TEST(CallSignalClient, AGuestsChatReachesTheSlotAndTheLogHoldsNoSecret) {
    NEEDS_NAMESPACE();
    kelvra::testing::LogCapture log;
    const std::uint16_t port = kelvra::testing::free_port(kelvra::testing::Transport::Tcp, kBridge);
    Relay relay(port);
    CallConfig c = relay_config(fmt::format("http://{}:{}", kBridge, port));
    c.turn_url = "turn:turn.example.net:3478";
    c.turn_user = "turnuser77";
    c.turn_pass = "turnpass77";
    CallEngine engine(c, std::nullopt);
    engine.start_network();
    ASSERT_TRUE(wait_status(engine, status::Online{}));
    {
        Guest guest(port, c, 2);
        guest.send(R"({"type":"chat","slot":2,"text":"  can you hear me?  "})");
        ASSERT_TRUE(kelvra::testing::wait_until([&] { return engine.slots()[2].unread == 1; }, kLimit));
    }
    const auto chat = engine.chat(2);
    ASSERT_EQ(chat.size(), 1u);
    EXPECT_EQ(chat[0].text, "can you hear me?");
    EXPECT_EQ(chat[0].time.size(), 5u);

    // A relay address that fails, with user info in it, is logged without that user info.
    engine.shared()->config.lock()->relay_url = fmt::format("https://relayuser:relaypw@{}:{}", kBridge, port);
    relay.stop();
    EXPECT_TRUE(kelvra::testing::wait_until(
        [&] { return log.text().find(fmt::format("signalling wss://{}:{}/ws", kBridge, port)) != std::string::npos; },
        kLimit));
    engine.halt_network(false);

    const std::string text = log.text();
    for (const std::string& secret : {c.secret, c.turn_user, c.turn_pass, c.invite_link(2), std::string("relaypw"),
                                      std::string("relayuser")})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    for (const auto& t : c.tokens) EXPECT_EQ(text.find(t), std::string::npos) << t;
}

}  // namespace
