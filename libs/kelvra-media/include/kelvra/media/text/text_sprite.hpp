#pragma once
// A text layer's finished picture: fitted into its box, rasterised and painted.

#include <optional>
#include <string_view>

#include "kelvra/media/text/engine.hpp"
#include "kelvra/media/text/sprite.hpp"

namespace kelvra_media::text {

// Largest nominal font size drawn, in reference pixels (four canvas heights).
inline constexpr float kMaxFontSize = 4320.0f;

// The text drawn in the box (x, y, w, h, output pixels) at scale output pixels per reference pixel,
// shrunk to fit: a single line to the box's width, wrapped text to its height. Nothing for a text that is
// empty or white space only, for a size above kMaxFontSize, or for a picture above kMaxSpritePixels.
std::optional<Sprite> text_sprite(std::string_view text, const TextParams& params, float x, float y, float w,
                                  float h, float scale);

// Margin around the content for outline and shadow, in whole pixels (at most 400).
std::uint32_t text_pad(const TextParams& params, float scale);

}  // namespace kelvra_media::text
