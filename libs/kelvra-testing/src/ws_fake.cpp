#include "kelvra/testing/ws_fake.hpp"

#include <atomic>
#include <charconv>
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
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

struct WsFake::Impl {
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    std::optional<ssl::context> tls;
    Mode mode = Mode::Echo;
    std::atomic<int> connections{0};
    std::thread thread;
};

namespace {

asio::awaitable<void> hold(asio::any_io_executor ex) {
    asio::steady_timer never(ex, std::chrono::hours(1));
    co_await never.async_wait(asio::use_awaitable);
}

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
        if (text && data.starts_with("send ") &&
            std::from_chars(data.data() + 5, data.data() + data.size(), n).ec == std::errc{}) {
            data.assign(n, 'x');
        } else if (text && data == "close") {
            co_await ws.async_close(websocket::close_code::normal, asio::use_awaitable);
            co_return;
        }
        ws.text(text);
        co_await ws.async_write(asio::buffer(data), asio::use_awaitable);
    }
}

asio::awaitable<void> session(WsFake::Impl& impl, tcp::socket socket) {
    try {
        if (impl.mode == WsFake::Mode::NoHandshake) co_return co_await hold(socket.get_executor());
        if (impl.tls) {
            websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(std::move(socket), *impl.tls);
            co_await ws.next_layer().async_handshake(ssl::stream_base::server, asio::use_awaitable);
            co_await talk(impl.mode, ws);
        } else {
            websocket::stream<beast::tcp_stream> ws(std::move(socket));
            co_await talk(impl.mode, ws);
        }
    } catch (const std::exception&) {
        // The client went away.
    }
}

asio::awaitable<void> accept_loop(WsFake::Impl& impl) {
    for (;;) {
        tcp::socket socket = co_await impl.acceptor.async_accept(asio::use_awaitable);
        impl.connections.fetch_add(1);
        asio::co_spawn(impl.io, session(impl, std::move(socket)), asio::detached);
    }
}

}  // namespace

WsFake::WsFake() : WsFake(Options{}) {}

WsFake::WsFake(Options options) : impl_(std::make_shared<Impl>()) {
    impl_->mode = options.mode;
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

WsFake::~WsFake() {
    impl_->io.stop();
    impl_->thread.join();
}

std::uint16_t WsFake::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string WsFake::url(std::string_view path) const {
    return (impl_->tls ? "wss://127.0.0.1:" : "ws://127.0.0.1:") + std::to_string(port()) + std::string(path);
}

int WsFake::connections() const { return impl_->connections.load(); }

}  // namespace kelvra::testing
