#pragma once
// File names as text for labels: the final component of a path and its stem, decided on the path's
// bytes (not std::filesystem's rules, which call "a/" a path with an empty file name).

#include <filesystem>
#include <optional>
#include <string>

namespace kelvra_media::input {

// The last component that names something: repeated separators and "." components are ignored, so
// "a/b/" and "a/b/." give "b"; a path ending in "..", an empty path and a bare root have none.
// Bytes that are not UTF-8 show as U+FFFD.
std::optional<std::string> final_component_text(const std::filesystem::path& p);

// The final component without its last extension: "lower.third.kvtitle" gives "lower.third", ".hidden"
// and "README" stay whole, "name." gives "name".
std::optional<std::string> stem_text(const std::filesystem::path& p);

}  // namespace kelvra_media::input
