#include "kelvra/media/input/path_text.hpp"

#include <string_view>

#include "kelvra/core/unicode.hpp"

namespace kelvra_media::input {

namespace {

// The raw bytes of the final component, or none.
std::optional<std::string_view> final_component(std::string_view s) {
    // Walk back over trailing separators and "." components; the first other component decides.
    size_t end = s.size();
    for (;;) {
        while (end > 0 && s[end - 1] == '/') --end;
        if (end == 0) return std::nullopt;  // empty, or only separators (the root)
        size_t start = s.rfind('/', end - 1);
        start = start == std::string_view::npos ? 0 : start + 1;
        std::string_view part = s.substr(start, end - start);
        if (part == ".") {
            end = start;
            continue;
        }
        if (part == "..") return std::nullopt;
        return part;
    }
}

std::string_view stem_of(std::string_view name) {
    if (name == "..") return name;
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

}  // namespace

std::optional<std::string> final_component_text(const std::filesystem::path& p) {
    auto part = final_component(p.native());
    if (!part) return std::nullopt;
    return kelvra::unicode::lossy(*part);
}

std::optional<std::string> stem_text(const std::filesystem::path& p) {
    auto part = final_component(p.native());
    if (!part) return std::nullopt;
    return kelvra::unicode::lossy(stem_of(*part));
}

}  // namespace kelvra_media::input
