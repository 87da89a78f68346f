/*
 * Starts the remote-control server and decides which requests reach a handler. start_on() posts
 * the binding to the runtime's io context and returns at once with a handle; the handle, the
 * posted work and the runtime's drop callback share one `Task`, whose lock settles races between
 * starting and aborting. router() turns a table of specs into routes, and each route runs the same
 * refusal checks before its body. Bodies that read files can run on a second context, with the
 * connection waiting as a coroutine.
 */
#include "remote/server.hpp"

#include <unistd.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <string>

#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kelvra/core/log.hpp"
#include "remote/api.hpp"
#include "remote/draw.hpp"
#include "remote/livelan.hpp"
#include "remote/pages.hpp"

namespace kelvra_1::remote {

namespace net = kelvra::net;
namespace http = net::http;
namespace asio = boost::asio;

// What the copies of a handle share with the posted start. `lock` guards the other fields, and
// `changed` is signalled when the start succeeds, fails or is aborted. `finished` covers both a
// failed bind and an abort, while `aborted` tells a start still under way to give up. `server` is
// set only while there is a running server for abort() to stop.
struct ServerHandle::Task {
    std::mutex lock;
    std::condition_variable changed;
    bool aborted = false;
    bool finished = false;
    std::optional<std::uint16_t> port;
    std::shared_ptr<net::Server> server;
};

namespace {

constexpr std::string_view kLog = "kelvra_1::remote";
constexpr std::size_t kMaxConnections = 64;

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds ASCII letters only, whatever the locale, which is enough for host names and header
        // tokens.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string machine_name() {
    std::array<char, 256> name{};
    // One byte is held back so that the zeroed array still ends the string if the name is cut
    // short.
    if (::gethostname(name.data(), name.size() - 1) != 0) return {};
    return name.data();
}

bool is_port(std::string_view text) {
    // Checks the shape, not the range: "99999" passes, "" and "123456" do not.
    return !text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A name this machine answers to: an IP literal, localhost or its own host name. Any other name is
// what a page that rebinds its own domain to this address would send.
bool host_allowed(std::string_view host) {
    boost::system::error_code ec;
    // An IPv6 literal must stand in brackets, since its own colons would otherwise be taken for
    // the port separator. After the "]" only nothing or ":" and a port may follow.
    if (host.starts_with('[')) {
        auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        std::string_view rest = host.substr(close + 1);
        if (!rest.empty() && !(rest.starts_with(':') && is_port(rest.substr(1)))) return false;
        asio::ip::make_address_v6(std::string(host.substr(1, close - 1)), ec);
        return !ec;
    }
    // "localhost:8080" splits into "localhost" and "8080". A bare trailing colon is refused,
    // because an empty port is no port.
    auto colon = host.find(':');
    std::string_view name = host.substr(0, colon);
    if (colon != std::string_view::npos && !is_port(host.substr(colon + 1))) return false;
    if (name.empty()) return false;
    asio::ip::make_address_v4(std::string(name), ec);
    if (!ec) return true;
    if (iequals(name, "localhost")) return true;
    const std::string own = machine_name();
    // Without the check for an empty name, a failed lookup would let ".local" match.
    return !own.empty() && (iequals(name, own) || iequals(name, own + ".local"));
}

// A request some other site's page made the browser send: it may fire actions or read what it
// should not.
bool cross_site(const net::Request& request) {
    // Not every client sends this header, so its absence proves nothing and the Origin comparison
    // below still decides.
    if (auto site = request.find("Sec-Fetch-Site"); site != request.end() && iequals(site->value(), "cross-site")) {
        return true;
    }
    auto origin = request.find(http::field::origin);
    // A request without an Origin, such as one from a button panel or a typed address, is let
    // through.
    if (origin == request.end()) return false;
    auto host = request.find(http::field::host);
    if (host == request.end()) return true;
    return !iequals(origin->value(), fmt::format("http://{}", std::string_view(host->value())));
}

// `Page` skips only the cross-site check, so a link on another site can still open the page; the
// host and method checks apply to both.
enum class Open { Page, Protected };

using Body = std::function<net::Response(const Remote&, const net::Request&, std::string_view rest)>;

// The checks every route makes before its handler: a host name this machine answers to, the route's
// method (HEAD standing in for GET), and for all but the pages, a request no other site made.
std::optional<net::Response> refusal(const net::Request& request, http::verb method, Open open) {
    // A request without a Host header passes this check; only a name that is present and not ours
    // is refused.
    if (auto host = request.find(http::field::host); host != request.end() && !host_allowed(host->value())) {
        return net::Response::of(http::status::forbidden);
    }
    const bool head_of_get = method == http::verb::get && request.method() == http::verb::head;
    if (request.method() != method && !head_of_get) {
        auto r = net::Response::of(http::status::method_not_allowed);
        r.headers.emplace_back("Allow", method == http::verb::get ? "GET, HEAD" : "POST");
        return r;
    }
    if (open == Open::Protected && cross_site(request)) return net::Response::of(http::status::forbidden);
    return std::nullopt;
}

// One row of the route table. The defaults are the strict ones: a row that leaves `open` out is
// protected, and one that leaves `method` out answers GET and HEAD only. `too_large` is used only
// when `blocking` is null, as route() returns before reaching it otherwise.
struct RouteSpec {
    std::string path;
    bool prefix = false;
    http::verb method = http::verb::get;
    Open open = Open::Protected;
    Body body;
    std::size_t body_cap = 0;
    std::function<net::Response(const net::Request&)> too_large;
    // Runs the body on this context and waits for it without holding a serving thread.
    asio::io_context* blocking = nullptr;
};

// Runs `work` on `pool` and resumes the waiting connection on its own executor with the answer.
asio::awaitable<net::Response> on_pool(asio::io_context& pool, std::function<net::Response()> work) {
    // Wraps the pool job as an asynchronous operation, so `co_await` suspends the coroutine and
    // frees its thread until the handler is called with the answer.
    return asio::async_initiate<decltype(asio::use_awaitable), void(net::Response)>(
        [&pool, work = std::move(work)](auto handler) mutable {
            asio::post(pool, [work = std::move(work), handler = std::move(handler)]() mutable {
                net::Response answer = work();
                // Read before `handler` is moved into the next lambda. Dispatching there brings
                // the coroutine back to the connection's executor, so it doesn't go on running on
                // a file worker.
                auto home = asio::get_associated_executor(handler);
                asio::dispatch(home, [handler = std::move(handler), answer = std::move(answer)]() mutable {
                    std::move(handler)(std::move(answer));
                });
            });
        },
        asio::use_awaitable);
}

// A route whose body reads files: the guards here, the body on the pool. Plain parameters, not a
// capturing coroutine lambda, so nothing the frame needs lives in a temporary.
asio::awaitable<net::Response> pooled(std::shared_ptr<const Remote> remote, std::shared_ptr<const Body> body,
                                      asio::io_context* pool, http::verb method, Open open, std::size_t skip,
                                      const net::Request& request) {
    // Refused here, before anything is queued, so a forbidden request never takes up a file
    // worker.
    if (auto refused = refusal(request, method, open)) co_return std::move(*refused);
    const std::string_view target = net::target_path(request.target());
    const std::string_view rest = target.substr(std::min(skip, target.size()));
    // The request outlives the wait: the connection keeps it until the answer is written.
    co_return co_await on_pool(*pool, [&] { return (*body)(*remote, request, rest); });
}

net::Route route(const std::shared_ptr<const Remote>& remote, RouteSpec spec) {
    // The body gets what follows the route's path: "/snapshot/input/" is 16 characters long, so
    // "/snapshot/input/3" hands it "3". For an exact route the rest is empty. The `min` where this
    // is used keeps substr from throwing on a shorter target.
    const std::size_t skip = spec.path.size();
    net::Route out{.path = spec.path, .prefix = spec.prefix, .body_cap = spec.body_cap};
    if (spec.blocking) {
        out.awaited = [remote, method = spec.method, open = spec.open, skip,
                       body = std::make_shared<const Body>(std::move(spec.body)),
                       pool = spec.blocking](const net::Request& request, const net::Peer&) {
            return pooled(remote, body, pool, method, open, skip, request);
        };
        return out;
    }
    out.handler = [remote, method = spec.method, open = spec.open, skip, body = std::move(spec.body)](
                      const net::Request& request, const net::Peer&) {
        if (auto refused = refusal(request, method, open)) return std::move(*refused);
        const std::string_view target = net::target_path(request.target());
        return body(*remote, request, target.substr(std::min(skip, target.size())));
    };
    if (spec.too_large) {
        out.too_large = [method = spec.method, open = spec.open, too_large = std::move(spec.too_large)](
                            const net::Request& head, const net::Peer&) {
            // The same checks come first, so a request from another site gets its 403 and not the
            // answer about size.
            if (auto refused = refusal(head, method, open)) return std::move(*refused);
            return too_large(head);
        };
    }
    return out;
}

// Marks the start as failed and wakes callers waiting in port(), which then return nothing instead
// of sitting out their limit.
void fail(const std::shared_ptr<ServerHandle::Task>& task) {
    {
        std::lock_guard lock(task->lock);
        task->finished = true;
    }
    task->changed.notify_all();
}

}  // namespace

net::Router router(Remote shared, asio::io_context* blocking) {
    // One const copy serves all routes; handlers still reach the live state and password, because
    // those sit behind shared pointers.
    auto remote = std::make_shared<const Remote>(std::move(shared));
    // `whole` and `page` adapt handlers that need no path rest, or no `Remote` either, to the one
    // `Body` signature.
    auto whole = [](net::Response (*f)(const Remote&, const net::Request&)) {
        return [f](const Remote& r, const net::Request& q, std::string_view) { return f(r, q); };
    };
    auto page = [](net::Response (*f)(const net::Request&)) {
        return [f](const Remote&, const net::Request& q, std::string_view) { return f(q); };
    };
    const auto get = http::verb::get;
    const auto post = http::verb::post;
    // Only the LiveLAN files go to the blocking context. With a null `blocking` they run directly
    // on the serving thread like the other routes.
    std::vector<RouteSpec> specs{
        {.path = "/", .open = Open::Page, .body = page(controller)},
        {.path = "/telestrator", .open = Open::Page, .body = page(telestrator)},
        {.path = "/api", .method = get, .body = whole(api)},
        {.path = "/api/", .method = get, .body = whole(api)},
        {.path = "/api/state", .method = get, .body = whole(state)},
        {.path = "/snapshot/program.jpg", .method = get, .body = whole(program_jpg)},
        {.path = "/snapshot/input/", .prefix = true, .method = get, .body = input_jpg},
        {.path = "/api/draw", .method = post, .body = whole(draw), .body_cap = kMaxDrawBody, .too_large = draw_too_large},
        {.path = "/api/draw/clear", .method = post, .body = whole(clear)},
        {.path = "/livelan", .open = Open::Page, .body = page(livelan)},
        {.path = "/livelan/", .prefix = true, .method = get, .body = livelan_file, .blocking = blocking},
        {.path = "/hls.min.js", .open = Open::Page, .body = page(hls_js_file)},
    };
    net::Router out;
    for (auto& spec : specs) out.routes.push_back(route(remote, std::move(spec)));
    return out;
}

// Can be called repeatedly and from any copy of the handle: the server is moved out under the
// lock, so only the first call that finds one stops it. Stopping and the wait of up to two seconds
// happen after the lock is released, so port() and finished() aren't held up.
void ServerHandle::abort() const {
    std::shared_ptr<net::Server> server;
    {
        std::lock_guard lock(task_->lock);
        task_->aborted = true;
        task_->finished = true;
        server = std::move(task_->server);
    }
    task_->changed.notify_all();
    if (server) {
        server->stop();
        server->wait(std::chrono::seconds(2));
    }
}

std::optional<std::uint16_t> ServerHandle::port(std::chrono::milliseconds limit) const {
    std::unique_lock lock(task_->lock);
    // Returns early on success, failure or abort. When the limit passes first, `port` is still
    // empty and the caller gets nothing, although the start may yet succeed; finished() tells the
    // two apart.
    task_->changed.wait_for(lock, limit, [&] { return task_->finished || task_->port; });
    if (task_->finished) return std::nullopt;
    return task_->port;
}

bool ServerHandle::finished() const {
    std::lock_guard lock(task_->lock);
    return task_->finished;
}

ServerHandle start(Runtime& runtime, std::uint16_t port, Remote remote) {
    // Listens on every IPv4 interface, so other devices on the network can connect.
    return start_on(runtime, asio::ip::address_v4::any(), port, std::move(remote));
}

ServerHandle start_on(Runtime& runtime, const asio::ip::address& address, std::uint16_t port, Remote remote) {
    auto task = std::make_shared<ServerHandle::Task>();
    ServerHandle handle(task);
    // Registered before the start is posted, so dropping the runtime at any later moment reaches
    // this task. The stored copy of the handle also keeps the task alive as long as the runtime.
    runtime.on_drop([handle] { handle.abort(); });
    asio::post(runtime.io(), [task, &io = runtime.io(), &pool = runtime.blocking(), address, port,
                              remote = std::move(remote)]() mutable {
        {
            std::lock_guard lock(task->lock);
            // Aborted before a worker got here: nothing is bound, and abort() has already set
            // `finished`.
            if (task->aborted) return;
        }
        net::ServerOptions options;
        options.max_connections = kMaxConnections;
        options.log_target = std::string(kLog);
        auto server = net::serve_http(io, asio::ip::tcp::endpoint(address, port), router(std::move(remote), &pool), options);
        if (!server) {
            kelvra::log::get(kLog)->warn("remote control port {}: {}", port, server.error().text());
            fail(task);
            return;
        }
        // An abort that came while binding finds no server to stop, so it is stopped here.
        std::shared_ptr<net::Server> stray;
        {
            std::lock_guard lock(task->lock);
            if (task->aborted) {
                stray = *server;
            } else {
                // Read back from the server, not copied from the argument: asking for port 0 lets
                // the system choose, and callers need the real number.
                task->port = (*server)->endpoint().port();
                task->server = *server;
            }
        }
        task->changed.notify_all();
        // Stopped outside the lock, as in abort().
        if (stray) stray->stop();
    });
    return handle;
}

}  // namespace kelvra_1::remote
