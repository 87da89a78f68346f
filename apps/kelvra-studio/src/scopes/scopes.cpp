/*
 * Both scopes work in two passes over a local grid of counters, one for each pixel of the output.
 * The first pass samples every second row of the picture and adds one to the counter where a
 * sample's luma or colour lands. The second fills a frame with the background, draws the grid
 * lines and paints the counted cells over them, brighter where more samples fell. An empty picture
 * skips the first pass and gives the bare grid.
 */
#include "scopes/scopes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kelvra_1::scopes {

namespace {

// Packed with alpha in the top byte and red in the lowest.
constexpr std::uint32_t kBackground = 0xff0e0a08u;  // #080A0E
constexpr std::uint8_t kGrid[3] = {40, 44, 54};     // #282C36

// Overwrites the pixel as opaque, without blending. Nothing is checked here: x and y must lie
// inside the frame.
void paint(Frame& f, std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::uint8_t* p = &f.data[(std::size_t{y} * f.width + x) * 4];
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = 255;
}

}  // namespace

Frame waveform(const Frame& picture) {
    std::vector<std::uint32_t> hits(std::size_t{kWaveformWidth} * kWaveformHeight, 0);
    if (!picture.empty()) {
        const std::uint32_t w = picture.width, h = picture.height;
        // 1280 / 360 gives step 3 and 1920 / 360 gives 5. Below 360 the division gives 0, which
        // would never advance the loop, so it is raised to 1.
        std::uint32_t step = w / kWaveformWidth;
        if (step < 2) step = 1;
        for (std::uint32_t y = 0; y < h; y += 2) {
            const std::uint8_t* row = &picture.data[std::size_t{y} * picture.row_bytes()];
            for (std::uint32_t x = 0; x < w; x += step) {
                const std::uint8_t* p = row + std::size_t{x} * 4;
                const float luma = (0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]) / 255.0f * 199.0f;
                // Black is level 0 and white 199; a grey of 128 gives 99.9, cut to 99, and lands
                // in row 199 - 99 = 100. The cap keeps the row in range whatever the float
                // rounding does.
                const auto level = std::min<std::uint32_t>(static_cast<std::uint32_t>(luma), 199);
                // Multiplied in 64 bits so a wide picture cannot overflow. At width 1280, x = 639
                // falls in column 179. A picture narrower than 360 leaves gaps between its
                // columns.
                const auto column = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::uint64_t{x} * kWaveformWidth / w), 359);
                ++hits[std::size_t{199 - level} * kWaveformWidth + column];
            }
        }
    }
    Frame out = Frame::solid(kWaveformWidth, kWaveformHeight, kBackground);
    // The lines mark levels 199, 150, 100, 50 and 0, about each quarter of the range. They are
    // painted before the trace, which covers them.
    for (std::uint32_t y : {0u, 49u, 99u, 149u, 199u})
        for (std::uint32_t x = 0; x < kWaveformWidth; ++x) paint(out, x, y, kGrid[0], kGrid[1], kGrid[2]);
    for (std::uint32_t y = 0; y < kWaveformHeight; ++y)
        for (std::uint32_t x = 0; x < kWaveformWidth; ++x)
            if (const std::uint32_t c = hits[std::size_t{y} * kWaveformWidth + x]; c > 0) {
                // One hit gives 76 and twelve or more give 252, so the value fits a byte. Red and
                // blue at a third of it make the trace green.
                const auto v = static_cast<std::uint8_t>(std::min<std::uint32_t>(c, 12) * 16 + 60);
                paint(out, x, y, v / 3, v, v / 3);
            }
    return out;
}

Frame vectorscope(const Frame& picture) {
    constexpr std::uint32_t side = kVectorscopeSide;
    std::vector<std::uint32_t> hits(std::size_t{side} * side, 0);
    // Maps 0..1 to cells 0..199, clamping what falls outside. Zero chroma arrives as 0.5, giving
    // 99.5 and so cell 99, next to the cross at 100.
    auto cell = [](float v) {
        const float t = std::trunc(v * 199.0f);
        return t <= 0.0f ? 0u : std::min<std::uint32_t>(static_cast<std::uint32_t>(t), 199);
    };
    if (!picture.empty()) {
        for (std::uint32_t y = 0; y < picture.height; y += 2) {
            const std::uint8_t* row = &picture.data[std::size_t{y} * picture.row_bytes()];
            for (std::uint32_t x = 0; x < picture.width; x += 2) {
                const std::uint8_t* p = row + std::size_t{x} * 4;
                const float r = p[0], g = p[1], b = p[2];
                const float cb = (-0.1146f * r - 0.3854f * g + 0.5f * b) / 255.0f;
                const float cr = (0.5f * r - 0.4542f * g - 0.0458f * b) / 255.0f;
                // Cr is subtracted because rows grow downwards. Pure red has Cr 0.5 and Cb
                // -0.1146, so it lands in row 0, column 76.
                ++hits[std::size_t{cell(0.5f - cr)} * side + cell(cb + 0.5f)];
            }
        }
    }
    Frame out = Frame::solid(side, side, kBackground);
    for (std::uint32_t r = 0; r < side; ++r)
        for (std::uint32_t c = 0; c < side; ++c) {
            const float dr = static_cast<float>(r) - 100.0f, dc = static_cast<float>(c) - 100.0f;
            // The cross, and a ring of radius 90 about one pixel thick.
            if (r == 100 || c == 100 || std::fabs(std::sqrt(dr * dr + dc * dc) - 90.0f) < 0.7f)
                paint(out, c, r, kGrid[0], kGrid[1], kGrid[2]);
            if (const std::uint32_t n = hits[std::size_t{r} * side + c]; n > 0) {
                const auto v = static_cast<std::uint8_t>(std::min<std::uint32_t>(n, 10) * 18 + 70);
                paint(out, c, r, v, v, v);
            }
        }
    return out;
}

}  // namespace kelvra_1::scopes
