/*
 * Supplies names for the model's enums and layer kinds, two fixed strings, and path comparison by
 * spelling. Image equality goes through same_path, which compares the keys that path_key builds.
 */
#include "kelvra/media/template/model.hpp"

namespace kelvra_media::tmpl {

// The numeric value is the index, so each table must list its names in the order of its enum's
// values.
std::string_view name(Align v) { return kAlignNames[static_cast<size_t>(v)]; }
std::string_view name(AnimKind v) { return kAnimKindNames[static_cast<size_t>(v)]; }
std::string_view name(TickerDirection v) { return kTickerDirectionNames[static_cast<size_t>(v)]; }
std::string_view name(ClockMode v) { return kClockModeNames[static_cast<size_t>(v)]; }
// Indexed by the position in the variant: reordering its alternatives means reordering the table.
std::string_view name(const LayerKind& kind) { return kLayerKindNames[kind.index()]; }

std::string ticker_separator() { return "   \u2022   "; }

std::string clock_format() { return "MM:SS"; }

bool Image::operator==(const Image& o) const {
    return same_path(path, o.path) && opacity == o.opacity && field == o.field;
}

// Works on the spelling alone and never asks the disk; ".." and letter case stay as written. Runs
// of either slash become one "/" and trailing ones vanish, so "\a//b/" gives "/a/b".
std::string path_key(const std::filesystem::path& path) {
    const std::string& text = path.native();
    auto is_sep = [](char c) { return c == '/' || c == '\\'; };
    std::string key;
    if (!text.empty() && is_sep(text.front())) key = "/";
    bool first = true;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_sep(text[i])) ++i;
        size_t start = i;
        while (i < text.size() && !is_sep(text[i])) ++i;
        // Only separators were left, so the path is finished.
        if (i == start) break;
        std::string_view part(text.data() + start, i - start);
        // "a/./b" is "a/b", but a leading "." stays: "./a" and "a" are spelled apart on purpose.
        bool leading = first && key.empty();
        first = false;
        if (part == "." && !leading) continue;
        // The root key already ends in a slash; without this test "/a" would become "//a".
        if (!key.empty() && key.back() != '/') key += '/';
        key += part;
    }
    return key;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) { return path_key(a) == path_key(b); }

}  // namespace kelvra_media::tmpl
