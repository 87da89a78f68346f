#pragma once
// One playout channel's state and the names of stored frames.

#include <cstdint>
#include <optional>
#include <variant>

#include "playlist/playlist.hpp"

namespace kelvra_3::replay {

// Where a channel's frame indexes point.
// The cameras' rolling buffer: an index is a tick number.
struct Buffer {
    bool operator==(const Buffer&) const = default;
};
// The clips saved with one event: an index is an offset from the start of the clip.
struct Clip {
    std::uint64_t event = 0;
    bool operator==(const Clip&) const = default;
};
using Source = std::variant<Buffer, Clip>;

// One stored picture or sound block.
struct FrameKey {
    Source source;
    std::uint64_t camera = 0;
    std::uint64_t index = 0;
    bool operator==(const FrameKey&) const = default;
};

// Channel A is 0; every other index means channel B.
inline std::size_t channel_slot(std::size_t channel) { return channel == 0 ? 0 : 1; }

struct PlayState {
    Source source = Buffer{};
    std::optional<std::uint64_t> camera;  // for a clip: whose angle
    std::optional<std::uint64_t> mark_in;
    std::optional<std::uint64_t> mark_out;
    std::optional<playlist::Cursor> playlist;
    double position = 0.0;  // frames, fractional between frames: a tick number or an offset in the clip
    std::uint64_t clip_frames = 0;  // length of the clip being played
    float speed = 0.5f;  // applied at the last tick; negative plays backwards
    float target = 0.5f;  // asked for; `speed` moves towards it
    bool live = true;  // newest pictures and sound
    bool playing = false;
    bool smooth = true;  // slow motion blends neighbouring frames
    bool ramp = true;  // speed changes while playing are ramped
    bool quad = false;  // 2×2 view of up to four angles
    bool operator==(const PlayState&) const = default;
};

}  // namespace kelvra_3::replay
