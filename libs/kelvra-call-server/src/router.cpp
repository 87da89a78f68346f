/*
 * Answers plain HTTP requests for the guest page and its assets, and hands /ws requests to the
 * WebSocket side. A request target is cut to its path, mapped to a Route and answered without any
 * state kept between requests. The page, script, style and locale tables come from embedded data,
 * while the language list and the page's policy are built anew for each request. Only the upgrade
 * hooks hold the hub, and the fallback works without it. The upgrade check and the fallback derive
 * the path with the same function, so they agree on what counts as /ws.
 */
#include "kelvra/call_signal/router.hpp"

#include <optional>

#include "kelvra/core/percent.hpp"
#include "kelvra/net/embedded.hpp"
#include "kelvra/core/unicode.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/i18n/tables.hpp"

namespace kelvra_call_signal {

// Generated from web/guest.*.
std::span<const kelvra::net::EmbeddedFile> guest_files();

namespace {

// Appends s as a quoted JSON string. Bytes from 0x80 up pass through unchanged, so the output is
// valid UTF-8 only if s is. The loop variable must stay unsigned: as a signed char, 0xC3 would be
// negative, fall under the 0x20 test and be escaped by mistake.
void append_json_string(std::string& out, std::string_view s) {
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    static constexpr char hex[] = "0123456789abcdef";
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A Host header we are willing to echo into the page's policy: a name or IPv4 address, or a bracketed
// IPv6 address, with an optional port. Anything else gets no WebSocket origin beyond 'self'.
bool well_formed_host(std::string_view host) {
    // The length bound covers the whole header value, with brackets and port included.
    if (host.empty() || host.size() > 255) return false;
    std::string_view name = host;
    std::string_view port;
    if (host.front() == '[') {
        auto close = host.find(']');
        // A close of 1 means "[]", an address with nothing in it. The find cannot return 0, since
        // the first character is the opening bracket.
        if (close == std::string_view::npos || close < 2) return false;
        for (char c : host.substr(1, close - 1)) {
            if (hex_value(c) < 0 && c != ':' && c != '.') return false;
        }
        auto rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            port = rest.substr(1);
            // A colon promises a port, so "[::1]:" is refused while "[::1]" passes.
            if (port.empty()) return false;
        }
    } else {
        // Splitting at the first colon also refuses an IPv6 address without brackets: "::1" leaves
        // an empty name, and "fe80::1" leaves ":1" as the port, which fails the digit test.
        auto colon = host.find(':');
        if (colon != std::string_view::npos) {
            name = host.substr(0, colon);
            port = host.substr(colon + 1);
            if (port.empty()) return false;
        }
        if (name.empty()) return false;
        for (char c : name) {
            bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
            if (!ok) return false;
        }
    }
    // A host without a port arrives here with port still empty and passes both checks.
    if (port.size() > 5) return false;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::string page_policy(std::string_view host) {
    std::string connect = "'self'";
    if (well_formed_host(host)) {
        connect += fmt::format(" ws://{} wss://{}", host, host);
    }
    return fmt::format(
        "default-src 'self'; connect-src {}; img-src 'self' data:; media-src 'self' blob: mediastream:; "
        "frame-ancestors 'none'; base-uri 'none'; form-action 'none'",
        connect);
}

enum class Route { None, Page, Script, Style, Languages, Locale, Ws };

// Matches are exact and case-sensitive. The path is still percent-encoded here, so the slash test
// sees only literal slashes; a code with %2F in it gets through and then has to equal a known
// language code in answer().
Route route_of(std::string_view path) {
    if (path == "/") return Route::Page;
    if (path == "/guest.js") return Route::Script;
    if (path == "/guest.css") return Route::Style;
    if (path == "/languages.json") return Route::Languages;
    if (path == "/ws") return Route::Ws;
    constexpr std::string_view locales = "/locales/";
    if (path.starts_with(locales)) {
        auto code = path.substr(locales.size());
        if (!code.empty() && code.find('/') == std::string_view::npos) return Route::Locale;
    }
    return Route::None;
}

using kelvra::net::Response;

Response content(std::string_view type, std::string_view body) { return Response::view(type, body); }

// An unknown name gives an empty view and no error, so a caller cannot tell a missing file from an
// empty one.
std::string_view guest_file(std::string_view name) {
    auto file = kelvra::net::find_embedded(guest_files(), name);
    return file ? file->data : std::string_view{};
}

}  // namespace

std::string_view guest_html() { return guest_file("guest.html"); }
std::string_view guest_css() { return guest_file("guest.css"); }
std::string_view guest_js() { return guest_file("guest.js"); }

// Both upgrade hooks capture their own shared_ptr, so the hub lives at least as long as the router
// that is returned.
kelvra::net::Router router(std::shared_ptr<Hub> hub) {
    kelvra::net::Router r;
    r.fallback = [](const kelvra::net::Request& request, const kelvra::net::Peer&) {
        // The Host value is passed along because the page's policy names it. An empty one is
        // refused by well_formed_host and leaves the policy at 'self'.
        return answer(request.method(), request.target(), request[http::field::host]);
    };
    kelvra::net::UpgradeHook ws;
    // A HEAD or a GET without the upgrade headers is refused there, never upgraded.
    ws.wants = [](const kelvra::net::Request& request) {
        return is_ws_path(request.target()) &&
               (request.method() == http::verb::get || request.method() == http::verb::head);
    };
    ws.plain = [hub](beast::tcp_stream stream, Request request, kelvra::net::Connection c) {
        // The hub is copied and not moved, because the hook runs once per connection and must keep
        // its own pointer for the next.
        return ws_upgrade(std::move(stream), std::move(request), hub, std::move(c));
    };
    ws.tls = [hub](TlsStream stream, Request request, kelvra::net::Connection c) {
        return ws_upgrade(std::move(stream), std::move(request), hub, std::move(c));
    };
    r.upgrade = std::move(ws);
    return r;
}

bool is_ws_path(std::string_view target) { return target_path(target) == "/ws"; }

std::string languages_json() {
    std::string out = "[";
    bool first = true;
    // The comma goes before each row but the first, so an empty table still gives "[]". One row
    // reads {"code":"en","name":"English","rtl":false}.
    for (const auto& row : kelvra_i18n::languages()) {
        if (!first) out += ',';
        first = false;
        out += "{\"code\":";
        append_json_string(out, row.code);
        out += ",\"name\":";
        append_json_string(out, row.name);
        out += row.rtl ? ",\"rtl\":true}" : ",\"rtl\":false}";
    }
    out += ']';
    return out;
}

// The path is judged before the method: a POST to an unknown path gets 404, and a POST to
// /guest.js gets 405 with an Allow header. HEAD takes the same way as GET and gets the same
// Response, body included.
Response answer(http::verb method, std::string_view target, std::string_view host) {
    const auto path = target_path(target);
    const Route route = route_of(path);
    Response a;
    if (route == Route::None) {
        a.status = http::status::not_found;
    } else if (method != http::verb::get && method != http::verb::head) {
        a.status = http::status::method_not_allowed;
        a.headers.emplace_back("Allow", "GET, HEAD");
    } else {
        switch (route) {
            case Route::Page:
                // This replaces the whole Response, so headers must be added after it or they are
                // lost.
                a = content("text/html; charset=utf-8", guest_html());
                // The page's address carries the invite token: keep it out of referrers and caches.
                a.headers.emplace_back("Referrer-Policy", "no-referrer");
                a.headers.emplace_back("Cache-Control", "no-store");
                a.headers.emplace_back("Content-Security-Policy", page_policy(host));
                break;
            case Route::Script: a = content("text/javascript; charset=utf-8", guest_js()); break;
            case Route::Style: a = content("text/css; charset=utf-8", guest_css()); break;
            case Route::Languages:
                a = Response::text("application/json", languages_json());
                break;
            case Route::Locale: {
                // Decoding comes after routing. A malformed escape gives no value, and %FF decodes
                // to a byte that is not UTF-8; both end as 400, not 404.
                auto code = kelvra::percent_decode(path.substr(std::string_view("/locales/").size()));
                if (!code || !kelvra::unicode::valid_utf8(*code)) {
                    a.status = http::status::bad_request;
                    break;
                }
                // This view points into code, so code must outlive it. The suffix is optional and
                // may repeat: "en", "en.json" and "en.json.json" all ask for "en".
                std::string_view c = *code;
                while (c.ends_with(".json")) c.remove_suffix(5);
                std::optional<std::string_view> table;
                for (const auto& row : kelvra_i18n::languages()) {
                    // The request text is only compared, and the lookup uses the row's own code. A
                    // code that matches no row leaves table empty and becomes 404.
                    if (row.code == c) table = kelvra_i18n::embedded_table(row.code);
                }
                if (table) a = content("application/json; charset=utf-8", *table);
                else a.status = http::status::not_found;
                break;
            }
            // Route::None was answered before the switch; it is listed so that the switch names
            // every Route.
            case Route::None:
            case Route::Ws:  // upgrades never get here
                a.status = http::status::not_found;
                break;
        }
    }
    // Added last because the branches above assign a whole new Response. Here it reaches the error
    // answers too.
    a.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return a;
}

}  // namespace kelvra_call_signal
