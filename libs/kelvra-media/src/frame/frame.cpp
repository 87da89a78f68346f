/*
 * Pixel work on four-byte-per-pixel frames held in memory: filling, placing one picture inside
 * another, shrinking, and the in-place transitions between two pictures. Float positions and
 * weights are first turned into bounded integers, and then whole rows are handled through
 * for_each_row, whose bodies write only their own destination row and share nothing else that
 * changes. A transition whose incoming picture has another size first builds a same-sized copy by
 * filling with black and drawing over it, then calls itself once with that copy.
 */
#include "kelvra/media/frame/frame.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "frame_kernels.hpp"
#include "kelvra/media/frame/rows.hpp"

namespace kelvra_media::frame {
namespace {

// Float to integer: drop the fraction, saturate at the type's bounds, NaN gives 0.
template <typename I>
I saturate(float v) {
    // NaN fails both range checks below and would reach the cast, which is undefined for it.
    if (std::isnan(v)) return 0;
    constexpr I lo = std::numeric_limits<I>::min();
    constexpr I hi = std::numeric_limits<I>::max();
    if (v <= static_cast<float>(lo)) return lo;
    // For 32 and 64 bits the float form of hi rounds up, for example 4294967295 to 4294967296, so
    // the test must be >= to keep that value away from the cast.
    if (v >= static_cast<float>(hi)) return hi;
    return static_cast<I>(v);
}

// Nearest integer, halves away from zero, saturated.
std::int64_t round_i64(float v) { return saturate<std::int64_t>(std::round(v)); }

// min(1, max(0, v)) with NaN counting as 0.
float clamp01(float v) {
    // Written as a negated comparison so that NaN lands here too.
    if (!(v > 0.0f)) return 0.0f;
    return v < 1.0f ? v : 1.0f;
}

std::int64_t add_sat(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    // A sum overflows only when both operands have the same sign, so the sign of b alone tells
    // which bound was passed.
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<std::int64_t>::max()
                                                       : std::numeric_limits<std::int64_t>::min();
    return r;
}

// Source index for an offset into a span of `span` target pixels over `src_len` source pixels, clamped to
// the source. offset and span are positive here; the 128-bit product cannot overflow.
std::size_t source_index(std::int64_t offset, std::uint32_t src_len, std::int64_t span) {
    // Multiplying before dividing keeps the precision: offset 5 in a span of 8 over 4 source
    // pixels gives 20 / 8, so index 2.
    auto s = static_cast<__int128>(offset) * src_len / span;
    if (s < 0) s = 0;
    if (s > static_cast<__int128>(src_len) - 1) s = static_cast<__int128>(src_len) - 1;
    return static_cast<std::size_t>(s);
}

bool same_size(const Frame& a, const Frame& b) { return a.width == b.width && a.height == b.height; }

// The incoming picture stretched over opaque black at the size of `like`, so a transition never reads
// outside either frame and the arriving part is opaque.
Frame fitted(const Frame& incoming, const Frame& like) {
    // An empty incoming picture leaves this plain black, because draw returns early. The result
    // always has the size of `like`, so the caller's second pass cannot end up here again.
    Frame f = Frame::solid(like.width, like.height, 0xff000000u);
    f.draw(incoming, Rect{0.0f, 0.0f, 1.0f, 1.0f}, 1.0f);
    return f;
}

}  // namespace

Frame Frame::new_(std::uint32_t width, std::uint32_t height) {
    Frame f;
    f.width = width;
    f.height = height;
    f.data.assign(byte_len(width, height), 0);
    return f;
}

Frame Frame::solid(std::uint32_t width, std::uint32_t height, std::uint32_t pixel) {
    Frame f;
    f.width = width;
    f.height = height;
    const std::size_t len = byte_len(width, height);
    f.data.resize(len);
    // Lowest byte first whatever the host's byte order: 0xff000000 becomes 0, 0, 0, 255.
    const std::uint8_t px[4] = {static_cast<std::uint8_t>(pixel), static_cast<std::uint8_t>(pixel >> 8),
                                static_cast<std::uint8_t>(pixel >> 16), static_cast<std::uint8_t>(pixel >> 24)};
    std::uint8_t* d = f.data.data();
    for (std::size_t i = 0; i < len; i += 4) std::memcpy(d + i, px, 4);
    return f;
}

void Frame::draw(const Frame& src, Rect rect, float opacity) {
    if (src.empty() || empty()) return;
    if (!(opacity > 0.0f)) return;  // also NaN
    if (&src == this) {
        // Rows read other rows of the source, so drawing a frame into itself needs a still copy.
        const Frame copy = src;
        draw(copy, rect, opacity);
        return;
    }

    // The rectangle is given in fractions of this frame and may reach outside it: at width 1920, x
    // = 0.25 and w = 0.5 give px = 480 and pw = 960.
    const std::int64_t px = round_i64(rect.x * static_cast<float>(width));
    const std::int64_t py = round_i64(rect.y * static_cast<float>(height));
    const std::int64_t pw = round_i64(static_cast<float>(width) * rect.w);
    const std::int64_t ph = round_i64(static_cast<float>(height) * rect.h);
    if (pw <= 0 || ph <= 0) return;

    // The fraction is dropped, so opacity 0.5 gives 127; the min keeps the result within 0 to 255.
    const std::uint32_t op = saturate<std::uint32_t>(std::min(opacity, 1.0f) * 255.0f);

    // Only the loop range is clipped; px and pw stay as they are, so a picture hanging over an
    // edge keeps its scale. With px = -100 and pw = 400 in a frame 200 wide, columns 0 to 199 read
    // offsets 100 to 299. The sums saturate because both parts may already sit at the 64-bit
    // limit.
    const std::int64_t x0 = std::max<std::int64_t>(px, 0);
    const std::int64_t x1 = std::min<std::int64_t>(width, add_sat(px, pw));
    const std::int64_t y0 = std::max<std::int64_t>(py, 0);
    const std::int64_t y1 = std::min<std::int64_t>(height, add_sat(py, ph));
    if (x1 - x0 <= 0 || y0 >= y1) return;

    const std::size_t span = static_cast<std::size_t>(x1 - x0);
    const std::size_t dst_row = row_bytes();
    const std::size_t src_row = src.row_bytes();
    const std::uint8_t* const sbase = src.data.data();
    std::uint8_t* const dbase = data.data();
    // Unscaled, the row's source pixels lie side by side; scaled, they are gathered first.
    const bool unscaled = pw == static_cast<std::int64_t>(src.width);
    std::vector<std::size_t> columns;
    // Byte offsets are the same for every row, so the divisions are done once per column instead
    // of once per pixel.
    if (!unscaled) {
        columns.resize(span);
        for (std::int64_t cx = x0; cx < x1; ++cx)
            columns[static_cast<std::size_t>(cx - x0)] = 4 * source_index(cx - px, src.width, pw);
    }

    for_each_row(static_cast<std::size_t>(y1 - y0), [&](std::size_t i) {
        const std::int64_t cy = y0 + static_cast<std::int64_t>(i);
        // The row goes through source_index even when the columns are unscaled, since the height
        // may be stretched on its own.
        const std::uint8_t* srow = sbase + source_index(cy - py, src.height, ph) * src_row;
        std::uint8_t* d = dbase + static_cast<std::size_t>(cy) * dst_row + static_cast<std::size_t>(x0) * 4;
        if (unscaled) {
            // Skips the source pixels cut off at the left: with px = -10 the row starts at source
            // pixel 10.
            kernels::blend_row(d, srow + static_cast<std::size_t>(x0 - px) * 4, span, op);
            return;
        }
        // One buffer per thread, kept between rows to save allocations; it must be resized each
        // time because an earlier draw may have left another length.
        thread_local std::vector<std::uint8_t> gathered;
        gathered.resize(span * 4);
        std::uint8_t* g = gathered.data();
        for (std::size_t off : columns) {
            std::memcpy(g, srow + off, 4);
            g += 4;
        }
        kernels::blend_row(d, gathered.data(), span, op);
    });
}

Frame Frame::scaled(std::uint32_t w, std::uint32_t h) const {
    Frame out = new_(w, h);
    if (empty() || out.empty()) return out;

    const std::uint64_t sw = width;
    const std::uint64_t sh = height;

    // First sample and the sample just past the middle of a source span, clamped into the source.
    auto span = [](std::uint64_t i, std::uint64_t src, std::uint64_t dst) {
        // From 1920 to 480, i = 1 covers samples 4 to 7 and picks 4 and 6. When enlarging, the a +
        // 1 keeps the span at one sample or more, and that sample is used twice. Products of two
        // 32-bit sizes fit in 64 bits.
        const std::uint64_t a = i * src / dst;
        const std::uint64_t b = std::min(src, std::max(a + 1, (i + 1) * src / dst));
        std::uint64_t second = (b - a >= 2) ? a + (b - a + 1) / 2 : a;
        return std::pair{std::min(a, src - 1), std::min(second, src - 1)};
    };

    struct Col {
        std::size_t a;
        std::size_t b;
    };
    std::vector<Col> columns(w);
    for (std::uint64_t x = 0; x < w; ++x) {
        auto [a, b] = span(x, sw, w);
        columns[x] = Col{static_cast<std::size_t>(a) * 4, static_cast<std::size_t>(b) * 4};
    }

    const std::size_t src_row = row_bytes();
    const std::size_t dst_row = out.row_bytes();
    const std::uint8_t* const sbase = data.data();
    std::uint8_t* const dbase = out.data.data();

    for_each_row(h, [&](std::size_t y) {
        auto [ya, yb] = span(y, sh, h);
        const std::uint8_t* r0 = sbase + static_cast<std::size_t>(ya) * src_row;
        const std::uint8_t* r1 = sbase + static_cast<std::size_t>(yb) * src_row;
        std::uint8_t* d = dbase + y * dst_row;
        for (const Col& c : columns) {
            // Averages the four picked samples for each channel, alpha included. The sum can reach
            // 1020, hence the 32-bit arithmetic before the shift, which drops the fraction.
            for (int i = 0; i < 4; ++i)
                d[i] = static_cast<std::uint8_t>(
                    (std::uint32_t{r0[c.a + i]} + r0[c.b + i] + r1[c.a + i] + r1[c.b + i]) >> 2);
            d += 4;
        }
    });
    return out;
}

void Frame::wipe(const Frame& incoming, float t) {
    if (empty()) return;
    std::size_t edge = saturate<std::uint32_t>(static_cast<float>(width) * clamp01(t));
    // The float product can round above the width for very wide frames.
    edge = std::min<std::size_t>(edge, width);
    // Drawing from itself would change nothing, and memcpy must not be given overlapping ranges.
    if (edge == 0 || &incoming == this) return;

    if (!same_size(incoming, *this) || incoming.empty()) {
        const Frame f = fitted(incoming, *this);
        wipe(f, t);
        return;
    }

    // Both frames have the same size from here on, so one stride serves both.
    const std::size_t stride = row_bytes();
    const std::size_t n = edge * 4;
    const std::uint8_t* const sbase = incoming.data.data();
    std::uint8_t* const dbase = data.data();
    for_each_row(height, [&](std::size_t y) { std::memcpy(dbase + y * stride, sbase + y * stride, n); });
}

void Frame::dissolve(const Frame& incoming, float t) {
    if (empty()) return;
    // The weight runs from 0 to 256, so t = 0.5 gives exactly 128, and a t below 1/256 leaves the
    // frame unchanged.
    const std::uint32_t a = saturate<std::uint32_t>(clamp01(t) * 256.0f);
    if (a == 0 || &incoming == this) return;  // both leave every byte as it is

    if (!same_size(incoming, *this) || incoming.empty()) {
        const Frame f = fitted(incoming, *this);
        dissolve(f, t);
        return;
    }

    const std::size_t stride = row_bytes();
    const std::uint8_t* const sbase = incoming.data.data();
    std::uint8_t* const dbase = data.data();
    // The length passed here is in bytes, whereas darken_row and blend_row are given a count of
    // pixels.
    for_each_row(height, [&](std::size_t y) { kernels::dissolve_row(dbase + y * stride, sbase + y * stride, stride, a); });
}

// `amount` is the share of brightness kept, not the share removed: 1 or more leaves the frame
// untouched, while 0, a negative value or NaN gives the factor 0.
void Frame::darken(float amount) {
    if (empty()) return;
    const std::uint32_t f = saturate<std::uint32_t>(clamp01(amount) * 256.0f);
    if (f == 256) return;  // c * 256 >> 8 is c

    const std::size_t stride = row_bytes();
    std::uint8_t* const dbase = data.data();
    for_each_row(height, [&](std::size_t y) { kernels::darken_row(dbase + y * stride, width, f); });
}

}  // namespace kelvra_media::frame
