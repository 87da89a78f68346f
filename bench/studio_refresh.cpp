// One studio tick's refresh after the mixer stored a new monitor set at 1080p: the preview and program
// monitors, four input thumbnails and the full-size program for an open Program window turned into
// images and tiles. Timed against plain copies (memcpy) of the same pixel bytes in the same
// iterations; x_baseline below 1 means the refresh costs less than copying those pictures once.

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>

#include <benchmark/benchmark.h>

#include "app/studio.hpp"
#include "kelvra/testing/bench.hpp"

using namespace kelvra_1;

namespace {

engine::FrameRef picture(std::uint32_t w, std::uint32_t h) {
    engine::Frame f = engine::Frame::new_(w, h);
    for (std::size_t i = 0; i < f.data.size(); ++i) f.data[i] = static_cast<std::uint8_t>(i * 31);
    return std::make_shared<const engine::Frame>(std::move(f));
}

void BM_RefreshNewMonitorSet(benchmark::State& state) {
    auto made = Studio::new_(Studio::Boot{.script = ""});
    if (!made) throw std::runtime_error(made.error().text());
    Studio& s = made->first;
    // No mixer thread: the benchmark stores each monitor set itself.
    s.engine = engine::Engine::new_({1920, 1080, 30}, {});
    s.update(msg::OpenWindow{OutWindow::Program});

    // Two prepared sets stored in turn, so each refresh sees a new serial and new frames; storing one
    // is a handful of pointer swaps, timed with the refresh.
    struct Set {
        engine::FrameRef preview, program, full;
        std::map<std::uint64_t, engine::FrameRef> thumbs;
    };
    Set sets[2];
    for (auto& set : sets) {
        set.preview = picture(640, 360);
        set.program = picture(640, 360);
        set.full = picture(1920, 1080);
        for (std::uint64_t id = 1; id <= 4; ++id) set.thumbs[id] = picture(224, 126);
    }
    const std::size_t bytes = (2 * 640 * 360 + 1920 * 1080 + 4 * 224 * 126) * 4;
    std::uint64_t serial = 0;
    auto store = [&] {
        const Set& set = sets[serial % 2];
        auto m = s.engine.shared()->monitors.lock();
        m->ticks = ++serial;
        m->preview = set.preview;
        m->program = set.program;
        m->program_full = set.full;
        m->thumbs = set.thumbs;
    };
    auto copy = kelvra::testing::bench::memcpy_of(bytes);
    kelvra::testing::bench::ratio(
        state,
        [&] {
            store();
            s.refresh();
            benchmark::DoNotOptimize(s.windows.begin()->second.tiles.data());
        },
        copy);
}

}  // namespace

BENCHMARK(BM_RefreshNewMonitorSet)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
