#pragma once
// Bounds on what one client can make the hub hold or do. Tests shrink them.

#include <chrono>
#include <cstddef>

#include "kelvra/net/open_files.hpp"

namespace kelvra_call_signal {

struct Limits {
    // Outgoing queue of one connection; going past either bound ends that connection.
    std::size_t queue_messages = 256;
    std::size_t queue_bytes = 1 << 20;
    // A connection that has not joined as host or guest by then is closed.
    std::chrono::milliseconds join_deadline{30'000};
    // Silence for half of this sends a ping; silence for all of it closes the connection.
    std::chrono::milliseconds idle_timeout{60'000};
    // Time a closing handshake may take before the socket is dropped.
    std::chrono::milliseconds close_timeout{5'000};
    // WebSocket connections per hub and per source address (loopback is exempt: a local TLS
    // front end makes every client look like one loopback peer). The hub's cap follows the open-files
    // limit, so a program that raises it can hold as many calls as it can hold sockets.
    std::size_t max_connections = kelvra::net::connection_cap_from_open_files();
    std::size_t max_per_address = 64;
    // Largest WebSocket message and frame.
    std::size_t max_message = 262'144;
    // Field sizes beyond which a join is answered "bad-message".
    std::size_t room_bytes = 128;
    std::size_t secret_bytes = 256;  // host secret and slot tokens
    std::size_t ice_servers = 16;
    std::size_t ice_urls = 8;
    std::size_t ice_text_bytes = 1024;  // each URL, user name and credential

    bool operator==(const Limits&) const = default;
};

}  // namespace kelvra_call_signal
