#pragma once
// A WebSocket client for ws:// and wss:// with blocking calls that keep their deadlines and watch a stop
// flag. Each client owns one named thread that runs its connection; pings are answered there, and
// close() may come from any thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "kelvra/core/error.hpp"
#include "kelvra/net/http_client.hpp"
#include "kelvra/net/tls.hpp"

namespace kelvra::net {

struct WsOptions {
    // Name lookup, TCP connection, TLS and the opening handshake together.
    std::chrono::milliseconds connect_timeout{10'000};
    // Silence for this long fails the connection (a read then ends with an error).
    std::chrono::milliseconds read_timeout{std::chrono::minutes(6)};
    // A longer message fails the read.
    std::size_t max_message = std::size_t{1} << 20;
    // Checked while connecting, reading and writing; a set flag ends the call with "stopped".
    const std::atomic<bool>* stop = nullptr;
    Roots roots = Roots::System;
    // Sent with the opening handshake.
    Headers headers;
    std::string user_agent;
};

struct WsMessage {
    bool text = true;
    std::string data;

    bool operator==(const WsMessage&) const = default;
};

class WsClient {
public:
    // Connects and completes the opening handshake of `url` (ws or wss).
    static Result<std::unique_ptr<WsClient>> connect(const std::string& url, WsOptions options = {});

    ~WsClient();
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    // The next message; "disconnected" once the server has closed the connection.
    Result<WsMessage> read();
    Result<void> write_text(std::string_view text);
    Result<void> write_binary(std::string_view data);
    // Starts the closing handshake and ends the connection; pending and later calls fail. Any thread.
    void close();
    // The code of the server's closing handshake once a read has ended with "disconnected"; 0 before.
    int close_code() const;

    struct Impl;

private:
    explicit WsClient(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace kelvra::net
