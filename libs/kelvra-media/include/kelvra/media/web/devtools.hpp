#pragma once
// The small part of the browser's DevTools protocol that web-page inputs speak: commands, the page
// endpoint from /json/list, and screenshots as base64 PNG or JPEG.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kelvra/core/error.hpp"
#include "kelvra/media/frame/frame.hpp"

namespace kelvra_media::input {

// Where the page's DevTools socket listens.
struct Endpoint {
    std::string host;    // "127.0.0.1" or "localhost"
    std::uint16_t port = 0;
    std::string target;  // "/devtools/page/…"

    bool operator==(const Endpoint&) const = default;
};

// The first "page" target's webSocketDebuggerUrl of a /json/list body. Only ws:// addresses on 127.0.0.1
// or localhost at our own port count: anything else may come from another local program that took the
// port first. None when the body names no usable page.
std::optional<Endpoint> pick_endpoint(std::string_view list_body, std::uint16_t port);

// One command as sent: compact JSON with the keys in alphabetical order.
std::string devtools_command(std::uint64_t id, std::string_view method, const nlohmann::json& params);

// Standard-alphabet, padded base64; anything else (whitespace included) is an error.
kelvra::Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// A PNG or JPEG told apart by its first bytes, as straight-alpha RGBA.
kelvra::Result<frame::Frame> decode_screenshot(const std::vector<std::uint8_t>& bytes);

}  // namespace kelvra_media::input
