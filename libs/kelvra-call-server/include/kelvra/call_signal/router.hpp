#pragma once
// The whole HTTP face of the signalling server: the guest page's three files, the language list, the
// translation tables and the WebSocket endpoint, as routes of the shared HTTP server.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvra/call_signal/hub.hpp"
#include "kelvra/call_signal/websocket.hpp"
#include "kelvra/net/server.hpp"

namespace kelvra_call_signal {

// The signalling routes over `hub`: the guest page's files, the language list, the translation tables
// and the WebSocket upgrade of /ws.
kelvra::net::Router router(std::shared_ptr<Hub> hub);

// The guest page's constant texts.
std::string_view guest_html();
std::string_view guest_css();
std::string_view guest_js();

// The language list as compact JSON: [{"code":…,"name":…,"rtl":…},…] in the list's order.
std::string languages_json();

// The answer to a request for any path but /ws (method, target and Host are all it reads).
kelvra::net::Response answer(http::verb method, std::string_view target, std::string_view host);

// Whether the request's path (query ignored) is the WebSocket route.
bool is_ws_path(std::string_view target);

using kelvra::net::target_path;

}  // namespace kelvra_call_signal
