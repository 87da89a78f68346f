#pragma once
// Names of the outside services that the readers recognise in what the operator pastes.

#include <string_view>

namespace kelvra_4::sources::endpoints {

// The short-link domain of YouTube video links.
inline constexpr std::string_view kYoutubeShortDomain = "youtu.be";
// The web domain of Twitch channel pages.
inline constexpr std::string_view kTwitchWebDomain = "twitch.tv";
// The message-tags capability of Twitch chat, which brings each message's id and display name.
inline constexpr std::string_view kTwitchTagsCapability = "twitch.tv/tags";
// The Kick web site, whose channel links are pasted as channels.
inline constexpr std::string_view kKickWebHost = "kick.com";

}  // namespace kelvra_4::sources::endpoints
