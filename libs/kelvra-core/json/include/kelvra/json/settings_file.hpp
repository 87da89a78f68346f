#pragma once
// Reading a program's settings file: the steps every program takes before it falls back to defaults.

#include <filesystem>
#include <optional>
#include <system_error>

#include "kelvra/core/files.hpp"
#include "kelvra/json/json.hpp"

namespace kelvra::json {

// The record in the settings file at `path`; none when there is no file. A file that cannot be read
// (too large, not a regular file) or does not hold a valid record is kept aside as
// "<name>.bad-<time>" with one warning giving the reason, and gives none as well: the caller starts
// from its defaults, and its next save cannot destroy what the user had.
template <class T>
std::optional<T> read_settings_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found)
        return std::nullopt;
    auto text = kelvra::files::read_all(path, kelvra::files::kSettingsFileCap);
    if (!text) {
        kelvra::files::keep_bad_file(path, text.error().text());
        return std::nullopt;
    }
    auto record = read<T>(*text);
    if (!record) {
        kelvra::files::keep_bad_file(path, record.error().text());
        return std::nullopt;
    }
    return std::move(*record);
}

}  // namespace kelvra::json
