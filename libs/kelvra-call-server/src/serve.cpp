/*
 * Starts the call server's listeners by giving the shared kelvra::net servers a router built
 * around the hub, over plain HTTP or over TLS with a self-signed certificate. Both entry points
 * take over the hub pointer and adjust the options the same way. Whatever the shared server
 * returns, listener or error, goes back to the caller unchanged.
 */
#include "kelvra/call_signal/serve.hpp"

namespace kelvra_call_signal {

namespace {

// Replaces any log target the caller set, so both kinds of listener use the same one.
ServeOptions with_target(ServeOptions options) {
    options.log_target = "kelvra_call_signal";
    return options;
}

}  // namespace

kelvra::Result<std::shared_ptr<Listener>> serve_http(asio::io_context& ioc, const asio::ip::tcp::endpoint& address,
                                                     std::shared_ptr<Hub> hub, ServeOptions options) {
    return kelvra::net::serve_http(ioc, address, router(std::move(hub)), with_target(std::move(options)));
}

kelvra::Result<std::shared_ptr<Listener>> serve_https_self_signed(asio::io_context& ioc,
                                                                  const asio::ip::tcp::endpoint& address,
                                                                  std::shared_ptr<Hub> hub,
                                                                  std::vector<std::string> names,
                                                                  ServeOptions options) {
    return kelvra::net::serve_https_self_signed(ioc, address, router(std::move(hub)), std::move(names),
                                                with_target(std::move(options)));
}

}  // namespace kelvra_call_signal
