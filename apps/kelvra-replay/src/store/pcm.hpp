#pragma once
// The sound track's record form: interleaved samples as signed 16-bit little-endian integers.

#include <cstdint>
#include <span>
#include <vector>

namespace kelvra_3::store {

// Each sample clamped to [-1, 1], times 32767, rounded half away from zero; NaN is stored as 0.
std::vector<std::uint8_t> pcm_encode(std::span<const float> samples);
// Each whole pair of bytes divided by 32767; a trailing odd byte is ignored.
std::vector<float> pcm_decode(std::span<const std::uint8_t> bytes);

}  // namespace kelvra_3::store
