/*
 * Finds an entry in a caller's list of embedded files and derives a content type from the ending
 * of a name.
 */
#include "kelvra/net/embedded.hpp"

#include <array>
#include <utility>

namespace kelvra::net {

std::string_view content_type_of(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> types{{
        {".html", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".json", "application/json; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    // The comparison is case-sensitive, so "LOGO.PNG" gets the fallback type. No ending here is
    // the tail of another, so the order of the table does not matter.
    for (const auto& [ext, type] : types) {
        if (name.ends_with(ext)) return type;
    }
    return "application/octet-stream";
}

std::optional<EmbeddedFile> find_embedded(std::span<const EmbeddedFile> files, std::string_view name) {
    // Names must match exactly; among duplicates the first entry wins.
    for (const auto& f : files) {
        if (f.name == name) return f;
    }
    return std::nullopt;
}

}  // namespace kelvra::net
