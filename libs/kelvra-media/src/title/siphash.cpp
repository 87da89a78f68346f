/*
 * Computes a keyed 64-bit SipHash-1-3 over bytes that may arrive in pieces. The typed writes turn
 * their value into bytes and pass them to the span overload, which groups them into little-endian
 * 64-bit words and mixes each into four state words. finish() mixes in the remainder and the
 * length. Only the byte sequence counts, not how it was split between calls.
 */
#include "kelvra/media/title/siphash.hpp"

#include <bit>
#include <cstring>

namespace kelvra_media::title {

namespace {

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
}

}  // namespace

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ull),
      v1_(k1 ^ 0x646f72616e646f6dull),
      v2_(k0 ^ 0x6c7967656e657261ull),
      v3_(k1 ^ 0x7465646279746573ull) {}

void SipHasher13::absorb(std::uint64_t m) {
    v3_ ^= m;
    sip_round(v0_, v1_, v2_, v3_);
    v0_ ^= m;
}

void SipHasher13::write(std::span<const std::uint8_t> bytes) {
    length_ += bytes.size();
    std::size_t i = 0;
    // Fill up a pending partial word first.
    while (ntail_ != 0 && i < bytes.size()) {
        // Earlier bytes take the lower bits: with ntail_ at 3, this byte lands in bits 24 to 31.
        // ntail_ is 0 to 7 between calls.
        tail_ |= std::uint64_t{bytes[i++]} << (8 * ntail_);
        if (++ntail_ == 8) {
            absorb(tail_);
            tail_ = 0;
            ntail_ = 0;
        }
    }
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t m = 0;
        for (int b = 7; b >= 0; --b) m = (m << 8) | bytes[i + b];
        absorb(m);
    }
    for (; i < bytes.size(); ++i) tail_ |= std::uint64_t{bytes[i]} << (8 * ntail_++);
}

void SipHasher13::write(std::string_view bytes) {
    write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void SipHasher13::write_u8(std::uint8_t v) { write(std::span(&v, 1)); }

void SipHasher13::write_u32(std::uint32_t v) {
    const std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    write(std::span(b));
}

void SipHasher13::write_u64(std::uint64_t v) {
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = std::uint8_t(v >> (8 * i));
    write(std::span(b));
}

// Hashes the bit pattern, so 0.0f and -0.0f differ here although they compare equal.
void SipHasher13::write_f32(float v) { write_u32(std::bit_cast<std::uint32_t>(v)); }

std::uint64_t SipHasher13::finish() const {
    // Working on copies leaves the hasher unchanged, so more bytes can be written after a call.
    std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    // Only the low 8 bits of the length survive the shift: 260 bytes put 4 in the top byte, which
    // a tail of at most 7 bytes leaves free.
    const std::uint64_t b = (length_ << 56) | tail_;
    v3 ^= b;
    sip_round(v0, v1, v2, v3);
    v0 ^= b;
    v2 ^= 0xff;
    sip_round(v0, v1, v2, v3);
    sip_round(v0, v1, v2, v3);
    sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t siphash13(std::span<const std::uint8_t> bytes, std::uint64_t k0, std::uint64_t k1) {
    SipHasher13 h(k0, k1);
    h.write(bytes);
    return h.finish();
}

}  // namespace kelvra_media::title
