/*
 * Reduces what the operator typed to a bare channel name and builds the login lines around it. The
 * name goes into the join line unchecked, so it should come from twitch_channel.
 */
#include "sources/twitch.hpp"

#include <fmt/format.h>

#include "kelvra/core/unicode.hpp"
#include "sources/endpoints.hpp"

namespace kelvra_4::sources {

namespace unicode = kelvra::unicode;

namespace {

// Moves the start of the caller's view. An empty prefix would match forever, hence the guard.
void strip_repeated(std::string_view& text, std::string_view prefix) {
    while (!prefix.empty() && text.starts_with(prefix)) text.remove_prefix(prefix.size());
}

}  // namespace

kelvra::Result<std::string> twitch_channel(std::string_view text) {
    std::string_view t = unicode::trim(text);
    strip_repeated(t, "https://");
    strip_repeated(t, "www.");
    const std::string site = std::string(endpoints::kTwitchWebDomain) + "/";
    strip_repeated(t, site);
    while (t.starts_with('#')) t.remove_prefix(1);
    std::string channel = unicode::to_lower(t);
    bool control = false;
    unicode::for_each_char(channel, [&](char32_t c, std::string_view) {
        // Overwritten for each character, so the walk must end at the first control one or a later
        // letter would reset it.
        control = unicode::is_control(c);
        return !control;
    });
    if (channel.empty() || control) return kelvra::fail("channel name is empty");
    return channel;
}

std::array<std::string, 4> twitch_login(std::string_view channel) {
    return {fmt::format("CAP REQ :{}", endpoints::kTwitchTagsCapability),
            fmt::format("PASS {}", kTwitchAnonymousPassword), fmt::format("NICK {}", kTwitchAnonymousNick),
            fmt::format("JOIN #{}", channel)};
}

}  // namespace kelvra_4::sources
