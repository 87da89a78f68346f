/*
 * Lays text out with Pango and paints it into a one-channel mask. shape turns text into lines of
 * placed glyphs, each naming its font by an id from the engine's glyph cache; rasterize looks up
 * the images under those ids and merges them into the mask. Shaped text must therefore be painted
 * by the engine that shaped it. The process shares one engine, created on first use and reached
 * through a lock.
 */
#include "kelvra/media/text/engine.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include "kelvra/core/unicode.hpp"
#include "kelvra/media/text/glyph_cache.hpp"
#include "kelvra/media/text/sprite.hpp"
#include "numbers.hpp"

namespace kelvra_media::text {

namespace {

// Beyond this many output pixels a font size can no longer give a mask under the pixel cap, and the
// library's fixed-point sizes would overflow.
constexpr double kMaxShapePixels = 1 << 20;

double to_px(int pango_units) { return static_cast<double>(pango_units) / PANGO_SCALE; }

// NaN is caught first because clamp would let it through and the cast would be undefined. Stopping
// at half the int range leaves room for sums of such values.
int to_pango(double px) {
    double v = px * PANGO_SCALE;
    if (!(v == v)) return 0;
    return static_cast<int>(std::clamp(v, double{INT_MIN / 2}, double{INT_MAX / 2}));
}

}  // namespace

struct TextEngine::Impl {
    PangoFontMap* font_map = nullptr;
    PangoContext* context = nullptr;
    // Colour glyphs are kept as their alpha: a mask has one channel.
    GlyphCache glyphs{{.colour = false,
                       .max_pixels = static_cast<double>(kMaxSpritePixels),
                       .max_side = double{INT_MAX / 4},
                       .max_origin = std::numeric_limits<double>::infinity()}};
};

TextEngine::TextEngine() : impl_(std::make_unique<Impl>()) {
    // A font map of its own, not Pango's default one, which is separate for each thread: the
    // shared engine is used from whichever thread holds the lock.
    impl_->font_map = pango_cairo_font_map_new();
    impl_->context = new_unhinted_context(impl_->font_map);
}

TextEngine::~TextEngine() {
    // The cache holds references to fonts made by this map, so they go first, then the context,
    // then the map.
    impl_->glyphs.clear();
    g_object_unref(impl_->context);
    g_object_unref(impl_->font_map);
}

// Without `wrap` only the breaks in the text itself start a new line. A size that cannot be used
// gives a result without lines.
ShapedText TextEngine::shape(std::string_view text, float size, const TextParams& params, bool wrap,
                             float wrap_width) {
    ShapedText out;
    // The negated comparison refuses NaN as well as zero and negative sizes.
    if (!(size > 0.0f) || size > kMaxShapePixels) return out;
    const TextStyle& style = params.style;

    // The distance between lines in pixels. Size 50 with a line height of 1.2 gives 60; a line
    // height of 0.1 counts as 0.5 and gives 25.
    const float pitch = std::isnan(style.line_height)
                            ? 1.0f
                            : std::fmax(std::clamp(style.line_height, 0.5f, 4.0f) * size, 1.0f);

    PangoFontDescription* desc = pango_font_description_new();
    // Copied into a string because Pango needs a terminating NUL, which a view does not promise.
    std::string family{kelvra::unicode::trim(style.font)};
    pango_font_description_set_family(desc, family.empty() ? "sans-serif" : family.c_str());
    pango_font_description_set_weight(desc, params.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(desc, style.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_font_description_set_stretch(desc, PANGO_STRETCH_NORMAL);
    // An absolute size is in device units, so `size` means pixels whatever the screen resolution
    // is.
    pango_font_description_set_absolute_size(desc, static_cast<double>(size) * PANGO_SCALE);

    PangoLayout* layout = pango_layout_new(impl_->context);
    pango_layout_set_font_description(layout, desc);
    // The layout has made its own copy.
    pango_font_description_free(desc);

    PangoAttrList* attrs = pango_attr_list_new();
    // The size test also guards the division. A spacing of 2 set for size 40 becomes 1 pixel when
    // the text is shaped at size 20.
    if (style.letter_spacing != 0.0f && params.size > 0.0f) {
        // A fraction of the size, so spacing follows the text when it is shrunk to fit.
        const double fraction = static_cast<double>(style.letter_spacing) / params.size;
        pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(to_pango(fraction * size)));
    }
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);

    if (wrap) {
        // Breaks between words, and inside a word only when it does not fit on a line by itself.
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_width(layout, to_pango(std::fmax(wrap_width, 0.0f)));
    } else {
        pango_layout_set_width(layout, -1);
    }
    pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);

    // Text from templates and the network may hold anything; the library wants valid UTF-8 without NULs.
    std::string clean = kelvra::unicode::lossy(text);
    // Valid UTF-8 may still contain NUL. Each one is replaced by three bytes, so the text can grow
    // here, and the length is checked only afterwards.
    if (clean.find('\0') != std::string::npos) {
        std::string tmp;
        tmp.reserve(clean.size());
        for (char c : clean) {
            if (c == '\0') tmp += "\xEF\xBF\xBD";
            else tmp += c;
        }
        clean = std::move(tmp);
    }
    // Pango takes the length as an int. Text beyond that is dropped whole, which still lays out as
    // one empty line.
    if (clean.size() > INT_MAX) clean.resize(0);
    pango_layout_set_text(layout, clean.data(), static_cast<int>(clean.size()));

    // Lines are stacked at the pitch by us: the library will not pack lines closer than their ascent. Each
    // line's natural box is centred in its pitch, as extra leading would be.
    PangoLayoutIter* it = pango_layout_get_iter(layout);
    std::size_t index = 0;
    do {
        PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(it, nullptr, &logical);
        // The iterator gives the baseline from the top of the layout; taking off the line's own
        // top leaves the ascent.
        const double ascent = to_px(pango_layout_iter_get_baseline(it) - logical.y);
        const double top = static_cast<double>(index++) * pitch;
        VisualLine vl;
        vl.top = static_cast<float>(top);
        vl.height = pitch;
        vl.width = static_cast<float>(to_px(logical.width));
        // With a pitch of 60, a natural height of 50 and an ascent of 40, the first baseline is at
        // 5 + 40 = 45.
        vl.baseline = static_cast<float>(top + (pitch - to_px(logical.height)) / 2.0 + ascent);
        vl.rtl = line->resolved_dir == PANGO_DIRECTION_RTL;
        // Positions from the start of the line: where the line sits is decided by rasterize, not here.
        int x = 0;
        // Runs come in visual order from left to right, also in right-to-left text, so one running
        // `x` serves the whole line.
        for (GSList* l = line->runs; l; l = l->next) {
            auto* run = static_cast<PangoGlyphItem*>(l->data);
            PangoFont* font = run->item->analysis.font;
            const std::uint32_t fid = font ? impl_->glyphs.font_id(font) : 0;
            for (int i = 0; i < run->glyphs->num_glyphs; ++i) {
                const PangoGlyphInfo& gi = run->glyphs->glyphs[i];
                // Empty and unknown glyphs are not drawn, but their width is still added below so
                // that what follows keeps its place.
                if (font && gi.glyph != PANGO_GLYPH_EMPTY && !(gi.glyph & PANGO_GLYPH_UNKNOWN_FLAG)) {
                    // A run's offset counts upwards and a glyph's downwards, hence the
                    // subtraction.
                    vl.glyphs.push_back({fid, gi.glyph, static_cast<float>(to_px(x + gi.geometry.x_offset)),
                                         static_cast<float>(to_px(gi.geometry.y_offset - run->y_offset))});
                }
                x += gi.geometry.width;
            }
        }
        out.lines.push_back(std::move(vl));
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
    g_object_unref(layout);

    for (const VisualLine& l : out.lines)
        if (!std::isnan(l.width)) out.width = std::fmax(out.width, l.width);
    // Counts the last line's full pitch: three lines at 60 make 180.
    if (!out.lines.empty()) out.height = out.lines.back().top + out.lines.back().height;
    return out;
}

// The mask is the rounded-up box plus `pad` on every side. Ink may spill into the padding and is
// cut at the mask's edge. A mask over the pixel limit comes back without data.
TextMask TextEngine::rasterize(const ShapedText& shaped, float width, float height, Align align,
                               std::uint32_t pad) {
    TextMask mask;
    for (const VisualLine& l : shaped.lines) mask.rtl = mask.rtl || l.rtl;
    // Summed in 64 bits so that a large pad cannot wrap. A width of 100.2 with a pad of 4 gives
    // 101 + 8 = 109.
    const std::uint64_t mw = std::uint64_t{std::max<std::uint32_t>(sat_u32(std::ceil(width)), 1)} + 2ull * pad;
    const std::uint64_t mh = std::uint64_t{std::max<std::uint32_t>(sat_u32(std::ceil(height)), 1)} + 2ull * pad;
    // The sides are checked first; two 32-bit sides cannot overflow the 64-bit product.
    if (mw > UINT32_MAX || mh > UINT32_MAX || mw * mh > kMaxSpritePixels) return mask;
    mask.width = static_cast<std::uint32_t>(mw);
    mask.height = static_cast<std::uint32_t>(mh);
    mask.data.assign(mw * mh, 0);

    for (const VisualLine& line : shaped.lines) {
        float ox = 0.0f;
        switch (align) {
            // Start and End follow the reading direction. In a width of 200, a right-to-left line
            // of 120 starts at 80 for Start and at 0 for End.
            case Align::Start: ox = line.rtl ? width - line.width : 0.0f; break;
            case Align::Center: ox = (width - line.width) / 2.0f; break;
            case Align::End: ox = line.rtl ? 0.0f : width - line.width; break;
        }
        // Shifts the line so that its leftmost glyph origin, not position 0, lands on the aligned
        // edge.
        if (!line.glyphs.empty()) {
            float min_x = line.glyphs.front().x;
            for (const PlacedGlyph& g : line.glyphs) min_x = std::fmin(min_x, g.x);
            ox -= min_x;
        }
        // The line's own origin is put on whole pixels, so fractions come only from the glyphs'
        // positions within the line.
        const double x0 = static_cast<double>(sat_i32(round_half_away(ox))) + pad;
        const double y0 = static_cast<double>(pad) + std::trunc(static_cast<double>(line.baseline));
        for (const PlacedGlyph& g : line.glyphs) {
            const double gx = x0 + g.x, gy = y0 + g.y;
            // Keeps NaN and huge positions away from the integer casts below.
            if (!std::isfinite(gx) || !std::isfinite(gy) || std::fabs(gx) > 1e9 || std::fabs(gy) > 1e9) continue;
            double wx = std::floor(gx), wy = std::floor(gy);
            int sx = static_cast<int>(std::lround((gx - wx) * kGlyphSubpixelSteps));
            int sy = static_cast<int>(std::lround((gy - wy) * kGlyphSubpixelSteps));
            // Rounding can reach a full pixel. With four steps, for example, 10.9 gives 3.6,
            // rounded to 4, which must become pixel 11 at step 0 to stay a valid key.
            if (sx == kGlyphSubpixelSteps) sx = 0, wx += 1;
            if (sy == kGlyphSubpixelSteps) sy = 0, wy += 1;
            const GlyphImage& img = impl_->glyphs.image(
                {g.font, g.glyph, static_cast<std::uint8_t>(sx), static_cast<std::uint8_t>(sy)});
            const std::int64_t left = static_cast<std::int64_t>(wx) + img.left;
            const std::int64_t top = static_cast<std::int64_t>(wy) + img.top;
            for (std::uint32_t r = 0; r < img.height; ++r) {
                const std::int64_t y = top + r;
                if (y < 0 || y >= static_cast<std::int64_t>(mh)) continue;
                const std::uint8_t* src = img.pixels.data() + std::size_t{r} * img.width;
                std::uint8_t* dst = mask.data.data() + static_cast<std::size_t>(y) * mw;
                // Clips the columns once for the row: an image starting at -3 begins with its
                // column 3. If nothing overlaps, the range is empty.
                const std::int64_t c0 = std::max<std::int64_t>(0, -left);
                const std::int64_t c1 = std::min<std::int64_t>(img.width, static_cast<std::int64_t>(mw) - left);
                for (std::int64_t c = c0; c < c1; ++c) {
                    std::uint8_t& d = dst[left + c];
                    // Where glyphs overlap the stronger coverage wins: 200 over 120 stays 200,
                    // where a sum would pass 255.
                    d = std::max(d, src[c]);
                }
            }
        }
    }
    return mask;
}

std::vector<std::string> TextEngine::families() {
    // Asks the engine's own map for its configuration, so the list matches the fonts it lays out
    // with; the current Fontconfig configuration is the fallback.
    FcConfig* config = PANGO_IS_FC_FONT_MAP(impl_->font_map)
                           ? pango_fc_font_map_get_config(PANGO_FC_FONT_MAP(impl_->font_map))
                           : nullptr;
    if (!config) config = FcConfigGetCurrent();
    // Every face in the database's own order (the order in which its folders were scanned).
    std::vector<std::string> names;
    for (FcSetName which : {FcSetSystem, FcSetApplication}) {
        FcFontSet* set = config ? FcConfigGetFonts(config, which) : nullptr;
        if (!set) continue;
        for (int i = 0; i < set->nfont; ++i) {
            // The string belongs to the pattern, so it is copied into the list and not freed.
            FcChar8* family = nullptr;
            if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch && family)
                names.emplace_back(reinterpret_cast<const char*>(family));
        }
    }

    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(names.size());
    // std::move is only a cast here; the name is moved inside emplace_back, after to_lower has
    // read it.
    for (std::string& n : names) keyed.emplace_back(kelvra::unicode::to_lower(n), std::move(n));
    // A stable sort keeps names that differ only in case in scan order. The loop below compares
    // exact spelling, so both of them stay.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (auto& [key, name] : keyed)
        if (out.empty() || out.back() != name) out.push_back(std::move(name));
    return out;
}

SharedText TEXT;

// The engine is created under the mutex, so two threads cannot both make one. The returned object
// carries the lock, and the engine must not be used after that object is gone.
SharedText::Locked SharedText::lock() {
    std::unique_lock lock(mutex_);
    // Never freed: it lives as long as the process, and threads may still be drawing at exit.
    if (!engine_) engine_ = new TextEngine();
    return Locked(std::move(lock), *engine_);
}

// The temporary lock lasts until the end of the full expression and so covers the whole call.
std::vector<std::string> font_families() { return TEXT.lock()->families(); }

}  // namespace kelvra_media::text
