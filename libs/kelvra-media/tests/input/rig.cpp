/*
 * Makes the input tests' pictures and clips on the spot and checks that a test leaves no more
 * input threads than it found. Clips come from GStreamer pipelines described as text, which are
 * either run to their end to write a file or drained through an appsink into memory. InputTest
 * notes the thread count in SetUp and waits in TearDown for it to come back, so a test must have
 * let go of its inputs by then.
 */
#include "rig.hpp"

#include <fmt/format.h>
#include <gst/app/gstappsink.h>

#include "kelvra/media/picture/picture.hpp"
#include "fixtures.hpp"

namespace rig {

Frame pattern(std::uint32_t w, std::uint32_t h, bool alpha) { return picture_fixtures::pattern(w, h, alpha); }

// Red goes into the lowest byte and alpha into the highest: 10, 20, 30, 255 packs to 0xFF1E140A.
Frame solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return Frame::solid(w, h, std::uint32_t{r} | std::uint32_t{g} << 8 | std::uint32_t{b} << 16 | std::uint32_t{a} << 24);
}

void write_png(const fs::path& path, const Frame& f) {
    // ASSERT returns from this helper only, so the calling test carries on after a failed write.
    ASSERT_TRUE(kelvra_media::picture::write_png(path, f)) << path;
}

namespace {

// gst_parse_launch may report an error and still return a pipeline, so a non-null result alone
// does not mean success; the failure is recorded here.
GstElement* parse(const std::string& description) {
    GError* err = nullptr;
    GstElement* p = gst_parse_launch(description.c_str(), &err);
    if (err != nullptr) {
        ADD_FAILURE() << description << ": " << err->message;
        g_error_free(err);
    }
    return p;
}

// Runs a pipeline to its end.
void run_to_end(GstElement* p) {
    gst_element_set_state(p, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(p);
    // A null message means the 30 s ran out. Stopping before end of stream would leave the file
    // incomplete, because the muxer finishes it at that point.
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    EXPECT_TRUE(msg != nullptr && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS) << "fixture pipeline did not finish";
    if (msg != nullptr) gst_message_unref(msg);
    gst_object_unref(bus);
    gst_element_set_state(p, GST_STATE_NULL);
}

}  // namespace

void make_clip(const fs::path& path, double secs, bool audio, const char* pattern) {
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    // Cut to whole frames: 0.05 s is 1.5 frames and gives 1.
    const int frames = static_cast<int>(secs * 30);
    std::string d = fmt::format(
        "videotestsrc num-buffers={} pattern={} ! video/x-raw,width=320,height=240,framerate=30/1 ! "
        "x264enc speed-preset=ultrafast key-int-max=10 ! h264parse ! matroskamux name=mux min-cluster-duration=100000000 ! filesink location=\"{}\"",
        frames, pattern, path.string());
    // The second branch joins the muxer by its name, "mux.", and sends as many buffers as there
    // are video frames.
    if (audio)
        d += fmt::format(" audiotestsrc num-buffers={} samplesperbuffer=1600 freq=440 ! audioconvert ! vorbisenc ! mux.",
                         frames);
    GstElement* p = parse(d);
    ASSERT_NE(p, nullptr);
    run_to_end(p);
    gst_object_unref(p);
}

std::string make_ts_clip(double secs) {
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    const int frames = static_cast<int>(secs * 30);
    GstElement* p = parse(fmt::format(
        "videotestsrc num-buffers={} ! video/x-raw,width=320,height=240,framerate=30/1 ! "
        "x264enc speed-preset=ultrafast key-int-max=10 ! h264parse ! mpegtsmux ! appsink name=out sync=false",
        frames));
    if (p == nullptr) return {};
    GstElement* sink = gst_bin_get_by_name(GST_BIN(p), "out");
    gst_element_set_state(p, GST_STATE_PLAYING);
    std::string out;
    // A null sample means the end of the stream or 10 s without data; either way the bytes
    // gathered so far are returned.
    while (GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
        GstBuffer* b = gst_sample_get_buffer(s);
        GstMapInfo m;
        if (gst_buffer_map(b, &m, GST_MAP_READ)) {
            out.append(reinterpret_cast<const char*>(m.data), m.size);
            gst_buffer_unmap(b, &m);
        }
        gst_sample_unref(s);
    }
    gst_element_set_state(p, GST_STATE_NULL);
    // gst_bin_get_by_name returned a reference of its own, released apart from the pipeline's.
    gst_object_unref(sink);
    gst_object_unref(p);
    return out;
}

GstState state_of(GstElement* pipeline) {
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(pipeline, &state, nullptr, 500 * GST_MSECOND);
    return state;
}

void InputTest::SetUp() {
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    baseline_ = kelvra_media::input::input_threads_running();
}

void InputTest::TearDown() { EXPECT_TRUE(threads_ended()) << kelvra_media::input::input_threads_running() << " input threads left"; }

bool InputTest::threads_ended(std::chrono::milliseconds limit) {
    // Compares with "at most", since threads that were already alive at the start may end during
    // the test.
    return wait_until([&] { return kelvra_media::input::input_threads_running() <= baseline_; }, limit);
}

}  // namespace rig
