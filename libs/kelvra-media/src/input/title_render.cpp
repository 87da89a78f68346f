// The built-in title: text layout and glyph images over the text library, and the title's own integer
// blend for every pixel it writes.
#include "kelvra/media/input/title_render.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>

#include <cairo.h>
#include <pango/pangocairo.h>

#include "kelvra/core/unicode.hpp"
#include "kelvra/media/picture/picture.hpp"
#include "kelvra/media/text/glyph_cache.hpp"

namespace kelvra_media::input {

using frame::Frame;

namespace {

// Sizes past this many pixels cannot give a useful title, and the text library's fixed-point sizes would
// overflow.
constexpr double kMaxFontPixels = 1 << 20;

// Float to signed 32-bit: truncated toward zero, not-a-number as 0, saturated at the ends.
std::int32_t whole(float v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

std::int32_t sat32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

double to_px(int pango_units) { return static_cast<double>(pango_units) / PANGO_SCALE; }

int to_pango(double px) {
    const double v = px * PANGO_SCALE;
    if (std::isnan(v)) return 0;
    return static_cast<int>(std::clamp(v, double{INT_MIN / 2}, double{INT_MAX / 2}));
}

// Text from feeds may hold anything; the library wants valid UTF-8 without NULs.
std::string clean_text(std::string_view text) {
    std::string clean = kelvra::unicode::lossy(text);
    if (clean.find('\0') == std::string::npos) return clean;
    std::string out;
    out.reserve(clean.size() + 8);
    for (char c : clean) {
        if (c == '\0') out += "\xEF\xBF\xBD";
        else out += c;
    }
    return out;
}

// The avatar through the library's decoder, which reads only regular files (a pipe or a device under a
// feed-given name would otherwise hold every title of the process) and refuses huge pictures.
std::optional<Frame> load_avatar(const std::filesystem::path& path) {
    auto picture = picture::decode_picture(path);
    if (!picture || picture->empty()) return std::nullopt;
    return std::move(*picture);
}

// The picture stretched into a disc of diameter d with its square's top-left at (left, top).
void draw_disc(Frame& out, const Frame& picture, std::int64_t left, std::int64_t top, std::int64_t d) {
    const std::uint64_t iw = picture.width, ih = picture.height;
    const std::uint64_t ud = static_cast<std::uint64_t>(d);
    const float half = static_cast<float>(d) / 2.0f;
    // Only the part of the square inside the frame is visited; the rest would be skipped anyway.
    const std::int64_t r0 = std::max<std::int64_t>(0, -top);
    const std::int64_t r1 = std::min<std::int64_t>(d, std::int64_t{out.height} - top);
    const std::int64_t c0 = std::max<std::int64_t>(0, -left);
    const std::int64_t c1 = std::min<std::int64_t>(d, std::int64_t{out.width} - left);
    for (std::int64_t r = r0; r < r1; ++r) {
        const float dy = static_cast<float>(r) + 0.5f - half;
        const std::uint64_t sy = std::min<std::uint64_t>(static_cast<std::uint64_t>(r) * ih / ud, ih - 1);
        std::uint8_t* row = out.data.data() + static_cast<std::size_t>(top + r) * out.row_bytes();
        for (std::int64_t c = c0; c < c1; ++c) {
            const float dx = static_cast<float>(c) + 0.5f - half;
            const float coverage = std::clamp(half - std::sqrt(dx * dx + dy * dy) + 0.5f, 0.0f, 1.0f);
            if (!(coverage > 0.0f)) continue;
            const std::uint64_t sx = std::min<std::uint64_t>(static_cast<std::uint64_t>(c) * iw / ud, iw - 1);
            const std::uint8_t* src = picture.data.data() + (sy * iw + sx) * 4;
            const std::int32_t weight = whole(std::clamp(coverage * static_cast<float>(src[3]), 0.0f, 255.0f));
            if (weight <= 0) continue;
            title_blend(row + static_cast<std::size_t>(left + c) * 4, src[0], src[1], src[2],
                        static_cast<std::uint32_t>(weight));
        }
    }
}

}  // namespace

struct Renderer::Impl {
    PangoFontMap* font_map = nullptr;
    PangoContext* context = nullptr;
    // Colour faces (emoji) keep their colours. An image holds at most 2^26 pixels, 32767 a side, and sits
    // within 1e9 pixels of its origin.
    text::GlyphCache glyphs{{.colour = true, .max_pixels = double(1 << 26), .max_side = 32767, .max_origin = 1e9}};
};

Renderer::Renderer() : impl_(std::make_unique<Impl>()) {
    // A font map of our own over the installed fonts, apart from the template engine's.
    impl_->font_map = pango_cairo_font_map_new();
    impl_->context = text::new_unhinted_context(impl_->font_map);
}

Renderer::~Renderer() {
    impl_->glyphs.clear();
    g_object_unref(impl_->context);
    g_object_unref(impl_->font_map);
}

TextBlock Renderer::layout(std::string_view text, float size, bool bold, float max_width) {
    TextBlock out;
    const float pitch = 1.25f * size;
    if (!(size > 0.0f) || size > kMaxFontPixels) {
        // Nothing can be drawn at this size; the block still takes its one line.
        TitleLine empty;
        empty.baseline = std::isfinite(pitch) ? pitch : 0.0f;
        out.lines.push_back(empty);
        out.height = empty.baseline;
        return out;
    }

    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, "sans-serif");
    pango_font_description_set_weight(desc, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(desc, PANGO_STYLE_NORMAL);
    pango_font_description_set_stretch(desc, PANGO_STRETCH_NORMAL);
    pango_font_description_set_absolute_size(desc, static_cast<double>(size) * PANGO_SCALE);

    PangoLayout* layout = pango_layout_new(impl_->context);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_width(layout, to_pango(std::isnan(max_width) ? 0.0 : std::fmax(max_width, 0.0f)));
    pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);

    std::string clean = clean_text(text);
    if (clean.size() > INT_MAX / 2) clean.clear();
    pango_layout_set_text(layout, clean.data(), static_cast<int>(clean.size()));

    // Lines are stacked at the pitch here; the library would not pack them closer than their ascent. Each
    // line's own box is centred in its pitch.
    PangoLayoutIter* it = pango_layout_get_iter(layout);
    std::size_t index = 0;
    do {
        PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(it, nullptr, &logical);
        const double ascent = to_px(pango_layout_iter_get_baseline(it) - logical.y);
        const double top = static_cast<double>(index++) * pitch;
        TitleLine tl;
        tl.top = static_cast<float>(top);
        tl.width = static_cast<float>(to_px(logical.width));
        tl.baseline = static_cast<float>(top + (pitch - to_px(logical.height)) / 2.0 + ascent);
        tl.rtl = line->resolved_dir == PANGO_DIRECTION_RTL;
        // Positions from the start of the line in visual order; where the line sits is decided below.
        int x = 0;
        for (GSList* l = line->runs; l != nullptr; l = l->next) {
            auto* run = static_cast<PangoGlyphItem*>(l->data);
            PangoFont* font = run->item->analysis.font;
            const std::uint32_t fid = font != nullptr ? impl_->glyphs.font_id(font) : 0;
            for (int i = 0; i < run->glyphs->num_glyphs; ++i) {
                const PangoGlyphInfo& gi = run->glyphs->glyphs[i];
                if (font != nullptr && gi.glyph != PANGO_GLYPH_EMPTY && !(gi.glyph & PANGO_GLYPH_UNKNOWN_FLAG))
                    tl.glyphs.push_back({fid, gi.glyph, static_cast<float>(to_px(x + gi.geometry.x_offset)),
                                         static_cast<float>(to_px(gi.geometry.y_offset - run->y_offset)),
                                         static_cast<std::uint32_t>(run->item->offset + run->glyphs->log_clusters[i])});
                x += gi.geometry.width;
            }
        }
        out.lines.push_back(std::move(tl));
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
    g_object_unref(layout);

    for (const TitleLine& l : out.lines)
        if (!std::isnan(l.width)) out.width = std::fmax(out.width, l.width);
    out.height = out.lines.back().top + pitch;
    // A right-to-left line ends at the block's right edge, so the block reads as one piece wherever the
    // title puts it.
    for (TitleLine& l : out.lines)
        if (l.rtl) l.x = out.width - l.width;
    return out;
}

void Renderer::draw_text(Frame& frame, const TextBlock& block, std::int32_t x, std::int32_t y, std::uint32_t rgb) {
    if (frame.empty()) return;
    const std::uint32_t cr = rgb & 0xff, cg = (rgb >> 8) & 0xff, cb = (rgb >> 16) & 0xff;
    const std::int64_t fw = frame.width, fh = frame.height;
    for (const TitleLine& line : block.lines) {
        const std::int64_t base = std::int64_t{y} + whole(line.baseline);
        for (const TitleGlyph& g : line.glyphs) {
            const double gx = static_cast<double>(line.x) + g.x;
            if (!std::isfinite(gx) || !std::isfinite(g.y) || std::fabs(gx) > 1e9 || std::fabs(g.y) > 1e9) continue;
            double px = std::floor(gx);
            int sub = static_cast<int>(std::lround((gx - px) * text::kGlyphSubpixelSteps));
            if (sub == text::kGlyphSubpixelSteps) sub = 0, px += 1;
            // Glyphs sit on whole-pixel baselines: only the horizontal offset is sub-pixel.
            const text::GlyphImage& img = impl_->glyphs.image({g.font, g.glyph, static_cast<std::uint8_t>(sub), 0});
            if (img.width == 0) continue;
            const std::int64_t left = std::int64_t{x} + static_cast<std::int64_t>(px) + img.left;
            const std::int64_t top = base + static_cast<std::int64_t>(std::lround(g.y)) + img.top;
            const std::int64_t r0 = std::max<std::int64_t>(0, -top);
            const std::int64_t r1 = std::min<std::int64_t>(img.height, fh - top);
            const std::int64_t c0 = std::max<std::int64_t>(0, -left);
            const std::int64_t c1 = std::min<std::int64_t>(img.width, fw - left);
            for (std::int64_t r = r0; r < r1; ++r) {
                std::uint8_t* row = frame.data.data() + static_cast<std::size_t>(top + r) * frame.row_bytes();
                if (!img.colour) {
                    const std::uint8_t* src = img.pixels.data() + static_cast<std::size_t>(r) * img.width;
                    for (std::int64_t c = c0; c < c1; ++c)
                        if (src[c] != 0) title_blend(row + static_cast<std::size_t>(left + c) * 4, cr, cg, cb, src[c]);
                } else {
                    const std::uint8_t* src = img.pixels.data() + static_cast<std::size_t>(r) * img.width * 4;
                    for (std::int64_t c = c0; c < c1; ++c) {
                        const std::uint8_t* p = src + c * 4;
                        if (p[3] != 0) title_blend(row + static_cast<std::size_t>(left + c) * 4, p[0], p[1], p[2], p[3]);
                    }
                }
            }
        }
    }
}

SharedRenderer RENDERER;

SharedRenderer::Locked SharedRenderer::lock() {
    std::unique_lock lock(mutex_);
    // Never freed: it lives as long as the process, and threads may still be drawing at exit.
    if (renderer_ == nullptr) renderer_ = new Renderer();
    return Locked(std::move(lock), *renderer_);
}

void fill_rect(Frame& frame, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::uint32_t rgba) {
    const std::uint32_t a = rgba >> 24;
    if (a == 0 || frame.empty()) return;
    const std::int64_t y0 = std::max<std::int64_t>(y, 0);
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{y} + h, frame.height);
    const std::int64_t x0 = std::max<std::int64_t>(x, 0);
    const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{x} + w, frame.width);
    if (y0 >= y1 || x0 >= x1) return;
    const std::uint32_t r = rgba & 0xff, g = (rgba >> 8) & 0xff, b = (rgba >> 16) & 0xff;
    for (std::int64_t row = y0; row < y1; ++row) {
        std::uint8_t* p = frame.data.data() + static_cast<std::size_t>(row) * frame.row_bytes();
        for (std::int64_t col = x0; col < x1; ++col) title_blend(p + static_cast<std::size_t>(col) * 4, r, g, b, a);
    }
}

Frame render(const TitleSpec& spec, std::uint32_t width, std::uint32_t height) {
    Frame out = Frame::new_(width, height);
    if (out.empty()) return out;
    auto renderer = RENDERER.lock();

    const float v = static_cast<float>(height) / 1080.0f;
    const float max_w = 0.8f * static_cast<float>(width);
    const TextBlock head = renderer->layout(spec.headline, 64.0f * v, true, max_w);
    const bool has_sub = !kelvra::unicode::trim(spec.subline).empty();
    // The subline is laid out as stored: leading spaces are part of what the operator typed.
    const TextBlock sub = has_sub ? renderer->layout(spec.subline, 38.0f * v, false, max_w) : TextBlock{};

    const std::int64_t pad = whole(24.0f * v);
    const std::int64_t gap = whole(6.0f * v);
    const std::int64_t hw = whole(head.width);
    const std::int64_t text_w = whole(std::fmax(head.width, has_sub ? sub.width : 0.0f));
    std::int64_t text_h = whole(head.height);
    if (has_sub) text_h += gap + whole(sub.height);

    const std::optional<Frame> picture = spec.avatar ? load_avatar(*spec.avatar) : std::nullopt;
    const std::int64_t d = text_h;
    const std::int64_t pic_w = picture ? d + pad : 0;

    const std::int64_t box_w = text_w + 2 * pad + pic_w;
    const std::int64_t box_h = text_h + 2 * pad;
    const std::int64_t W = width, H = height;
    std::int64_t x = 0, y = 0;
    switch (spec.layout) {
        case TitleLayout::LowerThird:
            x = whole(0.07f * static_cast<float>(width));
            y = std::int64_t{whole(0.88f * static_cast<float>(height))} - box_h;
            break;
        case TitleLayout::Centered:
            x = (W - box_w) / 2;
            y = (H - box_h) / 2;
            break;
        case TitleLayout::TopBanner:
            x = (W - box_w) / 2;
            y = whole(0.06f * static_cast<float>(height));
            break;
    }

    const auto pack = [](std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
        return r | g << 8 | b << 16 | a << 24;
    };
    fill_rect(out, sat32(x), sat32(y), sat32(box_w), sat32(box_h),
              pack(spec.bar_rgba[0], spec.bar_rgba[1], spec.bar_rgba[2], spec.bar_rgba[3]));

    const std::int64_t t = whole(std::fmax(10.0f * v, 2.0f));
    const std::uint32_t accent = pack(spec.accent_rgb[0], spec.accent_rgb[1], spec.accent_rgb[2], 255);
    if (spec.layout == TitleLayout::LowerThird)
        fill_rect(out, sat32(x - t), sat32(y), sat32(t), sat32(box_h), accent);
    else
        fill_rect(out, sat32(x), sat32(y + box_h - t / 2), sat32(box_w), sat32(t / 2), accent);

    if (picture && d > 0) draw_disc(out, *picture, x + pad, y + pad, d);

    const bool lower = spec.layout == TitleLayout::LowerThird;
    const std::uint32_t text_rgb = pack(spec.text_rgb[0], spec.text_rgb[1], spec.text_rgb[2], 0);
    const std::int64_t ox = lower ? pad : (text_w + 2 * pad - hw) / 2;
    renderer->draw_text(out, head, sat32(x + pic_w + ox), sat32(y + pad), text_rgb);
    if (has_sub) {
        const std::int64_t ox2 = lower ? pad : (text_w + 2 * pad - whole(sub.width)) / 2;
        const std::uint32_t sub_rgb =
            pack(spec.text_rgb[0] * 85u / 100u, spec.text_rgb[1] * 85u / 100u, spec.text_rgb[2] * 85u / 100u, 0);
        renderer->draw_text(out, sub, sat32(x + pic_w + ox2), sat32(y + pad + whole(head.height) + gap), sub_rgb);
    }
    return out;
}

}  // namespace kelvra_media::input
