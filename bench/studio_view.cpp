// The studio's main window on a tick with 30 inputs whose tiles show thumbnails: the tick itself, the
// view and the patch of the long-lived widgets, as a ratio to building the element tree alone in the
// same iterations ("x_baseline").

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include <benchmark/benchmark.h>

#include "app/window.hpp"

namespace {

using namespace kelvra_1;

Studio busy_studio() {
    auto made = Studio::new_(Studio::Boot{.script = ""});
    if (!made) throw std::runtime_error(made.error().text());
    Studio s = std::move(made->first);
    // No mixer: the monitor set stays as it is, so the tick keeps the thumbnails set below.
    s.engine = engine::Engine::new_({1280, 720, 30}, {});
    for (int i = 0; i < 30; ++i) {
        const auto shade = static_cast<std::uint8_t>(i * 8);
        s.engine.add_input(engine::InputConfig::new_(fmt::format("Camera {}", i + 1),
                                                     engine::SourceKind::Color{{shade, 40, 90, 255}}));
    }
    s.refresh();
    for (const auto& in : s.inputs)
        s.thumbnails[in.id] = kelvra_ui::ImageHandle::from_rgba(224, 126, std::vector<std::uint8_t>(224 * 126 * 4, 90));
    return s;
}

void BM_TickAndPatch30Tiles(benchmark::State& bs) {
    Studio start = busy_studio();
    const kelvra_ui::WindowId main = *start.main_window;
    kelvra_ui::App<Studio, Message> ui(std::move(start), window_functions());
    ui.open_window(main, kelvra_ui::WindowSettings{.width = kMainWidth, .height = kMainHeight});
    const Studio& st = ui.state();

    using clock = std::chrono::steady_clock;
    double op_total = 0, base_total = 0;
    for (auto _ : bs) {
        const auto t0 = clock::now();
        ui.send(Message{msg::Tick{}});
        const auto t1 = clock::now();
        kelvra_ui::Element e = st.view(main);
        benchmark::DoNotOptimize(&e);
        const auto t2 = clock::now();
        op_total += std::chrono::duration<double>(t1 - t0).count();
        base_total += std::chrono::duration<double>(t2 - t1).count();
    }
    bs.counters["x_baseline"] = benchmark::Counter(base_total > 0 ? op_total / base_total : 0.0);
}
BENCHMARK(BM_TickAndPatch30Tiles)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qt_argc = 1;
    char name[] = "bench_studio_view";
    char* qt_argv[] = {name, nullptr};
    kelvra_ui::Gui gui(qt_argc, qt_argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
