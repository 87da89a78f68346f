/*
 * Makes random tokens, cleans chat text and guest names before they are passed on, and supplies a
 * one-entry STUN list.
 */
#include "kelvra/call_signal/helpers.hpp"

#include "kelvra/core/random.hpp"
#include "kelvra/core/unicode.hpp"

namespace kelvra_call_signal {

using kelvra::unicode::for_each_char;
using kelvra::unicode::is_control;

std::string random_token() { return kelvra::random::hex(16); }

std::optional<std::string> clean_chat(std::string_view text) {
    std::string kept;
    size_t count = 0;
    for_each_char(text, [&](char32_t c, std::string_view bytes) {
        if (c != U'\n' && is_control(c)) return true;
        kept += bytes;
        // Only kept characters count: the 1000th is still added, then this turns false. Dropped
        // control characters use up none of the allowance.
        return ++count < 1000;
    });
    std::string_view trimmed = kelvra::unicode::trim(kept);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::string clean_guest_name(std::string_view text) {
    std::string kept;
    size_t count = 0;
    for_each_char(text, [&](char32_t c, std::string_view bytes) {
        // Line breaks go too, unlike in chat, and the result may be empty.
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
