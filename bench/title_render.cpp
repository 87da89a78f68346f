// The built-in title. Each benchmark times our render and a baseline in the same iterations and reports
// their ratio ("x_baseline", below 1 means faster than the baseline): GStreamer's textoverlay drawing the
// same headline onto a transparent 1080p RGBA frame (its text set anew each time, so it lays out and draws
// again, as render does).
// - the default title at 1080p;
// - a two-line title whose subline mixes Latin, Arabic, Devanagari and Chinese.
// Glyph caches are warm in both: each runs once before timing.

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include "kelvra/media/input/title_render.hpp"
#include "kelvra/testing/bench.hpp"

using namespace kelvra_media::input;

namespace {

constexpr std::uint32_t kWidth = 1920, kHeight = 1080;

using kelvra::testing::bench::ratio;

// appsrc ! textoverlay ! appsink: one transparent frame in, the frame with the text drawn out.
class Overlay {
public:
    explicit Overlay(const std::string& text) : text_(text) {
        if (!gst_is_initialized()) gst_init(nullptr, nullptr);
        GError* err = nullptr;
        pipeline_ = gst_parse_launch(
            "appsrc name=src format=time caps=video/x-raw,format=RGBA,width=1920,height=1080,framerate=30/1 ! "
            "textoverlay name=overlay font-desc=\"Sans Bold 64px\" valignment=bottom halignment=left ! "
            "appsink name=sink sync=false",
            &err);
        if (pipeline_ == nullptr) {
            if (err != nullptr) g_error_free(err);
            return;
        }
        src_ = gst_bin_get_by_name(GST_BIN(pipeline_), "src");
        overlay_ = gst_bin_get_by_name(GST_BIN(pipeline_), "overlay");
        sink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    }
    ~Overlay() {
        if (pipeline_ == nullptr) return;
        gst_app_src_end_of_stream(GST_APP_SRC(src_));
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(src_);
        gst_object_unref(overlay_);
        gst_object_unref(sink_);
        gst_object_unref(pipeline_);
    }
    bool ok() const { return pipeline_ != nullptr; }

    // Draws the text on a new transparent frame; true when a frame came out.
    bool draw() {
        g_object_set(overlay_, "text", text_.c_str(), nullptr);
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, std::size_t{kWidth} * kHeight * 4, nullptr);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_WRITE);
        std::memset(map.data, 0, map.size);
        gst_buffer_unmap(buffer, &map);
        GST_BUFFER_PTS(buffer) = count_ * GST_SECOND / 30;
        GST_BUFFER_DURATION(buffer) = GST_SECOND / 30;
        ++count_;
        if (gst_app_src_push_buffer(GST_APP_SRC(src_), buffer) != GST_FLOW_OK) return false;
        GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink_));
        if (sample == nullptr) return false;
        benchmark::DoNotOptimize(gst_sample_get_buffer(sample));
        gst_sample_unref(sample);
        return true;
    }

private:
    std::string text_;
    GstElement* pipeline_ = nullptr;
    GstElement* src_ = nullptr;
    GstElement* overlay_ = nullptr;
    GstElement* sink_ = nullptr;
    std::uint64_t count_ = 0;
};

void run(benchmark::State& state, const TitleSpec& spec, const std::string& overlay_text) {
    Overlay overlay(overlay_text);
    if (!overlay.ok() || !overlay.draw()) {
        state.SkipWithError("textoverlay pipeline did not run");
        return;
    }
    if (render(spec, kWidth, kHeight).empty()) {
        state.SkipWithError("no title drawn");
        return;
    }
    ratio(
        state, [&] { benchmark::DoNotOptimize(render(spec, kWidth, kHeight)); }, [&] { overlay.draw(); });
}

void BM_DefaultTitle(benchmark::State& state) { run(state, TitleSpec{}, "Kelvra"); }

void BM_ComplexScriptTitle(benchmark::State& state) {
    TitleSpec spec;
    spec.headline = "Kelvra";
    spec.subline = "Olá · مرحبا · नमस्ते · 你好";
    run(state, spec, spec.headline + "\n" + spec.subline);
}

}  // namespace

BENCHMARK(BM_DefaultTitle)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ComplexScriptTitle)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
