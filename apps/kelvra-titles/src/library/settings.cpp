// titles.json: the one setting besides the interface language, the library folder.

#include <cstdlib>
#include <system_error>

#include "kelvra/core/files.hpp"
#include "kelvra/core/log.hpp"
#include "kelvra/core/platform.hpp"
#include "kelvra/json/json.hpp"
#include "library/library.hpp"

// Describes the struct to the JSON code as an object with one key, "library"; a further setting
// needs its own entry in `fields`. It stands ahead of load and save because a specialization must
// be declared before its first use.
template <>
struct kelvra::json::Record<kelvra_5::library::Settings> {
    using S = kelvra_5::library::Settings;
    static constexpr std::string_view name = "struct Settings";
    static constexpr auto fields = std::tuple{field("library", &S::library)};
};

namespace kelvra_5::library {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kLogTarget = "kelvra_5::library";
constexpr std::string_view kFolderName = "kelvra Radodo";
}  // namespace

std::optional<fs::path> settings_path() {
    auto dir = kelvra::platform::config_dir();
    if (!dir) return std::nullopt;
    return *dir / "titles.json";
}

// Gives default settings when there is no config folder, no file, or a file that cannot be read or
// parsed.
Settings Settings::load() {
    const auto path = settings_path();
    if (!path) return {};
    std::error_code ec;
    // The link itself is examined, so a dangling link does not count as a missing file and goes on
    // to the read.
    if (fs::symlink_status(*path, ec).type() == fs::file_type::not_found) return {};
    auto text = kelvra::files::read_all(*path, kelvra::files::kSettingsFileCap);
    if (!text) {
        // The file is handed over before defaults are returned, because a later save writes to
        // this same path.
        kelvra::files::keep_bad_file(*path, text.error().text());
        return {};
    }
    auto read = kelvra::json::read<Settings>(*text);
    if (!read) {
        kelvra::files::keep_bad_file(*path, read.error().text());
        return {};
    }
    return std::move(*read);
}

void Settings::save() const {
    const auto path = settings_path();
    if (!path) return;
    auto text = kelvra::json::write_pretty(*this);
    if (!text) {
        kelvra::log::get(kLogTarget)->warn("titles settings not saved: {}", text.error().text());
        return;
    }
    if (auto done = kelvra::files::write_atomic(*path, *text); !done)
        kelvra::log::get(kLogTarget)->warn("titles settings not saved: {}", done.error().text());
}

// Tries the chosen folder, the documents folder, then HOME; the last resort is relative to the
// working directory.
fs::path Settings::library_dir() const {
    if (library) return *library;
    if (auto documents = kelvra::platform::documents_dir()) return *documents / kFolderName;
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / kFolderName;
    return fs::path(kFolderName);
}

}  // namespace kelvra_5::library
