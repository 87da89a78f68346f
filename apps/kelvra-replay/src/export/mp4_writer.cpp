/*
 * Encodes numbered RGBA pictures and float sound into an MP4 through one GStreamer pipeline with
 * two appsrc inputs. A writer comes from start, takes one push per frame and ends with finish,
 * which waits until the file is complete. Picture and sound meet only in the muxer, so the times
 * push computes from the frame number are what keep them in step. Failures inside the pipeline
 * arrive on its bus, which push_error and finish read. Finish leaves the pipeline's state alone;
 * abort or the destructor takes it to NULL.
 */
#include "export/mp4_writer.hpp"

#include <utility>

#include <fmt/format.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

namespace kelvra_3::exports {

using kelvra_media::GstPtr;

// Prefers x264enc. The frame rate is widened to 64 bits before doubling, so it cannot wrap; 50 fps
// gives key-int-max=100.
kelvra::Result<std::string> video_encoder(std::uint32_t fps, const kelvra_media::output::FactoryExists& exists) {
    // Tuned for files rather than live streams: a high rate and a key frame every two seconds.
    if (exists("x264enc"))
        return fmt::format("x264enc bitrate={} speed-preset=faster key-int-max={}", 12000, std::uint64_t{fps} * 2);
    // openh264enc counts its bitrate in bits per second and x264enc in kilobits, so both branches
    // ask for 12 Mbit/s.
    if (exists("openh264enc")) return fmt::format("{} bitrate={}", "openh264enc", 12000000);
    return kelvra::fail("no H.264 encoder installed");
}

// The picture source may hold width × height × 16 bytes, which is four RGBA pictures (33,177,600
// bytes at 1920 × 1080); with block=true a further push waits for room. The sound caps fix 48000
// Hz and two interleaved channels, and push's arithmetic relies on both numbers.
std::string describe(std::uint32_t width, std::uint32_t height, std::uint32_t fps, std::string_view video,
                     std::string_view audio) {
    // The sound queue before the muxer has no limits: the AAC branch runs ahead of a slow-starting
    // H.264 encoder, and a bounded queue there would starve the muxer while both sources block.
    return fmt::format(
        "appsrc name=vsrc format=time block=true max-bytes={} "
        "caps=video/x-raw,format=RGBA,width={},height={},framerate={}/1,pixel-aspect-ratio=1/1 ! videoconvert ! "
        "video/x-raw,format=I420 ! {} ! video/x-h264,profile=main ! h264parse ! queue ! mux. "
        "appsrc name=asrc format=time block=true caps=audio/x-raw,format=F32LE,rate={},channels={},layout=interleaved ! "
        "audioconvert ! {} ! aacparse ! queue max-size-buffers=0 max-size-bytes=0 max-size-time=0 ! mux. "
        "mp4mux name=mux faststart=true ! filesink name=fsink",
        std::uint64_t{width} * height * 16, width, height, fps, video, 48000, 2, audio);
}

kelvra::Result<Mp4Writer> Mp4Writer::start(const std::filesystem::path& path, std::uint32_t width,
                                           std::uint32_t height, std::uint32_t fps, const Seams& seams) {
    auto video = video_encoder(fps, seams.exists);
    if (!video) return std::unexpected(std::move(video.error()));
    auto audio = kelvra_media::output::audio_encoder(seams.exists);
    if (!audio) return std::unexpected(std::move(audio.error()));

    // The parser can return a partly built element along with an error, so the error is tested
    // first and any element is dropped on return.
    GError* err = nullptr;
    auto element = GstPtr<GstElement>::sink(gst_parse_launch(describe(width, height, fps, *video, *audio).c_str(), &err));
    if (err) {
        kelvra::Error error(err->message);
        g_error_free(err);
        return std::unexpected(std::move(error).context("export pipeline"));
    }
    if (!element || !GST_IS_PIPELINE(element.get())) return kelvra::fail("pipeline");
    Mp4Writer w;
    // push divides by this value, so a rate of 0 is stored as 1.
    w.fps_ = fps == 0 ? 1 : fps;
    w.vsrc_ = GstPtr<GstElement>(gst_bin_get_by_name(GST_BIN(element.get()), "vsrc"));
    if (!w.vsrc_ || !GST_IS_APP_SRC(w.vsrc_.get())) return kelvra::fail("vsrc");
    w.asrc_ = GstPtr<GstElement>(gst_bin_get_by_name(GST_BIN(element.get()), "asrc"));
    if (!w.asrc_ || !GST_IS_APP_SRC(w.asrc_.get())) return kelvra::fail("asrc");
    // The path's own bytes go to the sink as a property, never through the description's text.
    GstPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(element.get()), "fsink"));
    if (!sink) return kelvra::fail("pipeline");
    g_object_set(sink.get(), "location", path.c_str(), nullptr);
    if (seams.on_pipeline) seams.on_pipeline(element.get());
    // From here the writer owns the pipeline, so the failure return below also runs the
    // destructor, which takes the pipeline back to NULL. GStreamer requires that state before an
    // element is freed.
    w.pipeline_ = std::move(element);
    if (gst_element_set_state(w.pipeline_.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        kelvra::Error error("start export");
        // The state change reports only that it failed. The reason is taken from the bus if one is
        // already posted, without waiting, and follows "start export" in the chain.
        GstPtr<GstBus> bus(gst_element_get_bus(w.pipeline_.get()));
        if (GstPtr<GstMessage> m(bus ? gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR) : nullptr); m) {
            GError* why = nullptr;
            gst_message_parse_error(m.get(), &why, nullptr);
            error.chain.emplace_back(why ? why->message : "state change failed");
            if (why) g_error_free(why);
        } else {
            error.chain.emplace_back("state change failed");
        }
        return std::unexpected(std::move(error));
    }
    return w;
}

Mp4Writer::~Mp4Writer() {
    // The pointer is still empty when start gives up before handing the pipeline over.
    if (pipeline_) gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
}

// Going to NULL makes the sources flush, which wakes a push waiting for room. The pointers stay
// set, so a push under way in another thread still has its elements.
void Mp4Writer::abort() {
    if (pipeline_) gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
}

// Looks on the bus first because an element's own message says more than the flow code, which
// often tells only that something downstream failed. It does not wait, so the flow name is used
// when no error has been posted yet.
kelvra::Error Mp4Writer::push_error(int flow) {
    GstPtr<GstBus> bus(gst_element_get_bus(pipeline_.get()));
    if (GstPtr<GstMessage> m(bus ? gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR) : nullptr); m) {
        GError* why = nullptr;
        gst_message_parse_error(m.get(), &why, nullptr);
        kelvra::Error error(why ? why->message : "error");
        if (why) g_error_free(why);
        return error;
    }
    // The flow result's name in the form the framework's enum names it.
    switch (static_cast<GstFlowReturn>(flow)) {
        case GST_FLOW_FLUSHING: return kelvra::Error("Flushing");
        case GST_FLOW_EOS: return kelvra::Error("Eos");
        case GST_FLOW_NOT_LINKED: return kelvra::Error("NotLinked");
        case GST_FLOW_NOT_NEGOTIATED: return kelvra::Error("NotNegotiated");
        case GST_FLOW_NOT_SUPPORTED: return kelvra::Error("NotSupported");
        default: return kelvra::Error("Error");
    }
}

// Both times derive from i, so each call must bring the same amount of sound. At 50 fps a block
// has 1920 floats, n is 960, and frame 3 starts at 3 × 960 / 48000 s = 60,000,000 ns, equal to the
// picture's 3 × 20,000,000. Empty sound pushes the picture alone.
kelvra::Result<void> Mp4Writer::push(std::uint64_t i, std::span<const std::uint8_t> rgba, std::span<const float> sound) {
    const std::uint64_t n = sound.size() / 2;
    if (!sound.empty()) {
        GstBuffer* a = gst_buffer_new_allocate(nullptr, sound.size_bytes(), nullptr);
        gst_buffer_fill(a, 0, sound.data(), sound.size_bytes());
        GST_BUFFER_PTS(a) = i * n * GST_SECOND / 48000;
        GST_BUFFER_DURATION(a) = n * GST_SECOND / 48000;
        // The source takes over the buffer even when it refuses it, so the error path must not
        // release it. The counters grow only after an accepted push.
        const GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(asrc_.get()), a);
        if (flow != GST_FLOW_OK) return std::unexpected(push_error(flow));
        samples_ += n;
    }
    GstBuffer* v = gst_buffer_new_allocate(nullptr, rgba.size(), nullptr);
    gst_buffer_fill(v, 0, rgba.data(), rgba.size());
    // Whole nanoseconds: 60 fps gives 16,666,666, which puts frame 60 at 999,999,960.
    const std::uint64_t d = GST_SECOND / fps_;
    GST_BUFFER_PTS(v) = i * d;
    GST_BUFFER_DURATION(v) = d;
    const GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(vsrc_.get()), v);
    if (flow != GST_FLOW_OK) return std::unexpected(push_error(flow));
    ++frames_;
    return {};
}

// Both sources must be ended, since the muxer completes the file only after each of its inputs has
// finished. No push may follow.
kelvra::Result<void> Mp4Writer::finish(std::chrono::milliseconds limit) {
    gst_app_src_end_of_stream(GST_APP_SRC(vsrc_.get()));
    gst_app_src_end_of_stream(GST_APP_SRC(asrc_.get()));
    GstPtr<GstBus> bus(gst_element_get_bus(pipeline_.get()));
    if (!bus) return kelvra::fail("bus");
    const GstClockTime until = gst_util_get_timestamp() + static_cast<GstClockTime>(limit.count()) * GST_MSECOND;
    for (;;) {
        const GstClockTime now = gst_util_get_timestamp();
        // This test also keeps the unsigned until - now from wrapping. A limit of 0 therefore
        // times out at once.
        if (now >= until) return kelvra::fail("export timed out");
        GstPtr<GstMessage> m(gst_bus_timed_pop_filtered(
            bus.get(), until - now, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
        if (!m) return kelvra::fail("export timed out");
        if (GST_MESSAGE_TYPE(m.get()) == GST_MESSAGE_EOS) return {};
        GError* why = nullptr;
        gst_message_parse_error(m.get(), &why, nullptr);
        kelvra::Error error(why ? why->message : "error");
        if (why) g_error_free(why);
        return std::unexpected(std::move(error));
    }
}

}  // namespace kelvra_3::exports
