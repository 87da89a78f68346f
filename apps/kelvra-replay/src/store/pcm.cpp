/*
 * Converts sound samples between floats and little-endian 16-bit byte pairs, scaling by 32767 in
 * both directions so that 1.0 survives a round trip exactly.
 */
#include "store/pcm.hpp"

#include <algorithm>
#include <cmath>

namespace kelvra_3::store {

std::vector<std::uint8_t> pcm_encode(std::span<const float> samples) {
    std::vector<std::uint8_t> out(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        float s = samples[i];
        // std::clamp hands NaN through unchanged, and converting NaN to an integer is undefined.
        if (std::isnan(s)) s = 0.0f;
        auto v = static_cast<std::int32_t>(std::round(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
        auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(v, -32768, 32767)));
        out[2 * i] = static_cast<std::uint8_t>(u & 0xff);
        out[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
    }
    return out;
}

std::vector<float> pcm_decode(std::span<const std::uint8_t> bytes) {
    std::vector<float> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Going through int16_t restores the sign: bytes 0x01, 0x80 give 0x8001, then -32767, then
        // -1.0.
        auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
        out[i] = static_cast<float>(v) / 32767.0f;
    }
    return out;
}

}  // namespace kelvra_3::store
