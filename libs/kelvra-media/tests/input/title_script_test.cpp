// Titles in many scripts, with the Noto families installed by the setup script (see title-fonts-noto.conf).
#include <algorithm>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "kelvra/media/input/title_render.hpp"

using namespace kelvra_media::input;
using kelvra_media::frame::Frame;

namespace {

// The self-test's subline: Latin, Arabic, Devanagari and Chinese in one line.
const std::string kMixed = "Olá · مرحبا · नमस्ते · 你好";

// Byte ranges of the scripts in kMixed.
struct Span {
    std::size_t begin, end;
};
Span span_of(std::string_view part) {
    const std::size_t at = kMixed.find(part);
    return {at, at + part.size()};
}

// Start of every character that is not a space.
std::vector<std::size_t> character_starts(std::string_view text) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && text[i] != ' ') out.push_back(i);
    return out;
}

TEST(TitleScripts, MixedScriptSublineIsShapedWithRealGlyphs) {
    const TextBlock block = RENDERER.lock()->layout(kMixed, 38.0f, false, 1536.0f);
    ASSERT_EQ(block.lines.size(), 1u);
    const TitleLine& line = block.lines[0];
    EXPECT_FALSE(line.rtl) << "the paragraph starts with a Latin letter";

    // No empty boxes: every character is drawn by some glyph of an installed face, and none of them is a
    // face's missing-glyph picture (glyph 0).
    std::map<std::size_t, int> glyphs_of;
    for (const TitleGlyph& g : line.glyphs) {
        EXPECT_NE(g.glyph, 0u) << "at byte " << g.cluster;
        ++glyphs_of[g.cluster];
    }
    for (std::size_t start : character_starts(kMixed)) {
        auto it = glyphs_of.upper_bound(start);
        // A character belongs to the cluster that starts at or before it.
        ASSERT_NE(it, glyphs_of.begin()) << "nothing draws byte " << start;
    }
    const std::vector<std::size_t> starts = character_starts(kMixed);
    std::size_t covered = 0;
    for (auto& [cluster, n] : glyphs_of) covered += n > 0;
    EXPECT_GE(covered, 10u);

    // Visual order: the Latin and Chinese runs read left to right, the Arabic run right to left.
    const auto clusters_in = [&](Span s) {
        std::vector<std::uint32_t> out;  // in visual (left to right) order
        for (const TitleGlyph& g : line.glyphs)
            if (g.cluster >= s.begin && g.cluster < s.end) out.push_back(g.cluster);
        return out;
    };
    const auto arabic = clusters_in(span_of("مرحبا"));
    ASSERT_GE(arabic.size(), 3u);
    EXPECT_TRUE(std::is_sorted(arabic.rbegin(), arabic.rend())) << "Arabic runs right to left";
    EXPECT_GT(arabic.front(), arabic.back());
    const auto latin = clusters_in(span_of("Olá"));
    EXPECT_TRUE(std::is_sorted(latin.begin(), latin.end()));
    const auto chinese = clusters_in(span_of("你好"));
    ASSERT_EQ(chinese.size(), 2u);
    EXPECT_LT(chinese[0], chinese[1]);

    // Devanagari is shaped, not drawn letter by letter: the conjunct of "स्त" and the vowel signs make
    // fewer glyphs than the word has code points.
    const auto devanagari = clusters_in(span_of("नमस्ते"));
    EXPECT_FALSE(devanagari.empty());
    EXPECT_LT(devanagari.size(), 6u);

    // The runs follow each other across the line: Latin, then Arabic, then Devanagari, then Chinese.
    const auto x_of = [&](Span s) {
        float x = 1e9f;
        for (const TitleGlyph& g : line.glyphs)
            if (g.cluster >= s.begin && g.cluster < s.end) x = std::min(x, g.x);
        return x;
    };
    EXPECT_LT(x_of(span_of("Olá")), x_of(span_of("مرحبا")));
    EXPECT_LT(x_of(span_of("مرحبا")), x_of(span_of("नमस्ते")));
    EXPECT_LT(x_of(span_of("नमस्ते")), x_of(span_of("你好")));
}

TEST(TitleScripts, MixedScriptTitleDrawsEveryRun) {
    TitleSpec spec;
    spec.headline = "Kelvra";
    spec.subline = kMixed;
    const Frame f = render(spec, 1920, 1080);
    const TextBlock head = RENDERER.lock()->layout("Kelvra", 64.0f, true, 1536.0f);
    const TextBlock sub = RENDERER.lock()->layout(kMixed, 38.0f, false, 1536.0f);
    // Subline pixels in the colour 216, 216, 216 (fully covered) appear under each run.
    // The bar ends at 950; the subline's block sits one pad above that.
    const std::int64_t sub_top = 950 - 24 - static_cast<std::int64_t>(sub.height);
    const auto has_text = [&](float x0, float x1) {
        for (std::int64_t y = sub_top; y < sub_top + static_cast<std::int64_t>(sub.height); ++y)
            for (std::int64_t x = 158 + static_cast<std::int64_t>(x0); x < 158 + static_cast<std::int64_t>(x1); ++x) {
                const std::uint8_t* p = &f.data[(static_cast<std::size_t>(y) * 1920 + static_cast<std::size_t>(x)) * 4];
                if (p[0] > 150 && p[0] == p[1] && p[1] == p[2]) return true;
            }
        return false;
    };
    const TitleLine& line = sub.lines[0];
    for (std::string_view part : {"Olá", "مرحبا", "नमस्ते", "你好"}) {
        const Span s = span_of(part);
        float x0 = 1e9f, x1 = -1e9f;
        for (const TitleGlyph& g : line.glyphs)
            if (g.cluster >= s.begin && g.cluster < s.end) {
                x0 = std::min(x0, g.x);
                x1 = std::max(x1, g.x);
            }
        EXPECT_TRUE(has_text(x0, x1 + 20.0f)) << part;
    }
    EXPECT_GT(head.width, 0.0f);
}

TEST(TitleScripts, ColourEmojiKeepTheirOwnColours) {
    TitleSpec spec;
    spec.headline = "Go \U0001F34E";  // a red apple
    spec.text_rgb = {255, 255, 255};
    const Frame f = render(spec, 1920, 1080);
    bool red = false;
    for (std::size_t i = 0; i + 3 < f.data.size() && !red; i += 4)
        red = f.data[i] > 180 && f.data[i + 1] < 90 && f.data[i + 2] < 90 && f.data[i + 3] == 255;
    EXPECT_TRUE(red) << "the emoji is drawn in its own red, not in the white of the text";
}

}  // namespace
