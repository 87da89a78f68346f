/*
 * Turns a platform into its stored name, its label and its starting address, and writes
 * destinations as debug text with the secrets masked. The functions keep no state; a new platform
 * has to be added to the enum, the name array and the address switch together.
 */
#include "settings/destination.hpp"

#include <fmt/format.h>

#include "kelvra/json/debug_text.hpp"
#include "model/source_debug.hpp"
#include "kelvra/i18n/i18n.hpp"

namespace kelvra_1::settings {

// The enum value is the index, so both lists must keep the same order: Kick is 3 and finds the
// fourth name. A value past the end gives an empty text.
std::string_view name(Platform platform) {
    auto i = static_cast<std::size_t>(platform);
    return i < kPlatformNames.size() ? kPlatformNames[i] : std::string_view{};
}

// The custom server's label is looked up at the call, so it follows a language change.
std::string display_text(Platform platform) {
    switch (platform) {
        case Platform::CustomRtmp: return kelvra_i18n::t("studio.stream.custom_rtmp");
        case Platform::Srt: return "SRT";
        default: return std::string(name(platform));
    }
}

std::string default_url(Platform platform) {
    switch (platform) {
        case Platform::YouTube: return fmt::format("rtmp://{}/live2", kYouTubeIngestHost);
        case Platform::Twitch: return fmt::format("rtmp://{}/app", kTwitchIngestHost);
        case Platform::Facebook: return fmt::format("rtmps://{}:443/rtmp", kFacebookIngestHost);
        // From here on there is no fixed server: the address is just the scheme, for the operator
        // to complete.
        case Platform::Kick: return "rtmps://";
        case Platform::CustomRtmp: return "rtmp://";
        case Platform::Srt: return "srt://";
    }
    // Reached only by a value that is none of the enumerators.
    return {};
}

Destination Destination::new_(Platform platform) { return {false, platform, default_url(platform), {}}; }

void debug_write(std::string& out, Platform platform) { out += name(platform); }

void debug_write(std::string& out, const Destination& d) {
    kelvra::debug::Fields(out, "Destination")
        .field("enabled", d.enabled)
        .field("platform", d.platform)
        .field("url", engine::redact_url(d.url))
        .field_with("key", [&](std::string& o) { o += d.key.empty() ? "\"\"" : "\"***\""; })
        .finish();
}

}  // namespace kelvra_1::settings
