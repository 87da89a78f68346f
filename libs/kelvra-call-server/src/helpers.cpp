#include "kelvra/call_signal/helpers.hpp"

#include "kelvra/core/random.hpp"
#include "kelvra/core/unicode.hpp"

namespace kelvra_call_signal {

namespace {

bool is_control(char32_t c) { return c <= 0x1f || (c >= 0x7f && c <= 0x9f); }

// Calls keep(c, bytes) for each character of text (invalid bytes as U+FFFD) until it returns false.
template <typename F>
void each_char(std::string_view text, F&& keep) {
    const std::string valid = kelvra::unicode::lossy(text);
    const auto* s = reinterpret_cast<const unsigned char*>(valid.data());
    const size_t n = valid.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        size_t len = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
        for (size_t k = 1; k < len; ++k) c = (c << 6) | (s[i + k] & 0x3f);
        if (!keep(c, std::string_view(valid).substr(i, len))) return;
        i += len;
    }
}

}  // namespace

std::string random_token() { return kelvra::random::hex(16); }

std::optional<std::string> clean_chat(std::string_view text) {
    std::string kept;
    size_t count = 0;
    each_char(text, [&](char32_t c, std::string_view bytes) {
        if (c != U'\n' && is_control(c)) return true;
        kept += bytes;
        return ++count < 1000;
    });
    std::string_view trimmed = kelvra::unicode::trim(kept);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::string clean_guest_name(std::string_view text) {
    std::string kept;
    size_t count = 0;
    each_char(text, [&](char32_t c, std::string_view bytes) {
        if (is_control(c)) return true;
        kept += bytes;
        return ++count < 40;
    });
    return kept;
}

std::vector<IceServer> default_ice_servers() {
    return {IceServer{.urls = {"stun:stun.l.google.com:19302"}}};
}

}  // namespace kelvra_call_signal
