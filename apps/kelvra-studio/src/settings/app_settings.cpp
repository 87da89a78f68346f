/*
 * Carries the settings record between memory and its file. Loading parses the text, replaces an
 * unusable canvas, reveals the secrets and then fills up the lists; saving seals the secrets in a
 * copy, turns it into JSON and hands the text to the writer. Plain secrets stay in memory, so load
 * and encode must treat the same fields: one that is sealed but not revealed would come back
 * unreadable. The debug writers at the end mask those fields as well.
 */
#include "settings/app_settings.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "kelvra/json/debug_text.hpp"
#include "kelvra/core/files.hpp"
#include "kelvra/core/log.hpp"
#include "kelvra/core/platform.hpp"
#include "kelvra/core/protect.hpp"
#include "kelvra/core/unicode.hpp"

namespace kelvra_1::settings {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "kelvra_1::settings";
constexpr std::string_view kFileName = "studio-settings.json";

// The platforms a short destination list is filled up with, in this order.
constexpr std::array<Platform, 5> kFillOrder{Platform::Kick, Platform::CustomRtmp, Platform::Srt, Platform::YouTube,
                                             Platform::Twitch};

// `i` counts the added entries, not the position in the list: a file with three destinations gets
// Kick and CustomRtmp. An empty list takes all five, so kMinDestinations must not exceed the size
// of kFillOrder. Longer destination lists are kept, but stinger slots past the eighth are dropped
// and missing ones added empty.
void normalise(AppSettings& s) {
    for (std::size_t i = 0; s.destinations.size() < kMinDestinations; ++i)
        s.destinations.push_back(Destination::new_(kFillOrder[i]));
    s.stingers.resize(kStingerSlots);
}

// Counts from 1 for the reader: index 0 is "destination 1". Loading and encoding share this text,
// so both name a key alike.
std::string key_setting(std::size_t index) { return fmt::format("stream key of destination {}", index + 1); }
constexpr std::string_view kPasswordSetting = "remote-control password";

// The reader checks UTF-8 over the whole text before it parses, so that fault comes without a place;
// the warning still says where the bad bytes are, like every other fault.
std::string with_utf8_place(std::string reason, std::string_view text) {
    // None means the fault was not about UTF-8, and the reason passes through unchanged.
    const auto at = kelvra::unicode::first_invalid_utf8(text);
    if (!at) return reason;
    const std::string_view before = text.substr(0, *at);
    const auto line = 1 + std::count(before.begin(), before.end(), '\n');
    const auto last_nl = before.rfind('\n');
    const std::size_t column = *at + 1 - (last_nl == std::string_view::npos ? 0 : last_nl + 1);
    return fmt::format("{} at line {} column {}", reason, line, column);
}

// Reads the file; none when there is nothing usable (no file, or one kept aside).
std::optional<AppSettings> read_file(const fs::path& path) {
    std::error_code ec;
    // Looks at the link itself, so a link to a missing file does not pass for "no file" and goes
    // on to the read, where the failure is reported. The same holds when the status cannot be had
    // for another reason, such as permissions.
    if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return std::nullopt;
    auto text = kelvra::files::read_all(path, kelvra::files::kSettingsFileCap);
    if (!text) {
        kelvra::files::keep_bad_file(path, text.error().text());
        return std::nullopt;
    }
    auto read = kelvra::json::read<AppSettings>(*text);
    if (!read) {
        // The text is passed along because the reader's error alone does not say where a bad byte
        // is.
        kelvra::files::keep_bad_file(path, with_utf8_place(read.error().text(), *text));
        return std::nullopt;
    }
    return std::move(*read);
}

}  // namespace

fs::path default_media_folder() {
    if (auto videos = kelvra::platform::videos_dir()) return *videos;
    // An empty HOME is treated like an unset one.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    return ".";
}

std::vector<Destination> AppSettings::default_destinations() {
    return {Destination::new_(Platform::YouTube), Destination::new_(Platform::Twitch),
            Destination::new_(Platform::Facebook), Destination::new_(Platform::Kick),
            Destination::new_(Platform::CustomRtmp)};
}

// The member initialisers do the work, so the folder lookups run again on each call.
AppSettings AppSettings::defaults() { return AppSettings{}; }

std::optional<fs::path> settings_path() {
    auto dir = kelvra::platform::config_dir();
    if (!dir) return std::nullopt;
    return *dir / kFileName;
}

AppSettings AppSettings::load() {
    auto path = settings_path();
    auto read = path ? read_file(*path) : std::nullopt;
    if (!read) return defaults();
    AppSettings s = std::move(*read);
    // A canvas the engine cannot run would stop the mixer; the rest of the file still holds.
    if (auto ok = s.video.check(); !ok) {
        kelvra::log::get(kLogTarget)->warn("{}: the canvas in the settings is not used: {}", path->string(),
                                           ok.error().text());
        s.video = defaults().video;
    }
    // Runs before normalise, so it handles just the entries that came from the file. Those added
    // afterwards have empty keys that were never sealed.
    for (std::size_t i = 0; i < s.destinations.size(); ++i)
        s.destinations[i].key = kelvra::protect::reveal(s.destinations[i].key, key_setting(i));
    s.remote.password = kelvra::protect::reveal(s.remote.password, kPasswordSetting);
    normalise(s);
    return s;
}

kelvra::Result<std::string> AppSettings::encode() const {
    // Sealing happens in a copy, so the record in use keeps its plain secrets. The first secret
    // that cannot be sealed ends the call with an error naming it, and no text with a plain secret
    // is produced.
    AppSettings stored = *this;
    for (std::size_t i = 0; i < stored.destinations.size(); ++i) {
        auto sealed = kelvra::protect::seal(stored.destinations[i].key);
        if (!sealed) return std::unexpected(std::move(sealed.error()).context(key_setting(i)));
        stored.destinations[i].key = std::move(*sealed);
    }
    auto sealed = kelvra::protect::seal(stored.remote.password);
    if (!sealed) return std::unexpected(std::move(sealed.error()).context(std::string(kPasswordSetting)));
    stored.remote.password = std::move(*sealed);
    return kelvra::json::write_pretty(stored);
}

void AppSettings::save(kelvra::files::SettingsWriter& writer) const {
    auto text = encode();
    if (!text) {
        kelvra::log::get(kLogTarget)->warn("the settings were not saved to {}: {}", writer.path().string(),
                                           text.error().text());
        return;
    }
    writer.save(std::move(*text));
}

std::optional<kelvra::files::SettingsWriter> settings_writer() {
    auto path = settings_path();
    if (!path) return std::nullopt;
    // Builds the writer directly inside the optional from the path and the options, instead of
    // making one and moving it in.
    return std::optional<kelvra::files::SettingsWriter>(std::in_place, *path,
                                                        kelvra::files::WriteOptions{.mode = 0600, .dir_mode = 0700});
}

// An empty password shows as "" and a set one as "***", so a log still tells whether one is asked
// for.
void debug_write(std::string& out, const RemoteSettings& r) {
    kelvra::debug::Fields(out, "RemoteSettings")
        .field("enabled", r.enabled)
        .field("port", r.port)
        .field_with("password", [&](std::string& o) { o += r.password.empty() ? "\"\"" : "\"***\""; })
        .finish();
}

// The keys and the password are masked by the writers of the nested records, not here. A secret
// added directly to AppSettings would need its own field_with.
void debug_write(std::string& out, const AppSettings& s) {
    kelvra::debug::Fields(out, "AppSettings")
        .field("video", s.video)
        .field("bitrate_kbps", s.bitrate_kbps)
        .field("record_folder", s.record_folder)
        .field_with("container", [&](std::string& o) { o += kelvra_media::output::container_name(s.container); })
        .field("destinations", s.destinations)
        .field("transition", s.transition)
        .field("transition_ms", s.transition_ms)
        .field_with("encoder", [&](std::string& o) { o += kelvra_media::output::encoder_name(s.encoder); })
        .field("stream_delay_secs", s.stream_delay_secs)
        .field("stingers", s.stingers)
        .field("shortcuts", s.shortcuts)
        .field("midi", s.midi)
        .field("remote", s.remote)
        .field("virtual_camera", s.virtual_camera)
        .field("ndi_name", s.ndi_name)
        .field("vavivorozud_folder", s.vavivorozud_folder)
        .finish();
}

}  // namespace kelvra_1::settings
