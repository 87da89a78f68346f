// Compositing at 1920x1080. Every benchmark times the operation and a baseline in the same iterations and
// reports their ratio ("x_baseline"): a memcpy of the frame for the operations that copy pixels, a plain
// single-threaded loop of the same formula for those that blend. Below 1 means faster than the baseline.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "kelvra/media/frame/frame.hpp"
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

using kelvra::testing::bench::memcpy_of;

// Every result here is a whole frame, so times read best in milliseconds.
template <typename Op, typename Baseline>
void ratio_ms(benchmark::State& state, Op&& op, Baseline&& baseline) {
    kelvra::testing::bench::ratio(state, op, baseline, kelvra::testing::bench::Unit::Milliseconds);
}

// The draw blend over a whole same-size frame, one thread, no column table.
void plain_blend(Frame& d, const Frame& s, std::uint32_t op) {
    for (std::size_t i = 0; i < d.data.size(); i += 4) {
        const std::uint8_t* p = &s.data[i];
        std::uint8_t* q = &d.data[i];
        const std::uint32_t k = p[3] * op;
        if (k == 65025) {
            std::memcpy(q, p, 4);
        } else if (k >= 255) {
            const std::uint32_t a = k / 255;
            for (int c = 0; c < 3; ++c) q[c] = static_cast<std::uint8_t>((p[c] * a + q[c] * (255 - a)) / 255);
            q[3] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, a + q[3] * (255 - a) / 255));
        }
    }
}

void BM_DrawOpaque(benchmark::State& state) {
    Frame target = noise(W, H, true, 1);
    const Frame src = noise(W, H, true, 2);
    ratio_ms(state, [&] { target.draw(src, Rect{0, 0, 1, 1}, 1.0f); }, memcpy_of(target.data.size()));
}

void BM_DrawAlpha(benchmark::State& state) {
    Frame target = noise(W, H, true, 1), plain = target;
    const Frame src = noise(W, H, false, 3);
    ratio_ms(state, [&] { target.draw(src, Rect{0, 0, 1, 1}, 1.0f); }, [&] { plain_blend(plain, src, 255); });
}

void BM_DrawOpacityHalf(benchmark::State& state) {
    Frame target = noise(W, H, true, 1), plain = target;
    const Frame src = noise(W, H, true, 2);
    ratio_ms(state, [&] { target.draw(src, Rect{0, 0, 1, 1}, 0.5f); }, [&] { plain_blend(plain, src, 127); });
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
        memcpy_of(target.data.size()));
}

void BM_ScaledHalf(benchmark::State& state) {
    const Frame src = noise(W, H, false, 4);
    ratio_ms(state, [&] { benchmark::DoNotOptimize(src.scaled(W / 2, H / 2)); },
          memcpy_of(Frame::byte_len(W / 2, H / 2)));
}

void BM_ScaledDouble(benchmark::State& state) {
    const Frame src = noise(W, H, false, 4);
    ratio_ms(state, [&] { benchmark::DoNotOptimize(src.scaled(W * 2, H * 2)); },
          memcpy_of(Frame::byte_len(W * 2, H * 2)));
}

void BM_Wipe(benchmark::State& state) {
    Frame target = noise(W, H, true, 1);
    const Frame in = noise(W, H, true, 5);
    ratio_ms(state, [&] { target.wipe(in, 0.5f); }, memcpy_of(target.data.size()));
}

void BM_Dissolve(benchmark::State& state) {
    Frame target = noise(W, H, true, 1), plain = target;
    const Frame in = noise(W, H, true, 5);
    ratio_ms(
        state, [&] { target.dissolve(in, 0.5f); },
        [&] {
            for (std::size_t i = 0; i < plain.data.size(); ++i)
                plain.data[i] = static_cast<std::uint8_t>((plain.data[i] * 128u + in.data[i] * 128u) >> 8);
        });
}

void BM_Darken(benchmark::State& state) {
    Frame target = noise(W, H, true, 1), plain = target;
    ratio_ms(
        state, [&] { target.darken(0.5f); },
        [&] {
            for (std::size_t i = 0; i < plain.data.size(); i += 4)
                for (int c = 0; c < 3; ++c) plain.data[i + c] = static_cast<std::uint8_t>((plain.data[i + c] * 128u) >> 8);
        });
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
