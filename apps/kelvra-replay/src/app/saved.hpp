#pragma once
// What the replay program remembers between runs, one record stored whole in
// `replay-settings.json` in the settings folder: the capture settings, the cameras with their
// sources, each channel's output address, the number of channels and the playlist transition.
//
// JSON: the keys in field order, each optional (a missing one takes its default), unknown keys
// skipped; an array of at most six elements gives the fields in order. A file that cannot be read as a
// whole gives the defaults and is kept aside once as "replay-settings.json.bad-<time>" with one
// warning, so the next save cannot destroy it. The file is mode 0600: an output address may carry an
// SRT passphrase.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelvra/core/error.hpp"
#include "kelvra/core/settings_writer.hpp"
#include "kelvra/json/json.hpp"
#include "kelvra/media/input/source_kind.hpp"
#include "playlist/playlist.hpp"
#include "replay/settings.hpp"

namespace kelvra_3::app {

inline constexpr std::string_view kDefaultOutputA = "srt://:9200?mode=listener";
inline constexpr std::string_view kDefaultOutputB = "srt://:9201?mode=listener";

struct Saved {
    replay::ReplaySettings settings;
    std::vector<std::pair<std::string, kelvra_media::input::SourceKind>> cameras;
    std::string output_url{kDefaultOutputA};
    std::string output_url_b{kDefaultOutputB};
    bool two_channels = true;
    playlist::Transition transition = playlist::Transition::Fade;

    bool operator==(const Saved&) const = default;
};

// `replay-settings.json` in the settings folder; none when the system names no such folder.
std::optional<std::filesystem::path> saved_path();

// The file's record, or the defaults when there is no path, no file or a file that cannot be read
// (which is then kept aside). Blank addresses are not replaced here; the program's boot does that.
Saved load(const std::optional<std::filesystem::path>& path = saved_path());

// The file's text: pretty JSON in key order, without a line break after the last brace. Fails for a
// camera path that is not UTF-8.
kelvra::Result<std::string> encode(const Saved& saved);

// The writer of the settings file (mode 0600, its folder 0700); none without a settings folder.
std::optional<kelvra::files::SettingsWriter> saved_writer(const std::optional<std::filesystem::path>& path = saved_path());

// Hands the whole record to the writer and returns at once. A record that cannot be encoded leaves the
// file as it is, with one warning.
void save(const Saved& saved, kelvra::files::SettingsWriter& writer);

}  // namespace kelvra_3::app

template <>
struct kelvra::json::Record<kelvra_3::app::Saved> {
    using T = kelvra_3::app::Saved;
    static constexpr std::string_view name = "struct Saved";
    static constexpr auto fields = std::tuple{
        field("settings", &T::settings, defaulted),
        field("cameras", &T::cameras, defaulted),
        field("output_url", &T::output_url, defaulted),
        field("output_url_b", &T::output_url_b, defaulted),
        field("two_channels", &T::two_channels, defaulted),
        field("transition", &T::transition, defaulted)};
};
