#pragma once
// The process-wide text engine: the font database, layout of a text with line pitch, letter spacing and
// wrapping, and our own per-glyph raster into an 8-bit coverage mask.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kelvra/media/template/model.hpp"

namespace kelvra_media::text {

using tmpl::Align;
using tmpl::Color;
using tmpl::TextStyle;

// The look of one text, borrowed from its layer for one call.
struct TextParams {
    const TextStyle& style;
    // Nominal font size in reference pixels.
    float size = 0.0f;
    bool bold = false;
    Color color{};
    // Horizontal alignment; Start is where the line starts reading (right for right-to-left text).
    Align align = Align::Start;
    bool shadow = false;
};

// One glyph of a laid-out line: which face image to draw and where, in output pixels, x relative to the
// start of the line (visual order, left to right) and y relative to the line's baseline.
struct PlacedGlyph {
    std::uint32_t font = 0;  // engine-private face handle
    std::uint32_t glyph = 0;
    float x = 0.0f;
    float y = 0.0f;
};

// One visual line, with its top and baseline measured from the top of the layout.
struct VisualLine {
    float top = 0.0f;
    float baseline = 0.0f;
    float height = 0.0f;
    float width = 0.0f;
    bool rtl = false;
    std::vector<PlacedGlyph> glyphs;
};

// A laid-out text. Plain data: it holds no library objects, so it may outlive the engine lock, but its
// face handles mean something only to the engine that shaped it.
struct ShapedText {
    std::vector<VisualLine> lines;
    // Widest line and bottom of the last line, in output pixels.
    float width = 0.0f;
    float height = 0.0f;
};

// Coverage of a text, with a margin of pad pixels on every side included in width and height.
struct TextMask {
    std::vector<std::uint8_t> data;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Some line runs right to left.
    bool rtl = false;
};

// Font system and glyph image cache. Not thread-safe: reach it through TEXT, which serialises all use.
class TextEngine {
public:
    TextEngine();
    ~TextEngine();
    TextEngine(const TextEngine&) = delete;
    TextEngine& operator=(const TextEngine&) = delete;

    // Lays the text out at `size` output pixels. With wrap, lines break at word boundaries (inside a word
    // only when it alone is too wide) at wrap_width; line feeds always start new lines. Bidirectional
    // reordering and per-character font fallback are the library's; line placement is left to rasterize.
    ShapedText shape(std::string_view text, float size, const TextParams& params, bool wrap, float wrap_width);

    // Draws every glyph into a coverage mask of the content size (width x height, output pixels) plus pad
    // on every side, placing each line by align and its direction. Overlapping glyphs keep the larger
    // coverage; colour glyphs count by their alpha. A mask that would exceed kMaxSpritePixels comes back
    // empty (0 x 0).
    TextMask rasterize(const ShapedText& shaped, float width, float height, Align align, std::uint32_t pad);

    // The first family name of every installed face, sorted by lower-cased name (stable), without two
    // equal neighbours.
    std::vector<std::string> families();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The one engine of the process, built on first use and guarded by one mutex.
class SharedText {
public:
    class Locked {
    public:
        TextEngine& operator*() const { return engine_; }
        TextEngine* operator->() const { return &engine_; }

    private:
        friend class SharedText;
        Locked(std::unique_lock<std::mutex> lock, TextEngine& engine) : lock_(std::move(lock)), engine_(engine) {}
        std::unique_lock<std::mutex> lock_;
        TextEngine& engine_;
    };

    // Takes the lock (building the engine the first time) for as long as the result lives.
    Locked lock();

private:
    std::mutex mutex_;
    TextEngine* engine_ = nullptr;
};

extern SharedText TEXT;

// Installed font families for the font picker; also builds the engine, so programs call it early on a
// background thread.
std::vector<std::string> font_families();

}  // namespace kelvra_media::text
