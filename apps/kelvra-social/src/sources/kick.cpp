/*
 * Cleans up Kick text and turns chat messages into offers. kick_slug reduces a typed name or
 * pasted link to the channel name, independently of the messages. parse_kick_message parses the
 * event data through read_outside_json, gives up with no offer when a required field is missing,
 * and passes the content through kick_text.
 */
#include "sources/kick.hpp"

#include <fmt/format.h>

#include "kelvra/core/unicode.hpp"
#include "sources/endpoints.hpp"
#include "sources/outside_json.hpp"

namespace kelvra_4::sources {

namespace unicode = kelvra::unicode;
using nlohmann::json;

namespace {

std::optional<std::string> non_empty_text(const json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::string kick_slug(std::string_view text) {
    std::string_view t = unicode::trim(text);
    while (t.ends_with('/')) t.remove_suffix(1);
    const std::string host = std::string(endpoints::kKickWebHost) + "/";
    // The part up to the last host is removed before the cut at '/', which would otherwise stop
    // inside the address. A link ending in "/@Some_Name?tab=1" gives "some_name".
    if (const std::size_t at = t.rfind(host); at != std::string_view::npos) t.remove_prefix(at + host.size());
    t = t.substr(0, t.find_first_of("#/?"));
    while (t.starts_with('@')) t.remove_prefix(1);
    return unicode::to_lower(t);
}

std::string kick_text(std::string_view text) {
    static constexpr std::string_view kOpen = "[emote:";
    std::string out;
    while (true) {
        const std::size_t open = text.find(kOpen);
        if (open == std::string_view::npos) break;
        const std::size_t close = text.find(']', open + kOpen.size());
        if (close == std::string_view::npos) break;
        out += text.substr(0, open);
        const std::string_view inner = text.substr(open + kOpen.size(), close - open - kOpen.size());
        const std::size_t colon = inner.find(':');
        // The inner part "12:wave" gives "wave", and "12" alone is kept whole. The output is never
        // scanned again, and each pass shortens the remaining text, so the loop ends.
        out += colon == std::string_view::npos ? inner : inner.substr(colon + 1);
        text.remove_prefix(close + 1);
    }
    out += text;
    return out;
}

std::optional<model::Incoming> parse_kick_message(std::string_view data) {
    auto parsed = read_outside_json(data);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json& m = *parsed;
    auto type = m.find("type");
    if (type == m.end() || !type->is_string() || (*type != "message" && *type != "reply")) return std::nullopt;
    // Indexing a const object needs the key to exist, hence the check first. A missing sender
    // becomes null, which non_empty_text answers with nothing.
    const json sender = m.contains("sender") ? m["sender"] : json();
    const std::optional<std::string> slug = non_empty_text(sender, "slug");
    const std::optional<std::string> username = non_empty_text(sender, "username");
    if (!slug && !username) return std::nullopt;
    auto id = m.find("id");
    auto content = m.find("content");
    if (id == m.end() || !id->is_string() || content == m.end() || !content->is_string()) return std::nullopt;
    // At least one of slug and username is present here, so each can stand in for the other. The
    // slug is preferred for the user, the username with its own capitals for the author.
    return model::Incoming{
        .id = fmt::format("kick:{}", id->get_ref<const std::string&>()),
        .user = unicode::to_lower(slug ? *slug : *username),
        .author = username ? *username : *slug,
        .text = kick_text(content->get_ref<const std::string&>()),
    };
}

}  // namespace kelvra_4::sources
