// The studio's program composition at 1920x1080 against GStreamer's compositor doing the same job in
// the same run: an opaque base plus alpha pictures drawn into the overlay rectangles, at opacity 1
// and 0.5 in turn, over black. The compositor is fed the same frames (one appsrc per layer, pads set
// to the same rectangles and alpha, RGBA in and out) and each of its frames is pulled from an appsink.
// Counters: ours_ms and compositor_ms per frame, and x_compositor (ours / compositor; below 1 is
// faster). A full mixer tick (a Fade running, two alpha overlays, the preview) is reported against
// the compositor's figure for four layers.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include "engine/compose.hpp"
#include "engine/engine.hpp"
#include "engine/mixer.hpp"
#include "kelvra/media/input/runtime.hpp"

using namespace kelvra_1::engine;
using kelvra_media::frame::Rect;

namespace {

constexpr std::uint32_t W = 1920;
constexpr std::uint32_t H = 1080;
constexpr OverlayPosition kPositions[] = {OverlayPosition::TopLeft, OverlayPosition::TopRight,
                                          OverlayPosition::BottomLeft, OverlayPosition::BottomRight,
                                          OverlayPosition::Full};

FrameRef noise(bool opaque, unsigned seed) {
    Frame f = Frame::new_(W, H);
    std::mt19937 rng(seed);
    for (auto& b : f.data) b = static_cast<std::uint8_t>(rng());
    if (opaque)
        for (std::size_t i = 3; i < f.data.size(); i += 4) f.data[i] = 255;
    return std::make_shared<const Frame>(std::move(f));
}

struct Layers {
    FrameRef base;
    std::vector<ProgramLayers::Overlay> overlays;
};

// An opaque base and n - 1 alpha pictures on the overlay rectangles, opacity 1 and 0.5 in turn.
Layers make_layers(int n) {
    Layers l{noise(true, 1), {}};
    for (int i = 1; i < n; ++i)
        l.overlays.push_back(ProgramLayers::Overlay{noise(false, 10 + i), overlay_rect(kPositions[(i - 1) % 5]),
                                                    i % 2 == 1 ? 1.0f : 0.5f});
    return l;
}

// GStreamer's compositor with one appsrc per layer and an appsink, placed as Frame::draw places.
class Compositor {
public:
    explicit Compositor(const Layers& layers) {
        std::string pads;
        std::string sources;
        const std::string caps = fmt::format("video/x-raw,format=RGBA,width={},height={},framerate=30/1", W, H);
        auto add = [&](int i, Rect r, float alpha) {
            const long x = std::lround(r.x * W), y = std::lround(r.y * H);
            const long w = std::lround(W * r.w), h = std::lround(H * r.h);
            pads += fmt::format(" sink_{0}::xpos={1} sink_{0}::ypos={2} sink_{0}::width={3} sink_{0}::height={4} "
                                "sink_{0}::alpha={5}",
                                i, x, y, w, h, alpha);
            sources += fmt::format(" appsrc name=s{0} format=time caps={1} ! c.sink_{0}", i, caps);
        };
        add(0, Rect{0, 0, 1, 1}, 1.0f);
        for (std::size_t i = 0; i < layers.overlays.size(); ++i)
            add(static_cast<int>(i + 1), layers.overlays[i].rect, layers.overlays[i].opacity);
        const std::string description =
            fmt::format("compositor name=c background=black{} ! video/x-raw,format=RGBA,width={},height={} ! "
                        "appsink name=out sync=false max-buffers=2{}",
                        pads, W, H, sources);
        GError* err = nullptr;
        pipeline_ = gst_parse_launch(description.c_str(), &err);
        if (err) {
            std::fprintf(stderr, "compositor: %s\n", err->message);
            g_error_free(err);
            std::abort();
        }
        frames_.push_back(layers.base);
        for (const auto& o : layers.overlays) frames_.push_back(o.picture);
        for (std::size_t i = 0; i < frames_.size(); ++i)
            sources_.push_back(gst_bin_get_by_name(GST_BIN(pipeline_), fmt::format("s{}", i).c_str()));
        sink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "out");
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    }
    ~Compositor() {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        for (auto* s : sources_) gst_object_unref(s);
        gst_object_unref(sink_);
        gst_object_unref(pipeline_);
    }

    // Pushes one frame into every pad and waits for the composed frame.
    void frame() {
        const GstClockTime period = GST_SECOND / 30;
        for (std::size_t i = 0; i < sources_.size(); ++i) {
            const Frame& f = *frames_[i];
            GstBuffer* b = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, const_cast<std::uint8_t*>(f.data.data()),
                                                       f.data.size(), 0, f.data.size(), nullptr, nullptr);
            GST_BUFFER_PTS(b) = count_ * period;
            GST_BUFFER_DURATION(b) = period;
            gst_app_src_push_buffer(GST_APP_SRC(sources_[i]), b);
        }
        ++count_;
        GstSample* s = gst_app_sink_pull_sample(GST_APP_SINK(sink_));
        if (!s) std::abort();
        benchmark::DoNotOptimize(s);
        gst_sample_unref(s);
    }

private:
    GstElement* pipeline_ = nullptr;
    GstElement* sink_ = nullptr;
    std::vector<GstElement*> sources_;
    std::vector<FrameRef> frames_;
    GstClockTime count_ = 0;
};

template <typename Ours>
void against_compositor(benchmark::State& state, Ours&& ours, Compositor& gst) {
    using clock = std::chrono::steady_clock;
    for (int i = 0; i < 3; ++i) gst.frame();  // the compositor negotiates on its first frames
    double ours_total = 0.0;
    double gst_total = 0.0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        ours();
        const auto t1 = clock::now();
        gst.frame();
        const auto t2 = clock::now();
        const double ours_s = std::chrono::duration<double>(t1 - t0).count();
        ours_total += ours_s;
        gst_total += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(ours_s);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = benchmark::Counter(ours_total * 1e3 / n);
    state.counters["compositor_ms"] = benchmark::Counter(gst_total * 1e3 / n);
    state.counters["x_compositor"] = benchmark::Counter(gst_total > 0 ? ours_total / gst_total : 0.0);
}

void BM_ComposeLayers(benchmark::State& state) {
    const Layers layers = make_layers(static_cast<int>(state.range(0)));
    const FrameRef black = std::make_shared<const Frame>(Frame::solid(W, H, 0xff000000u));
    ProgramLayers program;
    program.base = layers.base;
    program.overlays = layers.overlays;
    Compositor gst(layers);
    against_compositor(
        state,
        [&] {
            FrameRef out = compose_program(program, black);
            benchmark::DoNotOptimize(out.get());
        },
        gst);
}

// One whole tick at 1080p30: program A fading to B half way, two alpha overlays, the preview; no
// outputs. Against the compositor's four layers.
void BM_FullTick(benchmark::State& state) {
    auto engine = Engine::new_(VideoSettings{W, H, 30}, {});
    auto add = [&](const char* name, FrameRef picture) {
        auto id = engine.add_input(InputConfig::new_(name, SourceKind::Color{{0, 0, 0, 255}}));
        engine.runtime(id)->frame.put(std::move(picture));
        return id;
    };
    auto a = add("A", noise(true, 1));
    auto b = add("B", noise(true, 2));
    auto c = add("C", noise(false, 3));
    auto d = add("D", noise(false, 4));
    {
        auto inputs = engine.shared()->inputs.lock();
        (*inputs)[2].config.overlay_position = OverlayPosition::TopLeft;
        (*inputs)[3].config.overlay_position = OverlayPosition::BottomRight;
    }
    {
        auto mix = engine.shared()->mix.lock();
        mix->program = a;
        mix->preview = b;
        // Started half an hour ago and lasting an hour: it stays half way through the run.
        mix->transition = ActiveTransition{a, kelvra::steady_now() - std::chrono::minutes(30), std::chrono::hours(1), b,
                                           TransitionKind::Fade};
        mix->overlays[0] = OverlaySlot{c, 1.0f, true};
        mix->overlays[1] = OverlaySlot{d, 1.0f, true};
    }
    Mixer mixer(engine.shared(), [] { return kelvra::steady_now(); });
    Compositor gst(make_layers(4));
    against_compositor(
        state,
        [&] {
            mixer.tick();
            benchmark::DoNotOptimize(mixer.last().program.get());
        },
        gst);
}

}  // namespace

BENCHMARK(BM_ComposeLayers)->Arg(2)->Arg(4)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullTick)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
