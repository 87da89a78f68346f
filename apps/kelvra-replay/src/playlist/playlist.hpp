#pragma once
// Playlists: saved events played one after another on a channel, with cuts or cross-fades.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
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

// The smallest step a playing playlist advances by, whatever its speed.
inline constexpr double kMinStep = 0.01;

// The cross-fade length of a playlist made with `Fade`: half a second of frames, rounded half away
// from zero, saturating at the ends of the 32-bit range.
std::uint32_t fade_length(std::uint32_t fps);

// Ticks of the cross-fade from the current item into the next: the transition, shortened to half of
// each clip it joins, at least 1; 1 when there is no next item.
std::uint32_t fade_ticks(const Cursor& cursor);

// Moves the cursor on by `step` frames (positive), cutting or cross-fading into the next item; true
// when the last item has reached its end. Playout channels and exports advance their cursors by this
// one rule.
bool advance(Cursor& cursor, double step);

}  // namespace kelvra_3::playlist

template <>
struct kelvra::json::Enum<kelvra_3::playlist::Transition> {
    static constexpr std::array<std::string_view, 2> names{"Cut", "Fade"};
};
