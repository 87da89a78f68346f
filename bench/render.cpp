// Title rendering at 1920x1080 with warm caches. Each benchmark times the operation and a baseline in the
// same iterations and reports their ratio ("x_baseline"; below 1 means faster than the baseline):
// - a whole warm frame of a preset (every layer a cache hit; the ticker recomposed from its cached strip)
//   against one frame allocation plus one full-frame composite, the least any frame costs;
// - one cache-hit lookup of a layer sprite (compact kind JSON, SipHash-1-3, map lookup under the lock,
//   reference count) against a plain hash-map lookup of a precomputed key.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <benchmark/benchmark.h>

#include "kelvra/media/text/pixels.hpp"
#include "kelvra/media/title/layer_sprite.hpp"
#include "kelvra/media/title/presets.hpp"
#include "kelvra/media/title/timeline.hpp"
#include "kelvra/testing/bench.hpp"

using kelvra_media::frame::Frame;
namespace title = kelvra_media::title;
namespace text = kelvra_media::text;

namespace {

constexpr std::uint32_t W = 1920;
constexpr std::uint32_t H = 1080;

using kelvra::testing::bench::ratio;

// A new transparent frame with one full-frame, half-transparent picture blended onto it.
auto one_frame_one_composite() {
    auto layer = std::make_shared<Frame>(Frame::solid(W, H, 0xe1201410u));
    return [layer] {
        Frame out = Frame::new_(W, H);
        text::composite(out, *layer, 0, 0, 1.0f, text::ClipRect{0, 0, int(W), int(H)});
        benchmark::DoNotOptimize(out.data.data());
    };
}

void BM_WarmPreset(benchmark::State& state) {
    const kelvra_media::tmpl::Template t = title::presets()[static_cast<std::size_t>(state.range(0)) - 1].tmpl;
    // Past every in-animation: plain layers, the ticker still moving, the clock at a fixed moment.
    const title::TimelineState timeline{10.0f, std::nullopt, 1797515130250};
    benchmark::DoNotOptimize(title::render_timeline(t, {}, W, H, timeline));  // fill the caches
    ratio(
        state,
        [&] {
            Frame f = title::render_timeline(t, {}, W, H, timeline);
            benchmark::DoNotOptimize(f.data.data());
        },
        one_frame_one_composite());
    state.SetLabel(t.name);
}

void BM_CacheHitLookup(benchmark::State& state) {
    const kelvra_media::tmpl::Layer layer = title::presets()[0].tmpl.layers[2];  // "Name", a Text layer
    const title::TimelineState still{};
    auto warm = title::layer_sprite(layer, {}, still, W, H);
    std::mutex mutex;
    std::unordered_map<std::uint64_t, title::Sprite> plain;
    const std::uint64_t key = title::sprite_key(layer, "Nome Sobrenome", W, H);
    for (std::uint64_t k = 0; k < 300; ++k) plain.emplace(k * 0x9E3779B97F4A7C15ull, *warm);
    plain.emplace(key, *warm);
    ratio(
        state,
        [&] { benchmark::DoNotOptimize(title::layer_sprite(layer, {}, still, W, H)); },
        [&] {
            std::lock_guard lock(mutex);
            auto it = plain.find(key);
            title::Sprite copy = it->second;
            benchmark::DoNotOptimize(copy);
        });
}

}  // namespace

BENCHMARK(BM_WarmPreset)->Arg(1)->Arg(6)->Arg(8)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CacheHitLookup)->UseManualTime()->Unit(benchmark::kNanosecond);

BENCHMARK_MAIN();
