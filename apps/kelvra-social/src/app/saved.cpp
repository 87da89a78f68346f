/*
 * Turns the `Saved` record into settings text and back, and picks the file it is kept in. The
 * optional path runs through `load` and `saved_writer`, so a system without a settings folder gets
 * the defaults and no writer. `save` encodes first and hands the text to the writer only if that
 * worked.
 */
#include "app/saved.hpp"


#include "kelvra/core/files.hpp"
#include "kelvra/core/log.hpp"
#include "kelvra/core/platform.hpp"
#include "kelvra/json/settings_file.hpp"

namespace kelvra_4::app {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kLogTarget = "kelvra_4::app";
constexpr std::string_view kFileName = "social-settings.json";
}  // namespace

std::optional<fs::path> saved_path() {
    auto dir = kelvra::platform::config_dir();
    if (!dir) return std::nullopt;
    return *dir / kFileName;
}

kelvra::Result<Saved> decode(std::string_view text) { return kelvra::json::read<Saved>(text); }

Saved load(const std::optional<fs::path>& path) {
    if (!path) return Saved{};
    return kelvra::json::read_settings_file<Saved>(*path).value_or(Saved{});
}

kelvra::Result<std::string> encode(const Saved& saved) { return kelvra::json::write_pretty(saved); }

std::optional<kelvra::files::SettingsWriter> saved_writer(const std::optional<fs::path>& path) {
    if (!path) return std::nullopt;
    // Built inside the optional itself, so no writer has to be made outside and moved in.
    return std::optional<kelvra::files::SettingsWriter>(std::in_place, *path,
                                                        kelvra::files::WriteOptions{.mode = 0600, .dir_mode = 0700});
}

void save(const Saved& saved, kelvra::files::SettingsWriter& writer) {
    auto text = encode(saved);
    if (!text) {
        kelvra::log::get(kLogTarget)->warn("the settings were not saved to {}: {}", writer.path().string(),
                                           text.error().text());
        return;
    }
    writer.save(std::move(*text));
}

}  // namespace kelvra_4::app
