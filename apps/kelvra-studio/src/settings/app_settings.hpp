#pragma once
// The studio's settings: everything the operator sets outside a show, one record kept by the
// application and stored whole in `studio-settings.json` in the settings folder.
//
// JSON: the keys are the field names in declaration order, each optional (a missing one takes its
// default); unknown keys are skipped and not written back. Stream keys and the remote-control password
// are stored protected for this user (kelvra::protect) and held in plain form in memory.
//
// A file that cannot be read as a whole gives the defaults and is kept aside as
// "studio-settings.json.bad-<time>" with one warning, so the next save cannot destroy it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/config.hpp"
#include "model/triggers.hpp"
#include "kelvra/core/error.hpp"
#include "kelvra/core/settings_writer.hpp"
#include "kelvra/json/json.hpp"
#include "kelvra/media/output/json.hpp"
#include "settings/destination.hpp"

namespace kelvra_1::settings {

using engine::StingerConfig;
using engine::TransitionKind;
using engine::VideoSettings;
using engine::actions::Bindings;
using kelvra_media::output::Container;
using kelvra_media::output::Encoder;

inline constexpr std::size_t kStingerSlots = 8;
inline constexpr std::size_t kMinDestinations = 5;

// The remote-control server. JSON: all three keys required.
struct RemoteSettings {
    bool enabled = false;
    std::uint16_t port = 8090;
    std::string password;  // empty: none asked; a secret

    bool operator==(const RemoteSettings&) const = default;
};

// The Videos folder, else the home folder, else "."; asked anew on every call.
std::filesystem::path default_media_folder();

struct AppSettings {
    VideoSettings video{1280, 720, 30};
    std::uint32_t bitrate_kbps = 4500;  // streams as is; recordings never below 8000
    std::filesystem::path record_folder = default_media_folder();
    Container container = Container::Mp4;
    std::vector<Destination> destinations = default_destinations();
    TransitionKind transition = TransitionKind::Fade;
    std::uint32_t transition_ms = 800;
    Encoder encoder = Encoder::Cpu;
    std::uint32_t stream_delay_secs = 0;
    std::vector<std::optional<StingerConfig>> stingers = std::vector<std::optional<StingerConfig>>(kStingerSlots);
    Bindings shortcuts;  // key name → action
    Bindings midi;       // MIDI binding name → action
    RemoteSettings remote;
    std::string virtual_camera = "/dev/video10";
    std::string ndi_name = "Kelvra";
    std::filesystem::path vavivorozud_folder = default_media_folder();

    // YouTube, Twitch, Facebook, Kick and another RTMP server, each disabled with its default address.
    static std::vector<Destination> default_destinations();
    // Computed anew, folders included.
    static AppSettings defaults();

    // The settings file's record, with its destinations filled up to five and exactly eight stinger
    // slots; the defaults when there is no settings folder, no file or a file that cannot be read.
    // Never writes anything.
    static AppSettings load();

    // The text of the settings file: pretty JSON in key order, secrets protected. Fails for a path that
    // is not UTF-8 or when the secrets cannot be protected.
    kelvra::Result<std::string> encode() const;

    // Hands the whole record to the settings file's writer and returns at once. A record that cannot be
    // encoded leaves the file as it is, with one warning; so does a write that fails.
    void save(kelvra::files::SettingsWriter& writer) const;

    bool operator==(const AppSettings&) const = default;
};

// `studio-settings.json` in the settings folder; none when the system names no such folder.
std::optional<std::filesystem::path> settings_path();

// The writer of the settings file (mode 0600, its folder 0700); none without a settings folder, so
// nothing is ever saved.
std::optional<kelvra::files::SettingsWriter> settings_writer();

// Secrets show as "***".
void debug_write(std::string& out, const RemoteSettings& remote);
void debug_write(std::string& out, const AppSettings& settings);

}  // namespace kelvra_1::settings

namespace kelvra::json {

template <>
struct Record<kelvra_1::settings::RemoteSettings> {
    using T = kelvra_1::settings::RemoteSettings;
    static constexpr std::string_view name = "struct RemoteSettings";
    static constexpr auto fields =
        std::tuple{field("enabled", &T::enabled), field("port", &T::port), field("password", &T::password)};
};

// Every key takes the default-constructed record's value when it is missing.
template <>
struct Record<kelvra_1::settings::AppSettings> {
    using T = kelvra_1::settings::AppSettings;
    static constexpr std::string_view name = "struct AppSettings";
    static constexpr auto fields = std::tuple{
        field("video", &T::video, defaulted),
        field("bitrate_kbps", &T::bitrate_kbps, defaulted),
        field("record_folder", &T::record_folder, defaulted),
        field("container", &T::container, defaulted),
        field("destinations", &T::destinations, defaulted),
        field("transition", &T::transition, defaulted),
        field("transition_ms", &T::transition_ms, defaulted),
        field("encoder", &T::encoder, defaulted),
        field("stream_delay_secs", &T::stream_delay_secs, defaulted),
        field("stingers", &T::stingers, defaulted),
        field("shortcuts", &T::shortcuts, defaulted),
        field("midi", &T::midi, defaulted),
        field("remote", &T::remote, defaulted),
        field("virtual_camera", &T::virtual_camera, defaulted),
        field("ndi_name", &T::ndi_name, defaulted),
        field("vavivorozud_folder", &T::vavivorozud_folder, defaulted)};
};

}  // namespace kelvra::json
