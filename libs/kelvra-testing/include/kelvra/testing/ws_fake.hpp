#pragma once
// A WebSocket server standing in for outside services: 127.0.0.1 on a kernel-chosen port, plain or TLS.
// It echoes every message with its own type; the text "send N" is answered with one text message of N
// bytes, and "close" with a normal closing handshake. Other modes hold a connection silent.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvra::testing {

class WsFake {
public:
    enum class Mode {
        Echo,
        // Completes the opening handshake, then neither reads nor writes (pings go unanswered).
        Silent,
        // Accepts the TCP connection and never answers the opening handshake.
        NoHandshake,
    };

    struct Tls {
        std::filesystem::path certificate;  // PEM chain, leaf first
        std::filesystem::path key;
    };

    struct Options {
        std::optional<Tls> tls;
        Mode mode = Mode::Echo;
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

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace kelvra::testing
