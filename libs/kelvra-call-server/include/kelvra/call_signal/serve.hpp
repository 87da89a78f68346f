#pragma once
// The signalling routes on a TCP address, plain or over TLS with a certificate made in memory at every
// call, on the suite's shared HTTP server.

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "kelvra/call_signal/hub.hpp"
#include "kelvra/call_signal/router.hpp"
#include "kelvra/core/error.hpp"
#include "kelvra/net/server.hpp"
#include "kelvra/net/tls.hpp"

namespace kelvra_call_signal {

using kelvra::net::self_signed_certificate;
using kelvra::net::TlsIdentity;
using ServeOptions = kelvra::net::ServerOptions;
// One bound address being served. Stopping ends accepting and every open connection; WebSockets end
// through the hub as on shutdown.
using Listener = kelvra::net::Server;

// Binds `address` (an error at once when that fails) and serves the routes over `hub` on `ioc`'s threads.
kelvra::Result<std::shared_ptr<Listener>> serve_http(asio::io_context& ioc, const asio::ip::tcp::endpoint& address,
                                                     std::shared_ptr<Hub> hub, ServeOptions options = {});

// Makes a fresh certificate for `names`, then binds and serves over TLS (ALPN "http/1.1" only).
kelvra::Result<std::shared_ptr<Listener>> serve_https_self_signed(asio::io_context& ioc,
                                                                  const asio::ip::tcp::endpoint& address,
                                                                  std::shared_ptr<Hub> hub,
                                                                  std::vector<std::string> names,
                                                                  ServeOptions options = {});

}  // namespace kelvra_call_signal
