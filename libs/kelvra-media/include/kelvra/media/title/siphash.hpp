#pragma once
// SipHash-1-3 (one compression round, three finalisation rounds), the hash of the title sprite cache keys.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kelvra_media::title {

// Incremental hasher: write() any number of byte runs, then finish(). The result depends only on the
// concatenated bytes, not on how they were split.
class SipHasher13 {
public:
    explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);

    void write(std::span<const std::uint8_t> bytes);
    void write(std::string_view bytes);
    void write_u8(std::uint8_t v);
    // Little-endian.
    void write_u32(std::uint32_t v);
    void write_u64(std::uint64_t v);
    void write_f32(float v);

    std::uint64_t finish() const;

private:
    void absorb(std::uint64_t m);

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;  // pending bytes, little-endian, fewer than eight
    std::uint32_t ntail_ = 0;
    std::uint64_t length_ = 0;
};

// One-shot SipHash-1-3 of bytes under the 128-bit key (k0, k1).
std::uint64_t siphash13(std::span<const std::uint8_t> bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

}  // namespace kelvra_media::title
