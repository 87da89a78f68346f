// What a 1080p mixer tick publishes besides the program: the preview and program monitors, the input
// thumbnails and the multiview, for eight video inputs that all have a 1920x1080 picture, one on
// program and one on preview. Timed against one full-frame copy (memcpy) of a 1920x1080 RGBA picture
// in the same iterations. Counters: ours_ms and copy_ms per tick, and x_copy (ours / copy), i.e. how
// many full-frame copies the tick's publishing costs. Arg 1: a tick that rebuilds the thumbnails
// (every fourth); arg 0: one that does not.

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/monitors.hpp"
#include "engine/resolve.hpp"
#include "engine/shared.hpp"

using namespace kelvra_1::engine;

namespace {

constexpr std::uint32_t W = 1920;
constexpr std::uint32_t H = 1080;
constexpr std::uint64_t kInputs = 8;

FrameRef noise(unsigned seed) {
    Frame f = Frame::new_(W, H);
    std::mt19937 rng(seed);
    for (auto& b : f.data) b = static_cast<std::uint8_t>(rng());
    for (std::size_t i = 3; i < f.data.size(); i += 4) f.data[i] = 255;
    return std::make_shared<const Frame>(std::move(f));
}

void BM_PublishTick(benchmark::State& state) {
    const bool thumbs = state.range(0) != 0;
    Shared shared(VideoSettings{W, H, 30});
    const MonitorPublisher publisher(W, H);

    // Inputs 1..8, input 1 on program and input 2 on preview, as the mixer's tick holds them after
    // composing: both resolved, the program a composed picture of its own.
    TickInputs inputs;
    for (std::uint64_t id = 1; id <= kInputs; ++id)
        inputs.add(id, noise(static_cast<unsigned>(id)),
                   InputConfig::new_("Camera " + std::to_string(id), SourceKind::Color{{0, 0, 0, 255}}));
    const std::uint64_t program_id = 1;
    const std::uint64_t preview_id = 2;
    inputs.resolved[program_id] = inputs.newest[program_id];
    inputs.resolved[preview_id] = inputs.newest[preview_id];
    const FrameRef program = noise(100);
    const FrameRef preview = inputs.resolved[preview_id];

    const std::vector<std::uint8_t> src(Frame::byte_len(W, H), 1);
    std::vector<std::uint8_t> dst(src.size());

    using clock = std::chrono::steady_clock;
    double ours_total = 0.0;
    double copy_total = 0.0;
    std::uint64_t tick = thumbs ? 0 : 1;
    for (auto _ : state) {
        const auto t0 = clock::now();
        FrameRef multiview = compose_multiview(program, preview, inputs, program_id, preview_id, W, H);
        publisher.publish(shared, tick, program, preview, multiview, inputs);
        benchmark::ClobberMemory();
        const auto t1 = clock::now();
        std::memcpy(dst.data(), src.data(), dst.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        const auto t2 = clock::now();
        tick += kThumbEvery;  // stays on the same side of the thumbnail cadence
        const double ours_s = std::chrono::duration<double>(t1 - t0).count();
        ours_total += ours_s;
        copy_total += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(ours_s);
    }
    {
        // A tick that did not publish what it was asked to would make the figure meaningless.
        auto m = shared.monitors.lock();
        if (!m->program || !m->preview || !m->multiview || (thumbs && m->thumbs.size() != kInputs))
            state.SkipWithError("the tick did not publish its monitors");
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = benchmark::Counter(ours_total * 1e3 / n);
    state.counters["copy_ms"] = benchmark::Counter(copy_total * 1e3 / n);
    state.counters["x_copy"] = benchmark::Counter(copy_total > 0 ? ours_total / copy_total : 0.0);
}

}  // namespace

BENCHMARK(BM_PublishTick)->ArgName("thumbs")->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
