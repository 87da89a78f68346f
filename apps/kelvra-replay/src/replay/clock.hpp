#pragma once
// The "replay" thread: the engine's one clock. Each tick it records one picture and one block of
// sound per camera under the tick's number, steps both channels, composes their pictures and sound,
// feeds the channels' outputs and publishes program frames and previews.

#include <cstdint>
#include <memory>
#include <utility>

#include "replay/shared.hpp"

namespace kelvra_3::replay {

// A camera preview's size: 320 pixels wide at the capture's aspect, even, at least 2 a side.
std::pair<std::uint32_t, std::uint32_t> camera_preview_size(std::uint32_t width, std::uint32_t height);
// A channel preview's size: at most 960 pixels wide at the capture's aspect.
std::pair<std::uint32_t, std::uint32_t> channel_preview_size(std::uint32_t width, std::uint32_t height);

// Runs ticks until `running` goes false; the caller owns the thread.
void run_clock(std::shared_ptr<Shared> shared);

}  // namespace kelvra_3::replay
