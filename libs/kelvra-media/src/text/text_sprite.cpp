/*
 * Turns a string into a positioned picture. The text is shaped, shrunk if it does not fit its box,
 * rasterised into a mask with a margin, and then coloured by style_text. One margin, from
 * text_pad, goes through all of this: the mask is made with it, the shadow offset is limited by
 * it, and it comes off the final position again.
 */
#include "kelvra/media/text/text_sprite.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "kelvra/core/unicode.hpp"
#include "kelvra/media/text/paint.hpp"
#include "numbers.hpp"

namespace kelvra_media::text {

namespace {

// Rounds, saturates and takes the margin off, without wrapping at the ends of the range.
std::int32_t corner(float v, std::uint32_t pad) {
    // Only the lower end needs a check, because subtracting an unsigned margin cannot pass the
    // upper one.
    const std::int64_t p = std::int64_t{sat_i32(round_half_away(v))} - pad;
    return static_cast<std::int32_t>(std::max<std::int64_t>(p, std::numeric_limits<std::int32_t>::min()));
}

}  // namespace

// Outline 2, shadow offset (2, 3) and blur 4 at scale 1.5 give 3 + 2 + 4.5 + 12 + 1 = 22.5, so 23
// pixels on each side.
std::uint32_t text_pad(const TextParams& params, float scale) {
    const TextStyle& style = params.style;
    float pad = std::fmax(style.outline, 0.0f) * scale + 2.0f;
    if (params.shadow) {
        pad += std::fmax(std::fabs(style.shadow_offset[0]), std::fabs(style.shadow_offset[1])) * scale +
               2.0f * std::fmax(style.shadow_blur, 0.0f) * scale + 1.0f;
    }
    return sat_u32(std::fmin(std::ceil(pad), 400.0f));
}

std::optional<Sprite> text_sprite(std::string_view text, const TextParams& params, float x, float y, float w,
                                  float h, float scale) {
    const TextStyle& style = params.style;
    if (params.size > kMaxFontSize) return std::nullopt;
    const std::string laid = style.uppercase ? kelvra::unicode::to_upper(text) : std::string(text);
    if (kelvra::unicode::trim(laid).empty()) return std::nullopt;
    const std::uint32_t pad = text_pad(params, scale);

    float content_w = 0.0f, content_h = 0.0f;
    TextMask mask;
    {
        // Held for shaping and rasterising only; the slower painting runs after the block has
        // released it.
        auto engine = TEXT.lock();
        float size = std::fmax(params.size * scale, 1.0f);
        const bool wrap = style.wrap;
        const float wrap_width = std::fmax(w, 1.0f);
        ShapedText shaped = engine->shape(laid, size, params, wrap, wrap_width);
        if (!wrap) {
            if (shaped.width > 0.0f && shaped.width > w) {
                // Width follows size, so one step is enough: size 40 at width 500 in a box of 250
                // becomes 20. At the lower limit the text may still overhang.
                size = std::fmax(size * w / shaped.width, 6.0f * std::fmin(scale, 1.0f));
                shaped = engine->shape(laid, size, params, false, wrap_width);
            }
            content_w = shaped.width;
        } else {
            // Smaller glyphs are lower and also fit more to a line, so height falls roughly with
            // the square of the size, hence the root: 400 high in a box of 100 halves the size.
            // Text may stay too tall once size 6 or the eighth step is reached.
            if (size > 6.0f && shaped.height > 1.02f * h) {
                for (int step = 0; step < 8; ++step) {
                    // At least 3 % smaller each time, so eight steps always get somewhere.
                    const float factor = std::fmin(std::sqrt(h / shaped.height), 0.97f);
                    size = std::fmax(size * factor, 6.0f);
                    shaped = engine->shape(laid, size, params, true, wrap_width);
                    if (!(size > 6.0f) || !(shaped.height > 1.02f * h)) break;
                }
            }
            // With the full box width as content width, each alignment below yields left = x.
            content_w = w;
        }
        content_h = shaped.height;
        mask = engine->rasterize(shaped, content_w, content_h, params.align, pad);
    }
    if (mask.width == 0 || mask.height == 0) return std::nullopt;

    float left = x;
    const bool wrap = style.wrap;
    switch (params.align) {
        // Unwrapped right-to-left text starts at the right edge: x = 10, w = 200 and content 50
        // give 160.
        case Align::Start: left = mask.rtl && !wrap ? x + w - content_w : x; break;
        case Align::Center: left = x + (w - content_w) / 2.0f; break;
        case Align::End: left = mask.rtl && !wrap ? x : x + w - content_w; break;
    }
    float top = y;
    switch (style.valign) {
        case Align::Start: top = y; break;
        case Align::Center: top = y + (h - content_h) / 2.0f; break;
        case Align::End: top = y + h - content_h; break;
    }

    // The mask is moved away here, so mask.rtl has to be read before this.
    frame::Frame picture = style_text(std::move(mask), params, scale, pad);
    return Sprite{std::make_shared<const frame::Frame>(std::move(picture)), corner(left, pad), corner(top, pad)};
}

}  // namespace kelvra_media::text
