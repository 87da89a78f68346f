/*
 * Compresses raw pictures to JPEG in a GStreamer pipeline and files each result in a camera's
 * store. push hands a frame to the source and returns; on_sample later runs on a pipeline thread
 * and does the filing, so a successful push does not mean the record exists yet. The presentation
 * time is the only link between the two ends, and frame_index turns it back into a frame number.
 * Errors after the start wait on the bus until take_error is called.
 */
#include "jpeg/encoder.hpp"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <fmt/format.h>

#include "kelvra/media/gst/frame_bytes.hpp"
#include "kelvra/media/gst/init.hpp"

namespace kelvra_3::jpeg {

using kelvra_media::GstPtr;

// Adding half a duration rounds to the nearest frame. With 20,000,000 ns per frame, 59,999,999
// gives 69,999,999 / 20,000,000 = 3, where plain division would give 2. A zero duration returns
// the time itself instead of dividing by it.
std::uint64_t frame_index(std::uint64_t pts_ns, std::uint64_t frame_duration_ns) {
    if (frame_duration_ns == 0) return pts_ns;
    return (pts_ns + frame_duration_ns / 2) / frame_duration_ns;
}

namespace {

// What the new-sample handler needs; freed with the sink's callbacks.
struct Filing {
    std::shared_ptr<store::CameraStore> store;
    std::uint64_t frame_duration = 1;
};

// A picture without a valid time or readable memory is skipped with GST_FLOW_OK, because an error
// result would stop the whole pipeline.
GstFlowReturn on_sample(GstAppSink* sink, gpointer data) {
    auto* filing = static_cast<Filing*>(data);
    GstPtr<GstSample> sample(gst_app_sink_pull_sample(sink));
    if (!sample) return GST_FLOW_EOS;
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer)) return GST_FLOW_OK;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_FLOW_OK;
    // The bytes are copied because the mapping ends at the unmap below, while the record has to
    // outlive the buffer.
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(map.data, map.data + map.size);
    gst_buffer_unmap(buffer, &map);
    filing->store->put(0, frame_index(GST_BUFFER_PTS(buffer), filing->frame_duration), std::move(bytes));
    return GST_FLOW_OK;
}

std::string error_of(GstMessage* msg) {
    GError* err = nullptr;
    gst_message_parse_error(msg, &err, nullptr);
    std::string text = err && err->message ? err->message : "unknown error";
    if (err) g_error_free(err);
    return text;
}

}  // namespace

kelvra::Result<Encoder> Encoder::start(const EncoderSettings& s, std::shared_ptr<store::CameraStore> store) {
    if (auto gst = kelvra_media::ensure_gst(); !gst) return std::unexpected(gst.error());
    // Only numbers go into the description. The source holds at most 8 frames and drops the oldest
    // when the encoder falls behind; a dropped tick is a hole the tolerant picture lookup covers. The
    // byte limit is off: its default is smaller than one picture and would drop all but the newest.
    const std::string description = fmt::format(
        "appsrc name=src format=time max-buffers=8 max-bytes=0 leaky-type=downstream caps=video/x-raw,format=RGBA,width={},height={},framerate={}/1 ! "
        "queue max-size-buffers=8 ! videoconvert ! video/x-raw,format=I420,colorimetry=1:4:0:0 ! "
        "jpegenc quality={} ! appsink name=sink sync=false",
        s.width, s.height, s.fps, s.quality);
    GError* err = nullptr;
    GstElement* made = gst_parse_launch(description.c_str(), &err);
    GstPtr<GstElement> pipeline = GstPtr<GstElement>::sink(made);
    if (err) {
        std::string text = err->message ? err->message : "launch failed";
        g_error_free(err);
        return kelvra::fail(text);
    }
    if (!pipeline || !GST_IS_PIPELINE(pipeline.get())) return kelvra::fail("pipeline");
    Encoder e;
    e.pipeline_ = std::move(pipeline);
    e.src_ = GstPtr<GstElement>(gst_bin_get_by_name(GST_BIN(e.pipeline_.get()), "src"));
    GstPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(e.pipeline_.get()), "sink"));
    if (!e.src_ || !sink) return kelvra::fail("pipeline");
    // Kept so that take_error can be used from here on, including for a failed start below.
    e.bus_ = GstPtr<GstBus>(gst_element_get_bus(e.pipeline_.get()));

    // The sink owns this object once the callbacks are set, and its destroy function frees it. The
    // handler is installed before PLAYING so that the first picture finds it. A rate of 0 counts
    // as 1 in the division; 50 fps gives 20,000,000 ns.
    auto* filing = new Filing{std::move(store), 1'000'000'000ull / std::max<std::uint32_t>(s.fps, 1)};
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &on_sample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, filing,
                               [](gpointer p) { delete static_cast<Filing*>(p); });
    if (gst_element_set_state(e.pipeline_.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        std::string text = "state change refused";
        if (auto posted = e.take_error()) text = *posted;
        return kelvra::fail(text);
    }
    return e;
}

// The old pipeline is stopped before its pointer is replaced, since it must be in NULL when its
// last reference goes. Without the self check, assigning an encoder to itself would stop it.
Encoder& Encoder::operator=(Encoder&& other) noexcept {
    if (this != &other) {
        stop();
        pipeline_ = std::move(other.pipeline_);
        src_ = std::move(other.src_);
        bus_ = std::move(other.bus_);
    }
    return *this;
}

Encoder::~Encoder() { stop(); }

void Encoder::stop() {
    if (pipeline_) gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
}

bool Encoder::push(std::shared_ptr<const kelvra_media::frame::Frame> frame, std::uint64_t pts_ns,
                   std::uint64_t duration_ns) {
    if (!src_ || !frame) return false;
    // release gives the buffer's reference to the source, which consumes it even when it refuses
    // the push. True means accepted only: the leaky source may still drop the frame before it is
    // encoded.
    GstBuffer* buffer = kelvra_media::FrameBytes::lend(std::move(frame)).release();
    GST_BUFFER_PTS(buffer) = pts_ns;
    GST_BUFFER_DURATION(buffer) = duration_ns;
    return gst_app_src_push_buffer(GST_APP_SRC(src_.get()), buffer) == GST_FLOW_OK;
}

std::optional<std::string> Encoder::take_error() {
    if (!bus_) return std::nullopt;
    for (;;) {
        // Popping with a filter discards messages of other kinds ahead of the error, which also
        // keeps them from piling up. A second error stays for the next call.
        GstPtr<GstMessage> msg(gst_bus_pop_filtered(bus_.get(), GST_MESSAGE_ERROR));
        if (!msg) return std::nullopt;
        return error_of(msg.get());
    }
}

}  // namespace kelvra_3::jpeg
