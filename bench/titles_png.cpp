// One exported 1080p frame of a preset: the template render plus the PNG encoding, as a ratio to the
// render alone in the same iterations ("x_baseline"); the encoded size is reported beside it.

#include <chrono>

#include <benchmark/benchmark.h>

#include "kelvra/media/picture/picture.hpp"
#include "kelvra/media/title/presets.hpp"
#include "kelvra/media/title/timeline.hpp"

namespace {

namespace title = kelvra_media::title;

void BM_export_frame_1080p(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    const auto t = title::presets().at(static_cast<std::size_t>(state.range(0))).tmpl;
    const auto values = t.default_values();
    title::TimelineState tl;
    tl.in = 5.0f;
    (void)title::render_timeline(t, values, 1920, 1080, tl);  // warm the sprite caches
    double op_total = 0.0, base_total = 0.0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        const auto frame = title::render_timeline(t, values, 1920, 1080, tl);
        auto png = kelvra_media::picture::encode_png(frame);
        benchmark::DoNotOptimize(png);
        const auto t1 = clock::now();
        const auto alone = title::render_timeline(t, values, 1920, 1080, tl);
        benchmark::DoNotOptimize(alone.data.data());
        const auto t2 = clock::now();
        if (png) bytes = png->size();
        const double op = std::chrono::duration<double>(t1 - t0).count();
        op_total += op;
        base_total += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(op);
    }
    state.counters["png_bytes"] = benchmark::Counter(static_cast<double>(bytes));
    state.counters["x_baseline"] = benchmark::Counter(base_total > 0 ? op_total / base_total : 0.0);
}

}  // namespace

// The lower third and the full-screen preset.
BENCHMARK(BM_export_frame_1080p)->Arg(0)->Arg(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
