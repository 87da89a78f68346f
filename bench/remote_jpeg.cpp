// The remote control's snapshot encoder on a 640×360 program picture, against GStreamer's jpegenc
// encoding the same RGBA bytes (read as RGBx) at the same quality, fed and drained through an appsrc
// and appsink in the same run.

#include <cstdint>
#include <cstring>

#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include "kelvra/testing/bench.hpp"
#include "remote/jpeg.hpp"

namespace {

namespace bench = kelvra::testing::bench;
using kelvra_media::frame::Frame;

// Fills red with x, green with y and blue with x ^ y, each cut to its low 8 bits, so the ramps
// restart every 256 pixels: x = 300, y = 5 gives 44, 5, 41. The loop leaves the fourth byte as
// solid set it.
Frame picture(std::uint32_t w, std::uint32_t h) {
    Frame f = Frame::solid(w, h, 0xff000000);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = f.data.data() + (std::size_t(y) * w + x) * 4;
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = static_cast<std::uint8_t>(x ^ y);
        }
    return f;
}

// Both closures encode the same frame and only set the failed flag, which is turned into a
// benchmark error once the ratio run is over.
void snapshot_jpeg(benchmark::State& state) {
    constexpr std::uint32_t w = 640, h = 360;
    const Frame frame = picture(w, h);
    gst_init(nullptr, nullptr);
    GError* err = nullptr;
    // The caps must match the frame's 640x360 size and four-byte pixels, because appsrc passes on
    // raw bytes. With sync=false the sink hands over each picture at once instead of waiting for
    // the clock.
    GstElement* pipeline = gst_parse_launch(
        "appsrc name=src format=time caps=video/x-raw,format=RGBx,width=640,height=360,framerate=30/1 "
        "! jpegenc quality=70 ! appsink name=sink sync=false",
        &err);
    if (!pipeline) {
        state.SkipWithError(err ? err->message : "no pipeline");
        if (err) g_error_free(err);
        return;
    }
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::size_t ours = 0, theirs = 0;
    bool failed = false;
    bench::ratio(
        state,
        [&] {
            auto bytes = kelvra_1::remote::jpeg(frame);
            if (!bytes) failed = true;
            ours = bytes ? bytes->size() : 0;
            benchmark::DoNotOptimize(bytes);
        },
        [&] {
            // The pixels are copied into a buffer the pipeline can own. The push takes over that
            // reference, so there is no unref here.
            GstBuffer* buffer = gst_buffer_new_allocate(nullptr, frame.data.size(), nullptr);
            gst_buffer_fill(buffer, 0, frame.data.data(), frame.data.size());
            gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
            // One push is matched by one pull, so no pictures queue up between iterations. The
            // five-second limit turns a stalled pipeline into a failure instead of a hang.
            GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND);
            if (!sample) {
                failed = true;
                return;
            }
            theirs = gst_buffer_get_size(gst_sample_get_buffer(sample));
            gst_sample_unref(sample);
        });
    // The pipeline has to reach NULL before its last reference is dropped. The two named elements
    // carry references of their own from the lookup.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    if (failed) state.SkipWithError("an encoder gave no picture");
    // Sizes come from the last iteration, and an encoder that failed there does not add to them.
    state.counters["ours_kb"] = benchmark::Counter(static_cast<double>(ours) / 1024.0);
    state.counters["jpegenc_kb"] = benchmark::Counter(static_cast<double>(theirs) / 1024.0);
}

BENCHMARK(snapshot_jpeg)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
