// A replay camera's JPEG path: frames lent to the camera's encoder pipeline and filed in its store,
// against TurboJPEG compressing the same RGBA frame at the same quality with 4:2:0 chroma.
//
// Each iteration records 16 frames with up to 8 in flight, as the clock does when the encoder lags; a
// frame counts once its record is in the store.

#include <cstdint>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include "jpeg/encoder.hpp"
#include "kelvra/testing/bench.hpp"

namespace {

namespace bench = kelvra::testing::bench;
using kelvra_media::frame::Frame;

constexpr std::uint32_t kQuality = 85;
constexpr std::uint64_t kFrames = 16;
constexpr std::uint64_t kInFlight = 8;
constexpr std::uint64_t kDuration = 33'333'333;  // 30 fps

std::shared_ptr<const Frame> picture(std::uint32_t w, std::uint32_t h) {
    auto f = std::make_shared<Frame>(Frame::solid(w, h, 0xff000000));
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = f->data.data() + (std::size_t(y) * w + x) * 4;
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = static_cast<std::uint8_t>(x ^ y);
        }
    return f;
}

void camera_path(benchmark::State& state) {
    const auto w = static_cast<std::uint32_t>(state.range(0));
    const auto h = static_cast<std::uint32_t>(state.range(1));
    auto frame = picture(w, h);
    auto store = kelvra_3::store::CameraStore::memory(4 * kFrames);
    auto encoder = kelvra_3::jpeg::Encoder::start({w, h, 30, kQuality}, store);
    if (!encoder) {
        state.SkipWithError(encoder.error().text().c_str());
        return;
    }
    tjhandle tj = tjInitCompress();
    std::uint64_t next = 0;  // the next frame index to push, over the whole run
    kelvra_3::store::Bytes last;  // the newest record seen; the picture lookup falls back to it
    std::uint64_t bytes = 0;
    bool failed = false;
    bench::ratio(
        state,
        [&] {
            const std::uint64_t first = next, end = next + kFrames;
            std::uint64_t filed = first;
            while (filed < end && !failed) {
                while (next < end && next - filed < kInFlight) {
                    if (!encoder->push(frame, next * kDuration, kDuration)) failed = true;
                    ++next;
                }
                auto record = store->get(0, filed);
                if (record && record != last) {
                    last = record;
                    bytes += record->size();
                    ++filed;
                } else if (encoder->take_error()) {
                    failed = true;
                } else {
                    std::this_thread::yield();
                }
            }
        },
        [&] {
            for (std::uint64_t i = 0; i < kFrames; ++i) {
                unsigned char* out = nullptr;
                unsigned long size = 0;
                tjCompress2(tj, frame->data.data(), static_cast<int>(w), 0, static_cast<int>(h), TJPF_RGBA, &out, &size,
                            TJSAMP_420, kQuality, 0);
                benchmark::DoNotOptimize(out);
                tjFree(out);
            }
        },
        bench::Unit::Milliseconds);
    tjDestroy(tj);
    if (failed) state.SkipWithError("the encoder refused a frame or failed");
    state.counters["jpeg_kb"] = benchmark::Counter(static_cast<double>(bytes) / 1024.0 / static_cast<double>(next));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
}

BENCHMARK(camera_path)->Args({1280, 720})->Args({1920, 1080})->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
