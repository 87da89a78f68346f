#pragma once
// The one HTTP/1.1 server of the suite: listeners on a TCP address (IPv4 or IPv6, plain or TLS), a
// router of plain functions with a body cap per route, keep-alive, HEAD, header/body/time limits,
// hardening headers, a cap on open connections, a WebSocket upgrade hook, and stop closing everything.
//
// Every connection runs on a strand of its own (the upgrade hook's coroutines share the stream). Locks:
// the server's registry mutex is taken alone, never while calling out.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "kelvra/core/error.hpp"
#include "kelvra/net/open_files.hpp"
#include "kelvra/net/tls.hpp"

namespace kelvra::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

using Request = http::request<http::string_body>;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// Bounds on one HTTP connection. Tests shrink them.
struct HttpLimits {
    std::size_t header_bytes = 8 * 1024;
    // Largest body read for a route without a cap of its own; such bodies are read and discarded.
    std::size_t body_bytes = 1024;
    // Each request must arrive whole within this time of the accept or of the previous answer.
    std::chrono::milliseconds request_time{30'000};

    bool operator==(const HttpLimits&) const = default;
};

// One answer. The body is either owned or a view of constant data (embedded files).
struct Response {
    http::status status = http::status::not_found;
    std::vector<std::pair<std::string, std::string>> headers;  // name, value, in order
    std::string owned;
    std::string_view constant;
    bool use_constant = false;

    std::string_view body() const { return use_constant ? constant : std::string_view(owned); }

    static Response of(http::status status) { return Response{.status = status}; }
    static Response text(std::string_view type, std::string body, http::status status = http::status::ok);
    static Response view(std::string_view type, std::string_view body, http::status status = http::status::ok);
};

// What a handler knows of the connection a request came on.
struct Peer {
    asio::ip::tcp::endpoint remote;
    bool tls = false;
};

using Handler = std::function<Response(const Request&, const Peer&)>;
// A handler that waits for something (a file read on a pool of its own, say) without holding a worker.
// The request and peer stay alive until the answer is ready.
using AsyncHandler = std::function<asio::awaitable<Response>(const Request&, const Peer&)>;

struct Route {
    // The path (query excluded) the route answers; with `prefix`, every path that starts with it.
    std::string path;
    bool prefix = false;
    Handler handler;
    // Largest body handed to the handler; 0 reads bodies up to the connection's `body_bytes` and
    // discards them.
    std::size_t body_cap = 0;
    // Answers a request whose body is beyond `body_cap`, from its header alone (the connection closes
    // after it); empty: 413 without a body.
    Handler too_large;
    // Used instead of `handler` when set.
    AsyncHandler awaited;
};

// The connection as an upgrade hook sees it: it reports the status it sent, and installs the closer the
// server runs (on the connection's strand) when it stops.
class Connection {
public:
    struct Entry;
    explicit Connection(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
    // Logs the request line with the status actually answered.
    void answered(unsigned status) const;
    // Runs on the connection's strand when the server stops; replaces the previous one.
    void on_stop(std::function<void()> closer) const;
    // Whether the server has stopped (read on the connection's strand).
    bool stopping() const;
    const Peer& peer() const;

private:
    std::shared_ptr<Entry> entry_;
};

// Takes over a connection whose request `wants` says is an upgrade; returns once the connection ended.
struct UpgradeHook {
    std::function<bool(const Request&)> wants;
    std::function<asio::awaitable<void>(beast::tcp_stream, Request, Connection)> plain;
    std::function<asio::awaitable<void>(TlsStream, Request, Connection)> tls;
};

struct Router {
    std::vector<Route> routes;
    // For paths no route names; 404 when empty.
    Handler fallback;
    std::optional<UpgradeHook> upgrade;
};

struct ServerOptions {
    HttpLimits http;
    // A TLS client must finish its handshake within this time, else it alone is dropped.
    std::chrono::milliseconds handshake_limit{10'000};
    // After a failed accept (no free descriptor, say) serving pauses this long and goes on.
    std::chrono::milliseconds accept_pause{100};
    // Connections open at once; one more is closed at accept.
    std::size_t max_connections = connection_cap_from_open_files();
    // The log target of request lines and refusals.
    std::string log_target = "kelvra::net";
};

// One bound address being served; made by serve_http / serve_https.
class Server : public std::enable_shared_from_this<Server> {
public:
    Server(asio::ip::tcp::acceptor acceptor, Router router, ServerOptions options,
           std::shared_ptr<asio::ssl::context> tls);
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    asio::ip::tcp::endpoint endpoint() const { return endpoint_; }
    // Stops accepting and closes every open connection (upgraded ones through their hook's closer).
    // Safe from any thread, more than once.
    void stop();
    // Waits until the accept loop has ended and every connection is gone, for at most `limit`; says
    // whether that happened.
    bool wait(std::chrono::milliseconds limit = std::chrono::seconds(5));
    std::size_t open_connections() const;

    struct Access;

private:
    friend struct Access;
    asio::ip::tcp::acceptor acceptor_;
    asio::ip::tcp::endpoint endpoint_;
    const Router router_;
    const ServerOptions options_;
    const std::shared_ptr<asio::ssl::context> tls_;

    mutable std::mutex mu_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool accepting_ = true;
    std::uint64_t next_id_ = 0;
    std::map<std::uint64_t, std::shared_ptr<Connection::Entry>> open_;
};

// Binds `address` (an error at once when that fails) and serves `router` on `ioc`'s threads.
kelvra::Result<std::shared_ptr<Server>> serve_http(asio::io_context& ioc, const asio::ip::tcp::endpoint& address,
                                                   Router router, ServerOptions options = {});
kelvra::Result<std::shared_ptr<Server>> serve_https(asio::io_context& ioc, const asio::ip::tcp::endpoint& address,
                                                    Router router, const TlsIdentity& identity,
                                                    ServerOptions options = {});
// Makes a fresh certificate for `names`, then serves over TLS.
kelvra::Result<std::shared_ptr<Server>> serve_https_self_signed(asio::io_context& ioc,
                                                                const asio::ip::tcp::endpoint& address, Router router,
                                                                std::vector<std::string> names,
                                                                ServerOptions options = {});

// The path of a request target without its query: what logs may show.
std::string_view target_path(std::string_view target);

// The whole answer as the bytes to send in one write: status line, headers (Content-Length and
// Connection set here), then the body unless `head`.
std::string serialize(const Response& response, unsigned version, bool keep_alive, bool head);

}  // namespace kelvra::net
