// The titles window's preview: App::render of the default template (checkerboard, render, draw over it,
// image handle), warm, as a ratio to title::render_timeline alone at the same size in the same iterations
// ("x_baseline": how many times the bare template render the whole preview costs).

#include <chrono>

#include <benchmark/benchmark.h>

#include "app.hpp"

namespace {

void preview(benchmark::State& state, float zoom, std::uint32_t w, std::uint32_t h) {
    using clock = std::chrono::steady_clock;
    auto [app, start] = kelvra_5::App::new_({}, std::nullopt);  // no live feed: the benchmark measures drawing
    app.zoom = zoom;
    app.render();  // warm the sprite caches
    double op_total = 0.0, base_total = 0.0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        app.render();
        benchmark::DoNotOptimize(app.preview->data());
        const auto t1 = clock::now();
        auto frame = kelvra_media::title::render_timeline(app.template_, app.values, w, h, app.timeline());
        benchmark::DoNotOptimize(frame.data.data());
        const auto t2 = clock::now();
        const double op = std::chrono::duration<double>(t1 - t0).count();
        op_total += op;
        base_total += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(op);
    }
    state.counters["baseline_us"] = benchmark::Counter(base_total * 1e6 / static_cast<double>(state.iterations()));
    state.counters["x_baseline"] = benchmark::Counter(base_total > 0 ? op_total / base_total : 0.0);
}

void BM_preview_960x540(benchmark::State& state) { preview(state, 1.0f, 960, 540); }
void BM_preview_1920x1080(benchmark::State& state) { preview(state, 1.25f, 1920, 1080); }

}  // namespace

BENCHMARK(BM_preview_960x540)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_preview_1920x1080)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
