/*
 * Runs a scripted HTTP or HTTPS server on loopback for tests. One background thread runs the
 * io_context: accept_loop starts a session coroutine for each connection, and answer_requests
 * reads requests in turn, logs them, asks the script for an Answer and writes it. The test's
 * thread shares the script and the log with that thread under one mutex, while the counters are
 * atomic. The answer and script setters all end in the same stored function, so the latest one set
 * decides.
 */
#include "kelvra/testing/http_fake.hpp"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast.hpp>
#include <boost/beast/ssl.hpp>

namespace kelvra::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

bool same_name(std::string_view a, std::string_view b) {
    // Header names compare without regard to case. The characters are taken as unsigned because
    // tolower is undefined for negative values.
    return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

bool names(const HeaderList& headers, std::string_view name) {
    return std::ranges::any_of(headers, [&](const auto& h) { return same_name(h.first, name); });
}

}  // namespace

// Returns the first match when a header was sent more than once.
std::optional<std::string> HttpFake::Request::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (same_name(n, name)) return v;
    return std::nullopt;
}

// lock guards script and log, which the test's thread and the server thread both use.
struct HttpFake::Impl {
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    std::optional<ssl::context> tls;
    mutable std::mutex lock;
    std::function<Answer(const Request&)> script;
    std::vector<Request> log;
    std::atomic<int> requests{0};
    std::atomic<int> connections{0};
    std::thread thread;
};

namespace {

template <typename Body>
void head(http::response<Body>& res, const HttpFake::Answer& a, bool keep_alive) {
    res.result(a.status);
    if (!a.reason.empty()) res.reason(a.reason);
    if (!names(a.headers, "content-type")) res.set(http::field::content_type, "application/json");
    for (const auto& [n, v] : a.headers) res.insert(n, v);
    res.keep_alive(keep_alive);
}

template <typename Stream>
asio::awaitable<void> answer_requests(HttpFake::Impl& impl, Stream& stream) {
    // Lives across requests because a read may already have taken in the start of the next one.
    beast::flat_buffer buffer;
    for (;;) {
        // A parser handles a single message, so each request needs a new one.
        http::request_parser<http::string_body> parser;
        // 64u << 20 is 67108864 bytes; Beast's default limit for request bodies is much lower.
        parser.body_limit(64u << 20);
        co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
        const auto& req = parser.get();
        HttpFake::Request r;
        r.method = std::string(req.method_string());
        const std::string_view target = req.target();
        const auto q = target.find('?');
        // "/a/b?x=1" has its mark at 4, giving the path "/a/b" and the query "x=1". Without a
        // mark, npos makes substr take the whole target.
        r.path = std::string(target.substr(0, q));
        if (q != std::string_view::npos) r.query = std::string(target.substr(q + 1));
        for (const auto& f : req) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        r.body = req.body();
        r.at = std::chrono::steady_clock::now();
        HttpFake::Answer a;
        {
            // The index is the request's position in the log, counted from 0 across all
            // connections. The script runs with the lock held, so it must not call log or script
            // on the same fake: the mutex is not recursive.
            std::lock_guard guard(impl.lock);
            r.index = static_cast<int>(impl.log.size());
            impl.log.push_back(r);
            a = impl.script(r);
        }
        // Counted before any delay or hang, so a test can wait for requests() to rise while the
        // client is still waiting for its answer.
        impl.requests.fetch_add(1);
        // The request is logged but gets no answer; the timer merely keeps the connection open, so
        // the client's own timeout can be tested.
        if (a.hang) {
            asio::steady_timer never(stream.get_executor(), std::chrono::hours(1));
            co_await never.async_wait(asio::use_awaitable);
            co_return;
        }
        if (a.delay.count() > 0) {
            asio::steady_timer slow(stream.get_executor(), a.delay);
            co_await slow.async_wait(asio::use_awaitable);
        }
        // The file is read for each request, so its content may change between them. It replaces
        // the body, and a file that cannot be opened gives an empty one.
        if (!a.file.empty()) {
            std::ifstream in(a.file, std::ios::binary);
            a.body.assign(std::istreambuf_iterator<char>(in), {});
        }
        const bool keep = req.keep_alive() && !a.close;
        // Chunks take precedence over body and file. The header goes out by itself first and each
        // chunk is a write of its own, so a client can receive the parts one by one.
        if (!a.chunks.empty()) {
            http::response<http::empty_body> res{http::status::ok, req.version()};
            head(res, a, keep);
            res.chunked(true);
            http::response_serializer<http::empty_body> sr{res};
            co_await http::async_write_header(stream, sr, asio::use_awaitable);
            for (const auto& c : a.chunks) co_await asio::async_write(stream, http::make_chunk(asio::buffer(c)), asio::use_awaitable);
            co_await asio::async_write(stream, http::make_chunk_last(), asio::use_awaitable);
        } else {
            http::response<http::string_body> res{http::status::ok, req.version()};
            head(res, a, keep);
            res.body() = a.body;
            // A Content-Length from the script is left as it is, even when it differs from the
            // body: a script can announce 100 bytes and send 5.
            if (!names(a.headers, "content-length")) res.prepare_payload();
            co_await http::async_write(stream, res, asio::use_awaitable);
        }
        if (!keep) co_return;
    }
}

// A client that closes between requests makes the next read throw, so the catch is also the usual
// end of a kept-alive connection.
asio::awaitable<void> session(HttpFake::Impl& impl, tcp::socket socket) {
    try {
        if (impl.tls) {
            beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), *impl.tls);
            co_await stream.async_handshake(ssl::stream_base::server, asio::use_awaitable);
            co_await answer_requests(impl, stream);
            beast::error_code ec;
            beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ec);
        } else {
            beast::tcp_stream stream(std::move(socket));
            co_await answer_requests(impl, stream);
            beast::error_code ec;
            stream.socket().shutdown(tcp::socket::shutdown_both, ec);
        }
    } catch (const std::exception&) {
        // The client went away or refused the handshake.
    }
}

asio::awaitable<void> accept_loop(HttpFake::Impl& impl) {
    for (;;) {
        tcp::socket socket = co_await impl.acceptor.async_accept(asio::use_awaitable);
        // Counted before the TLS handshake, so a client that rejects the certificate still counts
        // as a connection.
        impl.connections.fetch_add(1);
        asio::co_spawn(impl.io, session(impl, std::move(socket)), asio::detached);
    }
}

}  // namespace

HttpFake::HttpFake() : HttpFake(Options{}) {}

HttpFake::HttpFake(Options options) : impl_(std::make_shared<Impl>()) {
    // The script is in place before the thread starts, so even the first request finds one.
    answer(std::move(options.answer));
    if (options.tls) {
        impl_->tls.emplace(ssl::context::tls_server);
        impl_->tls->use_certificate_chain_file(options.tls->certificate.string());
        impl_->tls->use_private_key_file(options.tls->key.string(), ssl::context::pem);
    }
    const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), options.port);
    impl_->acceptor.open(at.protocol());
    // Allows a fixed port to be bound again while old connections on it are still winding down.
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(at);
    // The socket listens before the constructor returns, so a client can connect right away; with
    // port 0 the kernel picks the port and port() reads it back.
    impl_->acceptor.listen();
    asio::co_spawn(impl_->io, accept_loop(*impl_), asio::detached);
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

// Stopping abandons the coroutines that are still waiting, hangs included. The join must come
// before Impl goes away, because the thread uses it through a raw pointer.
HttpFake::~HttpFake() {
    impl_->io.stop();
    impl_->thread.join();
}

std::uint16_t HttpFake::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string HttpFake::url(std::string_view path) const {
    return (impl_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port()) + std::string(path);
}

void HttpFake::answer(Answer a) {
    script([a = std::move(a)](const Request&) { return a; });
}

// The index keeps counting when a new script is set, so a script installed after three requests
// starts at 3.
void HttpFake::script(std::function<Answer(int)> f) {
    script([f = std::move(f)](const Request& r) { return f(r.index); });
}

void HttpFake::script(std::function<Answer(const Request&)> f) {
    std::lock_guard guard(impl_->lock);
    impl_->script = std::move(f);
}

int HttpFake::requests() const { return impl_->requests.load(); }
int HttpFake::connections() const { return impl_->connections.load(); }

std::vector<HttpFake::Request> HttpFake::log() const {
    std::lock_guard guard(impl_->lock);
    return impl_->log;
}

}  // namespace kelvra::testing
