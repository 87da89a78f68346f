/*
 * Serves HTTP/1.1 over plain TCP or TLS with Boost.Asio coroutines. The entry points bind an
 * acceptor and spawn an accept loop; it admits connections up to a cap and gives each a strand and
 * a coroutine, which reads requests, picks a route or hands the stream to the upgrade hook, and
 * writes the answers. The table of open connections and the stopping and accepting flags are
 * shared between threads under one mutex, while a running connection's own state is touched on its
 * strand. Shutting down takes two steps in order: stop() asks everything to end, then wait()
 * blocks until it has.
 */
#include "kelvra/net/server.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <exception>
#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "kelvra/core/log.hpp"
#include "kelvra/core/try.hpp"

namespace kelvra::net {

using asio::ip::tcp;

// Shared by the server's table of open connections, the connection's coroutine and the Connection
// handle an upgrade hook gets. The id is the key under which release() takes it out of the table.
struct Connection::Entry {
    std::uint64_t id = 0;
    Peer peer;
    std::shared_ptr<spdlog::logger> log;
    asio::any_io_executor executor;  // the connection's strand
    // Touched on the connection's strand only.
    std::function<void()> closer;
    bool stopped = false;
    std::string method;
    std::string path;
};

void Connection::answered(unsigned status) const {
    entry_->log->debug("{} {} -> {}", entry_->method, entry_->path, status);
}

// Replaces the function that stop() runs, so call it on the connection's strand. A closer set
// after stop() has already reached this connection is not run for it, so the owner of the stream
// has to look at stopping() as well.
void Connection::on_stop(std::function<void()> closer) const { entry_->closer = std::move(closer); }

bool Connection::stopping() const { return entry_->stopped; }

const Peer& Connection::peer() const { return entry_->peer; }

Response Response::text(std::string_view type, std::string body, http::status status) {
    Response r{.status = status};
    r.headers.emplace_back("Content-Type", std::string(type));
    r.owned = std::move(body);
    return r;
}

// Stores only the view, without a copy, so the bytes must stay alive until serialize() has copied
// them into the answer.
Response Response::view(std::string_view type, std::string_view body, http::status status) {
    Response r{.status = status};
    r.headers.emplace_back("Content-Type", std::string(type));
    r.constant = body;
    r.use_constant = true;
    return r;
}

std::string_view target_path(std::string_view target) { return target.substr(0, target.find('?')); }

// Turns the soft limit on open files into a connection cap that never goes below floor. With
// reserve 100 and floor 64, a limit of 1024 gives 924, and a limit of 120 leaves 20, raised to 64.
// An unreadable or unlimited setting gives floor.
std::size_t connection_cap_from_open_files(std::size_t reserve, std::size_t floor) {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return floor;
    std::size_t files = static_cast<std::size_t>(lim.rlim_cur);
    // Compared before subtracting because the numbers are unsigned: 50 files minus a reserve of
    // 100 would wrap round to a huge cap.
    return files > reserve ? std::max(files - reserve, floor) : floor;
}

namespace {

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x | 0x20) == (y | 0x20) || x == y;
           });
}

bool has_header(const Response& r, std::string_view name) {
    return std::any_of(r.headers.begin(), r.headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

}  // namespace

std::string serialize(const Response& response, unsigned version, bool keep_alive, bool head) {
    const unsigned code = static_cast<unsigned>(response.status);
    // These statuses carry no body in HTTP, so neither body nor Content-Length goes out; on a kept
    // connection stray bytes would be taken for the next answer.
    const bool bodyless = code < 200 || code == 204 || code == 304;
    std::string out = fmt::format("HTTP/{}.{} {} {}\r\n", version / 10, version % 10, code,
                                  http::obsolete_reason(response.status));
    for (const auto& [name, value] : response.headers) {
        // These three are worked out below from the real body and the keep-alive decision, so a
        // handler's own values are dropped rather than sent in conflict.
        if (iequals(name, "Content-Length") || iequals(name, "Connection") || iequals(name, "Transfer-Encoding")) {
            continue;
        }
        out += fmt::format("{}: {}\r\n", name, value);
    }
    if (!has_header(response, "X-Content-Type-Options")) out += "X-Content-Type-Options: nosniff\r\n";
    const std::string_view body = bodyless ? std::string_view{} : response.body();
    if (!bodyless) out += fmt::format("Content-Length: {}\r\n", body.size());
    if (!keep_alive && version >= 11) out += "Connection: close\r\n";
    if (keep_alive && version < 11) out += "Connection: keep-alive\r\n";
    out += "\r\n";
    if (!head) out += body;
    return out;
}

// ---------------------------------------------------------------- server internals

struct Server::Access {
    static tcp::acceptor& acceptor(Server& s) { return s.acceptor_; }
    static const Router& router(const Server& s) { return s.router_; }
    static const ServerOptions& options(const Server& s) { return s.options_; }
    static const std::shared_ptr<asio::ssl::context>& tls(const Server& s) { return s.tls_; }

    // A place for one more connection, or nothing at the cap or once stopping.
    static std::shared_ptr<Connection::Entry> admit(Server& s, Peer peer, asio::any_io_executor executor,
                                                    const std::shared_ptr<spdlog::logger>& log) {
        // The checks and the insertion share one lock with stop(): a connection is either in the
        // table when stop() copies it, or turned away here because stopping_ is already set.
        std::lock_guard lock(s.mu_);
        if (s.stopping_ || s.open_.size() >= s.options_.max_connections) return nullptr;
        auto e = std::make_shared<Connection::Entry>();
        e->id = s.next_id_++;
        e->peer = std::move(peer);
        e->log = log;
        e->executor = std::move(executor);
        s.open_.emplace(e->id, e);
        return e;
    }
    static void release(Server& s, std::uint64_t id) {
        {
            std::lock_guard lock(s.mu_);
            s.open_.erase(id);
        }
        s.changed_.notify_all();
    }
    static void accept_ended(Server& s) {
        {
            std::lock_guard lock(s.mu_);
            s.accepting_ = false;
        }
        s.changed_.notify_all();
    }
};

namespace {

using Access = Server::Access;

// Holds a connection's place from the accept to the end of its coroutine.
struct Slot {
    // Keeps the server alive while a connection runs, even when its owner has dropped it; the
    // destructor body still needs it.
    std::shared_ptr<Server> server;
    std::shared_ptr<Connection::Entry> entry;
    ~Slot() { Access::release(*server, entry->id); }
};

// Tells errors that leave nobody to answer from those that mean a bad request. A pending read
// reports operation_aborted when a closer shuts the socket, so stopping lands here too.
bool peer_gone(const beast::error_code& ec) {
    return ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted ||
           ec == asio::error::connection_reset || ec == asio::error::eof || ec == asio::error::bad_descriptor ||
           ec == asio::ssl::error::stream_truncated || ec == asio::error::broken_pipe;
}

template <class Stream>
void close_stream(Stream& stream) {
    beast::error_code ec;
    beast::get_lowest_layer(stream).socket().close(ec);
}

// The first match wins, so a narrow route has to stand before a wider prefix. Prefixes are
// compared as plain text: "/api" also takes "/apis". The method is not looked at.
const Route* find_route(const Router& router, std::string_view path) {
    for (const auto& r : router.routes) {
        if (r.prefix ? path.starts_with(r.path) : path == r.path) return &r;
    }
    return nullptr;
}

enum class LineCheck { Ok, Bad, TooLarge, Gone };

// Reads until the request line is whole and checks that it has a method, a target and a version:
// without this a line such as "GET / " waits for more until the time limit.
template <class Stream>
asio::awaitable<LineCheck> check_request_line(Stream& stream, beast::flat_buffer& buffer, std::size_t limit) {
    // Each round scans the buffer again from its start, because prepare() may move the bytes and
    // leave older views dangling. Nothing is consumed, so the parser later reads the same bytes.
    for (;;) {
        auto data = buffer.cdata();
        std::string_view seen(static_cast<const char*>(data.data()), data.size());
        // Empty lines before a request are allowed.
        std::size_t start = 0;
        while (start + 1 < seen.size() && seen[start] == '\r' && seen[start + 1] == '\n') start += 2;
        auto end = seen.find('\n', start);
        if (end != std::string_view::npos) {
            std::string_view line = seen.substr(start, end - start);
            if (line.ends_with('\r')) line.remove_suffix(1);
            // The target lies between the first and the last space. "GET / HTTP/1.1" has them at 3
            // and 5 and passes; "GET /" has a single space, so first equals last, and "GET / " has
            // nothing after its last one: both are Bad.
            auto first = line.find(' ');
            auto last = line.rfind(' ');
            if (first == std::string_view::npos || first == last || first == 0 || last + 1 >= line.size()) {
                co_return LineCheck::Bad;
            }
            co_return LineCheck::Ok;
        }
        if (seen.size() >= limit) co_return LineCheck::TooLarge;
        beast::error_code ec;
        std::size_t n = co_await stream.async_read_some(buffer.prepare(std::min<std::size_t>(limit, 4096)),
                                                        asio::redirect_error(asio::use_awaitable, ec));
        buffer.commit(n);
        if (ec && n == 0) co_return LineCheck::Gone;
    }
}

// Takes the bytes by reference: callers pass a temporary inside the same co_await expression,
// which keeps it alive until the write is over.
template <class Stream>
asio::awaitable<bool> write_all(Stream& stream, const std::string& bytes) {
    beast::error_code ec;
    co_await asio::async_write(stream, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
}

// Sets a fresh time limit, since reading may have used up most of the old one. The answer says
// Connection: close, and the callers end the connection after it.
template <class Stream>
asio::awaitable<void> refuse(Stream& stream, http::status status, const ServerOptions& o) {
    beast::get_lowest_layer(stream).expires_after(o.http.request_time);
    co_await write_all(stream, serialize(Response::of(status), 11, false, false));
}

// Picks the hook by stream type at compile time. When the matching hook is empty nothing is moved,
// and the stream closes with its owner's frame.
template <class Stream>
asio::awaitable<void> upgrade_to(const UpgradeHook& hook, Stream&& stream, Request request, Connection c) {
    if constexpr (std::is_same_v<std::decay_t<Stream>, TlsStream>) {
        if (hook.tls) co_await hook.tls(std::move(stream), std::move(request), std::move(c));
    } else {
        if (hook.plain) co_await hook.plain(std::move(stream), std::move(request), std::move(c));
    }
}

// Serves HTTP/1.1 requests on one accepted stream until the peer closes, a request breaks the limits,
// the server stops or the upgrade hook takes the stream over.
template <class Stream>
asio::awaitable<void> serve_connection(Stream& stream, std::shared_ptr<Server> server,
                                       std::shared_ptr<Connection::Entry> e) {
    const Router& router = Access::router(*server);
    const ServerOptions& o = Access::options(*server);
    // Lets stop() break a pending read or write. It refers to a stream in the caller's frame, so
    // it has to be cleared before that stream is moved or destroyed.
    e->closer = [&stream] { close_stream(stream); };
    beast::flat_buffer buffer;
    for (;;) {
        if (e->stopped) break;
        // One limit covers the request line, the header and the body together; it is not renewed
        // while bytes trickle in.
        beast::get_lowest_layer(stream).expires_after(o.http.request_time);
        auto line = co_await check_request_line(stream, buffer, o.http.header_bytes);
        if (line == LineCheck::Gone) break;
        if (line != LineCheck::Ok) {
            auto status = line == LineCheck::Bad ? http::status::bad_request
                                                 : http::status::request_header_fields_too_large;
            e->log->debug("http request refused: malformed request line");
            co_await refuse(stream, status, o);
            break;
        }

        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(o.http.header_bytes));
        // Decided per route once the header is in (an empty limit would refuse every body).
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        beast::error_code ec;
        co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        const Route* route = nullptr;
        bool upgrade = false;
        if (!ec) {
            const auto& head = parser.get();
            e->method = std::string(head.method_string());
            e->path = std::string(target_path(head.target()));
            route = find_route(router, e->path);
            upgrade = router.upgrade && router.upgrade->wants && router.upgrade->wants(head);
            const std::size_t cap = route && route->body_cap ? route->body_cap : o.http.body_bytes;
            // A declared length over the cap is refused without reading the body: with a cap of
            // 1000, Content-Length 5000 ends here. A chunked body declares no length, so the limit
            // set on the parser stops it while it is read.
            if (auto length = parser.content_length(); length && *length > cap) {
                ec = http::error::body_limit;
            } else {
                parser.body_limit(cap);
                co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
            }
        }
        if (ec) {
            if (peer_gone(ec)) {
                // Peer gone, too slow, or the server stopping: nothing to answer.
                e->log->debug("http connection ended: {}",
                              ec == beast::error::timeout ? "request time limit" : "closed");
                break;
            }
            http::status status = http::status::bad_request;
            if (ec == http::error::header_limit) status = http::status::request_header_fields_too_large;
            if (ec == http::error::body_limit) status = http::status::payload_too_large;
            e->log->debug("http request refused: {}", ec.message());
            // A route may word its own refusal. The header is parsed by now, but the body has not
            // been read whole, so the connection cannot go on to another request.
            if (ec == http::error::body_limit && route && route->too_large) {
                const auto& head = parser.get();
                Response answer = route->too_large(head, e->peer);
                beast::get_lowest_layer(stream).expires_after(o.http.request_time);
                co_await write_all(stream, serialize(answer, head.version(), false, head.method() == http::verb::head));
                break;
            }
            co_await refuse(stream, status, o);
            break;
        }

        Request request = parser.release();
        // The closer set above refers to this frame's stream, which is about to be moved away, so
        // it is cleared first; the hook can set its own through on_stop(). The request's time
        // limit still stands on the stream.
        if (upgrade) {
            // From here the hook owns the stream, and with it how the connection ends. The read buffer
            // stays in this frame for the connection's whole life, so it lets go of its memory (a client
            // waits for the upgrade's answer before it sends more, so nothing is left in it).
            e->closer = nullptr;
            if (buffer.size() == 0) buffer.shrink_to_fit();
            co_await upgrade_to(*router.upgrade, std::move(stream), std::move(request), Connection(e));
            co_return;
        }
        // The body had to be read to find where the next request starts, but a route with no
        // body_cap of its own gets it empty, and so does the fallback.
        if (!route || !route->body_cap) request.body().clear();
        Response response;
        bool failed = false;
        try {
            if (route && route->awaited) {
                response = co_await route->awaited(request, e->peer);
            } else {
                response = route ? route->handler(request, e->peer)
                                 : router.fallback ? router.fallback(request, e->peer)
                                                   : Response::of(http::status::not_found);
            }
        } catch (const std::exception& ex) {
            e->log->warn("{} {} failed: {}", e->method, e->path, ex.what());
            failed = true;
        }
        if (failed) response = Response::of(http::status::internal_server_error);
        e->log->debug("{} {} -> {}", e->method, e->path, static_cast<unsigned>(response.status));
        // stop() may have run while an awaited handler was suspended, so the flag is read again
        // here.
        const bool keep = request.keep_alive() && !e->stopped;
        beast::get_lowest_layer(stream).expires_after(o.http.request_time);
        bool ok = co_await write_all(
            stream, serialize(response, request.version(), keep, request.method() == http::verb::head));
        if (!ok || !keep) break;
    }
    e->closer = nullptr;
    beast::error_code ec;
    beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_send, ec);
    beast::get_lowest_layer(stream).close();
}

// The slot is declared before the stream and so destroyed after it: once wait() sees the table
// empty, this frame's stream is gone.
asio::awaitable<void> plain_connection(std::shared_ptr<Server> server, std::shared_ptr<Connection::Entry> e,
                                       tcp::socket socket) {
    Slot slot{server, e};
    beast::tcp_stream stream(std::move(socket));
    co_await serve_connection(stream, server, e);
}

asio::awaitable<void> tls_connection(std::shared_ptr<Server> server, std::shared_ptr<Connection::Entry> e,
                                     tcp::socket socket) {
    Slot slot{server, e};
    TlsStream stream(beast::tcp_stream(std::move(socket)), *Access::tls(*server));
    // Set before the handshake so that stop() can break that off too.
    e->closer = [&stream] { close_stream(stream); };
    if (e->stopped) co_return;
    beast::get_lowest_layer(stream).expires_after(Access::options(*server).handshake_limit);
    beast::error_code ec;
    co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        e->closer = nullptr;
        beast::get_lowest_layer(stream).close();
        co_return;
    }
    co_await serve_connection(stream, server, e);
}

asio::awaitable<void> accept_loop(asio::io_context& ioc, std::shared_ptr<Server> server) {
    // Marks the loop as ended on every way out, an exception included; without it wait() would run
    // to its limit.
    struct EndGuard {
        Server& s;
        ~EndGuard() { Access::accept_ended(s); }
    } guard{*server};
    auto& acceptor = Access::acceptor(*server);
    const auto& options = Access::options(*server);
    auto log = kelvra::log::get(options.log_target);
    asio::steady_timer pause(acceptor.get_executor());
    for (;;) {
        beast::error_code ec;
        // A strand per connection: an upgraded connection's reader and writer share the stream.
        auto socket = co_await acceptor.async_accept(asio::make_strand(ioc), asio::redirect_error(asio::use_awaitable, ec));
        // stop() closes the acceptor on this strand, which ends the pending accept with an error;
        // this tells that case from a passing failure.
        if (!acceptor.is_open()) co_return;
        if (ec) {
            log->warn("accept failed: {}", ec.message());
            // A failure such as running out of descriptors can last, and retrying at once would
            // spin. A stop() during the pause is noticed after it.
            pause.expires_after(options.accept_pause);
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            if (!acceptor.is_open()) co_return;
            continue;
        }
        // Small answers and relayed messages go out at once instead of waiting for the peer's
        // delayed acknowledgement.
        socket.set_option(tcp::no_delay(true), ec);
        auto remote = socket.remote_endpoint(ec);
        if (ec) continue;
        const bool tls = Access::tls(*server) != nullptr;
        auto entry = Access::admit(*server, Peer{remote, tls}, socket.get_executor(), log);
        if (!entry) {
            log->debug("connection refused: {} connections open", server->open_connections());
            socket.close(ec);
            continue;
        }
        // Taken out first: function arguments are evaluated in no fixed order, and one of those
        // below moves the socket.
        auto ex = socket.get_executor();
        if (tls) {
            asio::co_spawn(ex, tls_connection(server, std::move(entry), std::move(socket)), asio::detached);
        } else {
            asio::co_spawn(ex, plain_connection(server, std::move(entry), std::move(socket)), asio::detached);
        }
    }
}

// Each step runs only if those before it succeeded, so ec holds the first failure. The options are
// set before bind() to take effect on it. The accept loop and the close posted by stop() share the
// acceptor's strand.
kelvra::Result<tcp::acceptor> bind(asio::io_context& ioc, const tcp::endpoint& address) {
    tcp::acceptor acceptor(asio::make_strand(ioc));
    beast::error_code ec;
    acceptor.open(address.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    // [::] serves IPv4 too.
    if (!ec && address.address().is_v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
    if (!ec) acceptor.bind(address, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return kelvra::fail(ec.message());
    return acceptor;
}

// Binding comes before anything is spawned, so a taken address is returned as an error. The server
// reads its endpoint back from the bound acceptor, which turns port 0 into the port the system
// chose. The accept loop holds a shared pointer and keeps the server alive until it ends.
kelvra::Result<std::shared_ptr<Server>> start(asio::io_context& ioc, const tcp::endpoint& address, Router router,
                                              ServerOptions options, std::shared_ptr<asio::ssl::context> tls) {
    auto server = std::make_shared<Server>(KELVRA_TRY(bind(ioc, address)), std::move(router), std::move(options), std::move(tls));
    asio::co_spawn(Access::acceptor(*server).get_executor(), accept_loop(ioc, server), asio::detached);
    return server;
}

}  // namespace

// ---------------------------------------------------------------- server

Server::Server(tcp::acceptor acceptor, Router router, ServerOptions options, std::shared_ptr<asio::ssl::context> tls)
    : acceptor_(std::move(acceptor)),
      endpoint_(acceptor_.local_endpoint()),
      router_(std::move(router)),
      options_(std::move(options)),
      tls_(std::move(tls)) {}

// Does not wait for anything to end. The table is copied under the lock so that posting happens
// with the lock free, and the copies keep each entry alive if its connection ends meanwhile.
void Server::stop() {
    std::vector<std::shared_ptr<Connection::Entry>> entries;
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        for (const auto& [id, e] : open_) entries.push_back(e);
    }
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
        beast::error_code ec;
        self->acceptor_.close(ec);
    });
    // Each closer runs on its connection's strand, where the stream lives. A connection whose coroutine
    // has not started yet sees `stopped` when it does.
    for (auto& e : entries) {
        asio::post(e->executor, [e] {
            e->stopped = true;
            // Runs a copy, because the closer may replace or clear e->closer while it runs.
            if (auto closer = e->closer) closer();
        });
    }
}

// True when the accept loop and every connection have ended within the limit. Call it after
// stop(), and not from the only thread running the io_context, since the coroutines need a thread
// to finish on.
bool Server::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [&] { return !accepting_ && open_.empty(); });
}

std::size_t Server::open_connections() const {
    std::lock_guard lock(mu_);
    return open_.size();
}

// ---------------------------------------------------------------- entry points

kelvra::Result<std::shared_ptr<Server>> serve_http(asio::io_context& ioc, const tcp::endpoint& address, Router router,
                                                   ServerOptions options) {
    return start(ioc, address, std::move(router), std::move(options), nullptr);
}

// The TLS context is built as an argument, before start() binds, so a bad certificate or key fails
// without opening the port.
kelvra::Result<std::shared_ptr<Server>> serve_https(asio::io_context& ioc, const tcp::endpoint& address, Router router,
                                                    const TlsIdentity& identity, ServerOptions options) {
    return start(ioc, address, std::move(router), std::move(options), KELVRA_TRY(server_context(identity)));
}

kelvra::Result<std::shared_ptr<Server>> serve_https_self_signed(asio::io_context& ioc, const tcp::endpoint& address,
                                                                Router router, std::vector<std::string> names,
                                                                ServerOptions options) {
    return serve_https(ioc, address, std::move(router), KELVRA_TRY(self_signed_certificate(names)), std::move(options));
}

}  // namespace kelvra::net
