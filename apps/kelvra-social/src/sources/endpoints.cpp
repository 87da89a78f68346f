/*
 * Pairs each service name with a default base address, hands both to kelvra::net::endpoint and
 * passes its result or error on. Only pusher edits the address before returning it.
 */
#include "sources/endpoints.hpp"

#include "kelvra/net/endpoints.hpp"

namespace kelvra_4::sources::endpoints {

kelvra::Result<std::string> twitch_chat() { return kelvra::net::endpoint("twitch_chat", "wss://irc-ws.chat.twitch.tv:443"); }

kelvra::Result<std::string> youtube_api() { return kelvra::net::endpoint("youtube_api", "https://www.googleapis.com"); }

kelvra::Result<std::string> graph_api() { return kelvra::net::endpoint("graph_api", "https://graph.facebook.com"); }

kelvra::Result<std::string> bluesky_appview() {
    return kelvra::net::endpoint("bluesky_appview", "https://public.api.bsky.app");
}

kelvra::Result<std::string> kick_web() { return kelvra::net::endpoint("kick_web", "https://kick.com"); }

kelvra::Result<std::string> kick_realtime() { return kelvra::net::endpoint("kick_realtime", "https://kick.com"); }

kelvra::Result<std::string> pusher(std::string_view cluster) {
    auto base = kelvra::net::endpoint("pusher", "wss://ws-{cluster}.pusher.com");
    if (!base) return base;
    std::string out = *base;
    // The search resumes after the inserted text, so the loop ends even if the cluster held the
    // placeholder itself. An address without a placeholder comes back unchanged.
    for (auto at = out.find("{cluster}"); at != std::string::npos; at = out.find("{cluster}", at + cluster.size()))
        out.replace(at, 9, cluster);
    return out;
}

}  // namespace kelvra_4::sources::endpoints
