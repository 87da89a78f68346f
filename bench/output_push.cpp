// Pushing one 1080p program frame and one frame period of sound into a running output, as the mixer does
// every frame. The frame is lent to the pipeline, not copied, so a push should cost far less than copying
// the frame's 8 MB once: "x_baseline" is the push time over a plain memcpy of the same bytes, timed in the
// same iterations.

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "kelvra/core/platform.hpp"
#include "kelvra/media/output/output.hpp"

namespace {

namespace out = kelvra_media::output;

void push_vs_copy(benchmark::State& state) {
    const std::uint32_t w = 1920, h = 1080, fps = 30;
    auto dir = kelvra::platform::make_temp_dir("bench-output-");
    if (!dir) {
        state.SkipWithError("no temporary folder");
        return;
    }
    auto output = out::Output::start_with(out::Record{*dir / "bench.mkv", out::Container::Mkv},
                                          {.width = w, .height = h, .fps = fps, .bitrate_kbps = 2000});
    if (!output) {
        state.SkipWithError(output.error().text().c_str());
        return;
    }
    auto frame = std::make_shared<kelvra_media::frame::Frame>(kelvra_media::frame::Frame::solid(w, h, 0xff336699));
    std::shared_ptr<const kelvra_media::frame::Frame> shared = frame;
    std::vector<float> sound(48000 / fps * 2, 0.25f);
    std::vector<std::uint8_t> copy(frame->data.size());

    using clock = std::chrono::steady_clock;
    double push_total = 0.0;
    double copy_total = 0.0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        output->push(shared, sound);
        const auto t1 = clock::now();
        std::memcpy(copy.data(), frame->data.data(), copy.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        const auto t2 = clock::now();
        push_total += std::chrono::duration<double>(t1 - t0).count();
        copy_total += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["x_baseline"] = benchmark::Counter(copy_total > 0 ? push_total / copy_total : 0.0);

    output->stop();
    auto status = output->status();
    for (int i = 0; i < 100 && !std::holds_alternative<out::Stopped>(status->get()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kelvra::platform::remove_tree(*dir);
}
BENCHMARK(push_vs_copy)->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
