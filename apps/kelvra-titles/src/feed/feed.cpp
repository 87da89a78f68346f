/*
 * Serves the live state as JSON over HTTP on the loopback address. Starting sets up one route,
 * opens the listener and runs the event loop on a worker thread; each accepted request takes its
 * own copy of the shared state and writes that out. Loop, listener and thread belong to one
 * object, whose destructor shuts them down in a fixed order.
 */
#include "feed/feed.hpp"

#include <pthread.h>

#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <fmt/format.h>

#include "kelvra/core/log.hpp"
#include "kelvra/json/json.hpp"
#include "kelvra/media/template/json.hpp"
#include "kelvra/net/server.hpp"

namespace kelvra::json {

// The studio reads `template`, `values` and `visible`; the times are for whoever else watches the feed.
template <>
struct Record<kelvra_5::Live> {
    using L = kelvra_5::Live;
    static constexpr std::string_view name = "struct Live";
    // The strings are the keys in the JSON, independent of the member names. Changing one breaks
    // whoever reads the feed.
    static constexpr auto fields = std::tuple{field("template", &L::template_), field("values", &L::values),
                                              field("visible", &L::visible), field("shown_at_ms", &L::shown_at_ms),
                                              field("hidden_at_ms", &L::hidden_at_ms)};
};

}  // namespace kelvra::json

namespace kelvra_5::feed {

namespace net = kelvra::net;
namespace asio = boost::asio;
namespace http = net::http;

namespace {

constexpr std::string_view kLog = "kelvra_5::feed";

net::Response answer(const SharedLive& live, const net::Request& request) {
    // HEAD takes the same path as GET, document included.
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
        auto r = net::Response::of(http::status::method_not_allowed);
        r.headers.emplace_back("Allow", "GET, HEAD");
        return r;
    }
    // Copied under the lock, written outside it: the window waits for one copy at most.
    const Live copy = live.copy();
    auto body = document(copy);
    if (!body) {
        kelvra::log::get(kLog)->error("the live document could not be written: {}", body.error());
        return net::Response::of(http::status::internal_server_error);
    }
    auto r = net::Response::text("application/json", std::move(*body));
    // Keeps caches from answering with an outdated state.
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
}

}  // namespace

std::string address() { return fmt::format("http://127.0.0.1:{}{}", kPort, kPath); }

kelvra::Result<std::string> document(const Live& live) { return kelvra::json::write_compact(live); }

struct Server::Impl {
    asio::io_context io{1};
    // Without the guard, run() would return as soon as the loop had nothing pending.
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::shared_ptr<net::Server> server;
    std::jthread worker;

    // The wait comes while the worker still runs the loop and is limited to two seconds; only then
    // is the loop stopped, so that join() can return. Server and worker are unset when start()
    // could not listen, hence the tests.
    ~Impl() {
        if (server) server->stop();
        work.reset();
        // Connections are closed by now; whatever the loop still holds is dropped with it.
        if (server) server->wait(std::chrono::seconds(2));
        io.stop();
        if (worker.joinable()) worker.join();
    }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
Server::~Server() = default;

// Asks the listener, so the port is the real one even if start() was given 0.
std::uint16_t Server::port() const { return impl_->server->endpoint().port(); }

kelvra::Result<std::unique_ptr<Server>> Server::start(std::shared_ptr<SharedLive> live, std::uint16_t port) {
    auto impl = std::make_unique<Impl>();
    net::Router router;
    router.routes.push_back(net::Route{
        .path = std::string(kPath),
        .handler = [live = std::move(live)](const net::Request& request, const net::Peer&) {
            return answer(*live, request);
        }});
    const asio::ip::tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), port);
    auto server = net::serve_http(impl->io, at, std::move(router), {.log_target = std::string(kLog)});
    if (!server) return std::unexpected(server.error());
    impl->server = std::move(*server);
    // The raw pointer stays valid: Impl lives on the heap, and its destructor joins the thread
    // before the loop goes.
    impl->worker = std::jthread([io = &impl->io] {
        // Linux allows 15 characters for a thread name.
        pthread_setname_np(pthread_self(), "titles-feed");
        io->run();
    });
    kelvra::log::get(kLog)->info("live feed on http://127.0.0.1:{}{}", impl->server->endpoint().port(), kPath);
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

}  // namespace kelvra_5::feed
