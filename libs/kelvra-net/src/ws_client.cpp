/*
 * Offers blocking WebSocket calls over ws or wss, built on asynchronous Beast operations. Each
 * client has its own io_context and one thread that runs it, and the operations on its stream and
 * timer happen there. A read or write posts its work to that thread with a shared Op and waits on
 * the Op's future, watching a stop flag and a time limit; running into either ends the connection,
 * not just the call. Connecting comes first, and after it at most one read and one write may be
 * under way at a time.
 */
#include "kelvra/net/ws_client.hpp"

#include <pthread.h>

#include <future>
#include <optional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "kelvra/core/try.hpp"

namespace kelvra::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

namespace {

using namespace std::chrono_literals;

// How long a stopped or closed call waits for its operation to wind down on the connection's thread.
constexpr auto kWindDown = 2s;
// How long close() waits for the peer's answer to the closing handshake.
constexpr auto kCloseGrace = 1s;

struct WsUrl {
    bool tls = false;
    std::string host;  // without brackets
    std::string port;
    std::string host_header;
    std::string target;
};

Result<WsUrl> parse_url(std::string_view url) {
    WsUrl u;
    if (url.starts_with("wss://")) {
        u.tls = true;
        url.remove_prefix(6);
    } else if (url.starts_with("ws://")) {
        url.remove_prefix(5);
    } else {
        return fail("only ws and wss addresses are supported");
    }
    auto slash = url.find_first_of("/?");
    std::string_view authority = url.substr(0, slash);
    u.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
    if (u.target.front() == '?') u.target.insert(0, "/");
    if (authority.empty() || authority.find('@') != std::string_view::npos) return fail("invalid WebSocket address");
    u.host_header = std::string(authority);
    std::string_view port;
    if (authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return fail("invalid WebSocket address");
        u.host = std::string(authority.substr(1, close - 1));
        auto rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return fail("invalid WebSocket address");
            port = rest.substr(1);
        }
    } else {
        auto colon = authority.rfind(':');
        u.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    }
    if (u.host.empty()) return fail("invalid WebSocket address");
    if (port.empty()) {
        u.port = u.tls ? "443" : "80";
    } else {
        // The length check keeps stoul() from overflowing and the digit check keeps it from
        // throwing; 99999 gets past both and fails on the range.
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
            std::stoul(std::string(port)) > 65535) {
            return fail("invalid WebSocket address");
        }
        u.port = std::string(port);
    }
    return u;
}

// Carries one call's result from the connection's thread to the caller. Both share it, because a
// caller that gave up may be gone when the operation ends. finish() lets only the first result
// through, as setting a promise twice throws.
template <class T>
struct Op {
    std::promise<Result<T>> promise;
    bool done = false;  // the connection's thread only
    void finish(Result<T> r) {
        if (std::exchange(done, true)) return;
        promise.set_value(std::move(r));
    }
};

}  // namespace

struct WsClient::Impl {
    using Plain = websocket::stream<beast::tcp_stream>;
    using Tls = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

    explicit Impl(WsOptions o) : options(std::move(o)) {}

    WsOptions options;
    // Declared before the resolver, timer and streams that refer to it, so it is destroyed after
    // them.
    asio::io_context ioc{1};
    // Keeps run() from returning while no operation is pending, between calls.
    asio::executor_work_guard<asio::io_context::executor_type> work{ioc.get_executor()};
    tcp::resolver resolver{ioc};
    asio::steady_timer deadline{ioc};
    std::shared_ptr<asio::ssl::context> ssl;
    std::unique_ptr<Plain> plain;
    std::unique_ptr<Tls> tls;
    beast::flat_buffer buffer;
    bool closing = false;
    // Atomic because the caller's thread reads it; 0 until a read finds the connection closed.
    std::atomic<int> close_code{0};
    bool timed_out = false;
    std::thread thread;

    template <class F>
    void with(F&& f) {
        if (plain) f(*plain);
        else if (tls) f(*tls);
    }

    // Ends the connection at once; pending operations fail. The connection's thread only.
    void drop() {
        resolver.cancel();
        with([](auto& ws) {
            beast::error_code ec;
            beast::get_lowest_layer(ws).socket().close(ec);
        });
    }

    // Waits for an operation, ending it when the stop flag rises or `limit` passes.
    template <class T>
    Result<T> wait(std::shared_ptr<Op<T>> op, std::chrono::milliseconds limit) {
        auto future = op->promise.get_future();
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // The stop flag cannot wake the future, so the wait is cut into slices of 20 ms and a
            // stop is noticed about that fast.
            if (future.wait_for(20ms) == std::future_status::ready) return future.get();
            const bool stopped = options.stop && options.stop->load();
            if (stopped || std::chrono::steady_clock::now() >= until) {
                // The connection is closed rather than the one operation cancelled, so it is of no
                // use afterwards. The operation gets up to two seconds to end, and its result is
                // thrown away, even a good one.
                asio::post(ioc, [this] { drop(); });
                if (future.wait_for(kWindDown) == std::future_status::ready) (void)future.get();
                return fail(stopped ? "stopped" : "timed out");
            }
        }
    }

    // Resolves, connects, then does the TLS and WebSocket handshakes, stopping at the first error.
    // The address is taken by value because the coroutine outlives the handler that started it.
    template <class Stream>
    asio::awaitable<Result<void>> open(Stream& ws, WsUrl u) {
        beast::error_code ec;
        auto found = co_await resolver.async_resolve(u.host, u.port, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return fail(ec.message());
        co_await beast::get_lowest_layer(ws).async_connect(found, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return fail(ec.message());
        if constexpr (std::is_same_v<Stream, Tls>) {
            // Must come before the handshake, which sends the server name and checks the
            // certificate against it.
            auto prepared = prepare_client(ws.next_layer().native_handle(), u.host);
            if (!prepared) co_return std::unexpected(prepared.error());
            co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client,
                                                     asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return fail(ec.message());
        }
        // From here the WebSocket keeps its own time: the handshake limit, then silence on reads.
        beast::get_lowest_layer(ws).expires_never();
        ws.set_option(websocket::stream_base::timeout{options.connect_timeout, options.read_timeout, false});
        ws.read_message_max(options.max_message);
        ws.set_option(websocket::stream_base::decorator([this](websocket::request_type& req) {
            // set() replaces, so a User-Agent among the configured headers wins over user_agent.
            if (!options.user_agent.empty()) req.set(beast::http::field::user_agent, options.user_agent);
            for (const auto& [name, value] : options.headers) req.set(name, value);
        }));
        co_await ws.async_handshake(u.host_header, u.target, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return fail(ec.message());
        co_return Result<void>{};
    }

    Result<void> connect(const WsUrl& u) {
        if (u.tls) {
            ssl = KELVRA_TRY(client_context(options.roots));
            tls = std::make_unique<Tls>(ioc, *ssl);
        } else {
            plain = std::make_unique<Plain>(ioc);
        }
        auto op = std::make_shared<Op<void>>();
        asio::post(ioc, [this, op, u] {
            // This timer is the real limit; the wait below is two seconds longer. With a
            // connect_timeout of 10 s the connection is dropped at 10 s, which leaves its message
            // time to reach the caller before the wait ends at 12 s.
            deadline.expires_after(options.connect_timeout);
            deadline.async_wait([this](beast::error_code ec) {
                if (ec) return;
                timed_out = true;
                drop();
            });
            // Runs on success and on failure. A dropped connection shows up in open() as a plain
            // abort error, which timed_out turns into a message the caller can use.
            auto done = [this, op](std::exception_ptr e, Result<void> r) {
                deadline.cancel();
                if (e) r = fail("connection failed");
                if (!r && timed_out) r = fail("the connection timed out");
                op->finish(std::move(r));
            };
            if (plain) asio::co_spawn(ioc, open(*plain, u), std::move(done));
            else asio::co_spawn(ioc, open(*tls, u), std::move(done));
        });
        return wait(op, options.connect_timeout + kWindDown);
    }

    Result<WsMessage> read() {
        auto op = std::make_shared<Op<WsMessage>>();
        asio::post(ioc, [this, op] {
            with([&](auto& ws) {
                // The buffer is shared by all reads and still holds the last message, so it is
                // emptied first; overlapping reads would spoil each other's data.
                buffer.consume(buffer.size());
                ws.async_read(buffer, [this, op, &ws](beast::error_code ec, std::size_t) {
                    if (ec == websocket::error::closed) {
                        // Stored before finish(), so a caller that sees "disconnected" already
                        // finds the code.
                        close_code.store(ws.reason().code);
                        return op->finish(fail("disconnected"));
                    }
                    if (ec) return op->finish(fail(ec.message()));
                    op->finish(WsMessage{ws.got_text(), beast::buffers_to_string(buffer.data())});
                });
            });
        });
        // The read deadline is the connection's; this bound only keeps a stuck call from waiting forever.
        return wait(op, options.read_timeout + options.connect_timeout + kWindDown);
    }

    Result<void> write(bool text, std::string_view data) {
        auto op = std::make_shared<Op<void>>();
        // Copied because write() may give up and return while the operation is still using the
        // bytes; the handler's capture keeps them alive.
        auto bytes = std::make_shared<std::string>(data);
        asio::post(ioc, [this, op, bytes, text] {
            if (closing) return op->finish(fail("disconnected"));
            with([&](auto& ws) {
                ws.text(text);
                ws.async_write(asio::buffer(*bytes), [op, bytes](beast::error_code ec, std::size_t) {
                    if (ec == websocket::error::closed) return op->finish(fail("disconnected"));
                    if (ec) return op->finish(fail(ec.message()));
                    op->finish({});
                });
            });
        });
        return wait(op, options.read_timeout + options.connect_timeout + kWindDown);
    }

    // Returns at once, and only the first call has an effect. The end of the closing handshake or
    // the one-second timer, whichever comes first, leads to drop(), which also ends a pending
    // read.
    void close() {
        asio::post(ioc, [this] {
            if (std::exchange(closing, true)) return;
            // A peer that never answers the closing handshake is not waited for long.
            deadline.expires_after(kCloseGrace);
            deadline.async_wait([this](beast::error_code ec) {
                if (!ec) drop();
            });
            with([this](auto& ws) {
                if (!ws.is_open()) return drop();
                ws.async_close(websocket::close_code::normal, [this](beast::error_code) {
                    deadline.cancel();
                    drop();
                });
            });
        });
    }
};

Result<std::unique_ptr<WsClient>> WsClient::connect(const std::string& url, WsOptions options) {
    const WsUrl u = KELVRA_TRY(parse_url(url));
    auto impl = std::make_shared<Impl>(std::move(options));
    impl->thread = std::thread([raw = impl.get()] { raw->ioc.run(); });
    pthread_setname_np(impl->thread.native_handle(), "ws-client");
    // Made before connecting: if that fails, leaving this function destroys the client, which
    // stops and joins the thread. A std::thread destroyed while joinable would end the process.
    std::unique_ptr<WsClient> client(new WsClient(impl));
    KELVRA_TRY(impl->connect(u));
    return client;
}

WsClient::WsClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

WsClient::~WsClient() {
    // Nothing of the connection outlives the client: its socket closes and its thread is joined.
    asio::post(impl_->ioc, [impl = impl_.get()] {
        impl->deadline.cancel();
        impl->drop();
    });
    impl_->work.reset();
    impl_->ioc.stop();
    // The thread works through a plain pointer to the Impl, so it has to be over before impl_ lets
    // go.
    if (impl_->thread.joinable()) impl_->thread.join();
}

Result<WsMessage> WsClient::read() { return impl_->read(); }
Result<void> WsClient::write_text(std::string_view text) { return impl_->write(true, text); }
Result<void> WsClient::write_binary(std::string_view data) { return impl_->write(false, data); }
void WsClient::close() { impl_->close(); }
int WsClient::close_code() const { return impl_->close_code.load(); }

}  // namespace kelvra::net
