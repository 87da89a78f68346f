#pragma once
// Playlists: saved events played one after another on a channel, with cuts or cross-fades.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kelvra/json/json.hpp"

namespace kelvra_3::playlist {

// The operator's choice between events; the application keeps it in its settings file.
enum class Transition : std::uint8_t { Cut, Fade };

// One entry: the angle of `camera` of event `event`, `frames` long.
struct PlayItem {
    std::uint64_t event = 0;
    std::uint64_t camera = 0;
    std::uint64_t frames = 0;
    bool operator==(const PlayItem&) const = default;
};

// A cross-fade from the current item into the next one, while it runs.
struct Crossfade {
    double next_pos = 0.0;  // position inside the next item's clip
    std::uint32_t step = 0;  // frames of the fade shown so far, counting from 1
    bool operator==(const Crossfade&) const = default;
};

// A playlist in progress.
struct Cursor {
    std::vector<PlayItem> items;
    std::size_t index = 0;  // the item playing
    double pos = 0.0;  // position inside the current item's clip, in frames from its first frame
    std::uint32_t transition = 0;  // cross-fade length in frames; 0 cuts
    std::optional<Crossfade> crossfade;
    bool operator==(const Cursor&) const = default;
};

}  // namespace kelvra_3::playlist

template <>
struct kelvra::json::Enum<kelvra_3::playlist::Transition> {
    static constexpr std::array<std::string_view, 2> names{"Cut", "Fade"};
};
