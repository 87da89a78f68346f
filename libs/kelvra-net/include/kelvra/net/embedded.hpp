#pragma once
// Files compiled into a library byte for byte (web pages, scripts, styles, fonts, root certificates):
// a program serves or reads them without any file at run time. `kelvra_embed_files` in CMake makes the
// list; see libs/kelvra-net/cmake/embed.cmake.

#include <optional>
#include <span>
#include <string_view>

namespace kelvra::net {

struct EmbeddedFile {
    std::string_view name;          // the file's name, without folders
    std::string_view content_type;  // from the extension, "application/octet-stream" when unknown
    std::string_view data;

    bool operator==(const EmbeddedFile&) const = default;
};

// The content type served for a file name, by its extension.
std::string_view content_type_of(std::string_view name);

std::optional<EmbeddedFile> find_embedded(std::span<const EmbeddedFile> files, std::string_view name);

}  // namespace kelvra::net
