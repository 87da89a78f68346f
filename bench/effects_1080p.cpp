// Picture effects on a 1920x1080 picture, one stage at a time. Every figure is measured against a copy
// of the same frame, row by row on the worker pool the effects use, in the same run (x_copy = ours /
// copy), and where GStreamer has an element
// doing the same job it runs on the same bytes in the same loop (x_gst = ours / element; below 1 is
// faster): blur against gaussianblur (which takes AYUV: the same four bytes per pixel, read as AYUV),
// the chroma key against alpha, colour correction against videobalance. Blur runs at radii 2, 10 and
// 40 to show its cost does not grow with the radius.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "kelvra/media/frame/rows.hpp"
#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include "engine/effects.hpp"

using namespace kelvra_1::engine::effects;

namespace {

constexpr std::uint32_t W = 1920;
constexpr std::uint32_t H = 1080;

const Frame& picture() {
    static const Frame f = [] {
        Frame p = Frame::new_(W, H);
        std::mt19937 rng(7);
        for (auto& b : p.data) b = static_cast<std::uint8_t>(rng());
        return p;
    }();
    return f;
}

// appsrc ! <element> ! appsink, one frame in and one out per call.
class Element {
public:
    Element(const std::string& element, const char* format) {
        gst_init(nullptr, nullptr);
        const std::string description = fmt::format(
            "appsrc name=s format=time caps=video/x-raw,format={0},width={1},height={2},framerate=30/1 ! {3} ! "
            "appsink name=out sync=false max-buffers=2",
            format, W, H, element);
        GError* err = nullptr;
        pipeline_ = gst_parse_launch(description.c_str(), &err);
        if (err) {
            std::fprintf(stderr, "%s: %s\n", element.c_str(), err->message);
            g_error_free(err);
            std::abort();
        }
        src_ = gst_bin_get_by_name(GST_BIN(pipeline_), "s");
        sink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "out");
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
        for (int i = 0; i < 3; ++i) frame();  // negotiation happens on the first frames
    }
    ~Element() {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(src_);
        gst_object_unref(sink_);
        gst_object_unref(pipeline_);
    }

    void frame() {
        const Frame& f = picture();
        GstBuffer* b = gst_buffer_new_allocate(nullptr, f.data.size(), nullptr);
        gst_buffer_fill(b, 0, f.data.data(), f.data.size());
        GST_BUFFER_PTS(b) = count_ * (GST_SECOND / 30);
        GST_BUFFER_DURATION(b) = GST_SECOND / 30;
        ++count_;
        gst_app_src_push_buffer(GST_APP_SRC(src_), b);
        GstSample* s = gst_app_sink_pull_sample(GST_APP_SINK(sink_));
        if (!s) std::abort();
        gst_sample_unref(s);
    }

private:
    GstElement* pipeline_ = nullptr;
    GstElement* src_ = nullptr;
    GstElement* sink_ = nullptr;
    GstClockTime count_ = 0;
};

// Runs `ours`, a pool copy of the frame and, when given, the GStreamer element, in every iteration.
// The element is fed a fresh buffer each frame, so our side pays for its output frame too (apply
// returns a new picture).
template <typename Ours>
void measure(benchmark::State& state, Ours&& ours, Element* gst) {
    using clock = std::chrono::steady_clock;
    const Frame& f = picture();
    std::vector<std::uint8_t> copy(f.data.size());
    double ours_total = 0, copy_total = 0, gst_total = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        ours();
        const auto t1 = clock::now();
        kelvra_media::frame::for_each_row(f.height, [&](std::size_t y) {
            std::memcpy(copy.data() + y * f.row_bytes(), f.data.data() + y * f.row_bytes(), f.row_bytes());
        });
        benchmark::DoNotOptimize(copy.data());
        const auto t2 = clock::now();
        if (gst) gst->frame();
        const auto t3 = clock::now();
        const double o = std::chrono::duration<double>(t1 - t0).count();
        ours_total += o;
        copy_total += std::chrono::duration<double>(t2 - t1).count();
        gst_total += std::chrono::duration<double>(t3 - t2).count();
        state.SetIterationTime(o);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = benchmark::Counter(ours_total * 1e3 / n);
    state.counters["x_copy"] = benchmark::Counter(copy_total > 0 ? ours_total / copy_total : 0.0);
    if (gst) {
        state.counters["gst_ms"] = benchmark::Counter(gst_total * 1e3 / n);
        state.counters["x_gst"] = benchmark::Counter(gst_total > 0 ? ours_total / gst_total : 0.0);
    }
}

void run_apply(benchmark::State& state, const Effects& fx, Element* gst) {
    LutCache luts;
    measure(
        state,
        [&] {
            Frame out = apply(picture(), fx, luts);
            benchmark::DoNotOptimize(out.data.data());
        },
        gst);
}

void BM_View(benchmark::State& state) {
    Effects fx;
    fx.view.zoom = 1.5f;
    fx.view.x = 0.4f;
    fx.view.crop = {0.05f, 0.05f, 0.05f, 0.05f};
    run_apply(state, fx, nullptr);
}

void BM_ColorCorrection(benchmark::State& state) {
    Effects fx;
    fx.color.enabled = true;
    fx.color.brightness = 0.05f;
    fx.color.contrast = 1.2f;
    fx.color.saturation = 1.3f;
    Element gst("videobalance brightness=0.05 contrast=1.2 saturation=1.3", "RGBA");
    run_apply(state, fx, &gst);
}

void BM_ColorCorrectionWithGamma(benchmark::State& state) {
    Effects fx;
    fx.color.enabled = true;
    fx.color.gamma = 1.4f;
    run_apply(state, fx, nullptr);
}

void BM_Lut(benchmark::State& state) {
    // A 33-point identity LUT in the benchmark's temporary folder, read once.
    char dir_template[] = "/tmp/bench-effects-XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (!dir) std::abort();
    const std::string path = std::string(dir) + "/identity.cube";
    {
        std::FILE* out = std::fopen(path.c_str(), "w");
        std::fprintf(out, "LUT_3D_SIZE 33\n");
        for (int k = 0; k < 33; ++k)
            for (int j = 0; j < 33; ++j)
                for (int i = 0; i < 33; ++i) std::fprintf(out, "%g %g %g\n", i / 32.0, j / 32.0, k / 32.0);
        std::fclose(out);
    }
    Effects fx;
    fx.lut = path;
    run_apply(state, fx, nullptr);
    std::remove(path.c_str());
    rmdir(dir);
}

void BM_Blur(benchmark::State& state) {
    const auto radius = static_cast<float>(state.range(0));
    Effects fx;
    fx.blur = radius;  // at 1080 lines the radius equals the value
    // The element's sigma tops out at 20.
    Element gst(fmt::format("gaussianblur sigma={}", std::min(radius, 20.0f)), "AYUV");
    run_apply(state, fx, &gst);
}

void BM_ChromaKey(benchmark::State& state) {
    Effects fx;
    fx.chroma.enabled = true;
    Element gst("alpha method=custom target-r=0 target-g=177 target-b=64", "RGBA");
    run_apply(state, fx, &gst);
}

}  // namespace

BENCHMARK(BM_View)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColorCorrection)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColorCorrectionWithGamma)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lut)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Blur)->Arg(2)->Arg(10)->Arg(40)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChromaKey)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
