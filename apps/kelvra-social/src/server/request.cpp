/*
 * Decides whether a request may act and what it asks for, working only on its arguments: nothing
 * here takes a lock, so a caller of key_ok must hold the State lock itself.
 */
#include "server/request.hpp"

#include <cctype>

#include "kelvra/core/random.hpp"
#include "kelvra/core/unicode.hpp"

namespace kelvra_4::server {

// The empty test matters because "?key=" gives a present but empty key, which would otherwise
// equal an unset web key.
bool key_ok(const model::State& state, const std::optional<std::string>& key) {
    return !state.web_key.empty() && key && kelvra::random::equal_ct(*key, state.web_key);
}

bool json_content_type(std::string_view content_type) {
    // "Application/Problem+JSON; charset=utf-8" becomes "application/problem+json" here; a bare
    // "application/+json" fails the size test below.
    std::string type = kelvra::unicode::to_lower(content_type.substr(0, content_type.find(';')));
    const std::string_view t = kelvra::unicode::trim(type);
    if (!t.starts_with("application/")) return false;
    const std::string_view sub = t.substr(12);
    return sub == "json" || (sub.size() > 5 && sub.ends_with("+json"));
}

std::expected<Action, unsigned> read_action(std::string_view content_type, std::string_view body) {
    if (!json_content_type(content_type)) return std::unexpected(415u);
    // Syntax first: a body that is not JSON at all is a bad request, JSON of the wrong shape is not.
    if (!kelvra::json::read<kelvra::json::Value>(body)) return std::unexpected(400u);
    auto action = kelvra::json::read<Action>(body);
    if (!action) return std::unexpected(422u);
    return std::move(*action);
}

bool avatar_name_ok(std::string_view name) {
    if (name.size() != 20 || !name.ends_with(".png")) return false;
    for (char c : name.substr(0, 16))
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace kelvra_4::server
