// Layout, raster and fitting of text sprites with DejaVu Sans as the only font.

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kelvra/media/text/paint.hpp"
#include "kelvra/media/text/text_sprite.hpp"

namespace {

using kelvra_media::frame::Frame;
using namespace kelvra_media::text;

TextParams params_of(const TextStyle& style, float size, bool shadow = false, Align align = Align::Start) {
    return TextParams{style, size, false, {255, 255, 255, 255}, align, shadow};
}

ShapedText measure(std::string_view text, float size, const TextStyle& style, bool wrap = false,
                   float wrap_width = 0) {
    return TEXT.lock()->shape(text, size, params_of(style, size), wrap, wrap_width);
}

std::uint64_t alpha_sum(const Frame& f) {
    std::uint64_t s = 0;
    for (std::size_t i = 3; i < f.data.size(); i += 4) s += f.data[i];
    return s;
}

// Content size of a sprite whose pad is known.
float content_height(const Sprite& s, std::uint32_t pad) { return float(s.frame->height) - 2.0f * pad; }
float content_width(const Sprite& s, std::uint32_t pad) { return float(s.frame->width) - 2.0f * pad; }

TEST(Fonts, PixelTestsSeeOnlyTheTestFont) {
    EXPECT_EQ(font_families(), std::vector<std::string>{"DejaVu Sans"});
}

TEST(Shape, MeasuresLinesWithTheAbsolutePitch) {
    TextStyle style;
    const ShapedText one = measure("Kelvra", 40.0f, style);
    ASSERT_EQ(one.lines.size(), 1u);
    EXPECT_NEAR(one.height, 50.0f, 0.01f);  // 1.25 x 40
    EXPECT_GT(one.width, 100.0f);
    EXPECT_FALSE(one.lines[0].rtl);

    const ShapedText three = measure("Kelvra\nA\nlonger line here", 40.0f, style);
    ASSERT_EQ(three.lines.size(), 3u);
    EXPECT_NEAR(three.height, 150.0f, 0.01f);
    EXPECT_NEAR(three.lines[1].top, 50.0f, 0.01f);
    EXPECT_NEAR(three.width, measure("longer line here", 40.0f, style).width, 0.01f);

    // Line height is held to [0.5, 4] and the pitch to at least one pixel.
    style.line_height = 10.0f;
    EXPECT_NEAR(measure("A\nB", 10.0f, style).height, 80.0f, 0.01f);
    style.line_height = 0.1f;
    EXPECT_NEAR(measure("A\nB", 10.0f, style).height, 10.0f, 0.01f);
    EXPECT_NEAR(measure("A\nB", 1.0f, style).height, 2.0f, 0.01f);

    // A layout scales with its size: no hinting pulls widths to whole pixels.
    TextStyle plain;
    EXPECT_NEAR(measure("Scaling text", 80.0f, plain).width, 2.0f * measure("Scaling text", 40.0f, plain).width,
                0.05f);
}

TEST(Shape, WrapsAtWordsAndInsideWordsOnlyWhenNeeded) {
    TextStyle style;
    float word = 0;
    for (const char* w : {"alpha", "beta", "gamma"}) word = std::max(word, measure(w, 30.0f, style).width);
    const ShapedText words = measure("alpha beta gamma", 30.0f, style, true, word * 1.2f);
    EXPECT_EQ(words.lines.size(), 3u);
    const ShapedText long_word = measure("abcdefghijklmnopqrstuvwxyz", 30.0f, style, true, word);
    EXPECT_GT(long_word.lines.size(), 3u);
    for (const VisualLine& l : long_word.lines) EXPECT_LE(l.width, word + 0.5f);
    EXPECT_EQ(measure("alpha beta gamma", 30.0f, style).lines.size(), 1u);
}

TEST(Shape, LetterSpacingFollowsTheSize) {
    TextStyle style;
    const float plain = measure("spacing", 40.0f, style).width;
    style.letter_spacing = 4.0f;  // at nominal size 40: a tenth of the size per character
    const float spaced = TEXT.lock()->shape("spacing", 40.0f, params_of(style, 40.0f), false, 0).width;
    // Between each pair of the seven letters.
    EXPECT_NEAR(spaced - plain, 6 * 4.0f, 1.0f);
    // Shrunk to half, the spacing halves too.
    const float half = TEXT.lock()->shape("spacing", 20.0f, params_of(style, 40.0f), false, 0).width;
    EXPECT_NEAR(half, spaced / 2.0f, 0.5f);
}

TEST(Rasterize, OverlappingGlyphsKeepTheLargerCoverage) {
    TextStyle style;
    auto engine = TEXT.lock();
    const ShapedText single = engine->shape("o", 60.0f, params_of(style, 60.0f), false, 0);
    ASSERT_EQ(single.lines.at(0).glyphs.size(), 1u);
    ShapedText twice = single;
    twice.lines[0].glyphs.push_back(single.lines[0].glyphs[0]);
    const TextMask a = engine->rasterize(single, 80, 80, Align::Start, 2);
    EXPECT_GT(std::accumulate(a.data.begin(), a.data.end(), 0u), 0u);
    EXPECT_EQ(engine->rasterize(twice, 80, 80, Align::Start, 2).data, a.data);

    // A second copy 5 pixels to the right: the pair gives the pixelwise maximum of both copies.
    ShapedText both = single;
    both.lines[0].glyphs.push_back(single.lines[0].glyphs[0]);
    both.lines[0].glyphs[1].x += 5.0f;
    const TextMask ab = engine->rasterize(both, 80, 80, Align::Start, 2);
    ASSERT_EQ(ab.data.size(), a.data.size());
    bool overlap = false;
    for (std::size_t y = 0; y < a.height; ++y)
        for (std::size_t x = 0; x < a.width; ++x) {
            const std::uint8_t left = a.data[y * a.width + x];
            const std::uint8_t right = x >= 5 ? a.data[y * a.width + x - 5] : 0;
            ASSERT_EQ(ab.data[y * a.width + x], std::max(left, right)) << x << "," << y;
            overlap = overlap || (left > 0 && right > 0);
        }
    EXPECT_TRUE(overlap);
}

TEST(Rasterize, MaskHasPadAndLinesFollowAlignment) {
    TextStyle style;
    auto engine = TEXT.lock();
    const ShapedText shaped = engine->shape("Wide line\nI", 30.0f, params_of(style, 30.0f), false, 0);
    const TextMask start = engine->rasterize(shaped, shaped.width, shaped.height, Align::Start, 3);
    EXPECT_EQ(start.width, static_cast<std::uint32_t>(std::ceil(shaped.width)) + 6);
    EXPECT_EQ(start.height, static_cast<std::uint32_t>(std::ceil(shaped.height)) + 6);
    const TextMask end = engine->rasterize(shaped, shaped.width, shaped.height, Align::End, 3);
    // The short second line "I" sits at the left with Start and at the right with End.
    auto ink_columns = [](const TextMask& m, std::uint32_t row0, std::uint32_t row1) {
        std::uint32_t lo = m.width, hi = 0;
        for (std::uint32_t y = row0; y < row1; ++y)
            for (std::uint32_t x = 0; x < m.width; ++x)
                if (m.data[std::size_t{y} * m.width + x]) lo = std::min(lo, x), hi = std::max(hi, x);
        return std::pair{lo, hi};
    };
    const std::uint32_t second = 3 + 38;  // below the first line (pitch 37.5) and its descenders
    const auto [s_lo, s_hi] = ink_columns(start, second, start.height);
    const auto [e_lo, e_hi] = ink_columns(end, second, end.height);
    EXPECT_LT(s_hi, start.width / 3);
    EXPECT_GT(e_lo, end.width * 2 / 3);

    // Nothing to draw still gives a 1x1 content area plus the pad.
    const TextMask empty = engine->rasterize(ShapedText{}, 0, 0, Align::Start, 2);
    EXPECT_EQ(empty.width, 5u);
    EXPECT_EQ(empty.height, 5u);
}

TEST(TextSprite, BlankTextGivesNothing) {
    TextStyle style;
    for (const char* text : {"", "   ", "\n\n", " \t\n "})
        EXPECT_FALSE(text_sprite(text, params_of(style, 40.0f), 0, 0, 500, 100, 1.0f)) << '"' << text << '"';
}

TEST(TextSprite, PadOfTwoAroundTheContent) {
    TextStyle style;
    const ShapedText m = measure("Kelvra", 40.0f, style);
    const auto s = text_sprite("Kelvra", params_of(style, 40.0f), 100, 50, 1000, 50, 1.0f);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->frame->width, static_cast<std::uint32_t>(std::ceil(m.width)) + 4);
    EXPECT_EQ(s->frame->height, static_cast<std::uint32_t>(std::ceil(m.height)) + 4);
    EXPECT_EQ(s->x, 98);
    EXPECT_EQ(s->y, 48);  // box as tall as the text: centred is the top
    EXPECT_GT(alpha_sum(*s->frame), 0u);
}

TEST(TextSprite, PlacementInTheBox) {
    TextStyle style;
    const float w = measure("Place", 40.0f, style).width, h = 50.0f;
    struct Case {
        Align align, valign;
        float x, y;  // expected content corner
    };
    const Case cases[] = {
        {Align::Start, Align::Start, 100.0f, 20.0f},
        {Align::Center, Align::Center, 100.0f + (600.0f - w) / 2.0f, 20.0f + (300.0f - h) / 2.0f},
        {Align::End, Align::End, 700.0f - w, 320.0f - h},
    };
    for (const Case& c : cases) {
        style.valign = c.valign;
        const auto s = text_sprite("Place", params_of(style, 40.0f, false, c.align), 100, 20, 600, 300, 1.0f);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->x, static_cast<std::int32_t>(std::round(c.x)) - 2);
        EXPECT_EQ(s->y, static_cast<std::int32_t>(std::round(c.y)) - 2);
    }
}

TEST(TextSprite, SingleLineTooWideIsLaidOutAgainSmaller) {
    TextStyle style;
    std::string text = "Kelvra";
    while (measure(text, 60.0f, style).width < 1200.0f) text += " title";
    const float wide = measure(text, 60.0f, style).width;
    const auto s = text_sprite(text, params_of(style, 60.0f), 0, 0, 600, 200, 1.0f);
    ASSERT_TRUE(s);
    EXPECT_NEAR(content_width(*s, 2), 600.0f, 2.0f);
    // The new size is 60 x 600 / width: about half, and the line pitch follows.
    EXPECT_NEAR(content_height(*s, 2), std::ceil(1.25f * 60.0f * 600.0f / wide), 1.0f);

    // At half the output size the same layer starts at size 30 and ends at the same fraction.
    const auto half = text_sprite(text, params_of(style, 60.0f), 0, 0, 300, 100, 0.5f);
    ASSERT_TRUE(half);
    EXPECT_NEAR(content_width(*half, 2), 300.0f, 2.0f);

    // The floor: 6 px at full scale, 3 px at half scale, even when the text still overflows.
    const auto floor_full = text_sprite(text, params_of(style, 60.0f), 0, 0, 10, 200, 1.0f);
    EXPECT_NEAR(content_height(*floor_full, 2), std::ceil(1.25f * 6.0f), 1.0f);
    EXPECT_GT(content_width(*floor_full, 2), 10.0f);
    const auto floor_half = text_sprite(text, params_of(style, 60.0f), 0, 0, 10, 200, 0.5f);
    EXPECT_NEAR(content_height(*floor_half, 2), std::ceil(1.25f * 3.0f), 1.0f);
}

// Eight lines of size 100 (1000 px tall) in a box of the given height, wrapping.
std::optional<Sprite> eight_lines(float box_h) {
    static const TextStyle style = [] {
        TextStyle s;
        s.wrap = true;
        return s;
    }();
    return text_sprite("A\nB\nC\nD\nE\nF\nG\nH", params_of(style, 100.0f), 0, 0, 500, box_h, 1.0f);
}

TEST(TextSprite, WrappedTextShrinksToTheBoxHeight) {
    // At most 2 % too tall: left alone.
    const auto close = eight_lines(1000.0f / 1.015f);
    ASSERT_TRUE(close);
    EXPECT_EQ(content_height(*close, 2), 1000.0f);
    // The content width of wrapped text is the box's.
    EXPECT_EQ(content_width(*close, 2), 500.0f);

    // 3 % too tall: one step of at least 3 % (the square root alone would take 1.5 %).
    const float h3 = 1000.0f / 1.03f;
    const auto over3 = eight_lines(h3);
    ASSERT_TRUE(over3);
    EXPECT_LT(content_height(*over3, 2), h3 + 0.5f);
    EXPECT_GT(content_height(*over3, 2), h3 * 0.99f);

    // 1.5 times too tall: the first step is the square root, and the result fits without shrinking far.
    const float h15 = 1000.0f / 1.5f;
    const auto over15 = eight_lines(h15);
    ASSERT_TRUE(over15);
    EXPECT_LE(content_height(*over15, 2), std::ceil(h15 * 1.02f));
    EXPECT_GT(content_height(*over15, 2), h15 * 0.95f);
}

TEST(TextSprite, WrappedShrinkingStopsAfterEightSteps) {
    // Lines so many times too tall that square-root steps need nine rounds to fit: after eight the text
    // is still about 3.1 % too tall (a ninth step would bring it to 1.5 %). Scale 4 keeps the size far above
    // the 6 px floor throughout.
    TextStyle style;
    style.wrap = true;
    std::string text = "M";
    for (int i = 1; i < 36; ++i) text += "\nM";
    const float size = 4320.0f * 4.0f;
    const float tall = measure(text, size, style, true, 1e6f).height;
    const float box_h = tall / 2512.0f;
    const auto s = text_sprite(text, params_of(style, 4320.0f), 0, 0, 200, box_h, 4.0f);
    ASSERT_TRUE(s);
    const float h = content_height(*s, 2);
    EXPECT_GT(h, box_h * 1.025f);
    EXPECT_LT(h, box_h * 1.04f);
}

TEST(TextSprite, ShadowPad) {
    TextStyle style;
    style.shadow_offset = {3.0f, 3.0f};
    const ShapedText m = measure("Shadow", 40.0f, style);
    const auto s = text_sprite("Shadow", params_of(style, 40.0f, true), 10, 10, 1000, m.height, 1.0f);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->frame->width, static_cast<std::uint32_t>(std::ceil(m.width)) + 12);
    EXPECT_EQ(s->x, 4);
    EXPECT_EQ(s->y, 4);

    // The shadow layer alone (transparent fill) is the glyph coverage moved 3 right and 3 down.
    TextParams shadow_only = params_of(style, 40.0f, true);
    shadow_only.color = {255, 255, 255, 0};
    const auto only = text_sprite("Shadow", shadow_only, 10, 10, 1000, m.height, 1.0f);
    const TextMask mask = TEXT.lock()->rasterize(m, m.width, m.height, Align::Start, 6);
    ASSERT_EQ(only->frame->width, mask.width);
    ASSERT_EQ(only->frame->height, mask.height);
    for (std::uint32_t y = 0; y < mask.height; ++y)
        for (std::uint32_t x = 0; x < mask.width; ++x) {
            const std::uint8_t expected = (x >= 3 && y >= 3) ? mask.data[(y - 3) * mask.width + x - 3] : 0;
            ASSERT_EQ(only->frame->data[(std::size_t{y} * mask.width + x) * 4 + 3], expected) << x << "," << y;
        }

    // An offset of 1000 makes the pad 400 and the shadow stays inside: nothing of it is cut off.
    style.shadow_offset = {1000.0f, 1000.0f};
    TextParams far = params_of(style, 40.0f, true);
    far.color = {255, 255, 255, 0};
    const auto moved = text_sprite("Shadow", far, 10, 10, 1000, m.height, 1.0f);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->frame->width, static_cast<std::uint32_t>(std::ceil(m.width)) + 800);
    std::uint64_t coverage = 0;
    for (std::uint8_t v : mask.data) coverage += v;
    EXPECT_EQ(alpha_sum(*moved->frame), coverage);
}

TEST(TextSprite, UppercaseUsesFullCaseMapping) {
    TextStyle upper;
    upper.uppercase = true;
    const auto a = text_sprite("straße", params_of(upper, 40.0f), 0, 0, 800, 60, 1.0f);
    TextStyle plain;
    const auto b = text_sprite("STRASSE", params_of(plain, 40.0f), 0, 0, 800, 60, 1.0f);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a->frame, *b->frame);
    EXPECT_EQ(a->x, b->x);
}

TEST(TextSprite, OversizedRequestsGiveNothing) {
    TextStyle style;
    EXPECT_FALSE(text_sprite("A", params_of(style, 4321.0f), 0, 0, 100, 100, 1.0f));
    EXPECT_FALSE(text_sprite("A", params_of(style, 1e30f), 0, 0, 100, 100, 1.0f));
    // A line that would need more than 2^28 pixels.
    EXPECT_FALSE(text_sprite(std::string(200, 'M'), params_of(style, 4000.0f), 0, 0, 1e9f, 100, 1.0f));
    // A long ticker-like line stays drawn.
    std::string ticker;
    for (int i = 0; i < 150; ++i) ticker += "Breaking news item   ";
    const auto strip = text_sprite(ticker, params_of(style, 40.0f), 0, 0, 1e9f, 60, 1.0f);
    ASSERT_TRUE(strip);
    EXPECT_GT(strip->frame->width, 30000u);
    // Outline wider than the whole mask costs no more than the mask allows.
    style.outline = 1e9f;
    const auto fat = text_sprite("i", params_of(style, 20.0f), 0, 0, 100, 30, 1.0f);
    ASSERT_TRUE(fat);
    EXPECT_EQ(fat->frame->width, static_cast<std::uint32_t>(std::ceil(measure("i", 20.0f, TextStyle{}).width)) + 800);
}

TEST(TextSprite, ThreadsGiveTheSameBytesAsOneThread) {
    struct Job {
        std::string text;
        TextStyle style;
        float size;
        bool shadow;
    };
    std::vector<Job> jobs;
    const char* texts[] = {"12:34.5", "Kelvra live", "Wrapped text that needs a few lines in its box", "AVA Wo"};
    for (int i = 0; i < 16; ++i) {
        Job j{texts[i % 4], TextStyle{}, 30.0f + 7.0f * i, i % 2 == 0};
        j.style.outline = (i % 3) * 1.5f;
        j.style.shadow_blur = (i % 4) * 2.0f;
        j.style.wrap = i % 4 == 2;
        j.style.letter_spacing = (i % 5) * 0.7f;
        jobs.push_back(j);
    }
    auto run = [&](std::size_t i) {
        const Job& j = jobs[i];
        TextParams p{j.style, j.size, i % 3 == 1, {250, 240, 230, 255}, Align::Center, j.shadow};
        return text_sprite(j.text, p, 13.3f, 7.7f, 400, 120, 0.75f);
    };
    std::vector<std::optional<Sprite>> one;
    for (std::size_t i = 0; i < jobs.size(); ++i) one.push_back(run(i));

    std::vector<std::vector<std::optional<Sprite>>> many(8, std::vector<std::optional<Sprite>>(jobs.size()));
    {
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                for (std::size_t k = 0; k < jobs.size(); ++k) {
                    const std::size_t i = (k + t * 5) % jobs.size();
                    many[t][i] = run(i);
                }
            });
    }
    for (std::size_t t = 0; t < 8; ++t)
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            ASSERT_EQ(one[i].has_value(), many[t][i].has_value());
            if (!one[i]) continue;
            EXPECT_EQ(*one[i]->frame, *many[t][i]->frame) << "thread " << t << " job " << i;
            EXPECT_EQ(one[i]->x, many[t][i]->x);
            EXPECT_EQ(one[i]->y, many[t][i]->y);
        }
}

}  // namespace
