/*
 * Draws single glyphs with cairo and keeps the images for reuse. A caller registers a font through
 * font_id and then asks for images by font id, glyph and subpixel step; image draws on the first
 * request and answers from its map afterwards. Glyphs without ink and failed ones are stored as
 * empty images, so they are not tried again. new_unhinted_context sets Pango up for the fractional
 * positions that the subpixel steps serve.
 */
#include "kelvra/media/text/glyph_cache.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <cairo-ft.h>
#include <cairo.h>
#include <pango/pangocairo.h>

namespace kelvra_media::text {

namespace {

// Only FreeType fonts have a face to ask. The flag is read while the face is locked, and each
// successful lock needs its unlock.
bool face_has_colour(cairo_scaled_font_t* sf) {
    if (cairo_scaled_font_get_type(sf) != CAIRO_FONT_TYPE_FT) return false;
    FT_Face face = cairo_ft_scaled_font_lock_face(sf);
    if (face == nullptr) return false;
    const bool colour = FT_HAS_COLOR(face);
    cairo_ft_scaled_font_unlock_face(sf);
    return colour;
}

}  // namespace

std::uint32_t GlyphCache::font_id(PangoFont* font) {
    // The id is the font's index in `fonts_`, taken before the font is appended.
    auto [it, added] = font_ids_.try_emplace(font, static_cast<std::uint32_t>(fonts_.size()));
    // The reference keeps the font alive, so its address, which is the map's key, cannot pass to
    // another font while the id is in use.
    if (added) fonts_.push_back(PANGO_FONT(g_object_ref(font)));
    return it->second;
}

const GlyphImage& GlyphCache::image(const GlyphKey& key) {
    auto it = glyphs_.find(key);
    if (it != glyphs_.end()) return it->second;
    return glyphs_.emplace(key, rasterise(key)).first->second;
}

// Ids start again from 0 afterwards, so keys and shaped text from before must not be used any
// more.
void GlyphCache::clear() {
    glyphs_.clear();
    font_ids_.clear();
    for (PangoFont* f : fonts_) g_object_unref(f);
    fonts_.clear();
}

GlyphImage GlyphCache::rasterise(const GlyphKey& key) const {
    GlyphImage img;
    if (key.font >= fonts_.size() || !PANGO_IS_CAIRO_FONT(fonts_[key.font])) return img;
    // The scaled font belongs to the Pango font and is not released here.
    cairo_scaled_font_t* sf = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(fonts_[key.font]));
    if (sf == nullptr || cairo_scaled_font_status(sf) != CAIRO_STATUS_SUCCESS) return img;
    const double fx = static_cast<double>(key.sub_x) / kGlyphSubpixelSteps;
    const double fy = static_cast<double>(key.sub_y) / kGlyphSubpixelSteps;
    cairo_glyph_t g{key.glyph, 0.0, 0.0};
    cairo_text_extents_t ext;
    cairo_scaled_font_glyph_extents(sf, &g, 1, &ext);
    // Glyphs without ink, such as a space, end here as an empty image.
    if (!(ext.width > 0) || !(ext.height > 0)) return img;
    // Two pixels of margin: anti-aliasing and scaled bitmap glyphs bleed past the ink box.
    const double l = std::floor(fx + ext.x_bearing) - 2;
    const double t = std::floor(fy + ext.y_bearing) - 2;
    // With fx 0.5, a bearing of 1.2 and a width of 7, the left edge is 1 - 2 = -1 and the right
    // edge 9 + 2 = 11, so the image is 12 wide.
    const double r = std::ceil(fx + ext.x_bearing + ext.width) + 2;
    const double b = std::ceil(fy + ext.y_bearing + ext.height) + 2;
    const double w = r - l, h = b - t;
    // Tested as doubles, before the casts to int. The negated comparisons also refuse NaN, and an
    // infinite origin limit lets every finite origin pass.
    if (!(w * h <= options_.max_pixels) || w > options_.max_side || h > options_.max_side ||
        !(std::fabs(l) < options_.max_origin) || !(std::fabs(t) < options_.max_origin))
        return img;
    const bool colour = options_.colour && face_has_colour(sf);
    cairo_surface_t* surface = cairo_image_surface_create(colour ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_A8,
                                                          static_cast<int>(w), static_cast<int>(h));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return img;
    }
    cairo_t* cr = cairo_create(surface);
    cairo_set_scaled_font(cr, sf);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    // The image's corner stands for (l, t), so the origin is drawn at the difference: 0.5 - (-1) =
    // 1.5 in the example above.
    cairo_glyph_t placed{key.glyph, fx - l, fy - t};
    // Without colour images, a colour glyph lands in the alpha-only surface as its alpha.
    cairo_show_glyphs(cr, &placed, 1);
    cairo_destroy(cr);
    // Cairo requires a flush before the pixels are read directly.
    cairo_surface_flush(surface);

    // Offsets from the glyph's whole-pixel origin to the image's corner; the painter adds them to
    // place the image.
    img.left = static_cast<std::int32_t>(l);
    img.top = static_cast<std::int32_t>(t);
    img.width = static_cast<std::uint32_t>(w);
    img.height = static_cast<std::uint32_t>(h);
    img.colour = colour;
    const unsigned char* src = cairo_image_surface_get_data(surface);
    // Cairo may pad its rows, so the stride can exceed the row's bytes; copying row by row leaves
    // the padding out.
    const std::size_t stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
    if (!colour) {
        img.pixels.resize(std::size_t{img.width} * img.height);
        for (std::uint32_t row = 0; row < img.height; ++row)
            std::memcpy(img.pixels.data() + std::size_t{row} * img.width, src + row * stride, img.width);
    } else {
        // Premultiplied native-endian words into straight-alpha R, G, B, A bytes.
        img.pixels.resize(std::size_t{img.width} * img.height * 4);
        for (std::uint32_t row = 0; row < img.height; ++row) {
            const auto* words = reinterpret_cast<const std::uint32_t*>(src + row * stride);
            std::uint8_t* dst = img.pixels.data() + std::size_t{row} * img.width * 4;
            for (std::uint32_t c = 0; c < img.width; ++c) {
                const std::uint32_t p = words[c];
                const std::uint32_t a = p >> 24;
                std::uint8_t* o = dst + std::size_t{c} * 4;
                o[3] = static_cast<std::uint8_t>(a);
                // Skips a division by zero; the colour bytes stay at the 0 that resize gave them.
                if (a == 0) continue;
                // Divides the alpha out, rounding to nearest: red 64 at alpha 128 gives (16,320 +
                // 64) / 128 = 128.
                o[0] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (((p >> 16) & 0xff) * 255 + a / 2) / a));
                o[1] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (((p >> 8) & 0xff) * 255 + a / 2) / a));
                o[2] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, ((p & 0xff) * 255 + a / 2) / a));
            }
        }
    }
    cairo_surface_destroy(surface);
    return img;
}

// The caller owns the returned context and must unref it.
PangoContext* new_unhinted_context(PangoFontMap* map) {
    PangoContext* context = pango_font_map_create_context(map);
    // Pango otherwise rounds glyph positions to whole units, which would leave no fractions to
    // draw.
    pango_context_set_round_glyph_positions(context, FALSE);
    cairo_font_options_t* options = cairo_font_options_create();
    // Gray smoothing gives one coverage value per pixel, which is what a single alpha channel can
    // hold.
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    // Without hinting, outlines and advances are not snapped to the pixel grid, so text keeps its
    // proportions at every size.
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context, options);
    // The context keeps its own copy of the options.
    cairo_font_options_destroy(options);
    return context;
}

}  // namespace kelvra_media::text
