#pragma once
// A WebSocket server standing in for outside services: 127.0.0.1 on a kernel-chosen port, plain or TLS.
// It echoes every message with its own type; the text "send N" is answered with one text message of N
// bytes, and "close" with a normal closing handshake. Other modes hold a connection silent, or play a
// script on every connection: text and binary messages, pings, silence, waits for what the client
// sends, a closing handshake or a dropped connection. In script mode every frame the server receives is
// logged in order, pongs and closes included, and so is the target of every opening handshake.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvra::testing {

class WsFake {
public:
    enum class Mode {
        Echo,
        // Completes the opening handshake, then neither reads nor writes (pings go unanswered).
        Silent,
        // Accepts the TCP connection and never answers the opening handshake.
        NoHandshake,
        // Plays the script (see below).
        Script,
    };

    struct Text {
        std::string data;
    };
    struct Binary {
        std::string data;
    };
    struct Ping {
        std::string payload;
    };
    // Sends nothing for this long; what the client sends is still read and logged.
    struct Pause {
        std::chrono::milliseconds time;
    };
    // Waits until a text message received on this connection since the previous Await's match holds
    // `text`; past `limit` the connection is dropped.
    struct Await {
        std::string text;
        std::chrono::milliseconds limit{5000};
    };
    // The closing handshake with this code.
    struct Close {
        std::uint16_t code = 1000;
        std::string reason;
    };
    // Closes the TCP connection without a closing handshake.
    struct Drop {};
    using Step = std::variant<Text, Binary, Ping, Pause, Await, Close, Drop>;
    using Script = std::vector<Step>;

    struct Frame {
        enum class Kind { Text, Binary, Ping, Pong, Close };
        int connection = 0;  // 0 for the first connection accepted
        Kind kind = Kind::Text;
        std::string data;  // the message, the control payload, or a close's reason
        std::chrono::steady_clock::time_point at;
    };

    struct Tls {
        std::filesystem::path certificate;  // PEM chain, leaf first
        std::filesystem::path key;
    };

    struct Options {
        std::optional<Tls> tls;
        Mode mode = Mode::Echo;
        // Played in Mode::Script on every connection; after its end the connection stays open and
        // reads until the client closes it.
        Script script;
    };

    WsFake();
    explicit WsFake(Options options);
    ~WsFake();
    WsFake(const WsFake&) = delete;
    WsFake& operator=(const WsFake&) = delete;

    std::uint16_t port() const;
    // "ws://127.0.0.1:<port>" (wss with TLS) followed by `path`.
    std::string url(std::string_view path = "/") const;
    // TCP connections accepted so far.
    int connections() const;
    // Connections that have ended (script mode).
    int closed() const;

    // Connections that arrive from now on play this script (Mode::Script).
    void script(Script s);
    // Each connection plays the script returned for its number (0 for the first).
    void script(std::function<Script(int)> f);
    // Every frame received so far (script mode), in order.
    std::vector<Frame> frames() const;
    // The request target of each connection's opening handshake, by connection (script mode).
    std::vector<std::string> targets() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace kelvra::testing
