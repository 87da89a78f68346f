// Bidirectional text, complex scripts and colour emoji through the Noto fonts.

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "kelvra/media/text/text_sprite.hpp"

namespace {

using kelvra_media::frame::Frame;
using namespace kelvra_media::text;

TextParams params_of(const TextStyle& style, float size, Align align = Align::Start) {
    return TextParams{style, size, false, {255, 255, 255, 255}, align, false};
}

// Starts at byte 3 and steps by 4, so only alpha counts. A 32-bit total could wrap after roughly
// 16.8 million opaque pixels.
std::uint64_t alpha_sum(const Frame& f) {
    std::uint64_t s = 0;
    for (std::size_t i = 3; i < f.data.size(); i += 4) s += f.data[i];
    return s;
}

TEST(Scripts, RightToLeftLinesStartAtTheRight) {
    const TextStyle style;
    for (const char* text : {"שלום עולם", "مرحبا بالعالم"}) {
        // What lock() returns is a temporary that ends with this statement, so it is not held
        // across the text_sprite calls below.
        const ShapedText shaped = TEXT.lock()->shape(text, 40.0f, params_of(style, 40.0f), false, 0);
        ASSERT_EQ(shaped.lines.size(), 1u);
        EXPECT_TRUE(shaped.lines[0].rtl) << text;
        const float cw = shaped.width;
        ASSERT_GT(cw, 50.0f);

        // Not wrapping: Start is the box's right edge, End its left edge.
        const auto start = text_sprite(text, params_of(style, 40.0f, Align::Start), 100, 0, 1000, 60, 1.0f);
        ASSERT_TRUE(start);
        // Adding 2 undoes the sprite's pad and gives the content corner. The box ends at 100 +
        // 1000 = 1100, so the content starts at 1100 minus its width.
        EXPECT_EQ(start->x + 2, static_cast<std::int32_t>(std::round(100.0f + 1000.0f - cw))) << text;
        const auto end = text_sprite(text, params_of(style, 40.0f, Align::End), 100, 0, 1000, 60, 1.0f);
        ASSERT_TRUE(end);
        EXPECT_EQ(end->x + 2, 100) << text;
        // A single unwrapped line fills its content width exactly, so alignment moves the sprite
        // and leaves its pixels alone.
        EXPECT_EQ(*start->frame, *end->frame);

        // Left-to-right text does the opposite.
        const auto latin = text_sprite("Kelvra", params_of(style, 40.0f, Align::Start), 100, 0, 1000, 60, 1.0f);
        EXPECT_EQ(latin->x + 2, 100);
    }
}

TEST(Scripts, WrappedRightToLeftLinesAlignInsideTheBox) {
    TextStyle style;
    style.wrap = true;
    const char* text = "שלום";
    // Returns the first and last column holding any alpha, counted from the frame's left edge with
    // the pad included.
    auto columns_with_ink = [](const Frame& f) {
        std::uint32_t lo = f.width, hi = 0;
        for (std::uint32_t y = 0; y < f.height; ++y)
            for (std::uint32_t x = 0; x < f.width; ++x)
                if (f.data[(std::size_t{y} * f.width + x) * 4 + 3]) lo = std::min(lo, x), hi = std::max(hi, x);
        return std::pair{lo, hi};
    };
    const auto start = text_sprite(text, params_of(style, 40.0f, Align::Start), 50, 0, 800, 60, 1.0f);
    const auto end = text_sprite(text, params_of(style, 40.0f, Align::End), 50, 0, 800, 60, 1.0f);
    ASSERT_TRUE(start && end);
    // Wrapped content is as wide as the box, so both sit at the box; the line moves inside the picture.
    EXPECT_EQ(start->x, 48);
    EXPECT_EQ(end->x, 48);
    // The frame is 800 + 2 x 2 = 804 wide. Start pushes this short right-to-left word against the
    // right side, End against the left.
    EXPECT_GT(columns_with_ink(*start->frame).first, 600u);
    EXPECT_LT(columns_with_ink(*end->frame).second, 200u);
}

TEST(Scripts, ComplexScriptsAndEmojiFindTheirFonts) {
    const TextStyle style;
    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"Arabic", "مرحبا"},   {"Hebrew", "שלום"},     {"Devanagari", "नमस्ते"},
        {"CJK", "你好世界"},    {"Japanese", "こんにちは"}, {"emoji", "😀"},
    };
    for (const Case& c : cases) {
        const auto s = text_sprite(c.text, params_of(style, 48.0f), 0, 0, 1000, 80, 1.0f);
        ASSERT_TRUE(s) << c.name;
        // Characters no face covers are left out, so ink proves a fallback face drew them.
        EXPECT_GT(alpha_sum(*s->frame), 255u * 100) << c.name;
    }

    // Shaping joins what the scripts join: a Devanagari conjunct and the Arabic lam-alef.
    auto glyphs = [&](const char* text) {
        const ShapedText shaped = TEXT.lock()->shape(text, 48.0f, params_of(style, 48.0f), false, 0);
        return shaped.lines.at(0).glyphs.size();
    };
    // The conjunct is three code points (ka, virama, ssa), so fewer than three glyphs means they
    // were joined. Lam and alef are two code points that must become one ligature glyph.
    EXPECT_LT(glyphs("क्ष"), 3u);
    EXPECT_EQ(glyphs("لا"), 1u);
}

TEST(Scripts, ColourEmojiTakeTheFillColourThroughTheirAlpha) {
    const TextStyle style;
    TextParams p = params_of(style, 64.0f);
    // Three different channel values, so swapped channels would show as well as the emoji's own
    // colours leaking through.
    p.color = {10, 200, 30, 255};
    const auto s = text_sprite("😀", p, 0, 0, 500, 100, 1.0f);
    ASSERT_TRUE(s);
    bool opaque = false;
    for (std::size_t i = 0; i < s->frame->data.size(); i += 4) {
        // Fully transparent pixels show no colour, so theirs is not compared.
        if (s->frame->data[i + 3] == 0) continue;
        ASSERT_EQ(s->frame->data[i], 10);
        ASSERT_EQ(s->frame->data[i + 1], 200);
        ASSERT_EQ(s->frame->data[i + 2], 30);
        opaque = opaque || s->frame->data[i + 3] == 255;
    }
    // Without at least one opaque pixel the loop could pass on a blank frame, having compared
    // nothing.
    EXPECT_TRUE(opaque);
}

}  // namespace
