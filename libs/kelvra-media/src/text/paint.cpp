#include "kelvra/media/text/paint.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "kelvra/media/frame/rows.hpp"
#include "numbers.hpp"

namespace kelvra_media::text {

using frame::for_each_row;
using frame::Frame;

namespace {

std::uint32_t pack(const Color& c) {
    return std::uint32_t{c[0]} | std::uint32_t{c[1]} << 8 | std::uint32_t{c[2]} << 16 | std::uint32_t{c[3]} << 24;
}

// Columns handled together by one unit of the vertical passes: long enough to run as vector loops over
// rows, short enough to spread a mask over the workers.
constexpr std::size_t kColumnBlock = 256;
// Nearest byte of a blurred value, halves away from zero; negative values (running sums may drift just
// below 0) give 0. The fraction test is exact, unlike adding 0.5 in float.
std::uint8_t round_to_byte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    const auto i = static_cast<std::uint32_t>(v);
    return static_cast<std::uint8_t>(i + (v - static_cast<float>(i) >= 0.5f ? 1 : 0));
}

}  // namespace

void paint_mask(Frame& f, std::span<const std::uint8_t> coverage, std::uint32_t color, std::int32_t dx,
                std::int32_t dy) {
    if (f.empty() || coverage.size() != std::size_t{f.width} * f.height) return;
    const std::uint32_t cr = color & 0xff, cg = (color >> 8) & 0xff, cb = (color >> 16) & 0xff, ca = color >> 24;
    if (ca == 0) return;
    const std::int64_t w = f.width, h = f.height;
    // Frame columns whose source column x - dx lies inside the plane.
    const std::int64_t x0 = std::clamp<std::int64_t>(dx, 0, w);
    const std::int64_t x1 = std::clamp<std::int64_t>(w + dx, 0, w);
    if (x0 >= x1) return;
    for_each_row(f.height, [&](std::size_t row) {
        const std::int64_t sy = static_cast<std::int64_t>(row) - dy;
        if (sy < 0 || sy >= h) return;
        const std::int64_t base = sy * w - dx;
        std::uint8_t* px = f.data.data() + row * f.row_bytes();
        for (std::int64_t x = x0; x < x1; ++x) {
            const std::uint32_t a = coverage[base + x] * ca / 255;
            if (a == 0) continue;
            std::uint8_t* p = px + x * 4;
            if (a == 255) {
                p[0] = static_cast<std::uint8_t>(cr);
                p[1] = static_cast<std::uint8_t>(cg);
                p[2] = static_cast<std::uint8_t>(cb);
                p[3] = 255;
                continue;
            }
            if (p[3] == 0) {  // nothing underneath: the colour itself at alpha a
                p[0] = static_cast<std::uint8_t>(cr);
                p[1] = static_cast<std::uint8_t>(cg);
                p[2] = static_cast<std::uint8_t>(cb);
                p[3] = static_cast<std::uint8_t>(a);
                continue;
            }
            const std::uint32_t k = (255 - a) * p[3] / 255;
            const std::uint32_t s = a + k;
            p[0] = static_cast<std::uint8_t>((cr * a + p[0] * k) / s);
            p[1] = static_cast<std::uint8_t>((cg * a + p[1] * k) / s);
            p[2] = static_cast<std::uint8_t>((cb * a + p[2] * k) / s);
            p[3] = static_cast<std::uint8_t>(s);
        }
    });
}

void box_pass(std::span<const float> src, std::span<float> dst, std::uint32_t width, std::uint32_t height,
              std::uint32_t radius, bool horizontal) {
    const std::size_t w = width, h = height;
    if (w == 0 || h == 0 || src.size() != w * h || dst.size() != w * h) return;
    const float divisor = 2.0f * static_cast<float>(radius) + 1.0f;
    const std::size_t r = radius;
    if (horizontal) {
        // Rows in groups of eight walked side by side: each row's running sum is a chain of dependent
        // additions, and eight independent chains keep the adder busy. Per row the operations are exactly
        // those of a row-by-row walk.
        constexpr std::size_t G = 8;
        const std::size_t first = std::min(r, w - 1);
        auto walk_row = [&](std::size_t y) {
            const float* s = src.data() + y * w;
            float* d = dst.data() + y * w;
            float sum = 0.0f;
            for (std::size_t j = 0; j <= first; ++j) sum += s[j];
            for (std::size_t i = 0; i < w; ++i) {
                d[i] = sum;
                if (i + r + 1 < w) sum += s[i + r + 1];
                if (i >= r) sum -= s[i - r];
            }
        };
        for_each_row((h + G - 1) / G, [&](std::size_t g) {
            const std::size_t y0 = g * G;
            if (y0 + G > h) {
                for (std::size_t y = y0; y < h; ++y) walk_row(y);
            } else {
                const float* s[G];
                float* d[G];
                float sum[G];
                for (std::size_t k = 0; k < G; ++k) {
                    s[k] = src.data() + (y0 + k) * w;
                    d[k] = dst.data() + (y0 + k) * w;
                    sum[k] = 0.0f;
                    for (std::size_t j = 0; j <= first; ++j) sum[k] += s[k][j];
                }
                for (std::size_t i = 0; i < w; ++i) {
#pragma GCC unroll 8
                    for (std::size_t k = 0; k < G; ++k) d[k][i] = sum[k];
                    if (i + r + 1 < w) {
#pragma GCC unroll 8
                        for (std::size_t k = 0; k < G; ++k) sum[k] += s[k][i + r + 1];
                    }
                    if (i >= r) {
#pragma GCC unroll 8
                        for (std::size_t k = 0; k < G; ++k) sum[k] -= s[k][i - r];
                    }
                }
            }
            // The divisions afterwards, off the chains of additions and in vector registers.
            float* d = dst.data() + y0 * w;
            for (std::size_t i = 0, e = (std::min(h, y0 + G) - y0) * w; i < e; ++i) d[i] = d[i] / divisor;
        });
        return;
    }
    // Columns in blocks, each block walking down the rows with one running sum per column: the same
    // sequence of operations per column as a column-by-column walk, but with rows read contiguously.
    const std::size_t blocks = (w + kColumnBlock - 1) / kColumnBlock;
    for_each_row(blocks, [&](std::size_t block) {
        const std::size_t c0 = block * kColumnBlock, c1 = std::min(w, c0 + kColumnBlock), n = c1 - c0;
        float sum[kColumnBlock] = {};
        for (std::size_t j = 0, last = std::min(r, h - 1); j <= last; ++j)
            for (std::size_t c = 0; c < n; ++c) sum[c] += src[j * w + c0 + c];
        for (std::size_t i = 0; i < h; ++i) {
            float* d = dst.data() + i * w + c0;
            for (std::size_t c = 0; c < n; ++c) d[c] = sum[c] / divisor;
            if (i + r + 1 < h) {
                const float* s = src.data() + (i + r + 1) * w + c0;
                for (std::size_t c = 0; c < n; ++c) sum[c] += s[c];
            }
            if (i >= r) {
                const float* s = src.data() + (i - r) * w + c0;
                for (std::size_t c = 0; c < n; ++c) sum[c] -= s[c];
            }
        }
    });
}

std::vector<OutlineOffset> outline_offsets(float radius) {
    std::vector<OutlineOffset> out;
    if (!(radius > 0.0f)) return out;
    const std::int32_t r = sat_i32(std::ceil(radius));
    for (std::int32_t dy = -r; dy <= r; ++dy) {
        for (std::int32_t dx = -r; dx <= r; ++dx) {
            const float dist = std::sqrt(static_cast<float>(dx) * dx + static_cast<float>(dy) * dy);
            const float weight = std::clamp(radius + 0.5f - dist, 0.0f, 1.0f);
            if (weight > 0.0f) out.push_back({dx, dy, weight});
        }
    }
    return out;
}

std::vector<std::uint8_t> dilate_plain(std::span<const std::uint8_t> coverage, std::uint32_t width,
                                       std::uint32_t height, float radius) {
    const std::int64_t w = width, h = height;
    std::vector<std::uint8_t> out(coverage.size(), 0);
    if (coverage.size() != static_cast<std::size_t>(w * h)) return out;
    const std::vector<OutlineOffset> offsets = outline_offsets(radius);
    for_each_row(height, [&](std::size_t row) {
        const std::int64_t y = static_cast<std::int64_t>(row);
        for (std::int64_t x = 0; x < w; ++x) {
            float best = 0.0f;
            for (const OutlineOffset& o : offsets) {
                const std::int64_t sx = x + o.dx, sy = y + o.dy;
                if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
                best = std::max(best, static_cast<float>(coverage[sy * w + sx]) * o.weight);
                if (best >= 255.0f) break;
            }
            out[y * w + x] = clamp_u8(best);
        }
    });
    return out;
}

namespace {

// out[x] = max of row[x - k .. x + k], samples outside the row counting as 0, in O(n) whatever k (block
// prefix and suffix maxima over a zero-padded copy). scratch is reused between calls.
void window_max(const std::uint8_t* row, std::size_t n, std::size_t k, std::uint8_t* out,
                std::vector<std::uint8_t>& scratch) {
    const std::size_t len = n + 2 * k, block = 2 * k + 1;
    scratch.assign(3 * len, 0);
    std::uint8_t* padded = scratch.data();
    std::uint8_t* prefix = padded + len;
    std::uint8_t* suffix = prefix + len;
    std::copy(row, row + n, padded + k);
    for (std::size_t b = 0; b < len; b += block) {
        const std::size_t e = std::min(len, b + block);
        prefix[b] = padded[b];
        for (std::size_t i = b + 1; i < e; ++i) prefix[i] = std::max(prefix[i - 1], padded[i]);
        suffix[e - 1] = padded[e - 1];
        for (std::size_t i = e - 1; i-- > b;) suffix[i] = std::max(suffix[i + 1], padded[i]);
    }
    // Window [x, x + 2k] of the padded row is [x - k, x + k] of the row.
    for (std::size_t x = 0; x < n; ++x) out[x] = std::max(suffix[x], prefix[x + 2 * k]);
}

}  // namespace

std::vector<std::uint8_t> dilate(std::span<const std::uint8_t> coverage, std::uint32_t width,
                                 std::uint32_t height, float radius) {
    const std::int64_t w = width, h = height;
    std::vector<std::uint8_t> out(coverage.size(), 0);
    if (w == 0 || h == 0 || coverage.size() != static_cast<std::size_t>(w * h) || !(radius > 0.0f)) return out;

    // Offsets beyond the diagonal never land inside the plane and every nearer one already has weight 1,
    // so a larger radius cannot change a byte; it would only cost time and memory.
    const float diagonal = static_cast<float>(std::sqrt(double(w) * double(w) + double(h) * double(h)));
    radius = std::min(radius, diagonal + 1.0f);

    // The offsets split into a disc of full weight, whose maximum is a plain maximum filter done row by
    // row, and a thin ring of fractional weights taken one by one. Both give exactly the values of the
    // direct loop: the disc's are the coverage bytes themselves, the ring's the same float products.
    const std::vector<OutlineOffset> offsets = outline_offsets(radius);
    std::int64_t r = 0;
    for (const OutlineOffset& o : offsets) r = std::max<std::int64_t>({r, std::abs(o.dx), std::abs(o.dy)});
    // half[dy + r]: the full-weight disc holds dx in [-half, half] on row dy (-1: none). The weight falls
    // with |dx|, so each row's full-weight part is one run.
    std::vector<std::int64_t> half(static_cast<std::size_t>(2 * r + 1), -1);
    std::vector<OutlineOffset> ring;
    for (const OutlineOffset& o : offsets) {
        if (o.weight == 1.0f) {
            std::int64_t& hw = half[static_cast<std::size_t>(o.dy + r)];
            hw = std::max<std::int64_t>(hw, std::abs(o.dx));
        } else if (std::abs(o.dx) < w && std::abs(o.dy) < h) {
            ring.push_back(o);  // the others never land inside the plane
        }
    }
    // Heaviest first: once 255 x weight cannot beat the best value found, no later offset can either.
    std::stable_sort(ring.begin(), ring.end(),
                     [](const OutlineOffset& a, const OutlineOffset& b) { return a.weight > b.weight; });

    // near[p]: some coverage within the (2r+1)-square around p. Pixels without any stay 0.
    std::vector<std::uint8_t> near_row(coverage.size(), 0);
    std::vector<std::uint8_t> row_max(static_cast<std::size_t>(h), 0);
    for_each_row(height, [&](std::size_t row) {
        const std::uint8_t* c = coverage.data() + row * w;
        std::uint8_t* n = near_row.data() + row * w;
        row_max[row] = *std::max_element(c, c + w);
        // Covered pixels in [x - r, x + r] by a running count.
        std::int64_t count = 0;
        for (std::int64_t j = 0; j <= std::min(r, w - 1); ++j) count += c[j] != 0;
        for (std::int64_t x = 0; x < w; ++x) {
            n[x] = count > 0;
            if (x + r + 1 < w) count += c[x + r + 1] != 0;
            if (x >= r) count -= c[x - r] != 0;
        }
    });
    std::vector<std::uint8_t> near(coverage.size(), 0);
    const std::size_t blocks = (static_cast<std::size_t>(w) + kColumnBlock - 1) / kColumnBlock;
    for_each_row(blocks, [&](std::size_t block) {
        const std::int64_t c0 = static_cast<std::int64_t>(block * kColumnBlock);
        const std::int64_t n = std::min<std::int64_t>(w - c0, kColumnBlock);
        std::uint32_t count[kColumnBlock] = {};
        for (std::int64_t j = 0; j <= std::min(r, h - 1); ++j)
            for (std::int64_t c = 0; c < n; ++c) count[c] += near_row[j * w + c0 + c];
        for (std::int64_t y = 0; y < h; ++y) {
            for (std::int64_t c = 0; c < n; ++c) near[y * w + c0 + c] = count[c] > 0;
            if (y + r + 1 < h)
                for (std::int64_t c = 0; c < n; ++c) count[c] += near_row[(y + r + 1) * w + c0 + c];
            if (y >= r)
                for (std::int64_t c = 0; c < n; ++c) count[c] -= near_row[(y - r) * w + c0 + c];
        }
    });
    near_row = {};

    for_each_row(height, [&](std::size_t row) {
        const std::int64_t y = static_cast<std::int64_t>(row);
        const std::uint8_t* nr = near.data() + y * w;
        std::int64_t pending = std::count(nr, nr + w, std::uint8_t{1});
        if (pending == 0) return;
        std::uint8_t* best = out.data() + y * w;
        std::vector<std::uint8_t> window(static_cast<std::size_t>(w)), scratch;
        // Disc rows nearest first, so rows next to the text fill up with 255 and stop early.
        for (std::int64_t step = 0; step <= 2 * r && pending > 0; ++step) {
            const std::int64_t dy = (step % 2 == 0) ? step / 2 : -(step + 1) / 2;
            const std::int64_t hw = half[static_cast<std::size_t>(dy + r)];
            const std::int64_t sy = y + dy;
            if (hw < 0 || sy < 0 || sy >= h || row_max[sy] == 0) continue;
            const std::uint8_t* src = coverage.data() + sy * w;
            const std::uint8_t* win = src;
            if (hw >= w - 1) {
                std::fill(window.begin(), window.end(), row_max[sy]);
                win = window.data();
            } else if (hw > 0) {
                window_max(src, static_cast<std::size_t>(w), static_cast<std::size_t>(hw), window.data(), scratch);
                win = window.data();
            }
            for (std::int64_t x = 0; x < w; ++x) {
                if (!nr[x] || best[x] == 255 || win[x] <= best[x]) continue;
                best[x] = win[x];
                if (best[x] == 255) --pending;
            }
        }
        if (ring.empty()) return;
        for (std::int64_t x = 0; x < w; ++x) {
            if (!nr[x] || best[x] == 255) continue;
            float value = best[x];
            for (const OutlineOffset& o : ring) {
                if (255.0f * o.weight <= value) break;
                const std::int64_t sx = x + o.dx, sy = y + o.dy;
                if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
                value = std::max(value, static_cast<float>(coverage[sy * w + sx]) * o.weight);
            }
            best[x] = clamp_u8(value);
        }
    });
    return out;
}

Frame style_text(TextMask mask, const TextParams& params, float scale, std::uint32_t pad) {
    Frame f = Frame::new_(mask.width, mask.height);
    const std::size_t n = std::size_t{mask.width} * mask.height;
    if (f.empty() || mask.data.size() != n) return f;
    const TextStyle& style = params.style;

    std::optional<std::vector<std::uint8_t>> outline;
    const float radius = std::fmax(style.outline, 0.0f) * scale;
    if (radius > 0.05f) outline = dilate(mask.data, mask.width, mask.height, radius);

    if (params.shadow) {
        const std::vector<std::uint8_t>& source = outline ? *outline : mask.data;
        const float blur = std::fmax(style.shadow_blur, 0.0f) * scale;
        std::vector<std::uint8_t> blurred;
        if (blur >= 1.0f) {
            const std::uint32_t r = std::max<std::uint32_t>(sat_u32(round_half_away(blur / 1.7f)), 1);
            std::vector<float> a(source.begin(), source.end()), b(n);
            // Three pairs of box passes come close to a Gaussian.
            for (int pass = 0; pass < 3; ++pass) {
                box_pass(a, b, mask.width, mask.height, r, true);
                box_pass(b, a, mask.width, mask.height, r, false);
            }
            blurred.resize(n);
            for (std::size_t i = 0; i < n; ++i) blurred[i] = round_to_byte(a[i]);
        }
        std::int64_t dx = sat_i32(round_half_away(style.shadow_offset[0] * scale));
        std::int64_t dy = sat_i32(round_half_away(style.shadow_offset[1] * scale));
        // A sharp shadow right under the text would be hidden; move it one pixel so it still shows.
        if (dx == 0 && dy == 0 && blur < 1.0f) dx = dy = 1;
        const std::int64_t p = pad;
        dx = std::clamp(dx, -p, p);
        dy = std::clamp(dy, -p, p);
        paint_mask(f, blurred.empty() ? std::span<const std::uint8_t>(source) : blurred, pack(style.shadow_color),
                   static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy));
    }
    if (outline) paint_mask(f, *outline, pack(style.outline_color), 0, 0);
    paint_mask(f, mask.data, pack(params.color), 0, 0);
    return f;
}

}  // namespace kelvra_media::text
