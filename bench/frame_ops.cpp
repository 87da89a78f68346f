// Compositing at 1920x1080. Every benchmark times the operation and a baseline in the same iterations and
// reports their ratio ("x_baseline"): a copy of the bytes the operation writes, row by row on the same
// worker pool the operation runs on, so both use the same threads. Below 1 means faster than the copy;
// a blend near 1 runs at memory speed.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "kelvra/media/frame/frame.hpp"
#include "kelvra/media/frame/rows.hpp"
#include "kelvra/testing/bench.hpp"

using kelvra_media::frame::Frame;
using kelvra_media::frame::Rect;

namespace {

constexpr std::uint32_t W = 1920;
constexpr std::uint32_t H = 1080;

Frame noise(std::uint32_t w, std::uint32_t h, bool opaque, unsigned seed) {
    Frame f = Frame::new_(w, h);
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < f.data.size(); ++i) f.data[i] = static_cast<std::uint8_t>(rng());
    if (opaque)
        for (std::size_t i = 3; i < f.data.size(); i += 4) f.data[i] = 255;
    return f;
}

// Every result here is a whole frame, so times read best in milliseconds.
template <typename Op, typename Baseline>
void ratio_ms(benchmark::State& state, Op&& op, Baseline&& baseline) {
    kelvra::testing::bench::ratio(state, op, baseline, kelvra::testing::bench::Unit::Milliseconds);
}

// A copy of a w × h frame between buffers of its own, one row per pool task like the operations.
auto pool_copy_of(std::uint32_t w, std::uint32_t h) {
    return [h, src = Frame::solid(w, h, 0x01010101u), dst = Frame::new_(w, h)]() mutable {
        const std::size_t stride = dst.row_bytes();
        kelvra_media::frame::for_each_row(h, [&](std::size_t y) {
            std::memcpy(dst.data.data() + y * stride, src.data.data() + y * stride, stride);
        });
        benchmark::DoNotOptimize(dst.data.data());
    };
}

void BM_DrawOpaque(benchmark::State& state) {
    Frame target = noise(W, H, true, 1);
    const Frame src = noise(W, H, true, 2);
    ratio_ms(state, [&] { target.draw(src, Rect{0, 0, 1, 1}, 1.0f); }, pool_copy_of(W, H));
}

void BM_DrawAlpha(benchmark::State& state) {
    Frame target = noise(W, H, true, 1);
    const Frame src = noise(W, H, false, 3);
    ratio_ms(state, [&] { target.draw(src, Rect{0, 0, 1, 1}, 1.0f); }, pool_copy_of(W, H));
}

void BM_DrawOpacityHalf(benchmark::State& state) {
    Frame target = noise(W, H, true, 1);
    const Frame src = noise(W, H, true, 2);
    ratio_ms(state, [&] { target.draw(src, Rect{0, 0, 1, 1}, 0.5f); }, pool_copy_of(W, H));
}

void BM_DrawMultiviewTiles(benchmark::State& state) {
    Frame target = Frame::solid(W, H, 0xff000000u);
    std::vector<Frame> inputs;
    for (unsigned i = 0; i < 16; ++i) inputs.push_back(noise(W, H, true, 10 + i));
    ratio_ms(
        state,
        [&] {
            for (unsigned i = 0; i < 16; ++i)
                target.draw(inputs[i], Rect{0.01f + 0.2475f * static_cast<float>(i % 4),
                                            0.01f + 0.2475f * static_cast<float>(i / 4), 0.2375f, 0.2375f},
                            1.0f);
        },
        pool_copy_of(W, H));
}

void BM_ScaledHalf(benchmark::State& state) {
    const Frame src = noise(W, H, false, 4);
    ratio_ms(state, [&] { benchmark::DoNotOptimize(src.scaled(W / 2, H / 2)); },
          pool_copy_of(W / 2, H / 2));
}

void BM_ScaledDouble(benchmark::State& state) {
    const Frame src = noise(W, H, false, 4);
    ratio_ms(state, [&] { benchmark::DoNotOptimize(src.scaled(W * 2, H * 2)); },
          pool_copy_of(W * 2, H * 2));
}

void BM_Wipe(benchmark::State& state) {
    Frame target = noise(W, H, true, 1);
    const Frame in = noise(W, H, true, 5);
    ratio_ms(state, [&] { target.wipe(in, 0.5f); }, pool_copy_of(W, H));
}

void BM_Dissolve(benchmark::State& state) {
    Frame target = noise(W, H, true, 1);
    const Frame in = noise(W, H, true, 5);
    ratio_ms(state, [&] { target.dissolve(in, 0.5f); }, pool_copy_of(W, H));
}

void BM_Darken(benchmark::State& state) {
    Frame target = noise(W, H, true, 1);
    ratio_ms(state, [&] { target.darken(0.5f); }, pool_copy_of(W, H));
}

}  // namespace

BENCHMARK(BM_DrawOpaque)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawAlpha)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawOpacityHalf)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawMultiviewTiles)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaledHalf)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaledDouble)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Wipe)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dissolve)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Darken)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
