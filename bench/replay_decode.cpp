// Decoding stored replay pictures, against doing the same work without the cache or the pool.
//
// slow_motion: a smooth channel playing 60 stored 720p frames at 0.25, 0.5 and 1, through its
// decoder (ten cached frames), against decoding every frame the plan asks for with the JPEG decoder.
// "hits" is the share of requested frames served from the cache.
// quad: one quad of four 720p angles (four misses decoded on the pool) against decoding the four one
// after another.
// blend: a smooth blend of two decoded frames against a plain copy of one.

#include <cmath>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include "kelvra/testing/bench.hpp"
#include "replay/compose.hpp"

namespace {

namespace replay = kelvra_3::replay;
namespace bench = kelvra::testing::bench;
using kelvra_media::frame::Frame;

constexpr std::uint32_t W = 1280, H = 720;

kelvra_3::store::Bytes jpeg(std::uint8_t seed) {
    Frame f = Frame::solid(W, H, 0xff204060u + seed);
    for (std::size_t i = 0; i < f.data.size(); i += 4) f.data[i] = static_cast<std::uint8_t>((i / 4 % W) + seed);
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, f.data.data(), W, 0, H, TJPF_RGBA, &out, &size, TJSAMP_420, 85, 0);
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return bytes;
}

replay::Clips clips(std::size_t angles, std::uint64_t frames) {
    kelvra_3::events::Event e;
    e.id = 7;
    e.frames = frames;
    for (std::size_t k = 0; k < angles; ++k) {
        kelvra_3::events::Angle a;
        a.camera = 2 + k;
        for (std::uint64_t i = 0; i < frames; ++i) a.video.push_back(jpeg(static_cast<std::uint8_t>(i + k * 60)));
        e.angles.push_back(std::move(a));
    }
    e.camera = 2;
    return replay::Clips{{e}};
}

void slow_motion(benchmark::State& state) {
    const double speed = static_cast<double>(state.range(0)) / 100.0;
    auto media = clips(1, 60);
    auto black = std::make_shared<const Frame>(replay::black_frame(W, H));
    std::uint64_t requested = 0, decoded = 0;
    bench::ratio(
        state,
        [&] {
            replay::Decoder decoder([&](const std::vector<std::uint8_t>& b) {
                ++decoded;
                return replay::decode_jpeg(b);
            });
            for (double pos = 0; pos < 58; pos += speed) {
                replay::FramePlan plan;
                plan.layer = replay::PlanLayer{replay::Clip{7}, 2, pos};
                plan.smooth = true;
                plan.speed = static_cast<float>(speed);
                const double frac = pos - std::floor(pos);
                requested += (speed < 1 && frac > 0.05) ? 2 : 1;
                benchmark::DoNotOptimize(replay::plan_frame(decoder, media, plan, W, H, black));
            }
        },
        [&] {
            const auto& video = media.events[0].angles[0].video;
            for (double pos = 0; pos < 58; pos += speed) {
                auto idx = static_cast<std::size_t>(pos);
                benchmark::DoNotOptimize(replay::decode_jpeg(*video[idx]));
                const double frac = pos - std::floor(pos);
                if (speed < 1 && frac > 0.05) benchmark::DoNotOptimize(replay::decode_jpeg(*video[idx + 1]));
            }
        },
        bench::Unit::Milliseconds);
    state.counters["hits"] = requested ? 1.0 - static_cast<double>(decoded) / static_cast<double>(requested) : 0.0;
}

void quad(benchmark::State& state) {
    auto media = clips(4, 1);
    bench::ratio(
        state,
        [&] {
            replay::Decoder decoder;
            std::vector<replay::FrameKey> keys;
            for (std::uint64_t cam = 2; cam < 6; ++cam) keys.push_back({replay::Clip{7}, cam, 0});
            benchmark::DoNotOptimize(decoder.frames(media, keys));
        },
        [&] {
            for (const auto& a : media.events[0].angles) benchmark::DoNotOptimize(replay::decode_jpeg(*a.video[0]));
        },
        bench::Unit::Milliseconds);
}

void blend(benchmark::State& state) {
    auto media = clips(1, 2);
    auto a = replay::decode_jpeg(*media.events[0].angles[0].video[0]);
    auto b = replay::decode_jpeg(*media.events[0].angles[0].video[1]);
    bench::ratio(
        state,
        [&] {
            auto out = std::make_shared<Frame>(*a);
            out->dissolve(*b, 0.4f);
            benchmark::DoNotOptimize(out->data.data());
        },
        [&] {
            auto out = std::make_shared<Frame>(*a);
            benchmark::DoNotOptimize(out->data.data());
        });
}

BENCHMARK(slow_motion)->Arg(25)->Arg(50)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(quad)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(blend)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
