#pragma once
// One layer of a template drawn at an output size, through the process-wide caches.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvra/media/template/model.hpp"
#include "kelvra/media/text/sprite.hpp"
#include "kelvra/media/title/timeline.hpp"

namespace kelvra_media::title {

using text::Sprite;

// The layer's content drawn for a width x height output, with the output position of its top-left pixel;
// nothing when the layer draws nothing in this frame (blank text, no ticker items, no area, no picture).
// Animation and `visible` are not looked at; only the timeline's `in` (ticker travel) and `now_ms` (clocks)
// are read.
std::optional<Sprite> layer_sprite(const tmpl::Layer& layer, const tmpl::FieldValues& values,
                                   const TimelineState& timeline, std::uint32_t width, std::uint32_t height);

// Cache key of the layer drawn with `text` at width x height: SipHash-1-3 under the zero key of the
// compact kind JSON and 0xFF, the length 4 (u64) and the four bounds (f32), the text and 0xFF, then width
// and height (u32), all little-endian. Name, visibility and animations are not part of it.
std::uint64_t sprite_key(const tmpl::Layer& layer, std::string_view text, std::uint32_t width,
                         std::uint32_t height);

// The text a Text, Ticker or Image layer draws: the value of its field when the field is named and the map
// holds it (even empty), else the default.
std::string_view bound_text(std::string_view field, std::string_view fallback, const tmpl::FieldValues& values);

// Ticker items: the text split at line feeds and "|", each piece trimmed, empty pieces dropped.
std::vector<std::string> ticker_items(std::string_view text);

// Output columns at which copies of a ticker strip start, for a box from x to x + w, strips `period`
// apart, each inner_width wide, moved by `travel` pixels in `direction`. Only copies from the first one on
// that overlap or touch the box, at most 201.
std::vector<float> ticker_positions(float x, float w, float period, float inner_width, float travel,
                                    tmpl::TickerDirection direction);

}  // namespace kelvra_media::title
