#pragma once
// The outside services of the readers: every platform host lives here and nowhere else. Each base
// address asks the test endpoint override (KELVRA_TEST_ENDPOINTS) first, so tests reach local fakes;
// without it every address is https or wss.

#include <string>
#include <string_view>

#include "kelvra/core/error.hpp"

namespace kelvra_4::sources::endpoints {

// The short-link domain of YouTube video links.
inline constexpr std::string_view kYoutubeShortDomain = "youtu.be";
// The web domain of Twitch channel pages.
inline constexpr std::string_view kTwitchWebDomain = "twitch.tv";
// The message-tags capability of Twitch chat, which brings each message's id and display name.
inline constexpr std::string_view kTwitchTagsCapability = "twitch.tv/tags";
// The Kick web site, whose channel links are pasted as channels.
inline constexpr std::string_view kKickWebHost = "kick.com";
// The publish-and-subscribe credentials Kick's own web page uses, for when Kick does not say.
inline constexpr std::string_view kPusherFallbackKey = "9c1e52d08ab7f3e640d1";
inline constexpr std::string_view kPusherFallbackCluster = "us2";

// Twitch chat over WebSocket.
kelvra::Result<std::string> twitch_chat();
// The YouTube Data API (paths /youtube/v3/...).
kelvra::Result<std::string> youtube_api();
// The Facebook Graph API (paths /v21.0/...).
kelvra::Result<std::string> graph_api();
// Bluesky's public AppView (paths /xrpc/...).
kelvra::Result<std::string> bluesky_appview();
// Kick's web API (paths /api/v2/...).
kelvra::Result<std::string> kick_web();
// Kick's realtime API (paths /api/v1/realtime/...).
kelvra::Result<std::string> kick_realtime();
// The publish-and-subscribe WebSocket of a cluster; `cluster` must already be checked as a host label.
// An override may hold "{cluster}", which is replaced the same way.
kelvra::Result<std::string> pusher(std::string_view cluster);

}  // namespace kelvra_4::sources::endpoints
