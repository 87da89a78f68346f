#pragma once
// Starting the remote-control server on its runtime, and the handle the studio aborts it through.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/ip/address.hpp>

#include "kelvra/net/server.hpp"
#include "remote/remote.hpp"
#include "remote/runtime.hpp"

namespace kelvra_1::remote {

class ServerHandle {
public:
    struct Task;
    explicit ServerHandle(std::shared_ptr<Task> task) : task_(std::move(task)) {}

    // Stops the server: no more accepts, every open connection closed. Safe more than once, from any
    // thread, also after the runtime is gone.
    void abort() const;
    // The port being served once the listener is bound (the kernel's choice for port 0); none when
    // binding failed or the server was aborted first, or when `limit` passes before either.
    std::optional<std::uint16_t> port(std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
    // Binding failed or the server was aborted.
    bool finished() const;

private:
    std::shared_ptr<Task> task_;
};

// Builds the routes and starts serving on every IPv4 interface at `port`, on the runtime's workers.
// Returns at once, before the listener is bound: a port that cannot be bound is logged as one
// warning "remote control port {port}: {system text}" and the handle finishes.
ServerHandle start(Runtime& runtime, std::uint16_t port, Remote remote);
// The same on one address; tests serve on loopback.
ServerHandle start_on(Runtime& runtime, const boost::asio::ip::address& address, std::uint16_t port, Remote remote);

// The route table with its guards, as `start` serves it. LiveLAN files are read on `blocking` when
// given, else on the serving thread.
kelvra::net::Router router(Remote remote, boost::asio::io_context* blocking = nullptr);

}  // namespace kelvra_1::remote
