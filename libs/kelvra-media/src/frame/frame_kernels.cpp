// Compiled once per instruction set by Highway's foreach_target; the HWY_ONCE part below picks one at
// run time.
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this source again under this name, so the name must change when the
// file is renamed.
#define HWY_TARGET_INCLUDE "frame_kernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>

#include "frame_kernels.hpp"

// Code from here to HWY_AFTER_NAMESPACE is compiled for the current instruction set; helpers used
// by the kernels must stay between the two.
HWY_BEFORE_NAMESPACE();
namespace kelvra_media::frame::kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// x / 255 rounded down, exact for every x up to 65280 (every product of two bytes and their sums here).
template <class D, class V>
HWY_INLINE V Div255(D d, V x) {
    // Stands in for a division, which vectors lack: 254 gives (254 + 1 + 0) >> 8 = 0, 255 gives
    // 256 >> 8 = 1, and 255 × 255 = 65025 gives 65280 >> 8 = 255, still within 16 bits.
    return hn::ShiftRight<8>(hn::Add(hn::Add(x, hn::Set(d, 1)), hn::ShiftRight<8>(x)));
}

// Lanes 3, 7, 11… of 16-bit vectors holding promoted RGBA bytes: the alpha bytes.
template <class D>
HWY_INLINE auto AlphaLanes(D d) {
    return hn::Eq(hn::And(hn::Iota(d, 0), hn::Set(d, 3)), hn::Set(d, 3));
}

void BlendRow(std::uint8_t* HWY_RESTRICT dst, const std::uint8_t* HWY_RESTRICT src, std::size_t pixels,
              std::uint32_t op) {
    const hn::ScalableTag<std::uint16_t> d16;
    const hn::Rebind<std::uint8_t, decltype(d16)> d8;
    const hn::Rebind<std::int16_t, decltype(d16)> di16;
    // A 128-bit vector has 8 such lanes, so one step covers 8 bytes or two pixels. Starting each
    // step on a pixel boundary is what keeps the alpha lanes in place.
    const std::size_t n = hn::Lanes(d16);  // bytes per step, whole pixels
    const std::size_t bytes = pixels * 4;
    // Each pixel's alpha byte spread over its four bytes (indices stay inside each 16-byte block).
    const auto spread = hn::Or(hn::And(hn::Iota(d8, 0), hn::Set(d8, 0x0C)), hn::Set(d8, 3));
    const auto opv = hn::Set(d16, static_cast<std::uint16_t>(op));
    const auto full = hn::Set(d16, 255);
    const auto alpha_lane = AlphaLanes(d16);
    std::size_t i = 0;
    for (; i + n <= bytes; i += n) {
        const auto s8 = hn::LoadU(d8, src + i);
        const auto p = hn::PromoteTo(d16, s8);
        const auto q = hn::PromoteTo(d16, hn::LoadU(d8, dst + i));
        // Byte 5 looks up index (5 & 12) | 3 = 7, the alpha of its own pixel. Scaling by opacity
        // rounds down here, before the blend, as the scalar loop does.
        const auto a = Div255(d16, hn::Mul(hn::PromoteTo(d16, hn::TableLookupBytes(s8, spread)), opv));
        const auto kept = hn::Mul(q, hn::Sub(full, a));
        // The two weights add up to 255, so the sum never passes 65025. Source 200 over 100 at a =
        // 128 gives (25600 + 12700) / 255 = 150.
        const auto colour = Div255(d16, hn::Add(hn::Mul(p, a), kept));
        // Alpha is not weighted by itself as colour is: a = 128 over an opaque pixel gives 128 +
        // 32385 / 255 = 255, so opaque stays opaque.
        const auto alpha = hn::Min(hn::Add(a, Div255(d16, kept)), full);
        const auto out = hn::IfThenElse(alpha_lane, alpha, colour);
        // Every lane is at most 255, so reading it as signed for the narrowing changes no value.
        hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di16, out)), d8, dst + i);
    }
    // Both i and bytes are multiples of 4, so the rest is whole pixels: 5 pixels in steps of 8
    // bytes leave one.
    scalar::blend_row(dst + i, src + i, (bytes - i) / 4, op);
}

void DissolveRow(std::uint8_t* HWY_RESTRICT dst, const std::uint8_t* HWY_RESTRICT src, std::size_t bytes,
                 std::uint32_t a) {
    const hn::ScalableTag<std::uint16_t> d16;
    const hn::Rebind<std::uint8_t, decltype(d16)> d8;
    const hn::Rebind<std::int16_t, decltype(d16)> di16;
    const std::size_t n = hn::Lanes(d16);
    const auto av = hn::Set(d16, static_cast<std::uint16_t>(a));
    // The weights add up to 256, so the largest sum, 255 × 256 = 65280, fits 16 bits. At a = 256
    // the old picture has weight 0 and the source is copied exactly.
    const auto keep = hn::Set(d16, static_cast<std::uint16_t>(256 - a));
    std::size_t i = 0;
    for (; i + n <= bytes; i += n) {
        const auto q = hn::PromoteTo(d16, hn::LoadU(d8, dst + i));
        const auto p = hn::PromoteTo(d16, hn::LoadU(d8, src + i));
        // With a = 64, 200 and 100 mix to (200 × 192 + 100 × 64) >> 8 = 175; alpha bytes mix like
        // the others.
        const auto out = hn::ShiftRight<8>(hn::Add(hn::Mul(q, keep), hn::Mul(p, av)));
        hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di16, out)), d8, dst + i);
    }
    scalar::dissolve_row(dst + i, src + i, bytes - i, a);
}

void DarkenRow(std::uint8_t* HWY_RESTRICT dst, std::size_t pixels, std::uint32_t f) {
    const hn::ScalableTag<std::uint16_t> d16;
    const hn::Rebind<std::uint8_t, decltype(d16)> d8;
    const hn::Rebind<std::int16_t, decltype(d16)> di16;
    const std::size_t n = hn::Lanes(d16);
    const std::size_t bytes = pixels * 4;
    const auto fv = hn::Set(d16, static_cast<std::uint16_t>(f));
    const auto alpha_lane = AlphaLanes(d16);
    std::size_t i = 0;
    for (; i + n <= bytes; i += n) {
        const auto q = hn::PromoteTo(d16, hn::LoadU(d8, dst + i));
        // The shift divides by 256, not 255, so f = 255 still turns 255 into 254.
        const auto out = hn::IfThenElse(alpha_lane, q, hn::ShiftRight<8>(hn::Mul(q, fv)));
        hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di16, out)), d8, dst + i);
    }
    scalar::darken_row(dst + i, (bytes - i) / 4, f);
}

}  // namespace kelvra_media::frame::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kelvra_media::frame::kernels {

// These tables list the compiled variants of each kernel, and dynamic dispatch picks from them.
// They must be built once, hence the HWY_ONCE guard.
HWY_EXPORT(BlendRow);
HWY_EXPORT(DissolveRow);
HWY_EXPORT(DarkenRow);

// The kernel's pointers are HWY_RESTRICT, so dst and src must not overlap.
void blend_row(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels, std::uint32_t op) {
    HWY_DYNAMIC_DISPATCH(BlendRow)(dst, src, pixels, op);
}

void dissolve_row(std::uint8_t* dst, const std::uint8_t* src, std::size_t bytes, std::uint32_t a) {
    HWY_DYNAMIC_DISPATCH(DissolveRow)(dst, src, bytes, a);
}

void darken_row(std::uint8_t* dst, std::size_t pixels, std::uint32_t f) {
    HWY_DYNAMIC_DISPATCH(DarkenRow)(dst, pixels, f);
}

namespace scalar {

void blend_row(std::uint8_t* d, const std::uint8_t* p, std::size_t pixels, std::uint32_t op) {
    for (std::size_t x = 0; x < pixels; ++x, d += 4, p += 4) {
        // Multiplying before dividing keeps the precision, and the order of the roundings is part
        // of the result: any change here must be made in BlendRow too.
        const std::uint32_t a = p[3] * op / 255;
        const std::uint32_t inv = 255 - a;
        d[0] = static_cast<std::uint8_t>((p[0] * a + d[0] * inv) / 255);
        d[1] = static_cast<std::uint8_t>((p[1] * a + d[1] * inv) / 255);
        d[2] = static_cast<std::uint8_t>((p[2] * a + d[2] * inv) / 255);
        d[3] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, a + d[3] * inv / 255));
    }
}

void dissolve_row(std::uint8_t* d, const std::uint8_t* s, std::size_t bytes, std::uint32_t a) {
    const std::uint32_t keep = 256 - a;
    for (std::size_t i = 0; i < bytes; ++i) d[i] = static_cast<std::uint8_t>((d[i] * keep + s[i] * a) >> 8);
}

void darken_row(std::uint8_t* d, std::size_t pixels, std::uint32_t f) {
    for (std::size_t x = 0; x < pixels; ++x, d += 4) {
        d[0] = static_cast<std::uint8_t>((d[0] * f) >> 8);
        d[1] = static_cast<std::uint8_t>((d[1] * f) >> 8);
        d[2] = static_cast<std::uint8_t>((d[2] * f) >> 8);
    }
}

}  // namespace scalar
}  // namespace kelvra_media::frame::kernels
#endif  // HWY_ONCE
