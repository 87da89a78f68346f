#pragma once
// The WebSocket face of the hub: the upgrade of GET /ws and the per-connection loop, over any stream
// (plain TCP or TLS).
//
// Each connection is two coroutines on the stream's executor: the loop that reads and hands text
// messages to the hub, and the one writer that drains the connection's Outbox. The stream's executor
// must be a strand (accept sockets on `asio::make_strand(io_context)`): both coroutines and Beast's own
// timers use the WebSocket stream, which is not thread-safe.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "kelvra/call_signal/hub.hpp"
#include "kelvra/net/gather_stream.hpp"
#include "kelvra/net/server.hpp"

namespace kelvra_call_signal {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

using kelvra::net::Request;
using kelvra::net::TlsStream;

// The key the per-address cap counts under: empty for loopback peers (exempt), else the address
// (IPv4-mapped IPv6 counted as the IPv4 address).
std::string source_key(const asio::ip::address& address);

namespace detail {

// The WebSocket of one connection, over a layer that can send several messages in one write.
template <class Stream>
using Socket = websocket::stream<kelvra::net::GatherStream<Stream>>;

template <class Stream>
struct Connection {
    explicit Connection(Socket<Stream> s) : ws(std::move(s)), wake(ws.get_executor()), deadline(ws.get_executor()) {}

    Socket<Stream> ws;
    asio::steady_timer wake;      // the writer waits on it for the next message
    asio::steady_timer deadline;  // the join deadline
    bool wake_pending = false;
    bool joined = false;
    std::shared_ptr<Outbox> out;

    // Ends the connection: pending reads and writes fail and the loop runs its clean-up.
    void drop() {
        beast::error_code ec;
        beast::get_lowest_layer(ws).socket().close(ec);
        deadline.cancel();
    }
    void on_wake() {
        wake_pending = true;
        wake.cancel();
    }
};

// Bytes of waiting messages gathered into one write at most.
inline constexpr std::size_t kGatherBytes = 64 * 1024;

template <class Stream>
asio::awaitable<void> write_loop(std::shared_ptr<Connection<Stream>> c) {
    auto& below = c->ws.next_layer();
    std::string text;
    for (;;) {
        Outbox::Next next = c->out->take();
        if (next.closed) break;
        if (!next.message) {
            if (!c->wake_pending) {
                c->wake.expires_at(asio::steady_timer::time_point::max());
                beast::error_code ec;
                co_await c->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            }
            c->wake_pending = false;
            continue;
        }
        // When more than one message waits, their frames are held and leave in one write: a burst of
        // guests reaching their host costs one system call and one TLS record, not one each.
        bool gathering = false;
        bool closed = false;
        bool ending = false;
        beast::error_code ec;
        std::optional<ServerMessage> m = std::move(next.message);
        while (m) {
            Outbox::Next following = c->out->take();
            if (following.message && !gathering) {
                below.gather();
                gathering = true;
            }
            text.clear();
            m->serialize_into(text);
            c->ws.text(true);
            co_await c->ws.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
            if (std::holds_alternative<ServerMessage::Kicked>(m->kind) ||
                std::holds_alternative<ServerMessage::Rejected>(m->kind)) {
                ending = true;
                break;
            }
            closed = following.closed;
            m = std::move(following.message);
            if (gathering && below.held() >= kGatherBytes) {
                ec = co_await below.flush();
                if (ec) break;
                gathering = false;
            }
        }
        if (!ec && gathering) ec = co_await below.flush();
        if (ec) {
            c->out->close();
            c->drop();
            co_return;
        }
        if (ending) {
            c->out->close();
            // A close frame without a status code; the loop sees the peer's answer and ends.
            co_await c->ws.async_close(websocket::close_reason{}, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) c->drop();
            co_return;
        }
        if (closed) break;
    }
}

}  // namespace detail

// The per-connection loop over an upgraded WebSocket; returns once the connection has ended and its
// clean-up has run. Runs on the stream's executor (see above).
template <class Stream>
asio::awaitable<void> client(detail::Socket<Stream> ws, std::shared_ptr<Hub> hub,
                             std::optional<kelvra::net::Connection> conn = std::nullopt) {
    using Conn = detail::Connection<Stream>;
    auto c = std::make_shared<Conn>(std::move(ws));
    auto ex = c->ws.get_executor();
    std::weak_ptr<Conn> weak = c;
    const Limits& limits = hub->limits();
    c->out = std::make_shared<Outbox>(
        limits.queue_messages, limits.queue_bytes,
        Outbox::Hooks{.wake =
                          [weak, ex] {
                              asio::post(ex, [weak] {
                                  if (auto c = weak.lock()) c->on_wake();
                              });
                          },
                      .abort =
                          [weak, ex] {
                              asio::post(ex, [weak] {
                                  if (auto c = weak.lock()) c->drop();
                              });
                          }});

    auto session = hub->open(c->out);
    // A stopping server ends the connection as the hub's shutdown would.
    if (conn) {
        conn->on_stop([weak] {
            if (auto c = weak.lock()) c->drop();
        });
    }
    if (!session || (conn && conn->stopping())) {
        // Opened after shutdown: ends at once.
        c->drop();
        co_return;
    }

    c->deadline.expires_after(limits.join_deadline);
    c->deadline.async_wait(asio::bind_executor(ex, [weak](beast::error_code ec) {
        auto c = weak.lock();
        if (!ec && c && !c->joined) c->drop();
    }));
    asio::co_spawn(ex, detail::write_loop(c), asio::detached);

    beast::flat_buffer buffer;
    for (;;) {
        beast::error_code ec;
        co_await c->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        if (c->ws.got_text()) {
            auto data = buffer.cdata();
            hub->handle(*session, std::string_view(static_cast<const char*>(data.data()), data.size()));
            if (!c->joined && session->role.kind != RoleKind::None) {
                c->joined = true;
                c->deadline.cancel();
            }
        }
        buffer.consume(buffer.size());
    }

    if (conn) conn->on_stop(nullptr);
    hub->close(*session);
    c->drop();
}

// Upgrades GET /ws into a signalling connection and runs `client` on it. Refuses with 503 when the hub
// or the peer's address has no room for another connection; a request that is no valid WebSocket
// opening handshake gets Beast's refusal for that fault. Returns when the connection has ended. With
// the shared server's `conn`, the status sent is logged and a stopping server ends the connection.
template <class Stream>
asio::awaitable<void> ws_upgrade(Stream stream, Request request, std::shared_ptr<Hub> hub,
                                 std::optional<kelvra::net::Connection> conn = std::nullopt) {
    const Limits& limits = hub->limits();
    beast::error_code ec;
    auto remote = beast::get_lowest_layer(stream).socket().remote_endpoint(ec);
    if (ec) co_return;
    auto admission = hub->admit(source_key(remote.address()));
    if (!admission) {
        if (conn) conn->answered(503);
        http::response<http::string_body> res{http::status::service_unavailable, request.version()};
        res.keep_alive(false);
        res.prepare_payload();
        beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(5));
        co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
        beast::get_lowest_layer(stream).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        co_return;
    }

    detail::Socket<Stream> ws(std::move(stream));
    // The WebSocket keeps its own time: handshake limit, pings when idle, close when silent.
    beast::get_lowest_layer(ws).expires_never();
    ws.set_option(websocket::stream_base::timeout{limits.close_timeout, limits.idle_timeout, true});
    ws.read_message_max(limits.max_message);
    // The handshake's answer tells what was sent: 101, or Beast's refusal of a bad opening.
    unsigned sent = 0;
    ws.set_option(websocket::stream_base::decorator([&sent](websocket::response_type& res) {
        sent = static_cast<unsigned>(res.result_int());
    }));
    co_await ws.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
    if (conn) conn->answered(sent ? sent : 400);
    if (ec) co_return;
    // This frame lives as long as the connection; the request's headers are not needed any more.
    request = {};
    auto ex = ws.get_executor();
    co_await asio::co_spawn(ex, client(std::move(ws), std::move(hub), std::move(conn)), asio::use_awaitable);
}

extern template asio::awaitable<void> ws_upgrade<beast::tcp_stream>(beast::tcp_stream, Request, std::shared_ptr<Hub>,
                                                                    std::optional<kelvra::net::Connection>);
extern template asio::awaitable<void> ws_upgrade<TlsStream>(TlsStream, Request, std::shared_ptr<Hub>,
                                                            std::optional<kelvra::net::Connection>);

}  // namespace kelvra_call_signal
