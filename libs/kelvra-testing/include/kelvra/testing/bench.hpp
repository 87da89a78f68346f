#pragma once
// The in-run baseline every benchmark reports against: the operation and an honest baseline (a memcpy
// of the same bytes, a plain loop, the raw library call) are timed in the same iterations, and the
// ratio of their totals is what counts, since absolute times on a shared machine are noise.
#include <chrono>
#include <cstddef>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

namespace kelvra::testing::bench {

enum class Unit { Milliseconds, Microseconds };

// Times `op`, then `baseline`, in every iteration. Reports "x_baseline" (below 1 means faster than the
// baseline) and the baseline's own mean time ("baseline_ms" or "baseline_us"); the benchmark's time is
// the operation's (with UseManualTime).
template <typename Op, typename Baseline>
void ratio(benchmark::State& state, Op&& op, Baseline&& baseline, Unit unit = Unit::Microseconds) {
    using clock = std::chrono::steady_clock;
    double op_total = 0.0;
    double base_total = 0.0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        op();
        benchmark::ClobberMemory();
        const auto t1 = clock::now();
        baseline();
        benchmark::ClobberMemory();
        const auto t2 = clock::now();
        const double op_s = std::chrono::duration<double>(t1 - t0).count();
        op_total += op_s;
        base_total += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(op_s);
    }
    const double per = base_total / static_cast<double>(state.iterations());
    if (unit == Unit::Milliseconds)
        state.counters["baseline_ms"] = benchmark::Counter(per * 1e3, benchmark::Counter::kAvgThreads);
    else
        state.counters["baseline_us"] = benchmark::Counter(per * 1e6, benchmark::Counter::kAvgThreads);
    state.counters["x_baseline"] =
        benchmark::Counter(base_total > 0 ? op_total / base_total : 0.0, benchmark::Counter::kAvgThreads);
}

// A memcpy of `bytes` bytes between buffers of its own: the cost of touching every output byte once.
inline auto memcpy_of(std::size_t bytes) {
    return [src = std::vector<unsigned char>(bytes, 1), dst = std::vector<unsigned char>(bytes)]() mutable {
        std::memcpy(dst.data(), src.data(), dst.size());
        benchmark::DoNotOptimize(dst.data());
    };
}

}  // namespace kelvra::testing::bench
