// Faces met in laid-out text and the images of their glyphs, each drawn once per sub-pixel offset. One
// cache belongs to one font map; its owner serialises every call.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

typedef struct _PangoFont PangoFont;
typedef struct _PangoFontMap PangoFontMap;
typedef struct _PangoContext PangoContext;

namespace kelvra_media::text {

// Glyph images are drawn at quarter-pixel offsets; finer steps would only grow the cache.
inline constexpr int kGlyphSubpixelSteps = 4;

// A glyph of a cached face at an offset of sub_x / kGlyphSubpixelSteps pixels right and sub_y / ... down.
struct GlyphKey {
    std::uint32_t font = 0;
    std::uint32_t glyph = 0;
    std::uint8_t sub_x = 0;
    std::uint8_t sub_y = 0;
    bool operator==(const GlyphKey&) const = default;
};

struct GlyphKeyHash {
    std::size_t operator()(const GlyphKey& k) const noexcept {
        const std::uint64_t v = (std::uint64_t{k.font} << 40) ^ (std::uint64_t{k.glyph} << 8) ^
                                (std::uint64_t{k.sub_x} << 4) ^ k.sub_y;
        return std::hash<std::uint64_t>{}(v * 0x9E3779B97F4A7C15ull);
    }
};

// Pixel (c, r) lands at (origin x + left + c, origin y + top + r). A coverage image holds one byte a
// pixel; a colour image four (straight-alpha R, G, B, A). An empty image draws nothing.
struct GlyphImage {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool colour = false;
    std::vector<std::uint8_t> pixels;
};

class GlyphCache {
public:
    struct Options {
        // Colour faces give colour images; otherwise every glyph is drawn as coverage, a colour glyph as
        // its alpha.
        bool colour = false;
        // A glyph whose image (margin included) would pass any of these gives an empty image.
        double max_pixels = 0;
        double max_side = 0;
        double max_origin = 0;  // |left| and |top|
    };

    explicit GlyphCache(Options options) : options_(options) {}
    ~GlyphCache() { clear(); }
    GlyphCache(const GlyphCache&) = delete;
    GlyphCache& operator=(const GlyphCache&) = delete;

    // The face's handle. The face is referenced until clear(), so a handle (and the images cached under
    // it) never comes to mean another face.
    std::uint32_t font_id(PangoFont* font);

    const GlyphImage& image(const GlyphKey& key);

    // Drops every image and releases every face.
    void clear();

private:
    GlyphImage rasterise(const GlyphKey& key) const;

    Options options_;
    std::unordered_map<PangoFont*, std::uint32_t> font_ids_;
    std::vector<PangoFont*> fonts_;
    std::unordered_map<GlyphKey, GlyphImage, GlyphKeyHash> glyphs_;
};

// A Pango context on `map` with unhinted outlines and unrounded glyph positions, so a layout scales
// linearly with its size and glyphs can sit at the fractional offsets the cache keeps.
PangoContext* new_unhinted_context(PangoFontMap* map);

}  // namespace kelvra_media::text
