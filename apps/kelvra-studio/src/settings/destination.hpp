#pragma once
// Streaming destinations: the service a stream goes to and the address and key it is sent with.
//
// JSON: Destination is {"enabled", "platform", "url", "key"}, all four required; Platform is its
// variant name. The key is a secret: the settings file stores it protected (see app_settings.hpp), and
// debug texts never show it.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "kelvra/json/json.hpp"

namespace kelvra_1::settings {

enum class Platform : std::uint8_t { YouTube, Twitch, Facebook, Kick, CustomRtmp, Srt };
inline constexpr std::array<std::string_view, 6> kPlatformNames{"YouTube", "Twitch",     "Facebook",
                                                                "Kick",    "CustomRtmp", "Srt"};

// The ingest servers whose addresses a new destination of these platforms starts with.
inline constexpr std::string_view kYouTubeIngestHost = "a.rtmp.youtube.com";
inline constexpr std::string_view kTwitchIngestHost = "live.twitch.tv";
inline constexpr std::string_view kFacebookIngestHost = "live-api-s.facebook.com";

std::string_view name(Platform platform);
// What the platform picker shows, in the current language.
std::string display_text(Platform platform);
// The server address a new destination of the platform starts with.
std::string default_url(Platform platform);

struct Destination {
    bool enabled = false;  // streamed to when streaming starts
    Platform platform = Platform::YouTube;
    std::string url;  // RTMP, RTMPS or SRT address
    std::string key;  // stream key; a secret

    // Disabled, with the platform's default address and no key.
    static Destination new_(Platform platform);

    bool operator==(const Destination&) const = default;
};

// YouTube
void debug_write(std::string& out, Platform platform);
// Destination { enabled: true, platform: Twitch, url: "rtmp://live.twitch.tv/app", key: "***" }, with
// any credentials in the URL hidden too
void debug_write(std::string& out, const Destination& destination);

}  // namespace kelvra_1::settings

namespace kelvra::json {

template <>
struct Enum<kelvra_1::settings::Platform> {
    static constexpr auto names = kelvra_1::settings::kPlatformNames;
};

template <>
struct Record<kelvra_1::settings::Destination> {
    using T = kelvra_1::settings::Destination;
    static constexpr std::string_view name = "struct Destination";
    static constexpr auto fields = std::tuple{field("enabled", &T::enabled), field("platform", &T::platform),
                                              field("url", &T::url), field("key", &T::key)};
};

}  // namespace kelvra::json
