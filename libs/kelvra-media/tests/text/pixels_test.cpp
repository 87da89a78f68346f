// Rect layer shapes, bilinear resizing and clipped compositing.

#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "kelvra/media/text/pixels.hpp"

namespace {

using kelvra_media::frame::Frame;
using kelvra_media::tmpl::Gradient;
using kelvra_media::tmpl::Rect;
using namespace kelvra_media::text;
using Px = std::array<std::uint8_t, 4>;

// Pixels sit row by row, four bytes each in R, G, B, A order, with no gap between rows. Widening y
// to size_t first keeps the product out of 32-bit arithmetic. Nothing checks the range, so x and y
// must lie inside the frame.
Px at(const Frame& f, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = f.data.data() + (std::size_t{y} * f.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

void put(Frame& f, std::uint32_t x, std::uint32_t y, Px v) {
    std::copy(v.begin(), v.end(), f.data.begin() + (std::size_t{y} * f.width + x) * 4);
}

Rect rect(Px color) {
    Rect r;
    r.color = color;
    return r;
}

TEST(ShapeSprite, RadiusBeyondHalfTheShortSideMakesACapsule) {
    Rect r = rect({200, 10, 10, 255});
    r.radius = 100.0f;
    // 100 exceeds half the shorter side (50 / 2 = 25), so it has to be held to 25. The second call
    // with exactly 25 must then give an identical frame.
    const auto capsule = shape_sprite(r, 0, 0, 100, 50, 1.0f);
    ASSERT_TRUE(capsule);
    ASSERT_EQ(capsule->frame->width, 100u);
    ASSERT_EQ(capsule->frame->height, 50u);
    r.radius = 25.0f;
    EXPECT_EQ(*shape_sprite(r, 0, 0, 100, 50, 1.0f)->frame, *capsule->frame);

    const Frame& f = *capsule->frame;
    EXPECT_EQ(at(f, 0, 0)[3], 0);
    // The left end circle is centred on (25, 25) with radius 25. Pixel (5, 5) has its centre at
    // 5.5, about 27.6 away and so outside, while (12, 12) is about 17.7 away and inside.
    EXPECT_EQ(at(f, 5, 5)[3], 0);     // outside the end circle
    EXPECT_EQ(at(f, 12, 12)[3], 255);  // inside it
    EXPECT_EQ(at(f, 99, 49)[3], 0);
    EXPECT_EQ(at(f, 50, 0)[3], 255);  // straight top edge
    EXPECT_GT(at(f, 0, 25)[3], 200);   // the round end reaches the box's left edge at mid height
    EXPECT_EQ(at(f, 12, 12), (Px{200, 10, 10, 255}));

    r.radius = 10.0f;
    // With radius 10 the corner circle is centred on (10, 10), and the same pixel is only about
    // 6.4 away. It now has ink, so a small radius is used as given.
    EXPECT_GT(shape_sprite(r, 0, 0, 100, 50, 1.0f)->frame->data[(5 * 100 + 5) * 4 + 3], 0);
}

TEST(ShapeSprite, FractionalBoxCoversWholePixels) {
    // The box runs from 10.5 to 30.5 and touches columns 10 to 30, hence 21 columns starting at x
    // = 10. The first and last are half covered: 255 x 0.5 = 127.5, rounded to 128.
    const auto s = shape_sprite(rect({0, 0, 255, 255}), 10.5f, 3.0f, 20.0f, 10.0f, 1.0f);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->x, 10);
    EXPECT_EQ(s->y, 3);
    EXPECT_EQ(s->frame->width, 21u);
    EXPECT_EQ(s->frame->height, 10u);
    EXPECT_EQ(at(*s->frame, 0, 5)[3], 128);
    EXPECT_EQ(at(*s->frame, 20, 5)[3], 128);
    EXPECT_EQ(at(*s->frame, 10, 5)[3], 255);
}

TEST(ShapeSprite, NoAreaOrTooManyPixelsGivesNothing) {
    const Rect r = rect({1, 1, 1, 255});
    EXPECT_FALSE(shape_sprite(r, 0, 0, 0, 10, 1.0f));
    EXPECT_FALSE(shape_sprite(r, 0, 0, 10, -1, 1.0f));
    // NaN makes every ordering comparison false, so a plain "width <= 0" test would let it
    // through.
    EXPECT_FALSE(shape_sprite(r, 0, 0, std::numeric_limits<float>::quiet_NaN(), 10, 1.0f));
    EXPECT_FALSE(shape_sprite(r, 0, 0, 1e6f, 1e6f, 1.0f));
    // Only one row high, but the width does not fit a 32-bit integer, so the size has to be
    // refused while it is still a float.
    EXPECT_FALSE(shape_sprite(r, 0, 0, 1e12f, 1.0f, 1.0f));
    // The origin is floored, not truncated: -3.2 becomes -4, where truncation would give -3. A box
    // smaller than a pixel still gets a whole 1x1 frame.
    const auto tiny = shape_sprite(r, -3.2f, 7.9f, 0.1f, 0.1f, 1.0f);
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->x, -4);
    EXPECT_EQ(tiny->y, 7);
    EXPECT_EQ(tiny->frame->width, 1u);
    EXPECT_EQ(tiny->frame->height, 1u);
}

TEST(ShapeSprite, Border) {
    const Px fill{10, 200, 10, 255}, edge{250, 250, 0, 255};
    Rect r = rect(fill);
    r.border_color = edge;
    r.ellipse = true;
    // A border reaching half the shorter side leaves no inside: all border colour.
    r.border = 10.0f;
    // The last argument scales the border too: 10 x 2 = 20 pixels, half of the height of 40.
    const auto full = shape_sprite(r, 0, 0, 60, 40, 2.0f);
    ASSERT_TRUE(full);
    int drawn = 0;
    for (std::uint32_t y = 0; y < 40; ++y)
        for (std::uint32_t x = 0; x < 60; ++x) {
            const Px p = at(*full->frame, x, y);
            if (p[3] == 0) continue;
            ++drawn;
            // Alpha is replaced by 255 before comparing, because pixels on the curved outline are
            // only partly covered; their colour must still be the pure border colour.
            ASSERT_EQ((Px{p[0], p[1], p[2], 255}), edge) << x << "," << y;
        }
    // The full ellipse has an area of about pi x 30 x 20 = 1885 pixels. The bound guards against
    // the loop passing because almost nothing was drawn.
    EXPECT_GT(drawn, 1500);

    // No border: the fill alone.
    r.border = 0.0f;
    const auto none = shape_sprite(r, 0, 0, 60, 40, 2.0f);
    for (std::uint32_t i = 0; i < 60 * 40; ++i)
        if (none->frame->data[i * 4 + 3]) {
            // Green alone tells the two colours apart here: 200 in the fill, 250 in the border.
            ASSERT_EQ(none->frame->data[i * 4 + 1], 200);
        }

    // A band inside the outline of a rectangle, blended into the fill over one pixel.
    r.ellipse = false;
    r.border = 5.0f;
    const auto band = shape_sprite(r, 0, 0, 60, 40, 1.0f);
    // The band takes columns 0 to 4 on the left and 55 to 59 on the right. Column 6 lies beyond
    // the one-pixel blend at its inner edge, so it must be pure fill.
    EXPECT_EQ(at(*band->frame, 30, 20), fill);
    EXPECT_EQ(at(*band->frame, 2, 20), edge);
    EXPECT_EQ(at(*band->frame, 57, 20), edge);
    EXPECT_EQ(at(*band->frame, 6, 20), fill);
}

TEST(ShapeSprite, GradientFollowsItsAngle) {
    Rect r = rect({0, 0, 0, 255});
    r.gradient = Gradient{{255, 255, 255, 255}, 0.0f};
    const auto across = shape_sprite(r, 0, 0, 200, 50, 1.0f);
    const Frame& f = *across->frame;
    for (std::uint32_t x = 0; x < 200; ++x) {
        for (std::uint32_t y = 1; y < 50; ++y) ASSERT_EQ(at(f, x, y), at(f, x, 0));
        if (x > 0) {
            ASSERT_GE(at(f, x, 0)[0], at(f, x - 1, 0)[0]);
        }
    }
    // The ends are sampled at pixel centres, so they need not be exactly 0 and 255: over 200
    // columns the first centre sits at 0.5 / 200, a value of about 0.6.
    EXPECT_LE(at(f, 0, 0)[0], 2);
    EXPECT_GE(at(f, 199, 0)[0], 253);

    r.gradient->angle = 90.0f;
    const auto down = shape_sprite(r, 0, 0, 50, 200, 1.0f);
    const Frame& g = *down->frame;
    // A tolerance of 1 is allowed across a row because the cosine of 90 degrees is not exactly
    // zero in floating point, which can tip a rounding.
    for (std::uint32_t y = 0; y < 200; ++y)
        for (std::uint32_t x = 1; x < 50; ++x) ASSERT_NEAR(at(g, x, y)[0], at(g, 0, y)[0], 1);
    EXPECT_LE(at(g, 0, 0)[0], 2);
    EXPECT_GE(at(g, 0, 199)[0], 253);

    // 180 degrees runs the other way.
    r.gradient->angle = 180.0f;
    const auto back = shape_sprite(r, 0, 0, 200, 50, 1.0f);
    EXPECT_GE(at(*back->frame, 0, 0)[0], 253);
    EXPECT_LE(at(*back->frame, 199, 0)[0], 2);
}

TEST(Resize, OnePixelGrowsIntoCopies) {
    Frame one = Frame::new_(1, 1);
    put(one, 0, 0, {12, 34, 56, 200});
    const Frame big = resize(one, 4, 4);
    ASSERT_EQ(big.width, 4u);
    ASSERT_EQ(big.height, 4u);
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(at(big, x, y), (Px{12, 34, 56, 200}));

    // A requested side of zero is raised to one pixel. An empty source, below, gives a blank frame
    // of the requested size.
    const Frame thin = resize(one, 0, 3);
    EXPECT_EQ(thin.width, 1u);
    EXPECT_EQ(thin.height, 3u);
    const Frame from_empty = resize(Frame{}, 5, 2);
    EXPECT_EQ(from_empty, Frame::new_(5, 2));
}

TEST(Resize, TransparentNeighboursLendNoColour) {
    Frame two = Frame::new_(2, 1);
    put(two, 0, 0, {255, 0, 0, 255});
    // Colour has to be weighted by alpha. Averaging the channels directly would mix in the black
    // of the transparent pixel and darken the red along the fade.
    const Frame wide = resize(two, 8, 1);
    bool partial = false;
    for (std::uint32_t x = 0; x < 8; ++x) {
        const Px p = at(wide, x, 0);
        if (p[3] == 0) continue;
        EXPECT_EQ(p[0], 255) << x;
        EXPECT_EQ(p[1], 0);
        EXPECT_EQ(p[2], 0);
        partial = partial || p[3] < 255;
    }
    EXPECT_TRUE(partial);
    // Column 0 maps to source position 0.5 x 2 / 8 - 0.5 = -0.375 and column 7 to 1.375. Both lie
    // past the outer pixel centres and are clamped to them, so the ends are exact copies.
    EXPECT_EQ(at(wide, 0, 0), (Px{255, 0, 0, 255}));
    EXPECT_EQ(at(wide, 7, 0), (Px{0, 0, 0, 0}));
}

TEST(Resize, AveragesOpaquePixels) {
    Frame two = Frame::new_(2, 1);
    put(two, 0, 0, {0, 0, 0, 255});
    put(two, 1, 0, {200, 100, 50, 255});
    const Frame half = resize(two, 1, 1);
    EXPECT_EQ(at(half, 0, 0), (Px{100, 50, 25, 255}));
}

TEST(Composite, BlendsClipsAndOffsets) {
    Frame white = Frame::new_(1, 1);
    put(white, 0, 0, {255, 255, 255, 255});
    Frame dst = Frame::new_(1, 1);
    // Opacity scales only the alpha, 255 x 0.5 rounded to 128. The colour stays 255 because frames
    // hold colour that is not multiplied by alpha.
    composite(dst, white, 0, 0, 0.5f, {0, 0, 1, 1});
    EXPECT_EQ(at(dst, 0, 0), (Px{255, 255, 255, 128}));

    // Source columns numbered 0..9 in red; placed at x = -5 the first visible one is the sixth.
    Frame src = Frame::new_(10, 2);
    for (std::uint32_t x = 0; x < 10; ++x)
        for (std::uint32_t y = 0; y < 2; ++y) put(src, x, y, {static_cast<std::uint8_t>(x), 0, 0, 255});
    Frame d = Frame::new_(8, 4);
    composite(d, src, -5, 1, 1.0f, {0, 0, 8, 4});
    // Destination column x shows source column x + 5, so column 4 shows the last one, 9, and
    // column 5 stays empty. The two source rows land on rows 1 and 2.
    EXPECT_EQ(at(d, 0, 1), (Px{5, 0, 0, 255}));
    EXPECT_EQ(at(d, 4, 2), (Px{9, 0, 0, 255}));
    EXPECT_EQ(at(d, 5, 1)[3], 0);
    EXPECT_EQ(at(d, 0, 0)[3], 0);
    EXPECT_EQ(at(d, 0, 3)[3], 0);

    const Frame untouched = Frame::new_(8, 4);
    Frame e = Frame::new_(8, 4);
    composite(e, src, 0, 0, 1.0f, {0, 0, 0, 0});
    EXPECT_EQ(e, untouched);
    composite(e, src, 0, 0, 0.0f, {0, 0, 8, 4});
    EXPECT_EQ(e, untouched);
    composite(e, src, 0, 0, std::numeric_limits<float>::quiet_NaN(), {0, 0, 8, 4});
    EXPECT_EQ(e, untouched);
    composite(e, src, 8, 0, 1.0f, {0, 0, 8, 4});
    EXPECT_EQ(e, untouched);
    // Adding the source width to the largest int32 overflows, so the clipping sums need a wider
    // type.
    composite(e, src, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min(), 1.0f,
              {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min(),
               std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max()});
    EXPECT_EQ(e, untouched);

    // The clip keeps drawing inside columns 2..3 and row 1.
    composite(e, src, 0, 0, 1.0f, {2, 1, 4, 2});
    // The clip is left, top, right, bottom, with right and bottom exclusive.
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 8; ++x)
            EXPECT_EQ(at(e, x, y)[3], (y == 1 && (x == 2 || x == 3)) ? 255 : 0) << x << "," << y;
}

TEST(Composite, TranslucentOverOpaque) {
    Frame dst = Frame::solid(1, 1, 0xff0000ffu);  // opaque red
    Frame src = Frame::new_(1, 1);
    put(src, 0, 0, {0, 0, 255, 128});
    // Red becomes 255 x 127 / 255 = 127 and blue 255 x 128 / 255 = 128.
    composite(dst, src, 0, 0, 1.0f, {0, 0, 1, 1});
    // a = 128, o = 127 * 255 / 255 = 127, t = 255.
    EXPECT_EQ(at(dst, 0, 0), (Px{127, 0, 128, 255}));
}

}  // namespace
