#pragma once
// What the window benchmarks share: a rebuild timed against building the same element tree alone in
// the same iterations, and a main that runs them on Qt's offscreen platform.
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "kelvra/testing/bench.hpp"
#include "kelvra/ui/runtime.hpp"

namespace kelvra_bench {

// `rebuild` sends the message that makes the runtime view, diff and patch; `view` builds the element
// tree alone. "x_baseline" is how much the diff and patch cost on top of the view function.
template <typename Rebuild, typename View>
void rebuild_against_view(benchmark::State& state, Rebuild&& rebuild, View&& view,
                          kelvra::testing::bench::Unit unit = kelvra::testing::bench::Unit::Milliseconds) {
    kelvra::testing::bench::ratio(
        state, rebuild,
        [&] {
            kelvra_ui::Element e = view();
            benchmark::DoNotOptimize(&e);
        },
        unit);
}

inline int offscreen_main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    kelvra_ui::Gui gui(qt_argc, qt_argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace kelvra_bench
