#pragma once
// Row kernels of the frame operations: SIMD through Highway with the best instruction set the CPU
// has (picked at run time), and the plain loops they must match byte for byte, which the tests and
// the kernels' own row tails use.

#include <cstddef>
#include <cstdint>

namespace kelvra_media::frame::kernels {

// Source over destination for `pixels` RGBA pixels at opacity `op` (0..255): with a = src alpha × op / 255,
// colour = (src × a + dst × (255 − a)) / 255 and alpha = min(255, a + dst alpha × (255 − a) / 255), all
// divisions rounding down.
void blend_row(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels, std::uint32_t op);
// dst = (dst × (256 − a) + src × a) >> 8 for every byte; a in 1..256.
void dissolve_row(std::uint8_t* dst, const std::uint8_t* src, std::size_t bytes, std::uint32_t a);
// Colour bytes × f >> 8, alpha kept; f in 0..255.
void darken_row(std::uint8_t* dst, std::size_t pixels, std::uint32_t f);

namespace scalar {
void blend_row(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels, std::uint32_t op);
void dissolve_row(std::uint8_t* dst, const std::uint8_t* src, std::size_t bytes, std::uint32_t a);
void darken_row(std::uint8_t* dst, std::size_t pixels, std::uint32_t f);
}  // namespace scalar

}  // namespace kelvra_media::frame::kernels
