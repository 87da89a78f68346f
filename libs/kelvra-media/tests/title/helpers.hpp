#pragma once
// Small picture helpers shared by the title tests.

#include <cstdint>
#include <optional>

#include "kelvra/media/frame/frame.hpp"

namespace title_test {

using kelvra_media::frame::Frame;

inline std::uint8_t alpha_at(const Frame& f, std::uint32_t x, std::uint32_t y) {
    return f.data[(std::size_t{y} * f.width + x) * 4 + 3];
}

inline std::uint64_t alpha_sum(const Frame& f) {
    std::uint64_t s = 0;
    for (std::size_t i = 3; i < f.data.size(); i += 4) s += f.data[i];
    return s;
}

// Smallest rectangle holding every pixel with some alpha: left, top, right, bottom (exclusive).
struct Bounds {
    std::int64_t left = 0, top = 0, right = 0, bottom = 0;
    std::int64_t width() const { return right - left; }
    std::int64_t height() const { return bottom - top; }
    bool operator==(const Bounds&) const = default;
};

inline std::optional<Bounds> drawn_bounds(const Frame& f) {
    std::optional<Bounds> b;
    for (std::uint32_t y = 0; y < f.height; ++y)
        for (std::uint32_t x = 0; x < f.width; ++x) {
            if (alpha_at(f, x, y) == 0) continue;
            if (!b) b = Bounds{x, y, x + 1, y + 1};
            b->left = std::min<std::int64_t>(b->left, x);
            b->top = std::min<std::int64_t>(b->top, y);
            b->right = std::max<std::int64_t>(b->right, x + 1);
            b->bottom = std::max<std::int64_t>(b->bottom, y + 1);
        }
    return b;
}

// A picture with different colours and alpha everywhere, so a wrong row or column shows.
inline Frame pattern(std::uint32_t w, std::uint32_t h) {
    Frame f = Frame::new_(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &f.data[(std::size_t{y} * w + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 7 + y);
            p[1] = static_cast<std::uint8_t>(y * 5);
            p[2] = static_cast<std::uint8_t>(x ^ y);
            p[3] = 255;
        }
    return f;
}

}  // namespace title_test
