// The telestrator drawing: its raster against stamping every disc straight onto the picture, strokes
// reaching far outside the canvas, and the rebuild that the program never waits for.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engine/frames.hpp"
#include "engine/strokes.hpp"
#include "mixer_rig.hpp"

using namespace mixrig;

namespace {

// Every disc stamped onto the picture itself, in order, as the drawing is defined.
void stamp_directly(Frame& canvas, const Stroke& s) {
    const double w = canvas.width, h = canvas.height;
    const double r = std::max(h * s.width * 0.5, 1.0);
    auto stamp = [&](double cx, double cy) {
        const long y0 = std::max(static_cast<long>(std::floor(cy - r)), 0L);
        const long y1 = std::min(static_cast<long>(std::ceil(cy + r)), static_cast<long>(h) - 1);
        const long x0 = std::max(static_cast<long>(std::floor(cx - r)), 0L);
        const long x1 = std::min(static_cast<long>(std::ceil(cx + r)), static_cast<long>(w) - 1);
        for (long y = y0; y <= y1; ++y)
            for (long x = x0; x <= x1; ++x) {
                const double d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
                if (d > r) continue;
                const auto coverage = static_cast<std::uint32_t>(std::min(r - d, 1.0) * 255.0);
                const std::uint32_t a = coverage * s.color[3] / 255;
                std::uint8_t* p = &canvas.data[(static_cast<std::size_t>(y) * canvas.width + x) * 4];
                for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((s.color[c] * a + p[c] * (255 - a)) / 255);
            }
    };
    if (s.points.size() == 1) stamp(s.points[0][0] * w, s.points[0][1] * h);
    const double spacing = std::max(r * 0.5, 1.0);
    for (std::size_t k = 1; k < s.points.size(); ++k) {
        const double ax = s.points[k - 1][0] * w, ay = s.points[k - 1][1] * h;
        const double dx = s.points[k][0] * w - ax, dy = s.points[k][1] * h - ay;
        const auto n = std::max(static_cast<long>(std::ceil(std::max(std::abs(dx), std::abs(dy)) / spacing)), 1L);
        for (long i = 0; i <= n; ++i) stamp(ax + dx * i / n, ay + dy * i / n);
    }
}

Frame noise(std::uint32_t w, std::uint32_t h, unsigned seed) {
    std::mt19937 rng(seed);
    Frame f = Frame::new_(w, h);
    for (auto& b : f.data) b = static_cast<std::uint8_t>(rng());
    return f;
}

Stroke zigzag(std::array<std::uint8_t, 4> color, float width, float y, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> jitter(-0.15f, 0.15f);
    Stroke s{{}, color, width};
    for (int i = 0; i <= 12; ++i) s.points.push_back({0.05f + 0.075f * i, y + jitter(rng)});
    return s;
}

TEST(MixerStrokes, TheRasterMatchesStampingEveryDiscOntoThePicture) {
    const std::vector<Stroke> strokes = {
        zigzag({230, 30, 60, 255}, 0.03f, 0.3f, 1),
        zigzag({20, 120, 250, 120}, 0.06f, 0.5f, 2),
        Stroke{{{0.5f, 0.5f}}, {250, 250, 250, 200}, 0.08f},
        zigzag({240, 160, 20, 40}, 0.012f, 0.6f, 3),
        zigzag({250, 250, 250, 255}, 0.002f, 0.45f, 4),
    };
    const Frame base = noise(240, 120, 9);
    Frame want = base;
    for (const auto& s : strokes) stamp_directly(want, s);
    StrokeRaster raster(240, 120);
    for (const auto& s : strokes) ASSERT_TRUE(raster.add(s));
    Frame got = base;
    raster.composite(got);

    int worst = 0;
    for (std::size_t i = 0; i < got.data.size(); ++i) {
        if (i % 4 == 3) {
            ASSERT_EQ(got.data[i], base.data[i]) << "alpha at byte " << i;
            continue;
        }
        worst = std::max(worst, std::abs(int(got.data[i]) - int(want.data[i])));
    }
    EXPECT_LE(worst, 3) << "faint overlapping stamps may differ by a few levels";
    EXPECT_NE(got, base);
}

TEST(MixerStrokes, OpaqueCoresAndDotsAreExactAndUntouchedPixelsStayAsTheyWere) {
    const Frame base = noise(200, 100, 5);
    StrokeRaster raster(200, 100);
    // A line of radius 5 along row 50 from x 40 to 160, its discs 2.5 px apart, so every pixel within
    // 3 px of it lies a full pixel inside some disc; and a dot of radius 10 at (20, 20), whose pixels
    // 9 px from its centre sit on the edge of full coverage in floats and are left out.
    raster.add(Stroke{{{0.2f, 0.5f}, {0.8f, 0.5f}}, {10, 200, 30, 255}, 0.1f});
    raster.add(Stroke{{{0.1f, 0.2f}}, {250, 240, 10, 255}, 0.2f});
    Frame got = base;
    raster.composite(got);
    for (std::uint32_t y = 0; y < 100; ++y)
        for (std::uint32_t x = 0; x < 200; ++x) {
            const Px before = px(base, x, y), after = px(got, x, y);
            ASSERT_EQ(after[3], before[3]);
            const double line = x < 40 ? std::hypot(x - 40.0, y - 50.0)
                                : x > 160 ? std::hypot(x - 160.0, y - 50.0)
                                          : std::abs(y - 50.0);
            const double dot = std::hypot(x - 20.0, y - 20.0);
            if (line <= 3.0) {
                ASSERT_EQ(after, (Px{10, 200, 30, before[3]})) << x << "," << y;
            } else if (dot <= 8.5) {
                ASSERT_EQ(after, (Px{250, 240, 10, before[3]})) << x << "," << y;
            } else if (line > 5.0 && dot > 10.0) {
                ASSERT_EQ(after, before) << x << "," << y;
            }
        }
}

TEST(MixerStrokes, PointsFarOutsideTheCanvasCostNoMoreThanTheirVisiblePart) {
    const float nan = std::nanf("");
    StrokeRaster raster(200, 100);
    // Each of these would stamp about 10^30 discs if every one were visited.
    raster.add(Stroke{{{0.5f, 0.5f}, {1e30f, 0.5f}}, {255, 0, 0, 255}, 0.05f});
    raster.add(Stroke{{{-3e28f, 0.2f}, {3e28f, 0.2f}}, {0, 255, 0, 255}, 0.05f});
    raster.add(Stroke{{{5e30f, 5e30f}, {-5e30f, 5e30f}}, {0, 0, 255, 255}, 0.05f});
    raster.add(Stroke{{{0.1f, 0.9f}, {nan, 0.9f}, {0.3f, 0.9f}, {0.4f, 0.9f}}, {255, 255, 0, 255}, 0.05f});
    Frame got = solid(200, 100, Px{0, 0, 0, 255});
    const Frame before = got;
    raster.composite(got);

    // The first line runs from the centre to the right edge, the second across the whole width.
    EXPECT_EQ(px(got, 100, 50), (Px{255, 0, 0, 255}));
    EXPECT_EQ(px(got, 199, 50), (Px{255, 0, 0, 255}));
    EXPECT_EQ(px(got, 90, 50)[0], 0);
    EXPECT_EQ(px(got, 0, 20), (Px{0, 255, 0, 255}));
    EXPECT_EQ(px(got, 199, 20), (Px{0, 255, 0, 255}));
    // A segment with a point that is not a number is left out; the rest of its stroke is drawn.
    EXPECT_EQ(px(got, 20, 90)[0], 0);
    EXPECT_EQ(px(got, 70, 90), (Px{255, 255, 0, 255}));
    EXPECT_EQ(px(got, 100, 10), px(before, 100, 10));

    // An infinite width paints everything in its colour, and the canvas keeps its alpha.
    StrokeRaster wide(200, 100);
    wide.add(Stroke{{{0.7f, 0.9f}}, {255, 0, 255, 255}, std::numeric_limits<float>::infinity()});
    wide.add(Stroke{{{0.1f, 0.1f}, {0.2f, 0.1f}}, {255, 0, 255, 255}, std::numeric_limits<float>::infinity()});
    Frame all = solid(200, 100, Px{9, 9, 9, 70});
    wide.composite(all);
    EXPECT_EQ(all, solid(200, 100, Px{255, 0, 255, 70}));
}

// Builds a picture with the strokes on it through the mixer's own raster, to compare against.
Frame drawn(const Frame& base, const std::vector<Stroke>& strokes) {
    StrokeRaster raster(base.width, base.height);
    for (const auto& s : strokes) raster.add(s);
    Frame out = base;
    raster.composite(out);
    return out;
}

// Ticks until the drawing matches the stroke list, within a few seconds.
bool settle(Rig& r) {
    return rig::wait_until([&] {
        r.step();
        return r.mixer.strokes_settled();
    });
}

TEST(MixerStrokes, TheProgramShowsTheDrawingOnceBuiltWithoutEverWaitingForIt) {
    Rig r;
    const Frame base = noise(200, 100, 3);
    auto a = r.add("A", base);
    r.on_air(a);
    r.step();
    EXPECT_EQ(r.program(), base);

    Frames frames(r.engine.shared());
    std::vector<Stroke> strokes{zigzag({255, 0, 0, 255}, 0.02f, 0.3f, 7)};
    frames.add_stroke(strokes[0]);
    r.step();
    EXPECT_EQ(r.program(), base) << "the tick that saw the change did not wait for its drawing";
    ASSERT_TRUE(settle(r));
    r.step();
    EXPECT_EQ(r.program(), drawn(base, strokes));

    // Added strokes extend the drawing; the result is the same as drawing all of them anew.
    for (unsigned i = 0; i < 3; ++i) {
        strokes.push_back(zigzag({0, 80, 255, 150}, 0.04f, 0.4f + 0.1f * i, 10 + i));
        frames.add_stroke(strokes.back());
    }
    ASSERT_TRUE(settle(r));
    r.step();
    EXPECT_EQ(r.program(), drawn(base, strokes));

    r.engine.clear_drawing();
    ASSERT_TRUE(settle(r));
    r.step();
    EXPECT_EQ(r.program(), base);
}

}  // namespace
