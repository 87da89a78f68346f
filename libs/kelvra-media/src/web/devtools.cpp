/*
 * Helpers for talking to the browser over the DevTools protocol. They find the page's WebSocket
 * address in the target list, build command texts, and turn base64 screenshots into frames. They
 * keep no state between calls, and malformed input comes back as nullopt or an error result. An
 * address is accepted only if it names a loopback host and the expected port.
 */
#include "kelvra/media/web/devtools.hpp"

#include <charconv>
#include <cstring>
#include <memory>

#include "kelvra/media/picture/picture.hpp"

namespace kelvra_media::input {

namespace {

// The target becomes part of the handshake's request line, where a space or line break would end
// it early. Only printable ASCII after a leading slash is accepted.
bool valid_target(std::string_view target) {
    if (target.empty() || target.front() != '/') return false;
    for (unsigned char c : target) {
        if (c <= 0x20 || c >= 0x7f) return false;
    }
    return true;
}

// With port 9222, the authority "localhost:9222" and the path "/devtools/page/A" give an Endpoint
// whose target keeps its leading slash. An address without an explicit port is refused.
std::optional<Endpoint> parse_ws_url(std::string_view url, std::uint16_t port) {
    constexpr std::string_view scheme = "ws://";
    if (!url.starts_with(scheme)) return std::nullopt;
    url.remove_prefix(scheme.size());
    auto slash = url.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto authority = url.substr(0, slash);
    auto colon = authority.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto host = authority.substr(0, colon);
    auto port_text = authority.substr(colon + 1);
    if (host != "127.0.0.1" && host != "localhost") return std::nullopt;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // The whole port text must be digits, so "9222x" fails although from_chars reads 9222 from it.
    if (ec != std::errc() || end != port_text.data() + port_text.size() || port_text.empty() || value != port) {
        return std::nullopt;
    }
    auto target = url.substr(slash);
    if (!valid_target(target)) return std::nullopt;
    return Endpoint{std::string(host), port, std::string(target)};
}

int base64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

// nullopt covers both an unreadable list and a page that is not ready; run() polls again in either
// case.
std::optional<Endpoint> pick_endpoint(std::string_view list_body, std::uint16_t port) {
    // With exceptions turned off, bad JSON gives a discarded value instead of a throw.
    auto doc = nlohmann::json::parse(list_body, nullptr, false);
    if (doc.is_discarded() || !doc.is_array()) return std::nullopt;
    for (const auto& target : doc) {
        if (!target.is_object()) continue;
        auto type = target.find("type");
        if (type == target.end() || !type->is_string() || type->get_ref<const std::string&>() != "page") continue;
        // Only the first page counts; a page without a usable address means "not ready yet".
        auto url = target.find("webSocketDebuggerUrl");
        if (url == target.end() || !url->is_string()) return std::nullopt;
        return parse_ws_url(url->get_ref<const std::string&>(), port);
    }
    return std::nullopt;
}

std::string devtools_command(std::uint64_t id, std::string_view method, const nlohmann::json& params) {
    // nlohmann's objects keep their keys sorted, which is the order the protocol texts use.
    nlohmann::json cmd = nlohmann::json::object();
    cmd["id"] = id;
    cmd["method"] = std::string(method);
    cmd["params"] = params.is_null() ? nlohmann::json::object() : params;
    // Invalid UTF-8, for instance in a page address, is written as the replacement character; the
    // default handler would throw.
    return cmd.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Each group of 4 characters gives 3 bytes, less one for each '='. "TWE=" has the values 19, 22, 4
// and a pad, which make the bytes 77 and 97. Empty text gives an empty vector.
kelvra::Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) return kelvra::fail("base64: length is not a multiple of 4");
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            unsigned char c = static_cast<unsigned char>(text[i + k]);
            // '=' counts as padding only in the last two places of the last group. Anywhere else
            // it reaches the checks below and fails.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) return kelvra::fail("base64: data after padding");
            v[k] = base64_value(c);
            if (v[k] < 0) return kelvra::fail("base64: invalid character");
        }
        std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                          (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

kelvra::Result<frame::Frame> decode_screenshot(const std::vector<std::uint8_t>& bytes) {
    // The browser sends PNG or JPEG; anything else is not taken even where the decoder could read it.
    const auto format = picture::sniff(bytes);
    if (format != picture::Format::Png && format != picture::Format::Jpeg) return kelvra::fail("not a PNG or JPEG picture");
    return picture::decode_picture_bytes(bytes);
}

}  // namespace kelvra_media::input
