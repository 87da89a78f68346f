#pragma once
// Test rig: a hub behind an accept loop on 127.0.0.1 (plain or TLS, several worker threads), WebSocket
// clients driven from the test thread, and a runner that plays a script of named clients' steps.
//
// Waits are bounded only so that a broken server fails a test instead of hanging it; no step
// asserts on time.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

#include "kelvra/call_signal/hub.hpp"

namespace kelvra_call_signal::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// The longest any single wait of the rig may take before the test fails.
inline constexpr std::chrono::seconds kGuard{10};

// A self-signed certificate for "localhost" made in memory (PEM texts).
struct TestCert {
    std::string cert_pem;
    std::string key_pem;
};
TestCert make_test_cert();

class TestServer {
public:
    explicit TestServer(Limits limits = {}, bool tls = false, int threads = 4);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    std::uint16_t port() const { return port_; }
    bool tls() const { return tls_; }
    const std::string& cert_pem() const { return cert_.cert_pem; }
    const std::shared_ptr<Hub>& hub() const { return hub_; }

    // Waits (bounded) until the hub holds exactly `rooms` rooms / `connections` connections.
    bool wait_rooms(std::size_t rooms) const;
    bool wait_connections(std::size_t connections) const;

private:
    std::shared_ptr<Hub> hub_;
    bool tls_;
    TestCert cert_;
    std::optional<asio::ssl::context> ssl_;
    asio::io_context ioc_;
    asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::vector<std::thread> threads_;
};

// What one read from the server gave.
struct Received {
    enum class Kind { Text, Binary, Closed, Timeout } kind = Kind::Closed;
    std::string text;
    beast::error_code error;
};

class Client {
public:
    // Connects to the server's /ws and completes the opening handshake; `ok()` tells whether it worked.
    // A small `receive_buffer` (bytes) makes a reader whose socket fills up quickly.
    explicit Client(const TestServer& server, int receive_buffer = 0);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool ok() const { return ok_; }
    // The HTTP status of the server's answer to the upgrade request (101 when upgraded).
    unsigned status() const { return status_; }
    const std::string& failure() const { return failure_; }
    bool send(std::string_view text);
    bool send_binary(std::string_view bytes);
    Received read();
    // Starts the closing handshake and waits for the server's answer.
    void close();
    // Reads raw bytes below the WebSocket layer (so pings stay unanswered) until the server ends the
    // connection; false if it did not within the guard time. Plain TCP only.
    bool raw_until_closed(std::string& bytes);

private:
    using Plain = websocket::stream<beast::tcp_stream>;
    using Tls = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

    template <typename F>
    bool run(F&& start);

    std::optional<asio::ssl::context> ssl_;
    asio::io_context ioc_;
    std::variant<std::monostate, std::unique_ptr<Plain>, std::unique_ptr<Tls>> ws_;
    bool ok_ = false;
    unsigned status_ = 0;
    std::string failure_;
};

// ---- the scenario runner

struct Step {
    enum class Op { Connect, Send, Expect, Quiet, Closed, Leave, Forget, Rooms } op;
    std::string who;
    std::string text;
    std::size_t count = 0;
};

inline Step connect(std::string who) { return {Step::Op::Connect, std::move(who), {}}; }
// A client that never reads: its receive buffer is tiny, so the server's writes to it pile up.
inline Step connect_stalled(std::string who) { return {Step::Op::Connect, std::move(who), {}, 4096}; }
inline Step send(std::string who, std::string text) { return {Step::Op::Send, std::move(who), std::move(text)}; }
inline Step expect(std::string who, std::string text) {
    return {Step::Op::Expect, std::move(who), std::move(text)};
}
// Every open client has received everything sent to it so far and nothing else: each sends a probe
// that the server answers "bad-message", and that answer must be its next message. Because a
// connection's messages are handled in order and every send is queued under one lock, everything that
// earlier steps caused has been queued before the probes' answers.
inline Step quiet() { return {Step::Op::Quiet, {}, {}}; }
// The server ends this client's connection (after a close frame or not).
inline Step closed(std::string who) { return {Step::Op::Closed, std::move(who), {}}; }
// The client closes its connection.
inline Step leave(std::string who) { return {Step::Op::Leave, std::move(who), {}}; }
// The client drops its socket and is no longer checked.
inline Step forget(std::string who) { return {Step::Op::Forget, std::move(who), {}}; }
// Waits until the hub holds this many rooms.
inline Step rooms(std::size_t n) { return {Step::Op::Rooms, {}, {}, n}; }

inline constexpr std::string_view kProbe = "{}";
inline constexpr std::string_view kBadMessage = R"({"type":"error","code":"bad-message"})";

class Scenario {
public:
    explicit Scenario(TestServer& server) : server_(server) {}
    // Plays the steps in order, reporting the first one that fails as a test failure; true if all held.
    // Ends with a quiet() check unless the steps end with one.
    bool play(const std::vector<Step>& steps);
    Client& client(const std::string& who) { return *clients_.at(who); }

private:
    bool step(const Step& s, std::string& why);

    TestServer& server_;
    std::map<std::string, std::unique_ptr<Client>> clients_;
    std::map<std::string, bool> open_;
};

}  // namespace kelvra_call_signal::testing
