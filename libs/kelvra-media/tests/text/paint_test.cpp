// Painting coverage into RGBA, the box blur, the outline dilation and the layers of style_text.

#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "kelvra/media/text/paint.hpp"

namespace {

using kelvra_media::frame::Frame;
using namespace kelvra_media::text;

std::uint32_t rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return std::uint32_t{r} | std::uint32_t{g} << 8 | std::uint32_t{b} << 16 | std::uint32_t{a} << 24;
}

std::array<std::uint8_t, 4> pixel(const Frame& f, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = f.data.data() + (std::size_t{y} * f.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

std::vector<std::uint8_t> alpha_plane(const Frame& f) {
    std::vector<std::uint8_t> out(std::size_t{f.width} * f.height);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = f.data[i * 4 + 3];
    return out;
}

// A text-like plane: a few solid strokes with soft edges and some scattered specks.
std::vector<std::uint8_t> strokes(std::uint32_t w, std::uint32_t h, unsigned seed) {
    std::vector<std::uint8_t> c(std::size_t{w} * h, 0);
    std::mt19937 rng(seed);
    for (int s = 0; s < 6; ++s) {
        const std::uint32_t x0 = rng() % w, y0 = rng() % h, len = 1 + rng() % (w / 2 + 1);
        const bool horizontal = rng() % 2;
        for (std::uint32_t i = 0; i < len; ++i) {
            const std::uint32_t x = horizontal ? x0 + i : x0, y = horizontal ? y0 : y0 + i;
            if (x >= w || y >= h) break;
            c[std::size_t{y} * w + x] = 255;
            if (x + 1 < w) c[std::size_t{y} * w + x + 1] = std::max<std::uint8_t>(c[std::size_t{y} * w + x + 1], 90);
        }
    }
    for (int s = 0; s < 10; ++s) c[rng() % c.size()] = static_cast<std::uint8_t>(1 + rng() % 255);
    return c;
}

TEST(PaintMask, BlendsIntegerSourceOver) {
    struct Case {
        const char* name;
        std::uint8_t coverage;
        std::uint32_t color;
        std::array<std::uint8_t, 4> before;
        std::array<std::uint8_t, 4> after;
    };
    const Case cases[] = {
        {"half-transparent onto transparent keeps colour and alpha", 255, rgba(200, 100, 50, 128), {0, 0, 0, 0},
         {200, 100, 50, 128}},
        {"opaque replaces", 255, rgba(1, 2, 3, 255), {9, 9, 9, 77}, {1, 2, 3, 255}},
        {"no coverage leaves the pixel", 0, rgba(1, 2, 3, 255), {9, 8, 7, 6}, {9, 8, 7, 6}},
        {"half coverage of opaque colour onto opaque", 128, rgba(255, 0, 0, 255), {0, 0, 255, 255},
         {128, 0, 127, 255}},
        {"translucent over opaque", 255, rgba(255, 0, 0, 128), {0, 0, 255, 255}, {128, 0, 127, 255}},
        {"transparent colour paints nothing", 255, rgba(255, 255, 255, 0), {1, 2, 3, 4}, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        Frame f = Frame::new_(1, 1);
        std::copy(c.before.begin(), c.before.end(), f.data.begin());
        std::vector<std::uint8_t> cov{c.coverage};
        paint_mask(f, cov, c.color, 0, 0);
        EXPECT_EQ(pixel(f, 0, 0), c.after) << c.name;
    }
}

TEST(PaintMask, ShiftMovesThePlaneAndDropsWhatFallsOutside) {
    // 4x3 plane with one covered pixel at (1, 1) and one at (3, 2).
    std::vector<std::uint8_t> cov(12, 0);
    cov[1 * 4 + 1] = 255;
    cov[2 * 4 + 3] = 255;
    Frame f = Frame::new_(4, 3);
    paint_mask(f, cov, rgba(10, 20, 30, 255), 2, 1);
    std::vector<std::uint8_t> expected(12, 0);
    expected[2 * 4 + 3] = 255;  // (1, 1) moved to (3, 2); (3, 2) moved off the frame
    EXPECT_EQ(alpha_plane(f), expected);

    Frame g = Frame::new_(4, 3);
    paint_mask(g, cov, rgba(10, 20, 30, 255), -1, -1);
    std::vector<std::uint8_t> expected_g(12, 0);
    expected_g[0] = 255;
    expected_g[1 * 4 + 2] = 255;
    EXPECT_EQ(alpha_plane(g), expected_g);

    Frame h = Frame::new_(4, 3);
    paint_mask(h, cov, rgba(10, 20, 30, 255), 1000, -1000);
    EXPECT_EQ(alpha_plane(h), std::vector<std::uint8_t>(12, 0));
}

TEST(BoxPass, MatchesWindowSumsWithZeroOutside) {
    std::mt19937 rng(7);
    const std::uint32_t w = 300, h = 7;  // wider than one column block of the vertical pass
    std::vector<float> src(std::size_t{w} * h);
    for (float& v : src) v = static_cast<float>(rng() % 256);
    for (std::uint32_t radius : {0u, 1u, 3u, 6u, 299u, 5000u}) {
        for (bool horizontal : {true, false}) {
            std::vector<float> dst(src.size(), -1.0f);
            box_pass(src, dst, w, h, radius, horizontal);
            for (std::uint32_t y = 0; y < h; ++y) {
                for (std::uint32_t x = 0; x < w; ++x) {
                    double sum = 0;
                    const std::int64_t r = radius;
                    for (std::int64_t k = -r; k <= r; ++k) {
                        const std::int64_t sx = horizontal ? x + k : x, sy = horizontal ? y : y + k;
                        if (sx >= 0 && sy >= 0 && sx < w && sy < h) sum += src[sy * w + sx];
                    }
                    ASSERT_NEAR(dst[std::size_t{y} * w + x], sum / (2.0 * radius + 1), 0.01)
                        << "radius " << radius << (horizontal ? " horizontal" : " vertical") << " at " << x << ","
                        << y;
                }
            }
        }
    }
}

TEST(BoxPass, EdgesFade) {
    std::vector<float> src{90, 90, 90}, dst(3);
    box_pass(src, dst, 3, 1, 1, true);
    EXPECT_FLOAT_EQ(dst[0], 60.0f);
    EXPECT_FLOAT_EQ(dst[1], 90.0f);
    EXPECT_FLOAT_EQ(dst[2], 60.0f);
}

TEST(Outline, OffsetsOfRadiusOne) {
    const std::vector<OutlineOffset> offsets = outline_offsets(1.0f);
    ASSERT_EQ(offsets.size(), 9u);
    for (const OutlineOffset& o : offsets) {
        const int d2 = o.dx * o.dx + o.dy * o.dy;
        const float expected = d2 == 0 ? 1.0f : d2 == 1 ? 0.5f : 0.0858f;
        EXPECT_NEAR(o.weight, expected, 1e-4) << o.dx << "," << o.dy;
    }
    // Row by row, left to right.
    EXPECT_EQ(offsets.front().dx, -1);
    EXPECT_EQ(offsets.front().dy, -1);
    EXPECT_EQ(offsets[4].dx, 0);
    EXPECT_EQ(offsets[4].dy, 0);
}

TEST(Outline, FastDilationGivesTheBytesOfThePlainLoop) {
    struct Plane {
        std::uint32_t w, h;
        unsigned seed;
    };
    for (const Plane p : {Plane{1, 1, 1}, Plane{7, 5, 2}, Plane{64, 40, 3}, Plane{300, 30, 4}, Plane{513, 9, 5}}) {
        const std::vector<std::uint8_t> cov = strokes(p.w, p.h, p.seed);
        for (float radius : {0.3f, 0.5f, 1.0f, 1.6f, 2.5f, 7.0f, 20.0f, 33.3f, 70.0f}) {
            EXPECT_EQ(dilate(cov, p.w, p.h, radius), dilate_plain(cov, p.w, p.h, radius))
                << p.w << "x" << p.h << " radius " << radius;
        }
    }
}

TEST(Outline, RadiusBeyondTheDiagonalChangesNothing) {
    const std::uint32_t w = 12, h = 7;
    std::vector<std::uint8_t> cov(std::size_t{w} * h, 0);
    cov[3 * w + 2] = 200;
    cov[5 * w + 10] = 17;
    // The plain loop walks every offset of a radius far past the plane's diagonal (about 13.9).
    const std::vector<std::uint8_t> plain = dilate_plain(cov, w, h, 60.0f);
    EXPECT_EQ(dilate(cov, w, h, 60.0f), plain);
    EXPECT_EQ(dilate(cov, w, h, 1e30f), plain);
    // Every pixel is within reach of the brighter one at full weight.
    for (std::uint8_t v : plain) EXPECT_EQ(v, 200);
}

TEST(Outline, EmptyPlaneAndNoRadius) {
    EXPECT_TRUE(dilate({}, 0, 0, 5.0f).empty());
    const std::vector<std::uint8_t> cov(20, 0);
    EXPECT_EQ(dilate(cov, 5, 4, 3.0f), cov);
    std::vector<std::uint8_t> one(20, 0);
    one[7] = 99;
    EXPECT_EQ(dilate(one, 5, 4, 0.0f), std::vector<std::uint8_t>(20, 0));
}

struct StyleFixture : ::testing::Test {
    TextStyle style;
    // A 24x20 mask with pad 6: a 6x4 block of full coverage with a soft left edge.
    TextMask mask() const {
        TextMask m;
        m.width = 24;
        m.height = 20;
        m.data.assign(24 * 20, 0);
        for (int y = 8; y < 12; ++y) {
            m.data[y * 24 + 8] = 100;
            for (int x = 9; x < 14; ++x) m.data[y * 24 + x] = 255;
        }
        return m;
    }
    TextParams params(bool shadow, Color fill) const { return TextParams{style, 40.0f, false, fill, Align::Start, shadow}; }
};

// The plane moved by (dx, dy), with what falls outside dropped.
std::vector<std::uint8_t> shifted(const TextMask& m, int dx, int dy) {
    std::vector<std::uint8_t> out(m.data.size(), 0);
    for (int y = 0; y < static_cast<int>(m.height); ++y)
        for (int x = 0; x < static_cast<int>(m.width); ++x) {
            const int sx = x - dx, sy = y - dy;
            if (sx >= 0 && sy >= 0 && sx < static_cast<int>(m.width) && sy < static_cast<int>(m.height))
                out[y * m.width + x] = m.data[sy * m.width + sx];
        }
    return out;
}

TEST_F(StyleFixture, SharpShadowIsTheCoverageMoved) {
    style.shadow_offset = {3.0f, 3.0f};
    style.shadow_color = {0, 0, 0, 255};
    // A transparent fill leaves the shadow alone in the picture.
    const Frame f = style_text(mask(), params(true, {255, 255, 255, 0}), 1.0f, 6);
    EXPECT_EQ(alpha_plane(f), shifted(mask(), 3, 3));

    // Offset [0, 0] without blur still peeks out one pixel right and down.
    style.shadow_offset = {0.0f, 0.0f};
    EXPECT_EQ(alpha_plane(style_text(mask(), params(true, {255, 255, 255, 0}), 1.0f, 6)), shifted(mask(), 1, 1));

    // A huge offset is held to the pad, so the shadow stays inside the picture.
    style.shadow_offset = {1000.0f, -1000.0f};
    EXPECT_EQ(alpha_plane(style_text(mask(), params(true, {255, 255, 255, 0}), 1.0f, 6)), shifted(mask(), 6, -6));
}

TEST_F(StyleFixture, BlurredShadowSpreadsAroundItsCentre) {
    style.shadow_offset = {0.0f, 0.0f};
    style.shadow_blur = 2.0f;  // radius round(2 / 1.7) = 1, centred: the zero offset stays
    const Frame f = style_text(mask(), params(true, {255, 255, 255, 0}), 1.0f, 6);
    const std::vector<std::uint8_t> a = alpha_plane(f);
    // Spread beyond the block on both sides, symmetric top to bottom, and lighter than the block's middle.
    EXPECT_GT(a[7 * 24 + 10], 0);
    EXPECT_GT(a[12 * 24 + 10], 0);
    EXPECT_NEAR(a[7 * 24 + 11], a[12 * 24 + 11], 1);
    EXPECT_GT(a[9 * 24 + 11], a[7 * 24 + 11]);
    EXPECT_EQ(a[0], 0);
    EXPECT_LT(a[9 * 24 + 11], 255);
}

TEST_F(StyleFixture, LayersPaintShadowThenOutlineThenFill) {
    style.outline = 1.0f;
    style.outline_color = {0, 255, 0, 255};
    style.shadow_offset = {4.0f, 4.0f};
    style.shadow_color = {0, 0, 255, 255};
    const Frame f = style_text(mask(), params(true, {255, 0, 0, 255}), 1.0f, 6);
    EXPECT_EQ(pixel(f, 10, 9), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));  // fill
    EXPECT_EQ(pixel(f, 14, 9), (std::array<std::uint8_t, 4>{0, 255, 0, 127}));  // outline, half weight
    EXPECT_EQ(pixel(f, 17, 14), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));  // shadow of the block
    EXPECT_EQ(pixel(f, 18, 14), (std::array<std::uint8_t, 4>{0, 0, 255, 127}));  // shadow of the outline
    EXPECT_EQ(pixel(f, 2, 2), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));

    // An outline under a twentieth of a pixel is not drawn at all.
    style.outline = 0.04f;
    style.shadow_offset = {3.0f, 3.0f};
    TextStyle plain = style;
    plain.outline = 0.0f;
    const TextParams thin{style, 40.0f, false, {255, 0, 0, 255}, Align::Start, true};
    const TextParams none{plain, 40.0f, false, {255, 0, 0, 255}, Align::Start, true};
    EXPECT_EQ(style_text(mask(), thin, 1.0f, 6), style_text(mask(), none, 1.0f, 6));
}

}  // namespace
