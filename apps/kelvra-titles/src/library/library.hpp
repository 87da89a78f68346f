#pragma once
// The template library's records and the two-tone checkerboard behind thumbnails and the preview.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvra/media/frame/frame.hpp"
#include "kelvra/ui/element.hpp"

namespace kelvra_5::library {

// The program's settings besides the interface language, kept in titles.json.
struct Settings {
    // The chosen library folder; absent: the default folder.
    std::optional<std::filesystem::path> library;
    bool operator==(const Settings&) const = default;

    // The file's settings; the defaults when there is no file or it cannot be read (such a file is kept
    // aside so the next save does not destroy it).
    static Settings load();
    // Writes titles.json atomically; a failure is logged and otherwise ignored, the choice still holds
    // for this run.
    void save() const;
    // The chosen folder as it stands, else Documents, the home folder or the working folder, each with
    // "kelvra Radodo" appended. Neither tested nor created here.
    std::filesystem::path library_dir() const;
};

// Where titles.json lives; none without a config folder (then nothing is read or written).
std::optional<std::filesystem::path> settings_path();

// One library file as a scan found it.
struct Entry {
    std::filesystem::path path;
    std::string name;
    // 240x135 RGBA; absent when the file does not load as a template.
    std::optional<kelvra_media::frame::Frame> thumbnail;
    bool operator==(const Entry&) const = default;
};

// The *.kvtitle entries of a folder, sorted by their lower-cased names, each regular file loaded and
// drawn as a thumbnail; anything else so named is listed without one. An unlistable folder gives none.
std::vector<Entry> scan(const std::filesystem::path& folder);

// A path in `folder` for a template called `name` that no file has yet: "name.kvtitle", else
// "name 2.kvtitle", "name 3.kvtitle", ...
std::filesystem::path free_path(const std::filesystem::path& folder, std::string_view name);

// An opaque width x height frame of cell-sized squares, the top-left one the lighter.
kelvra_media::frame::Frame checkerboard(std::uint32_t width, std::uint32_t height, std::uint32_t cell);

}  // namespace kelvra_5::library

namespace kelvra_5 {

// One row of the library list.
struct LibraryItem {
    std::string name;
    std::filesystem::path path;
    std::optional<kelvra_ui::ImageHandle> thumbnail;
};

}  // namespace kelvra_5
