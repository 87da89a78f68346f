#pragma once
// The streaming chat readers over IRC lines: `irc` on a TCP or TLS connection of its own, `twitch` on
// the network library's WebSocket client. Both run until their connection fails and return why.

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "kelvra/core/error.hpp"
#include "sources/task.hpp"

namespace kelvra_4::sources {

// The byte stream of an IRC connection, plain or TLS. Calls wait at most until their deadline;
// `close` may come from any thread and ends a call in progress.
class Io {
public:
    using Deadline = std::chrono::steady_clock::time_point;
    virtual ~Io() = default;
    // Some bytes into `buffer`; 0 at the end of the stream.
    virtual kelvra::Result<std::size_t> read_some(std::span<char> buffer, Deadline deadline) = 0;
    virtual kelvra::Result<void> write_all(std::string_view bytes, Deadline deadline) = 0;
    virtual void close() = 0;
};

// Connects to host:port within `limit`, with TLS (the compiled-in public roots plus the test
// authority; SNI for names, the certificate checked for the host) when `tls` is set.
kelvra::Result<std::unique_ptr<Io>> connect_io(const std::string& host, std::uint16_t port, bool tls,
                                               std::chrono::milliseconds limit);

// Longest IRC line kept; a longer one fails the reader.
inline constexpr std::size_t kMaxIrcLine = 64 * 1024;

kelvra::Result<void> irc(Context& ctx, std::string_view server, std::string_view channel);
kelvra::Result<void> twitch(Context& ctx, std::string_view channel);
// Kick chat: the channel's chat room from Kick's API, the publish-and-subscribe credentials (with the
// built-in fallback), then chat events over the WebSocket until it fails.
kelvra::Result<void> kick(Context& ctx, std::string_view channel);

}  // namespace kelvra_4::sources
