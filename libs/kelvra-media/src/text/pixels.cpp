/*
 * Draws filled shapes into new RGBA pictures, rescales pictures and lays one picture over another.
 * Colour is kept unmultiplied by alpha throughout: the shape code puts edge coverage into alpha
 * alone, resizing weights colours by alpha and divides it out again, and blending does the same
 * for two layers. The three operations share no state and can be called in any order. Each splits
 * its work by output row through for_each_row, and a row's callback writes to that row only, so
 * rows don't depend on one another.
 */
#include "kelvra/media/text/pixels.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kelvra/media/frame/rows.hpp"
#include "numbers.hpp"

namespace kelvra_media::text {

using frame::for_each_row;
using frame::Frame;

namespace {

// Signed distance to the outline of an ellipse or rounded rectangle centred at 0 with half sizes a and b,
// seen from a point (dx, dy) in the first quadrant; negative inside.
float outline_distance(float dx, float dy, float a, float b, float r, bool ellipse) {
    if (ellipse) {
        // An ellipse without extent, such as the inner one when the border reaches the centre,
        // counts as 1 pixel away. The caller turns that into coverage 0, and the divisions below
        // never see a zero.
        if (!(a > 0.0f && b > 0.0f)) return 1.0f;
        const float ex = dx / a, ey = dy / b;
        // Exact for a circle, an estimate otherwise: with a = 20 and b = 10 the point (22, 0)
        // gives 10 * 0.1 = 1 although it lies 2 outside.
        return std::min(a, b) * (std::sqrt(ex * ex + ey * ey) - 1.0f);
    }
    // The radius is limited to the shorter half side: a square becomes a circle, a bar a capsule.
    const float rr = std::min({a, b, r});
    // Position relative to the centre of the corner arc. Only where both parts are positive does
    // the arc decide; elsewhere the nearer straight side does.
    const float qx = dx - a + rr, qy = dy - b + rr;
    const float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
    return std::min(std::max(qx, qy), 0.0f) + std::sqrt(ox * ox + oy * oy) - rr;
}

}  // namespace

// Gives nothing for a size that is zero, negative or NaN, or for too many pixels. The sprite's
// position is whole pixels and the fraction stays in the drawing: x = 2.5 with w = 4 gives left =
// 2 and ceil(6.5) - 2 = 5 columns, the outer two partly covered.
std::optional<Sprite> shape_sprite(const tmpl::Rect& rect, float x, float y, float w, float h, float sy) {
    if (!(w > 0.0f) || !(h > 0.0f)) return std::nullopt;
    const float left = std::floor(x), top = std::floor(y);
    const std::uint32_t width = std::max<std::uint32_t>(sat_u32(std::ceil(x + w) - left), 1);
    const std::uint32_t height = std::max<std::uint32_t>(sat_u32(std::ceil(y + h) - top), 1);
    // Multiplied in 64 bits, since a 32-bit product could wrap and pass the limit. The test has to
    // come before the frame is allocated.
    if (std::uint64_t{width} * height > kMaxSpritePixels) return std::nullopt;

    const float cx = x + w * 0.5f, cy = y + h * 0.5f;
    const float hw = w * 0.5f, hh = h * 0.5f;
    const float r = std::fmax(rect.radius * sy, 0.0f);
    const float bw = std::fmax(rect.border * sy, 0.0f);
    float c = 1.0f, s = 0.0f;
    if (rect.gradient) {
        const float theta = rect.gradient->angle * 0.017453292f;
        c = std::cos(theta);
        s = std::sin(theta);
    }
    // Extent of the box along the gradient direction, so that t reaches 0 and 1 at opposite
    // corners. A 100 x 100 box at 45 degrees has length 141.4; its corner at (50, 50) projects to
    // 70.7, and 70.7 / 141.4 + 0.5 = 1.
    const float length = std::fabs(w * c) + std::fabs(h * s);
    const float a = std::fmax(hw, 0.0f), b = std::fmax(hh, 0.0f);
    // The border grows inwards from the outer outline. Taking it off the radius too keeps the
    // inner and outer corner arcs concentric.
    const float ia = std::fmax(hw - bw, 0.0f), ib = std::fmax(hh - bw, 0.0f), ir = std::fmax(r - bw, 0.0f);
    const bool gradient = rect.gradient && length > 0.0f;

    Frame f = Frame::new_(width, height);
    for_each_row(height, [&](std::size_t j) {
        std::uint8_t* row = f.data.data() + j * f.row_bytes();
        const float py = static_cast<float>(j) + top + 0.5f;
        const float dy = std::fabs(py - cy);
        for (std::uint32_t i = 0; i < width; ++i) {
            const float px = static_cast<float>(i) + left + 0.5f;
            const float dx = std::fabs(px - cx);
            // A one-pixel soft edge: a pixel centre on the outline gets 0.5, half a pixel inside
            // gets 1 and half a pixel outside gets 0.
            const float cov = std::clamp(0.5f - outline_distance(dx, dy, a, b, r, rect.ellipse), 0.0f, 1.0f);
            if (!(cov > 0.0f)) continue;
            float colour[4];
            for (int k = 0; k < 4; ++k) colour[k] = rect.color[k];
            if (gradient) {
                const float t = std::clamp(((py - cy) * s + (px - cx) * c) / length + 0.5f, 0.0f, 1.0f);
                for (int k = 0; k < 4; ++k)
                    colour[k] = rect.color[k] + (float(rect.gradient->color[k]) - float(rect.color[k])) * t;
            }
            if (bw > 0.0f) {
                // Share of the fill against the border: 1 inside the inner outline, 0 in the
                // border. Alpha is mixed as well, so a translucent fill does not show the border
                // colour beneath it.
                const float inner = std::clamp(0.5f - outline_distance(dx, dy, ia, ib, ir, rect.ellipse), 0.0f, 1.0f);
                for (int k = 0; k < 4; ++k)
                    colour[k] = rect.border_color[k] + (colour[k] - float(rect.border_color[k])) * inner;
            }
            std::uint8_t* p = row + std::size_t{i} * 4;
            for (int k = 0; k < 3; ++k) p[k] = clamp_u8(colour[k]);
            p[3] = clamp_u8(round_half_away(cov * colour[3]));
        }
    });
    return Sprite{std::make_shared<const Frame>(std::move(f)), sat_i32(left), sat_i32(top)};
}

// Bilinear, with at most four source pixels per result. Strong shrinking therefore skips pixels:
// going from 4 columns to 1 samples at 1.5 and mixes columns 1 and 2 only.
Frame resize(const Frame& src, std::uint32_t width, std::uint32_t height) {
    const std::uint32_t W = std::max<std::uint32_t>(width, 1), H = std::max<std::uint32_t>(height, 1);
    Frame out = Frame::new_(W, H);
    if (src.empty()) return out;
    const float rx = static_cast<float>(src.width) / static_cast<float>(W);
    const float ry = static_cast<float>(src.height) / static_cast<float>(H);
    const float max_x = static_cast<float>(src.width - 1), max_y = static_cast<float>(src.height - 1);

    struct Tap {
        std::uint32_t x0, x1;
        float f;
    };
    std::vector<Tap> columns(W);
    for (std::uint32_t x = 0; x < W; ++x) {
        // Maps pixel centre to pixel centre. Enlarging 2 columns to 4, x = 1 gives 1.5 * 0.5 - 0.5
        // = 0.25, three parts column 0 to one part column 1; x = 0 gives -0.25 and is clamped to
        // the edge.
        const float u = std::clamp((static_cast<float>(x) + 0.5f) * rx - 0.5f, 0.0f, max_x);
        const auto x0 = static_cast<std::uint32_t>(std::floor(u));
        columns[x] = {x0, std::min(x0 + 1, src.width - 1), u - static_cast<float>(x0)};
    }

    for_each_row(H, [&](std::size_t y) {
        const float v = std::clamp((static_cast<float>(y) + 0.5f) * ry - 0.5f, 0.0f, max_y);
        const auto y0 = static_cast<std::uint32_t>(std::floor(v));
        const std::uint32_t y1 = std::min(y0 + 1, src.height - 1);
        const float fy = v - static_cast<float>(y0);
        const std::uint8_t* r0 = src.data.data() + std::size_t{y0} * src.row_bytes();
        const std::uint8_t* r1 = src.data.data() + std::size_t{y1} * src.row_bytes();
        std::uint8_t* dst = out.data.data() + y * out.row_bytes();
        for (std::uint32_t x = 0; x < W; ++x) {
            const Tap& t = columns[x];
            const float fx = t.f;
            const std::uint8_t* p[4] = {r0 + std::size_t{t.x0} * 4, r0 + std::size_t{t.x1} * 4,
                                        r1 + std::size_t{t.x0} * 4, r1 + std::size_t{t.x1} * 4};
            const float wt[4] = {(1.0f - fx) * (1.0f - fy), fx * (1.0f - fy), (1.0f - fx) * fy, fx * fy};
            // Each sample counts by its alpha, so transparent neighbours lend no colour.
            float aw[4];
            float total = 0.0f;
            for (int k = 0; k < 4; ++k) {
                aw[k] = static_cast<float>(p[k][3]) * wt[k];
                total += aw[k];
            }
            // All contributing samples are transparent; there is no colour to find and the
            // division below would be by zero.
            if (!(total > 0.0f)) continue;
            std::uint8_t* d = dst + std::size_t{x} * 4;
            for (int c = 0; c < 3; ++c) {
                float sum = 0.0f;
                for (int k = 0; k < 4; ++k) sum += static_cast<float>(p[k][c]) * aw[k];
                // Dividing by the summed alpha restores the plain colour: opaque red halfway to a
                // transparent pixel keeps red 255 and gets alpha 127.5, rounded to 128.
                d[c] = clamp_u8(round_half_away(sum / total));
            }
            d[3] = clamp_u8(round_half_away(total));
        }
    });
    return out;
}

// Source-over blending. The clip's right and bottom are exclusive, and (x, y) may lie outside dst
// because only the overlap is visited.
void composite(Frame& dst, const Frame& src, std::int32_t x, std::int32_t y, float opacity, ClipRect clip) {
    if (dst.empty() || src.empty()) return;
    // A NaN opacity fails the comparison and counts as 0, so nothing is drawn.
    const std::uint32_t op =
        opacity > 0.0f ? static_cast<std::uint32_t>(round_half_away(std::min(opacity, 1.0f) * 255.0f)) : 0;
    if (op == 0) return;
    // Overlap in dst coordinates, in 64 bits so that x plus the source width cannot overflow.
    // Starting no earlier than x and y keeps the source indices below from going negative.
    const std::int64_t c0 = std::max<std::int64_t>({clip.left, x, 0});
    const std::int64_t c1 = std::min<std::int64_t>({clip.right, dst.width, std::int64_t{x} + src.width});
    const std::int64_t r0 = std::max<std::int64_t>({clip.top, y, 0});
    const std::int64_t r1 = std::min<std::int64_t>({clip.bottom, dst.height, std::int64_t{y} + src.height});
    if (c0 >= c1 || r0 >= r1) return;
    for_each_row(static_cast<std::size_t>(r1 - r0), [&](std::size_t i) {
        const std::int64_t row = r0 + static_cast<std::int64_t>(i);
        std::uint8_t* d = dst.data.data() + static_cast<std::size_t>(row) * dst.row_bytes();
        const std::uint8_t* s = src.data.data() + static_cast<std::size_t>(row - y) * src.row_bytes();
        for (std::int64_t col = c0; col < c1; ++col) {
            std::uint8_t* D = d + col * 4;
            const std::uint8_t* S = s + (col - x) * 4;
            const std::uint32_t a = S[3] * op / 255;
            if (a == 0) continue;
            if (a == 255) {
                D[0] = S[0];
                D[1] = S[1];
                D[2] = S[2];
                D[3] = 255;
                continue;
            }
            // What still shows of the old pixel. With a = 128 over an opaque pixel, o = 127 and t
            // = 255, so 200 over 100 gives 38300 / 255 = 150. As a is at least 1 here, t is never
            // 0.
            const std::uint32_t o = (255 - a) * D[3] / 255;
            const std::uint32_t t = a + o;
            for (int c = 0; c < 3; ++c) D[c] = static_cast<std::uint8_t>((a * S[c] + o * D[c]) / t);
            D[3] = static_cast<std::uint8_t>(t);
        }
    });
}

}  // namespace kelvra_media::text
