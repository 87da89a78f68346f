/*
 * Turns one title layer into a positioned sprite for a given output size, set of field values and
 * moment. layer_sprite dispatches on the layer's kind; each path resolves its text or picture path
 * and hashes it with the layer's look, box and output size. Text, clock, rectangle and image
 * layers keep finished sprites in SPRITES, while a ticker keeps its long strip in STRIPS and
 * composes a new window from it on each call. An empty result means there is nothing to draw or a
 * limit was exceeded.
 */
#include "kelvra/media/title/layer_sprite.hpp"

#include <cmath>
#include <filesystem>
#include <string>
#include <utility>

#include "kelvra/core/unicode.hpp"
#include "kelvra/media/picture/picture.hpp"
#include "kelvra/media/template/clock.hpp"
#include "kelvra/media/template/clock_state.hpp"
#include "kelvra/media/template/json.hpp"
#include "kelvra/media/text/engine.hpp"
#include "kelvra/media/text/paint.hpp"
#include "kelvra/media/text/pixels.hpp"
#include "kelvra/media/text/text_sprite.hpp"
#include "kelvra/media/title/caches.hpp"
#include "kelvra/media/title/siphash.hpp"
#include "numbers.hpp"

namespace kelvra_media::title {

using detail::clamp_i32;
using detail::round_i32;
using detail::sat_u32;
using frame::Frame;

namespace {

// The layer's box scaled to the output, and the two scale factors.
struct Scaled {
    float sx, sy;
    float x, y, w, h;
};

// Layer boxes are laid out on a 1920x1080 canvas. At 1280x720 both factors are 2/3, so a box at
// 130, 820 of 900x150 becomes about 86.7, 546.7 of 600x100.
Scaled scaled_box(const tmpl::Box2& b, std::uint32_t width, std::uint32_t height) {
    const float sx = static_cast<float>(width) / 1920.0f;
    const float sy = static_cast<float>(height) / 1080.0f;
    return {sx, sy, b.x * sx, b.y * sy, b.w * sx, b.h * sy};
}

// Looks the key up in SPRITES and builds on a miss, with no cache lock held while building.
template <typename Build>
std::optional<Sprite> cached(std::uint64_t key, Build&& build) {
    // Two threads that miss on the same key may both build it. An empty build is not stored, so it
    // is attempted again on the next call.
    if (auto hit = SPRITES.find(key)) return hit;
    std::optional<Sprite> built = build();
    if (built) SPRITES.insert(key, *built);
    return built;
}

std::optional<Sprite> text_layer_sprite(const tmpl::Layer& layer, const tmpl::Text& k,
                                        const tmpl::FieldValues& values, std::uint32_t width, std::uint32_t height) {
    const std::string_view t = bound_text(k.field, k.text, values);
    // Blank text yields no sprite and never reaches the cache. Otherwise the resolved text is part
    // of the key, so a changed field value selects a different sprite.
    if (kelvra::unicode::trim(t).empty()) return std::nullopt;
    return cached(sprite_key(layer, t, width, height), [&]() {
        const Scaled s = scaled_box(layer.bounds, width, height);
        const text::TextParams params{k.style, k.size, k.bold, k.color, k.align, k.shadow};
        return text::text_sprite(t, params, s.x, s.y, s.w, s.h, s.sy);
    });
}

std::optional<Sprite> clock_layer_sprite(const tmpl::Layer& layer, const tmpl::Clock& k,
                                         const tmpl::FieldValues& values, const TimelineState& timeline,
                                         std::uint32_t width, std::uint32_t height) {
    // The default state stands when the field is absent or its value cannot be read, so the clock
    // still gets a text.
    tmpl::ClockState state;
    // Clocks read their field even under the empty name.
    if (!values.empty()) {
        if (auto it = values.find(k.field); it != values.end()) {
            if (auto read = tmpl::ClockState::from_value(it->second)) state = *read;
        }
    }
    const std::string t = tmpl::clock_text(k.format, k.mode, k.duration, k.target, state, timeline.now_ms);
    // The key holds the displayed text, not the time itself. With "HH:MM:SS" all frames within one
    // second share a sprite, and a new one is built when the text changes.
    return cached(sprite_key(layer, t, width, height), [&]() {
        const Scaled s = scaled_box(layer.bounds, width, height);
        const text::TextParams params{k.style, k.size, k.bold, k.color, k.align, k.shadow};
        return text::text_sprite(t, params, s.x, s.y, s.w, s.h, s.sy);
    });
}

std::optional<Sprite> rect_layer_sprite(const tmpl::Layer& layer, const tmpl::Rect& k, std::uint32_t width,
                                        std::uint32_t height) {
    return cached(sprite_key(layer, {}, width, height), [&]() {
        const Scaled s = scaled_box(layer.bounds, width, height);
        return text::shape_sprite(k, s.x, s.y, s.w, s.h, s.sy);
    });
}

// The picture fitted into the box ("contain"), both sides even and at least 2, centred.
std::optional<Sprite> fit_picture(const Frame& picture, const Scaled& s) {
    if (picture.empty()) return std::nullopt;
    // The box is cut to whole pixels and held to at least 2, so 100.7 becomes 100 and a zero,
    // negative or NaN side becomes 2.
    const float bw = static_cast<float>(sat_u32(std::fmax(s.w, 2.0f)));
    const float bh = static_cast<float>(sat_u32(std::fmax(s.h, 2.0f)));
    const auto [tw, th] = picture::contain(picture.width, picture.height, bw, bh);
    // A huge box (from a feed, say) must not allocate gigabytes.
    if (std::uint64_t{tw} * th > text::kMaxSpritePixels) return std::nullopt;
    Frame fitted = tw < picture.width ? picture.scaled(tw, th) : text::resize(picture, tw, th);
    // The space left over is halved on each axis: a picture fitted to 300 pixels in a 400-pixel
    // box at x 100 starts at 100 + 50 = 150.
    const std::int32_t x = round_i32(s.x + (s.w - static_cast<float>(tw)) / 2.0f);
    const std::int32_t y = round_i32(s.y + (s.h - static_cast<float>(th)) / 2.0f);
    return Sprite{std::make_shared<const Frame>(std::move(fitted)), x, y};
}

std::optional<Sprite> image_layer_sprite(const tmpl::Layer& layer, const tmpl::Image& k,
                                         const tmpl::FieldValues& values, std::uint32_t width,
                                         std::uint32_t height) {
    // This string must outlive bound, which may be a view into it. A bound value that is blank
    // after trimming falls back to the layer's own path.
    const std::string own = k.path.string();
    const std::string_view bound = kelvra::unicode::trim(bound_text(k.field, own, values));
    const std::filesystem::path path = bound.empty() ? k.path : std::filesystem::path(std::string(bound));
    const std::string path_text = path.string();
    return cached(sprite_key(layer, path_text, width, height), [&]() -> std::optional<Sprite> {
        // The decoded picture is cached apart from the fitted sprite, so another box or output
        // size can reuse it without decoding the file again.
        const std::shared_ptr<const Frame> picture = IMAGES.get(path);
        if (!picture) return std::nullopt;
        return fit_picture(*picture, scaled_box(layer.bounds, width, height));
    });
}

// The strip: every item followed by the separator, styled once and kept in STRIPS.
std::optional<Strip> build_strip(const tmpl::Ticker& k, std::string_view t, float sy) {
    const std::vector<std::string> items = ticker_items(t);
    if (items.empty()) return std::nullopt;
    if (k.size > text::kMaxFontSize) return std::nullopt;
    // The separator also follows the last item, so copies of the strip can run end to end: items A
    // and B with separator " | " give "A | B | ".
    std::string strip_text;
    for (const std::string& item : items) {
        strip_text += item;
        strip_text += k.separator;
    }
    if (k.style.uppercase) strip_text = kelvra::unicode::to_upper(strip_text);

    const text::TextParams params{k.style, k.size, k.bold, k.color, tmpl::Align::Start, k.shadow};
    const std::uint32_t pad = text::text_pad(params, sy);
    float laid_w = 0.0f, laid_h = 0.0f;
    text::TextMask mask;
    {
        auto engine = text::TEXT.lock();
        const text::ShapedText shaped = engine->shape(strip_text, std::fmax(k.size * sy, 1.0f), params, false, 0.0f);
        laid_w = shaped.width;
        laid_h = shaped.height;
        mask = engine->rasterize(shaped, laid_w, laid_h, tmpl::Align::Start, pad);
    }
    if (mask.width == 0 || mask.height == 0) return std::nullopt;
    Frame strip = text::style_text(std::move(mask), params, sy, pad);
    return Strip{std::make_shared<const Frame>(std::move(strip)), pad, std::fmax(laid_w, 1.0f), laid_h};
}

std::optional<Sprite> ticker_layer_sprite(const tmpl::Layer& layer, const tmpl::Ticker& k,
                                          const tmpl::FieldValues& values, const TimelineState& timeline,
                                          std::uint32_t width, std::uint32_t height) {
    const std::string_view t = bound_text(k.field, k.text, values);
    const Scaled s = scaled_box(layer.bounds, width, height);
    const std::uint64_t key = sprite_key(layer, t, width, height);
    // The key leaves out the timeline, so one strip serves the whole run and only the travel below
    // differs between frames.
    std::optional<Strip> strip = STRIPS.find(key);
    if (!strip) {
        strip = build_strip(k, t, s.sy);
        if (!strip) return std::nullopt;
        STRIPS.insert(key, *strip);
    }
    // The local strip shares ownership of the frame, so this reference stays valid even if the
    // cache drops the entry meanwhile.
    const Frame& picture = *strip->frame;
    const float pad = static_cast<float>(strip->pad);
    // Padding sits on both sides of the ink: a 640-pixel picture with pad 20 has 600 pixels
    // inside.
    const float inner = static_cast<float>(picture.width) - 2.0f * pad;

    // Still, the strip starts at the box's left edge whichever way it runs.
    float travel = 0.0f;
    // A negative time counts as 0. Speed is in canvas pixels, so time 2 at speed 150 on a
    // 960-pixel-wide output gives 2 * 150 * 0.5 = 150 pixels.
    if (timeline.in) {
        travel = std::fmax(*timeline.in, 0.0f) * k.speed * s.sx;
    } else {
        travel = k.direction == tmpl::TickerDirection::Right ? inner : s.w;
    }

    float y = s.y;
    switch (k.style.valign) {
        case tmpl::Align::Start: y = s.y; break;
        case tmpl::Align::Center: y = s.y + (s.h - strip->height) / 2.0f; break;
        case tmpl::Align::End: y = s.y + s.h - strip->height; break;
    }
    const std::int32_t iy = round_i32(y);
    const std::int32_t ix = round_i32(s.x);

    // Rounding up keeps the last partly covered column: a box 1012.5 wide gets 1013 columns.
    const std::uint32_t sprite_w = std::max<std::uint32_t>(sat_u32(std::ceil(s.w)), 1);
    const std::uint32_t sprite_h = picture.height;
    if (std::uint64_t{sprite_w} * sprite_h > text::kMaxSpritePixels) return std::nullopt;
    Frame out = Frame::new_(sprite_w, sprite_h);
    const text::ClipRect clip{0, 0, clamp_i32(sprite_w), clamp_i32(sprite_h)};
    for (float p : ticker_positions(s.x, s.w, strip->width, inner, travel, k.direction)) {
        // Positions are in output pixels, while the window starts at ix and the strip's ink starts
        // after its pad. Position 280 with ix 280 and pad 12 gives column -12, which puts the ink
        // at column 0. The 64-bit subtraction cannot overflow before clamping.
        const std::int32_t column = clamp_i32(std::int64_t{round_i32(p)} - ix - static_cast<std::int64_t>(strip->pad));
        text::composite(out, picture, column, 0, 1.0f, clip);
    }
    // The window keeps the strip's vertical padding, so it moves up by the pad to leave the text
    // at iy: 995 with pad 12 gives 983.
    const std::int32_t top = clamp_i32(std::int64_t{iy} - static_cast<std::int64_t>(strip->pad));
    return Sprite{std::make_shared<const Frame>(std::move(out)), ix, top};
}

}  // namespace

// A field that exists but is empty wins over the fallback, which lets a feed blank a text layer.
// The returned view points into the fallback or into values, so both must outlive it.
std::string_view bound_text(std::string_view field, std::string_view fallback, const tmpl::FieldValues& values) {
    if (field.empty()) return fallback;
    if (auto it = values.find(std::string(field)); it != values.end()) return it->second;
    return fallback;
}

// Covers what changes the pixels or their place. The layer's name and animations are not hashed,
// so two layers that differ only there share a sprite. The 0xFF byte, which UTF-8 never contains,
// closes each variable-length part so that neighbouring parts cannot run together.
std::uint64_t sprite_key(const tmpl::Layer& layer, std::string_view text, std::uint32_t width,
                         std::uint32_t height) {
    SipHasher13 h;
    if (auto kind = tmpl::to_compact_json(layer.kind)) h.write(*kind);
    h.write_u8(0xFF);
    h.write_u64(4);
    h.write_f32(layer.bounds.x);
    h.write_f32(layer.bounds.y);
    h.write_f32(layer.bounds.w);
    h.write_f32(layer.bounds.h);
    h.write(text);
    h.write_u8(0xFF);
    h.write_u32(width);
    h.write_u32(height);
    return h.finish();
}

std::optional<Sprite> layer_sprite(const tmpl::Layer& layer, const tmpl::FieldValues& values,
                                   const TimelineState& timeline, std::uint32_t width, std::uint32_t height) {
    return std::visit(
        [&](const auto& k) -> std::optional<Sprite> {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, tmpl::Text>) {
                return text_layer_sprite(layer, k, values, width, height);
            } else if constexpr (std::is_same_v<K, tmpl::Clock>) {
                return clock_layer_sprite(layer, k, values, timeline, width, height);
            } else if constexpr (std::is_same_v<K, tmpl::Rect>) {
                return rect_layer_sprite(layer, k, width, height);
            } else if constexpr (std::is_same_v<K, tmpl::Image>) {
                return image_layer_sprite(layer, k, values, width, height);
            } else {
                // This branch takes whatever the tests above do not name, so a new layer kind
                // needs its own branch before it.
                return ticker_layer_sprite(layer, k, values, timeline, width, height);
            }
        },
        layer.kind);
}

}  // namespace kelvra_media::title
