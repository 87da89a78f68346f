/*
 * Runs a WebSocket server on loopback for tests, with its network work on one background thread.
 * The accept loop numbers each connection and gives it a session coroutine, which sets up TLS if
 * configured and then echoes, stays silent or plays a script. A scripted connection has two
 * coroutines on one stream: a reader that logs what arrives and a player that sends the steps,
 * coordinated through a shared timer. Between themselves they need no lock; the mutex guards the
 * logs and the script, which test threads also reach. The constructor listens before it returns,
 * and the destructor stops and joins the thread.
 */
#include "kelvra/testing/ws_fake.hpp"

#include <atomic>
#include <charconv>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace kelvra::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// Members are destroyed in reverse order, so the acceptor goes before the io_context it was built
// on. The mode and the TLS context are set before the thread starts and not replaced later, so
// they need no lock.
struct WsFake::Impl {
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    std::optional<ssl::context> tls;
    Mode mode = Mode::Echo;
    std::atomic<int> connections{0};
    std::atomic<int> closed{0};
    mutable std::mutex lock;
    std::function<Script(int)> script;
    std::vector<Frame> frames;
    std::vector<std::string> targets;
    std::thread thread;
};

namespace {

// Keeps the awaiting coroutine, and with it the socket or stream it owns, open without reading or
// writing. The hour only has to outlast a test; stopping the fake ends the wait sooner.
asio::awaitable<void> hold(asio::any_io_executor ex) {
    asio::steady_timer never(ex, std::chrono::hours(1));
    co_await never.async_wait(asio::use_awaitable);
}

// Failed reads and writes throw out of the loop and are caught in session, so a client that leaves
// ends the echo that way.
template <typename Stream>
asio::awaitable<void> talk(WsFake::Mode mode, websocket::stream<Stream>& ws) {
    co_await ws.async_accept(asio::use_awaitable);
    if (mode == WsFake::Mode::Silent) co_return co_await hold(ws.get_executor());
    beast::flat_buffer buffer;
    for (;;) {
        co_await ws.async_read(buffer, asio::use_awaitable);
        const bool text = ws.got_text();
        std::string data = beast::buffers_to_string(buffer.data());
        buffer.consume(buffer.size());
        std::size_t n = 0;
        // "send 5" is answered with "xxxxx"; offset 5 is the length of "send ". If no number
        // follows, or it does not fit, the parse fails and the message is echoed like any other.
        if (text && data.starts_with("send ") &&
            std::from_chars(data.data() + 5, data.data() + data.size(), n).ec == std::errc{}) {
            data.assign(n, 'x');
        } else if (text && data == "close") {
            co_await ws.async_close(websocket::close_code::normal, asio::use_awaitable);
            co_return;
        }
        // The answer keeps the kind of the message it answers, so binary comes back as binary.
        ws.text(text);
        co_await ws.async_write(asio::buffer(data), asio::use_awaitable);
    }
}

// One scripted connection: the reader and the script share it on the fake's one thread.
template <typename Stream>
struct Scripted {
    Scripted(websocket::stream<Stream>& w, asio::any_io_executor ex) : ws(w), wake(ex) {}
    websocket::stream<Stream>& ws;
    // Serves as a condition variable: cancelling it wakes whichever coroutine waits on it, which
    // then looks at the shared state again.
    asio::steady_timer wake;
    std::vector<std::string> texts;  // text messages received, in order
    std::size_t cursor = 0;          // the first text message a later Await may match
    bool ended = false;
    bool reader_done = false;
    int id = 0;
};

// The time is taken under the lock, so the log's order and its timestamps agree even with several
// connections writing to it.
void note(WsFake::Impl& impl, int id, WsFake::Frame::Kind kind, std::string data) {
    std::lock_guard guard(impl.lock);
    impl.frames.push_back({id, kind, std::move(data), std::chrono::steady_clock::now()});
}

// Cuts the TCP connection without a WebSocket close frame. Both coroutines may call it, so the
// flag makes a second call do nothing. Socket errors are ignored because the peer may be gone
// already, and the cancel lets a waiting Await see that the connection ended.
template <typename Stream>
void drop(WsFake::Impl& impl, Scripted<Stream>& c) {
    if (c.ended) return;
    c.ended = true;
    beast::error_code ec;
    beast::get_lowest_layer(c.ws).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(c.ws).socket().close(ec);
    c.wake.cancel();
}

template <typename Stream>
asio::awaitable<void> read_frames(WsFake::Impl& impl, std::shared_ptr<Scripted<Stream>> c) {
    using Kind = WsFake::Frame::Kind;
    // Pings, pongs and closes are handled inside the read operation and do not come back as
    // messages, so this callback is how they reach the log.
    c->ws.control_callback([&impl, raw = c.get()](websocket::frame_type type, beast::string_view payload) {
        const Kind kind = type == websocket::frame_type::ping   ? Kind::Ping
                          : type == websocket::frame_type::pong ? Kind::Pong
                                                                : Kind::Close;
        note(impl, raw->id, kind, std::string(payload));
    });
    beast::flat_buffer buffer;
    for (;;) {
        beast::error_code ec;
        co_await c->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        const bool text = c->ws.got_text();
        std::string data = beast::buffers_to_string(buffer.data());
        buffer.consume(buffer.size());
        // Text is copied here before the move below hands it to the log. Binary messages are only
        // logged, so an Await cannot match them.
        if (text) c->texts.push_back(data);
        note(impl, c->id, text ? Kind::Text : Kind::Binary, std::move(data));
        c->wake.cancel();
    }
    drop(impl, *c);
    c->reader_done = true;
    // The drop above does nothing if the connection had already ended, so this second cancel is
    // what tells scripted that the reader is done.
    c->wake.cancel();
}

// Sends the steps one after another, so at most one write is under way while the reader reads.
// Running out of steps does not close the connection: scripted goes on waiting until the client
// leaves.
template <typename Stream>
asio::awaitable<void> play(WsFake::Impl& impl, std::shared_ptr<Scripted<Stream>> c, WsFake::Script script) {
    for (const auto& step : script) {
        if (c->ended) co_return;
        beast::error_code ec;
        if (const auto* t = std::get_if<WsFake::Text>(&step)) {
            c->ws.text(true);
            co_await c->ws.async_write(asio::buffer(t->data), asio::redirect_error(asio::use_awaitable, ec));
        } else if (const auto* b = std::get_if<WsFake::Binary>(&step)) {
            c->ws.binary(true);
            co_await c->ws.async_write(asio::buffer(b->data), asio::redirect_error(asio::use_awaitable, ec));
        } else if (const auto* p = std::get_if<WsFake::Ping>(&step)) {
            co_await c->ws.async_ping(websocket::ping_data(p->payload.c_str()),
                                      asio::redirect_error(asio::use_awaitable, ec));
        } else if (const auto* s = std::get_if<WsFake::Pause>(&step)) {
            // A timer of its own, because each arriving message cancels the shared one and would
            // cut the pause short.
            asio::steady_timer timer(c->wake.get_executor(), s->time);
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            ec = {};
        } else if (const auto* a = std::get_if<WsFake::Await>(&step)) {
            const auto deadline = std::chrono::steady_clock::now() + a->limit;
            for (bool found = false; !found;) {
                // Messages that came before this step count too. With texts {"one", "bye"} and the
                // cursor at 0, awaiting "bye" passes over index 0, matches index 1 and moves the
                // cursor to 2, so no later Await can match either message.
                for (std::size_t i = c->cursor; i < c->texts.size() && !found; ++i) {
                    if (c->texts[i].find(a->text) == std::string::npos) continue;
                    c->cursor = i + 1;
                    found = true;
                }
                if (found) break;
                if (c->ended || std::chrono::steady_clock::now() >= deadline) co_return drop(impl, *c);
                // No wake-up is lost between the scan and this wait, since the reader runs on the
                // same thread and cannot get in before the coroutine suspends. Either a cancel or
                // the deadline ends the wait, and the loop scans once more before it gives up.
                c->wake.expires_at(deadline);
                co_await c->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            }
            // A wait cancelled by an arriving message leaves an error here, which must not be
            // taken for a failed step below.
            ec = {};
        } else if (const auto* cl = std::get_if<WsFake::Close>(&step)) {
            co_await c->ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(cl->code), cl->reason),
                                       asio::redirect_error(asio::use_awaitable, ec));
            co_return;
        } else {
            co_return drop(impl, *c);
        }
        if (ec) co_return drop(impl, *c);
    }
}

template <typename Stream>
asio::awaitable<void> scripted(WsFake::Impl& impl, websocket::stream<Stream>& ws, int id) {
    beast::flat_buffer buffer;
    http::request<http::empty_body> req;
    // The upgrade request is read by hand so that its target can be recorded before the handshake
    // is answered.
    co_await http::async_read(ws.next_layer(), buffer, req, asio::use_awaitable);
    WsFake::Script script;
    {
        std::lock_guard guard(impl.lock);
        // Connections may get here out of order. If number 2 comes first, the list grows to three
        // entries and 0 and 1 stay empty until their requests arrive.
        if (impl.targets.size() <= static_cast<std::size_t>(id)) impl.targets.resize(id + 1);
        impl.targets[id] = std::string(req.target());
        // The script function runs on the fake's thread with the lock held, so it must not call
        // script, frames or targets on the same fake: the mutex is not recursive.
        if (impl.script) script = impl.script(id);
    }
    co_await ws.async_accept(req, asio::use_awaitable);
    auto c = std::make_shared<Scripted<Stream>>(ws, ws.get_executor());
    c->id = id;
    asio::co_spawn(ws.get_executor(), read_frames(impl, c), asio::detached);
    co_await play(impl, c, std::move(script));
    // The stream lives in this frame: stay until the reader is done with it.
    while (!c->reader_done) {
        beast::error_code ec;
        // With no deadline, only a cancel ends this wait; the loop then checks whether it came
        // from the reader finishing or just from another message.
        c->wake.expires_at(std::chrono::steady_clock::time_point::max());
        co_await c->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

template <typename Stream>
asio::awaitable<void> dispatch(WsFake::Impl& impl, websocket::stream<Stream>& ws, int id) {
    if (impl.mode == WsFake::Mode::Script) co_return co_await scripted(impl, ws, id);
    co_await talk(impl.mode, ws);
}

asio::awaitable<void> session(WsFake::Impl& impl, tcp::socket socket, int id) {
    try {
        if (impl.mode == WsFake::Mode::NoHandshake) co_return co_await hold(socket.get_executor());
        if (impl.tls) {
            websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(std::move(socket), *impl.tls);
            co_await ws.next_layer().async_handshake(ssl::stream_base::server, asio::use_awaitable);
            co_await dispatch(impl, ws, id);
        } else {
            websocket::stream<beast::tcp_stream> ws(std::move(socket));
            co_await dispatch(impl, ws, id);
        }
    } catch (const std::exception&) {
        // The client went away or spoke garbage: only this connection ends.
    }
    // Counted after the stream has been destroyed, so a test that sees the number rise knows the
    // socket is closed. Failed handshakes count as well.
    if (impl.mode == WsFake::Mode::Script) impl.closed.fetch_add(1);
}

asio::awaitable<void> accept_loop(WsFake::Impl& impl) {
    for (;;) {
        beast::error_code ec;
        tcp::socket socket = co_await impl.acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        // An aborted accept ends the loop, while other errors cost only that one attempt.
        if (ec) {
            if (ec == asio::error::operation_aborted) co_return;
            continue;
        }
        const int id = impl.connections.fetch_add(1);
        asio::co_spawn(impl.io, session(impl, std::move(socket), id), asio::detached);
    }
}

}  // namespace

WsFake::WsFake() : WsFake(Options{}) {}

WsFake::WsFake(Options options) : impl_(std::make_shared<Impl>()) {
    impl_->mode = options.mode;
    script(std::move(options.script));
    if (options.tls) {
        impl_->tls.emplace(ssl::context::tls_server);
        impl_->tls->use_certificate_chain_file(options.tls->certificate.string());
        impl_->tls->use_private_key_file(options.tls->key.string(), ssl::context::pem);
    }
    // Port 0 lets the system pick a free port, so fakes can run side by side; port() reports the
    // choice.
    const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(at.protocol());
    impl_->acceptor.bind(at);
    impl_->acceptor.listen();
    // Spawned before the thread starts, because run() returns at once when there is no work.
    asio::co_spawn(impl_->io, accept_loop(*impl_), asio::detached);
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

// The join has to come before the state is released, since the thread uses it through a raw
// pointer.
WsFake::~WsFake() {
    impl_->io.stop();
    impl_->thread.join();
}

std::uint16_t WsFake::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string WsFake::url(std::string_view path) const {
    return (impl_->tls ? "wss://127.0.0.1:" : "ws://127.0.0.1:") + std::to_string(port()) + std::string(path);
}

int WsFake::connections() const { return impl_->connections.load(); }

int WsFake::closed() const { return impl_->closed.load(); }

void WsFake::script(Script s) {
    script(std::function<Script(int)>([s = std::move(s)](int) { return s; }));
}

// Applies to connections whose upgrade request is read from now on; those already playing keep
// their own copy.
void WsFake::script(std::function<Script(int)> f) {
    std::lock_guard guard(impl_->lock);
    impl_->script = std::move(f);
}

std::vector<WsFake::Frame> WsFake::frames() const {
    std::lock_guard guard(impl_->lock);
    return impl_->frames;
}

std::vector<std::string> WsFake::targets() const {
    std::lock_guard guard(impl_->lock);
    return impl_->targets;
}

}  // namespace kelvra::testing
