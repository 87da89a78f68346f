/*
 * Runs a scripted HTTP server on one background thread. The accept loop starts a session coroutine
 * per connection, and each session numbers its requests from a counter shared by all connections
 * and asks the current script for the answer. Tests swap the script from their own thread, so a
 * mutex guards it, while the counters are atomic.
 */
#include "feed_server.hpp"

#include <utility>

#include <boost/asio.hpp>
#include <boost/beast.hpp>

namespace rig {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct FeedServer::Impl {
    asio::io_context io{1};
    // Port 0 lets the system choose. The acceptor already listens once constructed, so url() is
    // valid before the thread runs.
    tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
    std::mutex lock;
    std::function<Answer(int)> script = [](int) { return Answer{404, "no answer scripted"}; };
    std::thread thread;
};

namespace {

asio::awaitable<void> session(FeedServer::Impl& impl, std::atomic<int>& requests, tcp::socket socket) {
    // Lives across requests, because a read may already have taken in bytes of the next one.
    beast::flat_buffer buffer;
    try {
        for (;;) {
            http::request<http::string_body> req;
            co_await http::async_read(socket, buffer, req, asio::use_awaitable);
            const int n = requests.fetch_add(1);
            FeedServer::Answer a;
            {
                // The script runs under the lock, so it must not call script() or answer() itself.
                // The scope ends before the next co_await.
                std::lock_guard guard(impl.lock);
                a = impl.script(n);
            }
            if (a.hang) {
                asio::steady_timer never(socket.get_executor(), std::chrono::hours(1));
                co_await never.async_wait(asio::use_awaitable);
                co_return;
            }
            http::response<http::string_body> res{static_cast<http::status>(a.status), req.version()};
            res.set(http::field::content_type, "application/json");
            res.keep_alive(req.keep_alive());
            res.body() = std::move(a.body);
            res.prepare_payload();
            co_await http::async_write(socket, res, asio::use_awaitable);
            if (!res.keep_alive()) co_return;
        }
    } catch (const std::exception&) {
        // The client went away.
    }
}

asio::awaitable<void> accept_loop(FeedServer::Impl& impl, std::atomic<int>& requests, std::atomic<int>& connections) {
    for (;;) {
        tcp::socket socket = co_await impl.acceptor.async_accept(asio::use_awaitable);
        connections.fetch_add(1);
        asio::co_spawn(impl.io, session(impl, requests, std::move(socket)), asio::detached);
    }
}

}  // namespace

FeedServer::FeedServer() : impl_(std::make_unique<Impl>()) {
    asio::co_spawn(impl_->io, accept_loop(*impl_, requests_, connections_), asio::detached);
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

FeedServer::~FeedServer() {
    // The thread must have left run() before Impl is destroyed, and destroying a joinable
    // std::thread would terminate the program.
    impl_->io.stop();
    impl_->thread.join();
}

std::string FeedServer::url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port()) + "/api/current";
}

void FeedServer::answer(Answer a) {
    script([a](int) { return a; });
}

void FeedServer::script(std::function<Answer(int)> f) {
    std::lock_guard guard(impl_->lock);
    impl_->script = std::move(f);
}

}  // namespace rig
