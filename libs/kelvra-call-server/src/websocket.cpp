/*
 * Turns a peer's address into the key its connections are counted under, and instantiates
 * ws_upgrade for the plain and TLS streams that the router's two hooks pass in.
 */
#include "kelvra/call_signal/websocket.hpp"

namespace kelvra_call_signal {

std::string source_key(const asio::ip::address& address) {
    if (address.is_v6()) {
        auto v6 = address.to_v6();
        if (v6.is_v4_mapped()) return source_key(asio::ip::make_address_v4(asio::ip::v4_mapped, v6));
        if (v6.is_loopback()) return {};
        return v6.to_string();
    }
    auto v4 = address.to_v4();
    if (v4.is_loopback()) return {};
    return v4.to_string();
}

template asio::awaitable<void> ws_upgrade<beast::tcp_stream>(beast::tcp_stream, Request, std::shared_ptr<Hub>,
                                                             std::optional<kelvra::net::Connection>);
template asio::awaitable<void> ws_upgrade<TlsStream>(TlsStream, Request, std::shared_ptr<Hub>,
                                                     std::optional<kelvra::net::Connection>);

}  // namespace kelvra_call_signal
