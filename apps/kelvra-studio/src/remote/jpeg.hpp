#pragma once
// Snapshot pictures for the pages and outside tools.

#include <cstdint>
#include <optional>
#include <vector>

#include "kelvra/media/frame/frame.hpp"

namespace kelvra_1::remote {

// The picture as a baseline JPEG at quality 70, its alpha dropped (not blended: a transparent pixel
// keeps its colour); nothing when its buffer is short of width × height × 4 bytes or encoding fails.
std::optional<std::vector<std::uint8_t>> jpeg(const kelvra_media::frame::Frame& frame);

}  // namespace kelvra_1::remote
