#pragma once
// The export map's records: which export (one event's clip or the highlights reel) and how far it got.
// The map lives in the engine's shared state; entries are added or replaced, never removed.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <variant>

namespace kelvra_3::exports {

namespace key {
struct Event {
    std::uint64_t id = 0;
    auto operator<=>(const Event&) const = default;
};
// There is one reel; a new reel export replaces its entry.
struct Reel {
    auto operator<=>(const Reel&) const = default;
};
}  // namespace key
using ExportKey = std::variant<key::Event, key::Reel>;

namespace state {
struct Running {
    float progress = 0.0f;  // 0 towards 1
    bool operator==(const Running&) const = default;
};
struct Done {
    std::filesystem::path path;
    bool operator==(const Done&) const = default;
};
struct Failed {
    std::string text;  // one line
    bool operator==(const Failed&) const = default;
};
}  // namespace state
using ExportState = std::variant<state::Running, state::Done, state::Failed>;

using ExportMap = std::map<ExportKey, ExportState>;

}  // namespace kelvra_3::exports
