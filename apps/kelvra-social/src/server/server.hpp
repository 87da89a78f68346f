#pragma once
// The social web server: the overlay, poll and moderation pages, the JSON documents, the moderation
// action and the avatar pictures, on the network library's one HTTP server.
//
// Handlers take the State lock for one short step and build their whole answer under it; the server
// writes the answer after the lock is gone, so a client that stops reading holds up nobody else.
// Request targets are never logged (the key of the protected routes rides in the query).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>

#include "kelvra/core/locked.hpp"
#include "kelvra/net/server.hpp"
#include "model/state.hpp"

namespace kelvra_4::server {

// The last error of the server task, shown by the window; its own lock.
using ErrorSlot = std::shared_ptr<kelvra::Locked<std::optional<std::string>>>;
ErrorSlot new_error_slot();

// Bounds of the server. Tests shrink the times.
struct Limits {
    std::size_t header_bytes = 8 * 1024;
    std::size_t body_bytes = 64 * 1024;  // POST /api/action
    std::size_t max_connections = 128;
    // A request must arrive whole within this time of the accept or the previous answer, so an idle
    // keep-alive connection closes after it too.
    std::chrono::milliseconds request_time{30'000};
};

// The running server; stopping it closes the listener and every accepted connection.
class Handle {
public:
    Handle() = default;
    explicit Handle(std::shared_ptr<kelvra::net::Server> server) : server_(std::move(server)) {}
    // Safe more than once and on an empty handle.
    void stop();
    bool running() const { return server_ != nullptr; }
    // The port being served; none when the bind failed.
    std::optional<std::uint16_t> port() const;

private:
    std::shared_ptr<kelvra::net::Server> server_;
};

// The route table, each handler working on `state`.
kelvra::net::Router router(const model::SharedState& state);

// Clears the slot, binds 127.0.0.1 (0.0.0.0 with `lan`) at `port` and serves on `io`'s threads. A bind
// that fails puts its text with its causes into the slot and gives an empty handle.
Handle start(boost::asio::io_context& io, const model::SharedState& state, const ErrorSlot& error, std::uint16_t port,
             bool lan, const Limits& limits = {});

// The query of the protected routes: its `key` (none when absent); nothing when the query cannot be read
// (a broken escape, `key` given twice).
std::optional<std::optional<std::string>> read_key_query(std::string_view target);

}  // namespace kelvra_4::server
