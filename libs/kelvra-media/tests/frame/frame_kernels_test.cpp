// The SIMD frame operations give exactly the bytes of the plain per-pixel loops they replaced: a table of
// edge cases, then random frames of odd sizes, random alpha, random placements and strengths.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "frame_kernels.hpp"
#include "kelvra/media/frame/frame.hpp"

namespace {

using kelvra_media::frame::Frame;
using kelvra_media::frame::Rect;
namespace kernels = kelvra_media::frame::kernels;

// ---- the operations as they were written before the kernels, one thread, kept as the reference

template <typename I>
I saturate(float v) {
    // NaN fails both comparisons below and would reach the cast, where its result is undefined.
    if (std::isnan(v)) return 0;
    constexpr I lo = std::numeric_limits<I>::min();
    constexpr I hi = std::numeric_limits<I>::max();
    if (v <= static_cast<float>(lo)) return lo;
    // For 64-bit integers hi turns into the float 2^63, one more than the type can hold. Comparing
    // with >= therefore catches each value that the cast could not represent.
    if (v >= static_cast<float>(hi)) return hi;
    return static_cast<I>(v);
}

std::int64_t add_sat(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    // A sum overflows only when both operands have the same sign, so the sign of b alone tells
    // which end was passed.
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<std::int64_t>::max()
                                                       : std::numeric_limits<std::int64_t>::min();
    return r;
}

// Maps a column or row of the drawn rectangle to the nearest source pixel at or before it. With 37
// source pixels over a span of 61, offset 30 gives 1110 / 61 = 18 and offset 60 gives 36. The
// product is formed in 128 bits because offsets in huge rectangles would overflow 64. span must be
// above zero, which reference_draw ensures by returning early.
std::size_t source_index(std::int64_t offset, std::uint32_t src_len, std::int64_t span) {
    auto s = static_cast<__int128>(offset) * src_len / span;
    if (s < 0) s = 0;
    if (s > static_cast<__int128>(src_len) - 1) s = static_cast<__int128>(src_len) - 1;
    return static_cast<std::size_t>(s);
}

void reference_draw(Frame& dst, const Frame& src, Rect rect, float opacity) {
    // Written as a negated comparison so that a NaN opacity also draws nothing.
    if (src.empty() || dst.empty() || !(opacity > 0.0f)) return;
    auto round_i64 = [](float v) { return saturate<std::int64_t>(std::round(v)); };
    const std::int64_t px = round_i64(rect.x * static_cast<float>(dst.width));
    const std::int64_t py = round_i64(rect.y * static_cast<float>(dst.height));
    const std::int64_t pw = round_i64(static_cast<float>(dst.width) * rect.w);
    const std::int64_t ph = round_i64(static_cast<float>(dst.height) * rect.h);
    if (pw <= 0 || ph <= 0) return;
    // The fraction is cut off, not rounded: 0.5 gives 127, and 0.001 gives 0, which leaves each
    // pixel as it is.
    const std::uint32_t op = saturate<std::uint32_t>(std::min(opacity, 1.0f) * 255.0f);
    // Only the loop bounds are clipped. Source offsets still count from the unclipped px and py,
    // so a rectangle starting at -5 shows its sixth column at the left edge instead of a shifted
    // picture.
    const std::int64_t x0 = std::max<std::int64_t>(px, 0);
    const std::int64_t x1 = std::min<std::int64_t>(dst.width, add_sat(px, pw));
    const std::int64_t y0 = std::max<std::int64_t>(py, 0);
    const std::int64_t y1 = std::min<std::int64_t>(dst.height, add_sat(py, ph));
    for (std::int64_t cy = y0; cy < y1; ++cy) {
        const std::uint8_t* srow = src.data.data() + source_index(cy - py, src.height, ph) * src.row_bytes();
        std::uint8_t* d = dst.data.data() + static_cast<std::size_t>(cy) * dst.row_bytes() + x0 * 4;
        for (std::int64_t cx = x0; cx < x1; ++cx, d += 4) {
            const std::uint8_t* p = srow + 4 * source_index(cx - px, src.width, pw);
            const std::uint32_t k = p[3] * op;
            // 65025 is 255 * 255, an opaque pixel at full opacity, which is copied together with
            // its alpha. Below 255 the combined alpha would divide down to 0, so the target stays
            // untouched.
            if (k == 65025) {
                std::memcpy(d, p, 4);
            } else if (k >= 255) {
                const std::uint32_t a = k / 255;
                const std::uint32_t inv = 255 - a;
                d[0] = static_cast<std::uint8_t>((p[0] * a + d[0] * inv) / 255);
                d[1] = static_cast<std::uint8_t>((p[1] * a + d[1] * inv) / 255);
                d[2] = static_cast<std::uint8_t>((p[2] * a + d[2] * inv) / 255);
                // Half over half: a = 128 on a target alpha of 128 gives 128 + 128 * 127 / 255 =
                // 191.
                d[3] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, a + d[3] * inv / 255));
            }
        }
    }
}

// Mixes all four channels with weights that add up to 256, so t = 1 gives exactly the source
// bytes. Both frames must have the same size, since one index serves both.
void reference_dissolve(Frame& dst, const Frame& src, float t) {
    const float c = !(t > 0.0f) ? 0.0f : (t < 1.0f ? t : 1.0f);
    const std::uint32_t a = saturate<std::uint32_t>(c * 256.0f);
    if (a == 0) return;
    for (std::size_t i = 0; i < dst.data.size(); ++i)
        dst.data[i] = static_cast<std::uint8_t>((dst.data[i] * (256 - a) + src.data[i] * a) >> 8);
}

// amount is the share of brightness that is kept: 0 gives black, 1 changes nothing. Alpha is left
// alone.
void reference_darken(Frame& dst, float amount) {
    const float c = !(amount > 0.0f) ? 0.0f : (amount < 1.0f ? amount : 1.0f);
    const std::uint32_t f = saturate<std::uint32_t>(c * 256.0f);
    if (f == 256) return;
    for (std::size_t i = 0; i < dst.data.size(); i += 4)
        for (int ch = 0; ch < 3; ++ch) dst.data[i + ch] = static_cast<std::uint8_t>((dst.data[i + ch] * f) >> 8);
}

// ---- fixtures

Frame random_frame(std::mt19937& rng, std::uint32_t w, std::uint32_t h) {
    // The generator comes from the caller and advances with each frame, so the order of calls in a
    // test decides its pictures.
    Frame f = Frame::new_(w, h);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> pick(0, 3);
    for (std::size_t i = 0; i < f.data.size(); i += 4) {
        for (int c = 0; c < 3; ++c) f.data[i + c] = static_cast<std::uint8_t>(byte(rng));
        // Alpha favours the ends, where the kernels' shortcuts used to branch.
        const int kind = pick(rng);
        // A quarter of the pixels are forced to 0 and a quarter to 255; the rest are drawn evenly.
        f.data[i + 3] = static_cast<std::uint8_t>(kind == 0 ? 0 : kind == 1 ? 255 : byte(rng));
    }
    return f;
}

// The sizes must match before bytes are compared by index. A fatal failure leaves only this
// helper, so a caller that has to stop wraps the call in ASSERT_NO_FATAL_FAILURE.
void expect_same(const Frame& got, const Frame& want) {
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    for (std::size_t i = 0; i < got.data.size(); ++i) {
        if (got.data[i] != want.data[i]) {
            FAIL() << "byte " << i << " (pixel " << i / 4 << " channel " << i % 4 << "): " << int(got.data[i])
                   << " instead of " << int(want.data[i]);
        }
    }
}

TEST(FrameKernels, RowsMatchThePlainLoopsForEveryAlphaAndOpacity) {
    // Every source alpha against every destination byte at a spread of opacities, in one long row whose
    // length is no multiple of any vector width.
    std::vector<std::uint8_t> src, base;
    for (int a = 0; a < 256; ++a)
        for (int v : {0, 1, 127, 128, 254, 255}) {
            src.insert(src.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(255 - v),
                                   static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(a)});
            base.insert(base.end(), {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(v), 200,
                                     static_cast<std::uint8_t>(255 - a)});
        }
    // 256 alphas times 6 values make 1536 pixels; dropping one leaves 1535, an odd count, so there
    // are pixels left over after the last full vector.
    src.resize(src.size() - 4);
    base.resize(base.size() - 4);
    const std::size_t pixels = src.size() / 4;
    // Opacity 0 belongs here because a tiny positive opacity truncates to it before the rows are
    // blended.
    for (std::uint32_t op : {0u, 1u, 2u, 127u, 128u, 254u, 255u}) {
        SCOPED_TRACE(op);
        auto simd = base, plain = base;
        kernels::blend_row(simd.data(), src.data(), pixels, op);
        kernels::scalar::blend_row(plain.data(), src.data(), pixels, op);
        EXPECT_EQ(simd, plain);
    }
    // The weight starts at 1 because the reference returns early at 0; 256 is full strength.
    // dissolve_row is given a length in bytes, while the other two row functions are given pixels.
    for (std::uint32_t a : {1u, 2u, 128u, 255u, 256u}) {
        auto simd = base, plain = base;
        kernels::dissolve_row(simd.data(), src.data(), src.size(), a);
        kernels::scalar::dissolve_row(plain.data(), src.data(), src.size(), a);
        EXPECT_EQ(simd, plain) << a;
    }
    // 256 is absent because at that factor the reference returns before touching a row.
    for (std::uint32_t f : {0u, 1u, 128u, 255u}) {
        auto simd = base, plain = base;
        kernels::darken_row(simd.data(), pixels, f);
        kernels::scalar::darken_row(plain.data(), pixels, f);
        EXPECT_EQ(simd, plain) << f;
    }
}

TEST(FrameKernels, DrawMatchesTheReferenceAtEdgePlacements) {
    std::mt19937 rng(7);
    const Frame src = random_frame(rng, 37, 23);
    const Frame base = random_frame(rng, 61, 33);
    struct Row {
        Rect rect;
        float opacity;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The unscaled rows divide the source size by the target size, so 37 / 61 of 61 rounds back to
    // 37 pixels. In the last row the position saturates to the lowest 64-bit value and the size to
    // the highest; their sum is -1, so nothing is visible.
    const std::vector<Row> rows{
        {{0, 0, 1, 1}, 1.0f},                     // stretched over all
        {{0, 0, 37.0f / 61, 23.0f / 33}, 1.0f},    // unscaled at the corner
        {{0.5f, 0.5f, 37.0f / 61, 23.0f / 33}, 0.5f},  // unscaled, cut at the right and bottom
        {{-0.2f, -0.3f, 37.0f / 61, 23.0f / 33}, 1.0f},  // unscaled, cut at the left and top
        {{-0.5f, 0.1f, 2.5f, 0.3f}, 0.8f},
        {{0.9f, 0.9f, 0.05f, 0.05f}, 1.0f},
        {{0, 0, 1, 1}, 0.001f},
        {{0, 0, 1, 1}, 7.0f},
        {{0, 0, 1, 1}, nan},
        {{1.0f, 0, 1, 1}, 1.0f},
        {{0, 0, 0, 1}, 1.0f},
        {{-1e30f, -1e30f, 1e30f, 1e30f}, 1.0f},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.rect.x << "," << row.rect.y << " " << row.rect.w << "x"
                                          << row.rect.h << " @" << row.opacity);
        Frame got = base, want = base;
        got.draw(src, row.rect, row.opacity);
        reference_draw(want, src, row.rect, row.opacity);
        expect_same(got, want);
    }
}

TEST(FrameKernels, RandomFramesOfOddSizesGiveTheReferenceBytes) {
    // The seed is fixed, so a failing round number shown by the trace can be run again.
    std::mt19937 rng(20261218);
    std::uniform_int_distribution<std::uint32_t> size(1, 97);
    std::uniform_real_distribution<float> pos(-0.6f, 1.1f);
    std::uniform_real_distribution<float> extent(0.0f, 1.8f);
    std::uniform_real_distribution<float> amount(-0.2f, 1.2f);
    for (int n = 0; n < 300; ++n) {
        SCOPED_TRACE(n);
        const std::uint32_t w = size(rng), h = size(rng);
        const Frame base = random_frame(rng, w, h);
        // Every third source is exactly the size its rectangle asks for, which takes the unscaled path.
        const bool unscaled = n % 3 == 0;
        // For a width of 61 this gives 31, and the rectangle's width of 31 / 61 rounds back to
        // exactly 31 pixels.
        const std::uint32_t sw = unscaled ? std::max(1u, w / 2 + 1) : size(rng);
        const std::uint32_t sh = unscaled ? std::max(1u, h / 2 + 1) : size(rng);
        const Frame src = random_frame(rng, sw, sh);
        // Braces evaluate their items from left to right, so the random numbers are drawn in a
        // fixed order.
        const Rect rect = unscaled ? Rect{pos(rng), pos(rng), static_cast<float>(sw) / static_cast<float>(w),
                                          static_cast<float>(sh) / static_cast<float>(h)}
                                   : Rect{pos(rng), pos(rng), extent(rng), extent(rng)};
        // The range runs past both 0 and 1, so values that must be clamped occur as well.
        const float opacity = amount(rng);

        Frame got = base, want = base;
        got.draw(src, rect, opacity);
        reference_draw(want, src, rect, opacity);
        // Ends the test at the first differing frame instead of reporting one for each later
        // round.
        ASSERT_NO_FATAL_FAILURE(expect_same(got, want));

        // Has the target's size, which reference_dissolve needs because it does no fitting.
        const Frame other = random_frame(rng, w, h);
        const float t = amount(rng);
        got = base, want = base;
        got.dissolve(other, t);
        reference_dissolve(want, other, t);
        ASSERT_NO_FATAL_FAILURE(expect_same(got, want));

        got = base, want = base;
        got.darken(t);
        reference_darken(want, t);
        ASSERT_NO_FATAL_FAILURE(expect_same(got, want));
    }
}

}  // namespace
