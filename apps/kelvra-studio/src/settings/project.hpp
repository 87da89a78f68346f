#pragma once
// A show: the canvas, every input with all its settings and the stinger slots, saved by the operator
// as one pretty-printed JSON file (extension "kelvra") and opened again later.
//
// JSON: {"format", "video", "inputs", "stingers"}; the first three are required, a missing "stingers"
// reads as an empty list. The format tag is checked only once the whole file has been read, so a JSON
// file of another kind usually fails on a missing key first.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/config.hpp"
#include "kelvra/core/error.hpp"
#include "kelvra/json/json.hpp"

namespace kelvra_1::settings {

struct Project {
    static constexpr std::string_view kFormat = "kelvra-studio-1";

    std::string format{kFormat};
    engine::VideoSettings video;
    std::vector<engine::InputConfig> inputs;  // in the order of the studio's input list
    std::vector<std::optional<engine::StingerConfig>> stingers;

    // The project in the file, or one line saying why not: the file's own error, the JSON reader's
    // message with its line and column, "not a Kelvra 1 project", or why its canvas cannot be used.
    static kelvra::Result<Project> load(const std::filesystem::path& path);

    // Replaces the file whole (the folder must exist). Nothing is written when a path inside the project
    // is not UTF-8.
    kelvra::Result<void> save(const std::filesystem::path& path) const;

    bool operator==(const Project&) const = default;
};

}  // namespace kelvra_1::settings

namespace kelvra::json {

template <>
struct Record<kelvra_1::settings::Project> {
    using T = kelvra_1::settings::Project;
    static constexpr std::string_view name = "struct Project";
    static inline const auto fields =
        std::tuple{field("format", &T::format), field("video", &T::video), field("inputs", &T::inputs),
                   field("stingers", &T::stingers, std::vector<std::optional<kelvra_1::engine::StingerConfig>>{})};
};

}  // namespace kelvra::json
