#pragma once
// The field names of the template file an input editor shows. The editor is built thirty times a
// second, so the file is not read there: its status is looked at no more than once a second and the
// file is read again only when its modification time or size has changed.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvra_1::dialogs {

struct TemplateFields {
    std::filesystem::path path;
    std::optional<std::chrono::steady_clock::time_point> checked;
    // Modification time and size of the file last read; none while it is missing.
    std::optional<std::pair<std::filesystem::file_time_type, std::uintmax_t>> stamp;
    // The names of the template's bound fields that are not clocks; empty when the file is missing or
    // is not a title template.
    std::vector<std::string> names;
    std::size_t reads = 0;

    static constexpr auto kCheckEvery = std::chrono::seconds(1);

    // Looks at the file at `p` when a second has passed since the last look, or at once for a new path.
    void refresh(const std::filesystem::path& p, std::chrono::steady_clock::time_point now);
};

}  // namespace kelvra_1::dialogs
