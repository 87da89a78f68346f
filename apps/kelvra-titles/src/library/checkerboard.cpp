#include <algorithm>
#include <cstring>
#include <vector>

#include "library/library.hpp"

namespace kelvra_5::library {

namespace {
constexpr std::uint8_t kDark[4] = {0x2C, 0x30, 0x38, 0xFF};
constexpr std::uint8_t kLight[4] = {0x38, 0x3C, 0x46, 0xFF};
}  // namespace

kelvra_media::frame::Frame checkerboard(std::uint32_t width, std::uint32_t height, std::uint32_t cell) {
    kelvra_media::frame::Frame f = kelvra_media::frame::Frame::new_(width, height);
    if (f.empty()) return f;
    cell = std::max<std::uint32_t>(cell, 1);
    // Two row patterns (even and odd cell rows) cover the picture; each row is a copy of one of them.
    const std::size_t row_bytes = f.row_bytes();
    std::vector<std::uint8_t> patterns(row_bytes * 2);
    for (std::uint32_t parity = 0; parity < 2; ++parity)
        for (std::uint32_t x = 0; x < width; ++x)
            std::memcpy(&patterns[parity * row_bytes + std::size_t{x} * 4],
                        ((x / cell + parity) % 2 == 0) ? kLight : kDark, 4);
    for (std::uint32_t y = 0; y < height; ++y)
        std::memcpy(&f.data[std::size_t{y} * row_bytes], &patterns[((y / cell) % 2) * row_bytes], row_bytes);
    return f;
}

}  // namespace kelvra_5::library
