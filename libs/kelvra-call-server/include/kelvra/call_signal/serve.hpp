#pragma once
// Listeners that put the router on a TCP address, plain or over TLS with a certificate made in memory
// at every call.

#include <chrono>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "kelvra/call_signal/hub.hpp"
#include "kelvra/call_signal/router.hpp"
#include "kelvra/core/error.hpp"

namespace kelvra_call_signal {

// A self-signed certificate and its key, PEM texts (the key PKCS#8). Kept in memory only.
struct TlsIdentity {
    std::string cert_pem;
    std::string key_pem;
};

// ECDSA P-256, signed with SHA-256 by its own key; one subject-alternative-name entry per name in the
// given order (an IPv4 or IPv6 text gives an IP entry, anything else a DNS entry); valid from
// 1975-01-01 to 4096-01-01; no CA flag, no key usages.
kelvra::Result<TlsIdentity> self_signed_certificate(std::span<const std::string> names);

struct ServeOptions {
    HttpLimits http;
    // A TLS client must finish its handshake within this time, else it alone is dropped.
    std::chrono::milliseconds handshake_limit{10'000};
    // After a failed accept (no free descriptor, say) serving pauses this long and goes on.
    std::chrono::milliseconds accept_pause{100};
};

// One bound address being served. Stopping closes the listening socket only: connections already
// accepted run on until they end (WebSockets end through the hub's shutdown).
class Listener : public std::enable_shared_from_this<Listener> {
public:
    Listener(asio::io_context& ioc, asio::ip::tcp::acceptor acceptor);
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    asio::ip::tcp::endpoint endpoint() const { return endpoint_; }
    // Stops accepting; safe from any thread, more than once.
    void stop();
    // Blocks until the accept loop has ended (after stop, or when the runtime stops).
    void wait();

private:
    friend struct ListenerAccess;
    asio::ip::tcp::acceptor acceptor_;
    asio::ip::tcp::endpoint endpoint_;
    std::promise<void> ended_;
    std::shared_future<void> ended_future_;
};

// Binds `address` (an error at once when that fails) and serves the router over `hub` on `ioc`'s threads.
kelvra::Result<std::shared_ptr<Listener>> serve_http(asio::io_context& ioc, const asio::ip::tcp::endpoint& address,
                                                     std::shared_ptr<Hub> hub, ServeOptions options = {});

// Makes a fresh certificate for `names`, then binds and serves over TLS (ALPN "http/1.1" only).
kelvra::Result<std::shared_ptr<Listener>> serve_https_self_signed(asio::io_context& ioc,
                                                                  const asio::ip::tcp::endpoint& address,
                                                                  std::shared_ptr<Hub> hub,
                                                                  std::vector<std::string> names,
                                                                  ServeOptions options = {});

}  // namespace kelvra_call_signal
