/*
 * Plays scripted conversations to clients over loopback, in plain TCP or TLS. One background
 * thread runs everything: accept_loop numbers the connections, session fetches the script for that
 * number, and run starts a reader beside the script player. The reader records incoming bytes and
 * wakes the player, which sends, pauses, waits for text or closes. Both finish through end, which
 * closes a connection once. The test's thread reads the shared log under a mutex and the counters
 * as atomics.
 */
#include "kelvra/testing/irc_fake.hpp"

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

namespace kelvra::testing {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using steady = std::chrono::steady_clock;

// lock guards script and log. closed also counts failed TLS handshakes, so it can catch up with
// connections once the clients are gone.
struct IrcFake::Impl {
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    std::optional<ssl::context> tls;
    mutable std::mutex lock;
    std::function<Script(int)> script;
    std::vector<Segment> log;
    std::atomic<int> connections{0};
    std::atomic<int> closed{0};
    std::thread thread;
};

namespace {

// One connection: the reader and the script share it on the fake's one thread.
template <typename Stream>
struct Conn {
    Conn(Stream s, asio::any_io_executor ex) : stream(std::move(s)), wake(ex) {}
    Stream stream;
    // Serves as a signal as well as a timeout: cancelling it rouses a player that is waiting for
    // text.
    asio::steady_timer wake;
    std::string received;
    // Where the next search in received starts, just past the last text that was matched.
    std::size_t cursor = 0;
    bool ended = false;
    int id = 0;
};

// These overloads reach the TCP socket below either kind of stream, so that end can be written
// once.
tcp::socket& socket_of(tcp::socket& s) { return s; }
tcp::socket& socket_of(ssl::stream<tcp::socket>& s) { return s.next_layer(); }

template <typename Stream>
void end(IrcFake::Impl& impl, Conn<Stream>& c) {
    if (c.ended) return;
    c.ended = true;
    boost::system::error_code ec;
    socket_of(c.stream).shutdown(tcp::socket::shutdown_both, ec);
    socket_of(c.stream).close(ec);
    c.wake.cancel();
    impl.closed.fetch_add(1);
}

template <typename Stream>
asio::awaitable<void> read_all(IrcFake::Impl& impl, std::shared_ptr<Conn<Stream>> c) {
    char buf[16 * 1024];
    for (;;) {
        boost::system::error_code ec;
        const std::size_t n =
            co_await c->stream.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
        // Bytes are kept before the error is looked at, so data that arrives with the end of the
        // stream is not lost.
        if (n > 0) {
            std::string bytes(buf, n);
            c->received += bytes;
            {
                std::lock_guard guard(impl.lock);
                impl.log.push_back({c->id, std::move(bytes), steady::now()});
            }
            c->wake.cancel();
        }
        if (ec || c->ended) break;
    }
    end(impl, *c);
}

template <typename Stream>
asio::awaitable<void> play(IrcFake::Impl& impl, std::shared_ptr<Conn<Stream>> c, IrcFake::Script script) {
    for (const auto& step : script) {
        if (c->ended) co_return;
        boost::system::error_code ec;
        if (const auto* s = std::get_if<IrcFake::Send>(&step)) {
            co_await asio::async_write(c->stream, asio::buffer(s->bytes), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return end(impl, *c);
        } else if (const auto* p = std::get_if<IrcFake::Pause>(&step)) {
            // The pause has its own timer, so incoming bytes, which cancel wake, do not cut it
            // short.
            asio::steady_timer t(c->stream.get_executor(), p->time);
            co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        } else if (const auto* a = std::get_if<IrcFake::Await>(&step)) {
            const auto deadline = steady::now() + a->limit;
            for (;;) {
                // The search covers text that arrived before this step began. With "NICK a\r\nUSER
                // a\r\n" received, awaiting "NICK" moves the cursor to 4, and awaiting "USER" then
                // matches at 8 and moves it to 12.
                const auto at = c->received.find(a->text, c->cursor);
                if (at != std::string::npos) {
                    c->cursor = at + a->text.size();
                    break;
                }
                // Text that does not come in time closes the connection, and the remaining steps
                // are not played.
                if (c->ended || steady::now() >= deadline) co_return end(impl, *c);
                c->wake.expires_at(deadline);
                // The wait ends at the deadline or when the reader cancels it. The error is
                // ignored because the loop checks everything again. No bytes can slip in between
                // the search and this wait, since both coroutines share one thread and nothing
                // suspends in between.
                co_await c->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            }
        } else {
            co_return end(impl, *c);
        }
    }
}

template <typename Stream>
asio::awaitable<void> run(IrcFake::Impl& impl, Stream stream, int id, IrcFake::Script script) {
    auto c = std::make_shared<Conn<Stream>>(std::move(stream), impl.io.get_executor());
    c->id = id;
    // Reading beside the script means that bytes are recorded during sends and pauses too.
    asio::co_spawn(impl.io, read_all(impl, c), asio::detached);
    co_await play(impl, c, std::move(script));
}

asio::awaitable<void> session(IrcFake::Impl& impl, tcp::socket socket, int id) {
    IrcFake::Script script;
    {
        // The callable runs with the lock held, so it must not call log, received or script on the
        // same fake. With no callable set, the script is empty and the connection is merely
        // recorded.
        std::lock_guard guard(impl.lock);
        if (impl.script) script = impl.script(id);
    }
    boost::system::error_code ec;
    // Turns off Nagle's algorithm, so a small send is not held back to be joined with a later one.
    socket.set_option(tcp::no_delay(true), ec);
    if (!impl.tls) co_return co_await run(impl, std::move(socket), id, std::move(script));
    ssl::stream<tcp::socket> stream(std::move(socket), *impl.tls);
    co_await stream.async_handshake(ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        // The client refused the certificate or spoke no TLS: only this connection ends.
        stream.next_layer().close(ec);
        impl.closed.fetch_add(1);
        co_return;
    }
    co_await run(impl, std::move(stream), id, std::move(script));
}

asio::awaitable<void> accept_loop(IrcFake::Impl& impl) {
    for (;;) {
        boost::system::error_code ec;
        tcp::socket socket = co_await impl.acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            // An aborted accept ends the loop; after other errors it goes on to the next client.
            if (ec == asio::error::operation_aborted) co_return;
            continue;
        }
        // fetch_add returns the earlier value, so the first connection has id 0 while
        // connections() already says 1.
        const int id = impl.connections.fetch_add(1);
        asio::co_spawn(impl.io, session(impl, std::move(socket), id), asio::detached);
    }
}

}  // namespace

IrcFake::IrcFake() : IrcFake(Options{}) {}

IrcFake::IrcFake(Options options) : impl_(std::make_shared<Impl>()) {
    // Stored before the thread starts, so the first connection already finds its script.
    script(std::move(options.script));
    if (options.tls) {
        impl_->tls.emplace(ssl::context::tls_server);
        impl_->tls->use_certificate_chain_file(options.tls->certificate.string());
        impl_->tls->use_private_key_file(options.tls->key.string(), ssl::context::pem);
    }
    const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(at.protocol());
    impl_->acceptor.bind(at);
    impl_->acceptor.listen();
    asio::co_spawn(impl_->io, accept_loop(*impl_), asio::detached);
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

// The thread must be joined before Impl is released, as it works on it through a raw pointer.
IrcFake::~IrcFake() {
    impl_->io.stop();
    impl_->thread.join();
}

std::uint16_t IrcFake::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string IrcFake::address() const { return "127.0.0.1:" + std::to_string(port()); }

void IrcFake::script(Script s) {
    script(std::function<Script(int)>([s = std::move(s)](int) { return s; }));
}

// Applies to connections whose session starts afterwards; those already running keep the script
// they fetched.
void IrcFake::script(std::function<Script(int)> f) {
    std::lock_guard guard(impl_->lock);
    impl_->script = std::move(f);
}

int IrcFake::connections() const { return impl_->connections.load(); }

int IrcFake::closed() const { return impl_->closed.load(); }

std::vector<IrcFake::Segment> IrcFake::log() const {
    std::lock_guard guard(impl_->lock);
    return impl_->log;
}

// Joins the segments in arrival order. TCP may split or merge what the client wrote, so compare
// this text and not single segments from log().
std::string IrcFake::received(int connection) const {
    std::lock_guard guard(impl_->lock);
    std::string out;
    for (const auto& s : impl_->log)
        if (s.connection == connection) out += s.bytes;
    return out;
}

}  // namespace kelvra::testing
