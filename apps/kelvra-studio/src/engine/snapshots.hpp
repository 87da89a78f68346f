#pragma once
// Copies of the engine's state that the window reads on each of its ticks. Pictures are shared
// references, never copies of pixels.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "model/config.hpp"
#include "engine/mix_state.hpp"
#include "engine/shared.hpp"

namespace kelvra_1::engine {

struct InputInfo {
    InputConfig config;
    std::uint64_t id = 0;
    // (current item, item count) of a playlist or presentation.
    std::optional<std::pair<std::size_t, std::size_t>> items;
    std::optional<std::string> error;
    bool playing = false;  // the pipeline's current state is PLAYING
    // (position, duration) of a file whose pipeline answers both queries.
    std::optional<std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds>> position;
    Levels levels;
    bool has_audio = false;  // sound has arrived at least once
    bool operator==(const InputInfo&) const = default;
};

struct OverlayInfo {
    std::optional<std::uint64_t> input;
    bool active = false;
    bool operator==(const OverlayInfo&) const = default;
};

struct MixSnapshot {
    std::optional<std::uint64_t> program;
    std::optional<std::uint64_t> preview;
    std::optional<std::size_t> stinger;  // slot of the running stinger
    std::array<OverlayInfo, kSlots> overlays{};
    MonitorSource headphone_source;
    std::optional<float> transition;  // progress 0 to 1 of the running transition
    std::optional<float> tbar;
    std::array<bool, kSlots> bus_mute{};
    Levels master_levels;
    std::array<float, kSlots> bus_volume{};
    std::array<Levels, kSlots> bus_levels{};
    float master_volume = 1.0f;
    float headphone_volume = 0.8f;
    bool ftb = false;
    bool master_mute = false;
    bool headphones_on = false;  // a headphone pipeline is running
    bool operator==(const MixSnapshot&) const = default;
};

struct MonitorSnapshot {
    std::uint64_t ticks = 0;
    FrameRef preview;
    FrameRef program;
    std::map<std::uint64_t, FrameRef> thumbs;
};

MixSnapshot mix_snapshot(const MixState& mix, bool headphones_on, kelvra::SteadyClock::time_point now);

}  // namespace kelvra_1::engine
