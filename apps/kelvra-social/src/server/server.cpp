/*
 * Answers web requests by mapping each path to a small handler that turns the shared State into a
 * page, a JSON document or a status. start() hands the table from router() to the network library;
 * the wrapper made by route() checks the method, then the body function does the rest. The
 * key-protected handlers first read the query with read_key_query, then compare the key under the
 * State lock. Avatar pictures come from the cache directory instead of State.
 */
#include "server/server.hpp"

#include <array>
#include <string_view>

#include "avatars/cache.hpp"
#include "kelvra/core/files.hpp"
#include "kelvra/core/percent.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/json/codec.hpp"
#include "server/apply.hpp"
#include "server/documents.hpp"
#include "server/page.hpp"
#include "server/pages.hpp"
#include "server/request.hpp"

namespace kelvra_4::server {

namespace net = kelvra::net;
namespace http = net::http;
namespace asio = boost::asio;

namespace {

// An avatar cache file is a 128 × 128 PNG; anything much larger is not one of ours.
constexpr std::size_t kMaxAvatarBytes = 1 << 20;

constexpr std::array<std::string_view, 3> kPollLabels{"votes", "type_to_vote", "closed"};
constexpr std::array<std::string_view, 18> kModerationLabels{
    "title", "on_air", "nothing", "queue",  "feed", "approve",   "approved", "air",   "hide",
    "next",  "dismiss", "block",  "block_confirm", "up", "remove", "pin",   "favourite", "empty"};

// no_store and html both end here, so documents and pages carry the same two headers; avatar()
// sets its own caching instead.
void shared_headers(net::Response& r) {
    r.headers.emplace_back("cache-control", "no-store");
    r.headers.emplace_back("access-control-allow-origin", "*");
}

net::Response no_store(const kelvra::json::Value& value) {
    auto text = kelvra::json::write_compact(value);
    auto r = net::Response::text("application/json", text ? std::move(*text) : std::string("{}"));
    shared_headers(r);
    return r;
}

net::Response html(std::string page) {
    auto r = net::Response::text("text/html; charset=utf-8", std::move(page));
    shared_headers(r);
    return r;
}

// The method the route answers, HEAD standing in for GET (the server drops the body).
bool method_ok(const net::Request& request, http::verb method) {
    return request.method() == method || (method == http::verb::get && request.method() == http::verb::head);
}

using Body = std::function<net::Response(const net::Request&)>;

net::Route route(std::string path, http::verb method, Body body, bool prefix = false, std::size_t body_cap = 0) {
    net::Route r;
    r.path = std::move(path);
    r.prefix = prefix;
    r.body_cap = body_cap;
    // A POST to /api/queue stops here with 405, while HEAD on it reaches the body just as GET
    // does.
    r.handler = [method, body = std::move(body)](const net::Request& request, const net::Peer&) {
        if (!method_ok(request, method)) return net::Response::of(http::status::method_not_allowed);
        return body(request);
    };
    return r;
}

// The inner scope ends the lock before no_store turns the document into text, so a long document
// delays other users of State only while it is built.
net::Response document(const model::SharedState& state, kelvra::json::Value (*build)(const model::State&)) {
    kelvra::json::Value doc;
    {
        auto s = state->lock();
        doc = build(*s);
    }
    return no_store(doc);
}

net::Response moderate(const model::SharedState& state, const net::Request& request) {
    auto query = read_key_query(request.target());
    if (!query) return net::Response::of(http::status::bad_request);
    // The guard is a temporary that lives only for this condition, so neither the refusal nor the
    // page is built under the lock.
    if (!key_ok(*state->lock(), *query)) {
        auto r = net::Response::text("text/plain; charset=utf-8", kelvra_i18n::t("social.web.forbidden"),
                                     http::status::forbidden);
        r.headers.emplace_back("Referrer-Policy", "no-referrer");
        return r;
    }
    auto r = html(fill_page(moderation_page(), kModerationLabels));
    // The key is in this page's own address, and the page shows outside pictures.
    r.headers.emplace_back("Referrer-Policy", "no-referrer");
    return r;
}

net::Response feed(const model::SharedState& state, const net::Request& request) {
    auto query = read_key_query(request.target());
    if (!query) return net::Response::of(http::status::bad_request);
    kelvra::json::Value doc;
    {
        auto s = state->lock();
        // The key check and the feed share one lock, so the key cannot change between the
        // comparison and the reading.
        if (!key_ok(*s, *query)) return net::Response::of(http::status::forbidden);
        doc = feed_json(*s);
    }
    return no_store(doc);
}

net::Response action(const model::SharedState& state, const net::Request& request) {
    auto query = read_key_query(request.target());
    if (!query) return net::Response::of(http::status::bad_request);
    // The body is parsed before the lock is taken, so parsing delays nobody. The error value is
    // already the HTTP status, for example 422 for JSON without an op.
    auto act = read_action(request[http::field::content_type], request.body());
    if (!act) return net::Response::of(static_cast<http::status>(act.error()));
    // Held from the key check through apply, so the action runs on the very state whose key was
    // compared.
    auto s = state->lock();
    if (!key_ok(*s, *query)) return net::Response::of(http::status::forbidden);
    return net::Response::of(apply(*s, act->op, act->id) ? http::status::no_content : http::status::bad_request);
}

net::Response avatar(const net::Request& request) {
    const std::string_view path = net::target_path(request.target());
    // Relies on the prefix route: substr would throw on a path shorter than "/avatar/". What
    // remains must be 16 hexadecimal digits and ".png", so it holds no slash and names a file
    // directly in the cache directory.
    const std::string_view name = path.substr(std::string_view("/avatar/").size());
    if (!avatar_name_ok(name)) return net::Response::of(http::status::not_found);
    auto dir = avatars::cache_dir();
    if (!dir) return net::Response::of(http::status::not_found);
    auto bytes = kelvra::files::read_all(*dir / std::string(name), kMaxAvatarBytes);
    if (!bytes) return net::Response::of(http::status::not_found);
    net::Response r = net::Response::of(http::status::ok);
    r.owned = std::move(*bytes);
    r.headers.emplace_back("content-type", "image/png");
    r.headers.emplace_back("cache-control", "max-age=86400");
    return r;
}

}  // namespace

ErrorSlot new_error_slot() { return std::make_shared<kelvra::Locked<std::optional<std::string>>>(); }

void Handle::stop() {
    if (server_) server_->stop();
}

std::optional<std::uint16_t> Handle::port() const {
    if (!server_) return std::nullopt;
    return server_->endpoint().port();
}

// The outer optional says whether the query was readable, the inner one whether it had a key:
// "/moderate" gives a present outer value without a key, "/moderate?key" an empty key, and
// "/moderate?key=a&key=a" nothing.
std::optional<std::optional<std::string>> read_key_query(std::string_view target) {
    const auto q = target.find('?');
    if (q == std::string_view::npos) return std::optional<std::string>{};
    std::string_view query = target.substr(q + 1);
    std::optional<std::string> key;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        const auto eq = pair.find('=');
        std::string name(pair.substr(0, eq));
        std::string value(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
        // Plus signs turn to spaces before decoding, so an escaped plus survives: "a+b%2B" gives
        // "a b+".
        std::ranges::replace(name, '+', ' ');
        std::ranges::replace(value, '+', ' ');
        auto n = kelvra::percent_decode(name);
        auto v = kelvra::percent_decode(value);
        // A broken escape in an unrelated parameter refuses the whole query too.
        if (!n || !v) return std::nullopt;
        if (*n != "key") continue;
        if (key) return std::nullopt;
        key = std::move(*v);
    }
    return key;
}

net::Router router(const model::SharedState& state) {
    using enum http::verb;
    // Each handler that needs the state captures it by value, so the table does not depend on the
    // reference passed in.
    net::Router r;
    r.routes.push_back(route("/overlay", get, [](const net::Request&) { return html(fill_page(overlay_page(), {})); }));
    r.routes.push_back(
        route("/overlay/poll", get, [](const net::Request&) { return html(fill_page(poll_page(), kPollLabels)); }));
    r.routes.push_back(route("/moderate", get, [state](const net::Request& q) { return moderate(state, q); }));
    r.routes.push_back(route("/api/current", get, [state](const net::Request&) { return document(state, current_json); }));
    r.routes.push_back(route("/api/queue", get, [state](const net::Request&) { return document(state, queue_json); }));
    r.routes.push_back(route("/api/poll", get, [state](const net::Request&) { return document(state, poll_json); }));
    r.routes.push_back(route("/api/feed", get, [state](const net::Request& q) { return feed(state, q); }));
    // The one route that sets a body cap: 65,536 bytes, where the others keep the default of 0.
    r.routes.push_back(route(
        "/api/action", post, [state](const net::Request& q) { return action(state, q); }, false, 64 * 1024));
    r.routes.push_back(route("/avatar/", get, avatar, true));
    return r;
}

Handle start(asio::io_context& io, const model::SharedState& state, const ErrorSlot& error, std::uint16_t port,
             bool lan, const Limits& limits) {
    // Cleared before the bind, so an earlier failure does not stay on show after a successful
    // start.
    error->lock()->reset();
    const asio::ip::tcp::endpoint at(lan ? asio::ip::address_v4::any() : asio::ip::address_v4::loopback(), port);
    net::ServerOptions options{.http = {.header_bytes = limits.header_bytes,
                                        .body_bytes = limits.body_bytes,
                                        .request_time = limits.request_time},
                               .max_connections = limits.max_connections,
                               .log_target = "kelvra_4::server"};
    auto server = net::serve_http(io, at, router(state), options);
    if (!server) {
        *error->lock() = server.error().text();
        return {};
    }
    return Handle(std::move(*server));
}

}  // namespace kelvra_4::server
