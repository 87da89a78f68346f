#pragma once
// The template library's records and the two-tone checkerboard behind thumbnails and the preview.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "kelvra/media/frame/frame.hpp"
#include "kelvra/ui/element.hpp"

namespace kelvra_5::library {

// The program's settings besides the interface language.
struct Settings {
    // The chosen library folder; absent: the default folder.
    std::optional<std::filesystem::path> library;
    bool operator==(const Settings&) const = default;
};

// One library file as a scan found it.
struct Entry {
    std::filesystem::path path;
    std::string name;
    // 240x135 RGBA; absent when the file does not load as a template.
    std::optional<kelvra_media::frame::Frame> thumbnail;
    bool operator==(const Entry&) const = default;
};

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
