#pragma once
// The Twitch chat reader's text rules: the channel in what the operator typed and the anonymous login.

#include <array>
#include <string>
#include <string_view>

#include "kelvra/core/error.hpp"

namespace kelvra_4::sources {

// Public identifiers of anonymous, read-only chat access; not secrets.
inline constexpr std::string_view kTwitchAnonymousPassword = "QUARTZBELL";
inline constexpr std::string_view kTwitchAnonymousNick = "justinfan48213";

// The lower-case channel name in a name, "#name" or a pasted channel link (leading "https://", "www."
// and the site's domain with its "/" are removed); "channel name is empty" when nothing is left. A
// channel holding a control character could add commands to the join line and is refused the same way.
kelvra::Result<std::string> twitch_channel(std::string_view text);

// The four lines sent after connecting, in order: capability request, password, nick, join.
std::array<std::string, 4> twitch_login(std::string_view channel);

}  // namespace kelvra_4::sources
