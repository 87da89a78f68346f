#pragma once
// One drawn layer: a finished picture and where its top-left pixel lands in the output.

#include <cstdint>
#include <memory>

#include "kelvra/media/frame/frame.hpp"

namespace kelvra_media::text {

struct Sprite {
    std::shared_ptr<const frame::Frame> frame;
    // Output column and row of the frame's top-left pixel; may lie partly or wholly outside the output.
    std::int32_t x = 0;
    std::int32_t y = 0;

    bool operator==(const Sprite&) const = default;
};

// Pictures larger than this many pixels are never built: sizes come from templates that arrive over the
// network, and a layer that would need more is left out of the frame instead.
inline constexpr std::uint64_t kMaxSpritePixels = std::uint64_t{1} << 28;

}  // namespace kelvra_media::text
