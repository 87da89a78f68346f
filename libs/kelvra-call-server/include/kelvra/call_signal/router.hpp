#pragma once
// The whole HTTP face of the signalling server: the guest page's three files, the language list, the
// translation tables and the WebSocket endpoint, served over HTTP/1.1 with keep-alive on one accepted
// stream (plain TCP or TLS).

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvra/call_signal/hub.hpp"
#include "kelvra/call_signal/websocket.hpp"

namespace kelvra_call_signal {

// Bounds on one HTTP connection. Tests shrink them.
struct HttpLimits {
    std::size_t header_bytes = 8 * 1024;
    std::size_t body_bytes = 1024;
    // Each request must arrive whole within this time of the accept or of the previous answer.
    std::chrono::milliseconds request_time{30'000};

    bool operator==(const HttpLimits&) const = default;
};

// The routes with their state bound; cheap to copy, so several listeners may share one hub.
struct Router {
    std::shared_ptr<Hub> hub;
    HttpLimits limits;
};

Router router(std::shared_ptr<Hub> hub, HttpLimits limits = {});

// The guest page's constant texts.
std::string_view guest_html();
std::string_view guest_css();
std::string_view guest_js();

// The language list as compact JSON: [{"code":…,"name":…,"rtl":…},…] in the list's order.
std::string languages_json();

// One answer of a route other than /ws. `body` points at constant data or at `built`.
struct Answer {
    http::status status = http::status::not_found;
    std::vector<std::pair<std::string_view, std::string>> headers;  // name, value
    std::string built;
    std::string_view body;
    bool use_built = false;

    std::string_view content() const { return use_built ? std::string_view(built) : body; }
};

// The answer to a request for any path but /ws (method, target and Host are all it reads).
Answer answer(http::verb method, std::string_view target, std::string_view host);

// Whether the request's path (query ignored) is the WebSocket route.
bool is_ws_path(std::string_view target);

// The path of a request target without its query: what logs may show.
std::string_view target_path(std::string_view target);

namespace detail {

template <class Stream>
asio::awaitable<bool> write_answer(Stream& stream, const Answer& a, bool head, unsigned version, bool keep_alive) {
    http::response<http::span_body<const char>> res{a.status, version};
    for (const auto& [field, value] : a.headers) res.set(field, value);
    auto content = a.content();
    res.body() = http::span_body<const char>::value_type(content.data(), content.size());
    res.keep_alive(keep_alive);
    res.prepare_payload();
    beast::error_code ec;
    http::response_serializer<http::span_body<const char>> sr{res};
    if (head) {
        co_await http::async_write_header(stream, sr, asio::redirect_error(asio::use_awaitable, ec));
    } else {
        co_await http::async_write(stream, sr, asio::redirect_error(asio::use_awaitable, ec));
    }
    co_return !ec;
}

void log_request(std::string_view method, std::string_view target, unsigned status);
void log_refused(std::string_view why);

}  // namespace detail

// Serves HTTP/1.1 requests on one accepted stream until the peer closes, a request breaks the limits
// or /ws takes the stream over. The stream's executor must be a strand (see websocket.hpp).
template <class Stream>
asio::awaitable<void> serve_connection(Stream stream, Router r) {
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(r.limits.header_bytes));
        parser.body_limit(r.limits.body_bytes);
        beast::get_lowest_layer(stream).expires_after(r.limits.request_time);
        beast::error_code ec;
        co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            http::status refusal;
            if (ec == http::error::header_limit) {
                refusal = http::status::request_header_fields_too_large;
            } else if (ec == http::error::body_limit) {
                refusal = http::status::payload_too_large;
            } else if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
                       ec == asio::error::operation_aborted || ec == asio::error::connection_reset ||
                       ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
                // Peer gone, or too slow: nothing to answer.
                detail::log_refused(ec == beast::error::timeout ? "request time limit" : "closed");
                break;
            } else {
                refusal = http::status::bad_request;
            }
            detail::log_refused(ec.message());
            Answer a;
            a.status = refusal;
            a.headers.emplace_back("X-Content-Type-Options", "nosniff");
            beast::get_lowest_layer(stream).expires_after(r.limits.request_time);
            co_await detail::write_answer(stream, a, false, 11, false);
            break;
        }
        Request request = parser.release();
        const auto target = request.target();
        if (is_ws_path(target) && (request.method() == http::verb::get || request.method() == http::verb::head)) {
            detail::log_request(request.method_string(), target, 101);
            // A HEAD or a GET without the upgrade headers is refused there, never upgraded.
            co_await ws_upgrade(std::move(stream), std::move(request), r.hub);
            co_return;
        }
        Answer a = answer(request.method(), target, request[http::field::host]);
        detail::log_request(request.method_string(), target, static_cast<unsigned>(a.status));
        const bool keep = request.keep_alive();
        beast::get_lowest_layer(stream).expires_after(r.limits.request_time);
        bool ok = co_await detail::write_answer(stream, a, request.method() == http::verb::head, request.version(), keep);
        if (!ok || !keep) break;
    }
    beast::error_code ec;
    beast::get_lowest_layer(stream).socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    beast::get_lowest_layer(stream).close();
}

extern template asio::awaitable<void> serve_connection<beast::tcp_stream>(beast::tcp_stream, Router);
extern template asio::awaitable<void> serve_connection<TlsStream>(TlsStream, Router);

}  // namespace kelvra_call_signal
