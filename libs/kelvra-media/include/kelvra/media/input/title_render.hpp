#pragma once
// Drawing the built-in title: bar, accent stripe, optional picture disc, headline and subline, in one of
// three layouts, onto a transparent frame of the input's size.
//
// The text machinery (font map and glyph images) is one per process, behind one lock: titles anywhere in
// the process are drawn one at a time, and a glyph is rasterised once for the life of the process.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "kelvra/media/frame/frame.hpp"
#include "kelvra/media/input/title_spec.hpp"

namespace kelvra_media::input {

// One glyph of a laid-out line: x from the start of the line in visual order (left to right), y from the
// line's baseline, both in pixels.
struct TitleGlyph {
    std::uint32_t font = 0;  // renderer-private handle of a face at one size
    std::uint32_t glyph = 0;
    float x = 0.0f;
    float y = 0.0f;
    // Byte offset in the text of the character cluster the glyph draws.
    std::uint32_t cluster = 0;
};

struct TitleLine {
    // From the block's top-left corner: where the line starts and where its baseline lies.
    float x = 0.0f;
    float top = 0.0f;
    float baseline = 0.0f;
    float width = 0.0f;
    bool rtl = false;
    std::vector<TitleGlyph> glyphs;
};

// A laid-out text: its lines, the widest line's width and the bottom of the last line.
struct TextBlock {
    std::vector<TitleLine> lines;
    float width = 0.0f;
    float height = 0.0f;
};

// Font map and glyph image cache. Not thread-safe: reach it through RENDERER.
class Renderer {
public:
    Renderer();
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Lays the text out in the generic sans-serif family at `size` pixels, bold (700) or regular (400),
    // lines 1.25 x size apart, broken at its own line breaks and wrapped at word boundaries (inside a word
    // only when it alone is too long) to max_width. Left-to-right lines start at the block's left edge;
    // right-to-left lines end at the block's right edge. An empty text is one empty line.
    TextBlock layout(std::string_view text, float size, bool bold, float max_width);

    // Draws the block with its top-left corner at (x, y) in the colour rgb (R in the lowest byte; the
    // alpha byte is ignored). Colour glyphs (emoji) keep their own colours.
    void draw_text(frame::Frame& frame, const TextBlock& block, std::int32_t x, std::int32_t y, std::uint32_t rgb);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

class SharedRenderer {
public:
    class Locked {
    public:
        Renderer& operator*() const { return renderer_; }
        Renderer* operator->() const { return &renderer_; }

    private:
        friend class SharedRenderer;
        Locked(std::unique_lock<std::mutex> lock, Renderer& renderer) : lock_(std::move(lock)), renderer_(renderer) {}
        std::unique_lock<std::mutex> lock_;
        Renderer& renderer_;
    };

    // Takes the lock (building the renderer the first time) for as long as the result lives.
    Locked lock();

private:
    std::mutex mutex_;
    Renderer* renderer_ = nullptr;
};

extern SharedRenderer RENDERER;

// The title on a new transparent width x height frame. Never fails: a picture that cannot be read is left
// out, and a frame without pixels comes back empty.
frame::Frame render(const TitleSpec& spec, std::uint32_t width, std::uint32_t height);

// The title blend of one pixel: colour (r, g, b) at weight a over the straight-alpha pixel px.
inline void title_blend(std::uint8_t* px, std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    const std::uint32_t k = 255 - a;
    px[0] = static_cast<std::uint8_t>((r * a + px[0] * k) / 255);
    px[1] = static_cast<std::uint8_t>((g * a + px[1] * k) / 255);
    px[2] = static_cast<std::uint8_t>((b * a + px[2] * k) / 255);
    const std::uint32_t alpha = a + px[3] * k / 255;
    px[3] = static_cast<std::uint8_t>(alpha > 255 ? 255 : alpha);
}

// Blends the rectangle, clipped to the frame, in the colour rgba (R in the lowest byte, A in the highest);
// alpha 0 draws nothing.
void fill_rect(frame::Frame& frame, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
               std::uint32_t rgba);

}  // namespace kelvra_media::input
