#pragma once
// A scripted IRC server standing in for chat servers: 127.0.0.1 on a kernel-chosen port, plain or TLS.
// Every connection plays the script from the start; the script writes segments exactly as given (a
// line may be split over several), keeps silent, waits for what the client sends, or closes. Every
// segment the server receives is logged with its bytes and time, in order.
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

class IrcFake {
public:
    // Writes these bytes as one segment (Nagle is off, so separate steps go out separately).
    struct Send {
        std::string bytes;
    };
    // Writes nothing for this long; what the client sends is still read and logged.
    struct Pause {
        std::chrono::milliseconds time;
    };
    // Waits until the bytes received on this connection since the previous Await's match hold `text`;
    // past `limit` the connection is closed.
    struct Await {
        std::string text;
        std::chrono::milliseconds limit{5000};
    };
    // Closes the connection (TCP, no IRC goodbye).
    struct Close {};
    using Step = std::variant<Send, Pause, Await, Close>;
    using Script = std::vector<Step>;

    struct Tls {
        std::filesystem::path certificate;  // PEM chain, leaf first
        std::filesystem::path key;
    };

    struct Options {
        std::optional<Tls> tls;
        // Played on every connection; after its end the connection stays open and silent until the
        // client closes it.
        Script script;
    };

    struct Segment {
        int connection = 0;  // 0 for the first connection accepted
        std::string bytes;
        std::chrono::steady_clock::time_point at;
    };

    IrcFake();
    explicit IrcFake(Options options);
    ~IrcFake();
    IrcFake(const IrcFake&) = delete;
    IrcFake& operator=(const IrcFake&) = delete;

    std::uint16_t port() const;
    // "127.0.0.1:<port>".
    std::string address() const;
    // Connections that arrive from now on play this script (a connection already playing goes on).
    void script(Script s);
    // Each connection plays the script returned for its number (0 for the first).
    void script(std::function<Script(int)> f);

    // TCP connections accepted so far.
    int connections() const;
    // Connections that have ended, by either side.
    int closed() const;
    // Every segment received so far, in order.
    std::vector<Segment> log() const;
    // The bytes received on one connection, joined.
    std::string received(int connection) const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace kelvra::testing
