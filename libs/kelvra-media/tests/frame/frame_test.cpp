/*
 * Checks drawing, scaling, wiping, dissolving and darkening of RGBA frames in two ways. Tables of
 * small cases give expected bytes that can be worked out by hand, including NaN, empty and
 * off-frame input. A last test then feeds random frames to each operation and to a plain reference
 * loop and demands equal bytes. The ref_ functions must therefore follow the same rounding as the
 * frame operations: a change in a formula has to be made on both sides, and in the tables too.
 */
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelvra/media/frame/frame.hpp"
#include "kelvra/media/frame/rows.hpp"

using kelvra_media::frame::for_each_row;
using kelvra_media::frame::Frame;
using kelvra_media::frame::Rect;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Px = std::array<std::uint8_t, 4>;

// A frame from its pixels, row by row.
Frame pixels(std::uint32_t w, std::uint32_t h, std::vector<Px> px) {
    // px must hold exactly w * h pixels, since the copy runs over px and not over the frame.
    Frame f = Frame::new_(w, h);
    EXPECT_EQ(px.size(), std::size_t{w} * h);
    for (std::size_t i = 0; i < px.size(); ++i) std::copy(px[i].begin(), px[i].end(), f.data.begin() + 4 * i);
    return f;
}

Px at(const Frame& f, std::uint32_t x, std::uint32_t y) {
    // Widening before the multiplication keeps the offset from overflowing 32 bits on large
    // frames.
    const std::size_t o = (std::size_t{y} * f.width + x) * 4;
    return {f.data[o], f.data[o + 1], f.data[o + 2], f.data[o + 3]};
}

// Either side may be 0; the frame then has no bytes and no random numbers are drawn for it.
Frame random_frame(std::mt19937& rng, std::uint32_t w, std::uint32_t h) {
    Frame f = Frame::new_(w, h);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> kind(0, 3);
    for (std::size_t i = 0; i < f.data.size(); i += 4) {
        for (int c = 0; c < 3; ++c) f.data[i + c] = static_cast<std::uint8_t>(byte(rng));
        // Alpha often sits on the edges the blend treats specially.
        const int k = kind(rng);
        f.data[i + 3] = k == 0 ? 0 : k == 1 ? 255 : static_cast<std::uint8_t>(byte(rng));
    }
    return f;
}

// ---- Plain single-threaded loops of the same formulas, written pixel by pixel over the whole target. ----

std::int64_t ref_round(float v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(static_cast<double>(v));
    // 9.2e18 lies just inside the 64-bit range of about 9.22e18, so the cast is defined for
    // infinite input too. ref_draw adds and multiplies the results without overflow checks and so
    // needs rectangles near the frame, as the random test supplies.
    return static_cast<std::int64_t>(std::clamp(r, -9.2e18, 9.2e18));
}

// NaN counts as 0, which means no progress for a wipe or dissolve and full black for darken.
float ref_clamp01(float v) { return std::isnan(v) ? 0.0f : std::min(1.0f, std::max(0.0f, v)); }

// Walks over the whole target and skips pixels outside the rectangle, so no clipped bounds have to
// be worked out. A pixel's source position is counted from the rectangle's own corner, even when
// that corner lies off the frame.
void ref_draw(Frame& d, const Frame& s, Rect r, float opacity) {
    if (s.width == 0 || s.height == 0 || !(opacity > 0.0f)) return;
    const std::int64_t px = ref_round(r.x * static_cast<float>(d.width));
    const std::int64_t py = ref_round(r.y * static_cast<float>(d.height));
    const std::int64_t pw = ref_round(static_cast<float>(d.width) * r.w);
    const std::int64_t ph = ref_round(static_cast<float>(d.height) * r.h);
    if (pw <= 0 || ph <= 0) return;
    const std::uint32_t op = static_cast<std::uint32_t>(std::min(opacity, 1.0f) * 255.0f);
    for (std::int64_t y = 0; y < d.height; ++y) {
        if (y < py || y >= py + ph) continue;
        // Two source rows over a height of 4 are picked as 0, 0, 1, 1.
        const std::int64_t sy = std::min<std::int64_t>((y - py) * s.height / ph, s.height - 1);
        for (std::int64_t x = 0; x < d.width; ++x) {
            if (x < px || x >= px + pw) continue;
            const std::int64_t sx = std::min<std::int64_t>((x - px) * s.width / pw, s.width - 1);
            const std::uint8_t* p = &s.data[(sy * s.width + sx) * 4];
            std::uint8_t* q = &d.data[(y * d.width + x) * 4];
            // Source alpha times opacity, from 0 to 65025. At the top value the pixel is copied
            // with its alpha; below 255 the weight would be 0 and the target keeps its bytes.
            const std::uint32_t k = p[3] * op;
            if (k == 65025) {
                for (int c = 0; c < 4; ++c) q[c] = p[c];
            } else if (k >= 255) {
                const std::uint32_t a = k / 255;
                // White at opacity 0.5 over black: op is 127, a is 32385 / 255 = 127, and the
                // channel becomes 255 * 127 / 255 = 127.
                for (int c = 0; c < 3; ++c) q[c] = static_cast<std::uint8_t>((p[c] * a + q[c] * (255 - a)) / 255);
                q[3] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, a + q[3] * (255 - a) / 255));
            }
        }
    }
}

// Each target pixel is the average of four samples from the block of source pixels it covers: two
// columns crossed with two rows. When enlarging, the block is one pixel and the four samples are
// the same.
Frame ref_scaled(const Frame& s, std::uint32_t w, std::uint32_t h) {
    Frame out = Frame::new_(w, h);
    if (s.width == 0 || s.height == 0 || w == 0 || h == 0) return out;
    const std::uint64_t sw = s.width, sh = s.height;
    for (std::uint64_t y = 0; y < h; ++y) {
        const std::uint64_t y0 = y * sh / h;
        // When enlarging, y0 and the next row's start can be equal; the block is then still one
        // row high.
        const std::uint64_t y1 = std::min(sh, std::max(y0 + 1, (y + 1) * sh / h));
        // The second sample lies just past the middle: a block of 3 rows starting at 0 gives
        // ceil(1.5) = 2, a block of 2 gives 1.
        std::uint64_t yb = y1 - y0 >= 2 ? y0 + static_cast<std::uint64_t>(std::ceil((y1 - y0) / 2.0)) : y0;
        const std::uint64_t ya = std::min(y0, sh - 1);
        yb = std::min(yb, sh - 1);
        for (std::uint64_t x = 0; x < w; ++x) {
            const std::uint64_t x0 = x * sw / w;
            const std::uint64_t x1 = std::min(sw, std::max(x0 + 1, (x + 1) * sw / w));
            std::uint64_t xb = x1 - x0 >= 2 ? x0 + static_cast<std::uint64_t>(std::ceil((x1 - x0) / 2.0)) : x0;
            const std::uint64_t xa = std::min(x0, sw - 1);
            xb = std::min(xb, sw - 1);
            for (int c = 0; c < 4; ++c) {
                auto b = [&](std::uint64_t xx, std::uint64_t yy) { return s.data[(yy * sw + xx) * 4 + c]; };
                // The four bytes are added as int, so the sum of up to 1020 does not wrap before
                // the division.
                out.data[(y * w + x) * 4 + c] =
                    static_cast<std::uint8_t>((b(xa, ya) + b(xb, ya) + b(xa, yb) + b(xb, yb)) / 4);
            }
        }
    }
    return out;
}

// Stretches the picture over opaque black to the other frame's size without keeping its
// proportions. Transparent parts come out black, and an empty picture leaves plain black.
Frame ref_fitted(const Frame& in, const Frame& like) {
    Frame f = Frame::solid(like.width, like.height, 0xff000000u);
    ref_draw(f, in, Rect{0, 0, 1, 1}, 1.0f);
    return f;
}

void ref_wipe(Frame& d, const Frame& in, float t) {
    if (d.width == 0 || d.height == 0) return;
    // A picture of equal size is used as it is, with its alpha; only a different size goes through
    // black.
    const Frame src = (in.width == d.width && in.height == d.height) ? in : ref_fitted(in, d);
    // The edge is cut to whole columns: 5 * 0.5 = 2.5 gives two.
    const auto edge = static_cast<std::uint32_t>(static_cast<float>(d.width) * ref_clamp01(t));
    for (std::uint32_t y = 0; y < d.height; ++y)
        for (std::uint32_t x = 0; x < edge; ++x)
            for (int c = 0; c < 4; ++c) d.data[(y * d.width + x) * 4 + c] = src.data[(y * d.width + x) * 4 + c];
}

void ref_dissolve(Frame& d, const Frame& in, float t) {
    if (d.width == 0 || d.height == 0) return;
    const Frame src = (in.width == d.width && in.height == d.height) ? in : ref_fitted(in, d);
    // The weight runs from 0 to 256, so both ends are exact: 0 keeps the target's bytes and 256
    // gives those of the incoming picture.
    const auto a = static_cast<std::uint32_t>(ref_clamp01(t) * 256.0f);
    for (std::size_t i = 0; i < d.data.size(); ++i)
        d.data[i] = static_cast<std::uint8_t>((d.data[i] * (256 - a) + src.data[i] * a) >> 8);
}

void ref_darken(Frame& d, float amount) {
    const auto f = static_cast<std::uint32_t>(ref_clamp01(amount) * 256.0f);
    // Each fourth byte is alpha and keeps its value.
    for (std::size_t i = 0; i < d.data.size(); ++i)
        if (i % 4 != 3) d.data[i] = static_cast<std::uint8_t>((d.data[i] * f) >> 8);
}

// Four distinct opaque colours: drawn at full opacity they are copied byte for byte, so a
// misplaced pixel shows at once. kZ is what a new frame holds.
const Px kA{10, 20, 30, 255}, kB{40, 50, 60, 255}, kC{70, 80, 90, 255}, kD{100, 110, 120, 255};
const Px kZ{0, 0, 0, 0};

}  // namespace

TEST(FrameMake, SolidAndNewHoldTheirBytes) {
    EXPECT_EQ(Frame::solid(2, 1, 0xff000000u).data, (Bytes{0, 0, 0, 0xff, 0, 0, 0, 0xff}));
    // The colour's lowest byte comes first in memory, so 0x44332211 is stored as 11 22 33 44 and
    // the top byte is the alpha.
    EXPECT_EQ(Frame::solid(1, 1, 0x44332211u).data, (Bytes{0x11, 0x22, 0x33, 0x44}));
    const Frame n = Frame::new_(3, 2);
    EXPECT_EQ(n.width, 3u);
    EXPECT_EQ(n.height, 2u);
    EXPECT_EQ(n.data, Bytes(24, 0));
    EXPECT_TRUE(Frame::new_(0, 5).empty());
    EXPECT_TRUE(Frame::solid(7, 0, 0xffffffffu).data.empty());
}

TEST(FrameRows, EveryRowRunsExactlyOnce) {
    for (std::size_t rows : {0u, 1u, 2u, 7u, 1080u}) {
        // The counters are atomic because rows may run on several threads at once.
        std::vector<std::atomic<int>> hits(rows);
        for_each_row(rows, [&](std::size_t y) { hits[y].fetch_add(1); });
        for (std::size_t y = 0; y < rows; ++y) EXPECT_EQ(hits[y].load(), 1) << "row " << y << " of " << rows;
    }
}

TEST(FrameDraw, CasesThatChangeNothing) {
    const Frame target = pixels(4, 2, {kA, kB, kC, kD, kD, kC, kB, kA});
    const Frame src = Frame::solid(2, 2, 0xffffffffu);
    struct Case {
        const char* name;
        Frame src;
        Rect rect;
        float opacity;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The rectangles are fractions of the 4x2 target. A NaN rectangle rounds to size 0, and the
    // 2x2 source with short data has 4 bytes where 16 are needed. In the last case 0.99 becomes
    // opacity 252, and 1 * 252 stays below 255, so the weight is 0.
    const std::vector<Case> cases = {
        {"opacity 0", src, {0, 0, 1, 1}, 0.0f},
        {"negative opacity", src, {0, 0, 1, 1}, -0.5f},
        {"opacity NaN", src, {0, 0, 1, 1}, nan},
        {"empty source", Frame::new_(0, 3), {0, 0, 1, 1}, 1.0f},
        {"source with short data", Frame{Bytes(4, 255), 2, 2}, {0, 0, 1, 1}, 1.0f},
        {"width rounds to 0", src, {0, 0, 0.12f, 1}, 1.0f},   // 4 * 0.12 = 0.48
        {"height rounds to 0", src, {0, 0, 1, 0.2f}, 1.0f},   // 2 * 0.2 = 0.4
        {"negative width", src, {0.5f, 0, -0.5f, 1}, 1.0f},
        {"NaN rectangle", src, {nan, nan, nan, nan}, 1.0f},
        {"right of the frame", src, {1.0f, 0, 0.5f, 1}, 1.0f},
        {"left of the frame", src, {-0.5f, 0, 0.5f, 1}, 1.0f},
        {"below the frame", src, {0, 1.0f, 1, 1}, 1.0f},
        {"far off and huge", src, {-1e30f, -1e30f, 1e20f, 1e20f}, 1.0f},
        {"transparent source", Frame::new_(2, 2), {0, 0, 1, 1}, 1.0f},
        {"alpha 1 at opacity below 1", Frame::solid(1, 1, 0x01ffffffu), {0, 0, 1, 1}, 0.99f},
    };
    for (const Case& c : cases) {
        Frame f = target;
        f.draw(c.src, c.rect, c.opacity);
        EXPECT_EQ(f, target) << c.name;
    }
}

TEST(FrameDraw, BlendCases) {
    struct Case {
        const char* name;
        Px under;
        Px over;
        float opacity;
        Px want;
    };
    // Divisions round down throughout. Alpha 1 at full opacity gives weight 255 / 255 = 1, so
    // white lifts black by exactly one. At weight 128, 200 becomes 25600 / 255 = 100. Half over
    // half has alpha 128 + 128 * 127 / 255 = 191.
    const std::vector<Case> cases = {
        {"opaque at 1 copies alpha too", {9, 9, 9, 3}, {200, 100, 50, 255}, 1.0f, {200, 100, 50, 255}},
        {"opacity above 1 is 1", {9, 9, 9, 3}, {200, 100, 50, 255}, 7.0f, {200, 100, 50, 255}},
        {"white at half over black", {0, 0, 0, 255}, {255, 255, 255, 255}, 0.5f, {127, 127, 127, 255}},
        {"alpha 1 moves one step", {0, 0, 0, 255}, {255, 255, 255, 1}, 1.0f, {1, 1, 1, 255}},
        {"half alpha over transparent", {0, 0, 0, 0}, {200, 100, 50, 128}, 1.0f, {100, 50, 25, 128}},
        {"half alpha over half alpha", {0, 0, 0, 128}, {255, 255, 255, 128}, 1.0f, {128, 128, 128, 191}},
    };
    for (const Case& c : cases) {
        Frame f = pixels(1, 1, {c.under});
        f.draw(pixels(1, 1, {c.over}), Rect{0, 0, 1, 1}, c.opacity);
        EXPECT_EQ(at(f, 0, 0), c.want) << c.name;
    }
}

TEST(FrameDraw, PlacesStretchesAndClips) {
    // Partly off the left edge: the visible columns show the right half of the source, not a shifted copy.
    Frame f = Frame::new_(4, 1);
    // The left edge rounds to column -2, so columns 0 and 1 sample source columns 2 and 3 and the
    // other two stay empty.
    f.draw(pixels(4, 1, {kA, kB, kC, kD}), Rect{-0.5f, 0, 1, 1}, 1.0f);
    EXPECT_EQ(f, pixels(4, 1, {kC, kD, kZ, kZ}));

    // Partly off the top edge, the same in the other direction.
    f = Frame::new_(1, 4);
    // The top edge is row -1, so rows 0 to 2 take source rows 1 to 3.
    f.draw(pixels(1, 4, {kA, kB, kC, kD}), Rect{0, -0.25f, 1, 1}, 1.0f);
    EXPECT_EQ(f, pixels(1, 4, {kB, kC, kD, kZ}));

    // A 2x2 source stretched into the right-hand 2x4 part of a 4x4 frame (aspect not kept).
    f = Frame::new_(4, 4);
    f.draw(pixels(2, 2, {kA, kB, kC, kD}), Rect{0.5f, 0, 0.5f, 1}, 1.0f);
    EXPECT_EQ(f, pixels(4, 4, {kZ, kZ, kA, kB, kZ, kZ, kA, kB, kZ, kZ, kC, kD, kZ, kZ, kC, kD}));

    // Drawing a frame into itself reads the picture as it was before the call.
    f = pixels(2, 1, {kA, kB});
    // The rectangle covers columns 1 and 2 of a two-column frame; the one visible column samples
    // source column 0, which gives kA twice.
    f.draw(f, Rect{0.5f, 0, 1, 1}, 1.0f);
    EXPECT_EQ(f, pixels(2, 1, {kA, kA}));
}

TEST(FrameScaled, Cases) {
    const Frame four = pixels(2, 2, {{1, 10, 100, 0}, {2, 20, 101, 255}, {3, 30, 102, 255}, {5, 41, 104, 255}});
    EXPECT_EQ(four.scaled(1, 1), pixels(1, 1, {{2, 25, 101, 191}}));  // floor of 11/4, 101/4, 407/4, 765/4

    EXPECT_EQ(pixels(1, 1, {kB}).scaled(3, 2), pixels(3, 2, {kB, kB, kB, kB, kB, kB}));
    // Column x takes source column x * 2 / 5, which gives 0, 0, 0, 1, 1.
    EXPECT_EQ(pixels(2, 1, {kA, kB}).scaled(5, 1), pixels(5, 1, {kA, kA, kA, kB, kB}));
    // Three source pixels into one: the first and the one just past the middle.
    EXPECT_EQ(pixels(3, 1, {{0, 0, 0, 0}, {255, 255, 255, 255}, {200, 100, 8, 4}}).scaled(1, 1),
              pixels(1, 1, {{100, 50, 4, 2}}));

    // With no source pixels to sample, the result still has the wanted size and holds zero bytes.
    const Frame from_empty = Frame::new_(0, 0).scaled(3, 2);
    EXPECT_EQ(from_empty, Frame::new_(3, 2));
    const Frame zero_wide = four.scaled(0, 5);
    EXPECT_EQ(zero_wide.width, 0u);
    EXPECT_TRUE(zero_wide.data.empty());
    EXPECT_TRUE(four.scaled(4, 0).data.empty());
}

TEST(FrameWipe, Cases) {
    const Frame self = Frame::solid(5, 2, 0x80402010u);
    std::mt19937 rng(7);
    const Frame in = random_frame(rng, 5, 2);

    Frame f = self;
    f.wipe(in, 0.0f);
    EXPECT_EQ(f, self);
    // f still equals self after the wipe at 0, so this checks that NaN counts as no progress too.
    f.wipe(in, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(f, self);
    f.wipe(in, 1.0f);
    EXPECT_EQ(f, in);
    f = self;
    // Progress above 1 is clamped, so no column beyond the frame is touched.
    f.wipe(in, 3.0f);
    EXPECT_EQ(f, in);

    f = self;
    f.wipe(in, 0.5f);  // 5 * 0.5 = 2.5: two columns
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 5; ++x) EXPECT_EQ(at(f, x, y), at(x < 2 ? in : self, x, y)) << x << "," << y;

    // The incoming picture has pixels but the target has no width, so nothing may be written.
    Frame empty = Frame::new_(0, 4);
    empty.wipe(in, 0.5f);
    EXPECT_EQ(empty, Frame::new_(0, 4));
}

TEST(FrameDissolve, Cases) {
    const Frame self = Frame::solid(3, 2, 0x00000000u);
    const Frame in = Frame::solid(3, 2, 0xffffffffu);

    Frame f = self;
    f.dissolve(in, 0.5f);
    // The weight is 128, and 255 * 128 >> 8 is 127, or 0x7f, in all four channels, alpha included.
    EXPECT_EQ(f, Frame::solid(3, 2, 0x7f7f7f7fu));

    // Random bytes show that both ends are exact; with plain colours a mixed-up pixel could go
    // unnoticed.
    std::mt19937 rng(3);
    const Frame noisy_self = random_frame(rng, 3, 2);
    const Frame noisy_in = random_frame(rng, 3, 2);
    f = noisy_self;
    f.dissolve(noisy_in, 1.0f);
    EXPECT_EQ(f, noisy_in);
    f = noisy_self;
    f.dissolve(noisy_in, 0.0f);
    EXPECT_EQ(f, noisy_self);
    f.dissolve(noisy_in, -2.0f);
    EXPECT_EQ(f, noisy_self);

    Frame empty;
    empty.dissolve(in, 0.5f);
    EXPECT_EQ(empty, Frame{});
}

TEST(FrameTransition, OtherSizeIsFittedOverBlack) {
    // A smaller, partly transparent incoming picture: where it has arrived the result is opaque.
    std::mt19937 rng(11);
    const Frame in = random_frame(rng, 3, 5);
    const Frame self = Frame::new_(16, 9);

    Frame w = self;
    w.wipe(in, 0.5f);
    Frame d = self;
    d.dissolve(in, 1.0f);
    for (std::uint32_t y = 0; y < 9; ++y)
        for (std::uint32_t x = 0; x < 16; ++x) {
            // Fitting over black makes the picture opaque: a + 255 * (255 - a) / 255 is 255 for
            // each a. The edge is at 16 * 0.5 = 8, and columns to its right keep the target's
            // alpha of 0.
            EXPECT_EQ(at(w, x, y)[3], x < 8 ? 255 : 0) << x << "," << y;
            EXPECT_EQ(at(d, x, y)[3], 255) << x << "," << y;
        }

    // Larger and empty incoming frames never read outside either frame; an empty one wipes in black.
    Frame big = random_frame(rng, 40, 30);
    // g is compared with nothing; these calls run the path for a picture larger than the target in
    // both directions.
    Frame g = self;
    g.wipe(big, 1.0f);
    g.dissolve(big, 0.7f);
    Frame b = self;
    b.wipe(Frame{}, 1.0f);
    EXPECT_EQ(b, Frame::solid(16, 9, 0xff000000u));
    b = self;
    // A 16x9 frame needs 576 bytes and this one has 3. It is treated like an empty picture, so the
    // result is plain black.
    b.dissolve(Frame{Bytes(3, 1), 16, 9}, 1.0f);  // claims this size but its data is short
    EXPECT_EQ(b, Frame::solid(16, 9, 0xff000000u));
}

TEST(FrameDarken, Cases) {
    const Frame self = pixels(2, 1, {{200, 100, 51, 77}, {255, 1, 0, 255}});
    struct Case {
        float amount;
        Frame want;
    };
    // At 0.5 the factor is 128 and the shift rounds down: 51 becomes 25, 255 becomes 127 and 1
    // becomes 0. Alpha 77 stays in each row.
    const std::vector<Case> cases = {
        {0.0f, pixels(2, 1, {{0, 0, 0, 77}, {0, 0, 0, 255}})},
        {-3.0f, pixels(2, 1, {{0, 0, 0, 77}, {0, 0, 0, 255}})},
        {std::numeric_limits<float>::quiet_NaN(), pixels(2, 1, {{0, 0, 0, 77}, {0, 0, 0, 255}})},
        {0.5f, pixels(2, 1, {{100, 50, 25, 77}, {127, 0, 0, 255}})},
        {1.0f, self},
        {4.0f, self},
    };
    for (const Case& c : cases) {
        Frame f = self;
        f.darken(c.amount);
        EXPECT_EQ(f, c.want) << "amount " << c.amount;
    }
}

TEST(FrameReference, RandomInputsGiveTheSameBytesAsPlainLoops) {
    std::mt19937 rng(20261217);
    // Sides start at 0, so empty targets and empty sources turn up among the rounds as well.
    std::uniform_int_distribution<std::uint32_t> side(0, 48);
    // Positions and sizes reach past the frame on both sides, and sizes may be slightly negative,
    // so clipped, invisible and rejected rectangles all occur.
    std::uniform_real_distribution<float> pos(-0.7f, 1.2f);
    std::uniform_real_distribution<float> len(-0.1f, 1.6f);
    std::uniform_real_distribution<float> amount(-0.3f, 1.3f);
    for (int round = 0; round < 300; ++round) {
        // Mostly small frames, sometimes a full-size one so the pool really splits.
        const bool big = round % 50 == 0;
        // Rounds 0, 50, 100 and so on, six of the 300, use the full size.
        const std::uint32_t w = big ? 1280 : side(rng), h = big ? 720 : side(rng);
        const std::string at_round = "round " + std::to_string(round);
        const Frame base = random_frame(rng, w, h);
        const Frame src = random_frame(rng, side(rng), side(rng));

        Frame got = base, want = base;
        const Rect r{pos(rng), pos(rng), len(rng), len(rng)};
        const float op = amount(rng);
        got.draw(src, r, op);
        ref_draw(want, src, r, op);
        ASSERT_EQ(got, want) << at_round << " draw";

        // Doubling gives target sides of 0 to 96 against small frames of up to 48, so both
        // shrinking and enlarging are covered.
        const std::uint32_t sw = side(rng) * 2, sh = side(rng) * 2;
        ASSERT_EQ(base.scaled(sw, sh), ref_scaled(base, sw, sh)) << at_round << " scaled";

        const Frame same = random_frame(rng, w, h);
        // same has the target's size and is mixed directly; src usually differs and has to be
        // fitted over black first.
        for (const Frame* in : {&same, &src}) {
            const float t = amount(rng);
            // Both frames start again from base, so a difference points to this one operation and
            // not to an earlier one.
            got = base, want = base;
            got.wipe(*in, t);
            ref_wipe(want, *in, t);
            ASSERT_EQ(got, want) << at_round << " wipe";
            got = base, want = base;
            got.dissolve(*in, t);
            ref_dissolve(want, *in, t);
            ASSERT_EQ(got, want) << at_round << " dissolve";
        }

        const float a = amount(rng);
        got = base, want = base;
        got.darken(a);
        ref_darken(want, a);
        ASSERT_EQ(got, want) << at_round << " darken";
    }
}
