#include "kelvra/media/sinks/sink_bins.hpp"

#include <bit>
#include <cstring>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include "kelvra/media/gst/gst_ptr.hpp"
#include "kelvra/media/gst/init.hpp"

namespace kelvra_media::sinks {
namespace {

static_assert(std::endian::native == std::endian::little, "audio bytes are read as native little-endian floats");

// Maps a buffer for reading for as long as it lives.
class MappedBuffer {
public:
    explicit MappedBuffer(GstBuffer* buffer) : buffer_(buffer) {
        mapped_ = buffer_ != nullptr && gst_buffer_map(buffer_, &map_, GST_MAP_READ);
    }
    ~MappedBuffer() {
        if (mapped_) gst_buffer_unmap(buffer_, &map_);
    }
    MappedBuffer(const MappedBuffer&) = delete;
    MappedBuffer& operator=(const MappedBuffer&) = delete;

    bool ok() const { return mapped_; }
    const std::uint8_t* data() const { return map_.data; }
    std::size_t size() const { return map_.size; }

private:
    GstBuffer* buffer_;
    GstMapInfo map_{};
    bool mapped_ = false;
};

// Parses a description into a bin whose unlinked pads become ghost pads; any parse error is fatal.
kelvra::Result<GstElement*> parse_bin(const std::string& description) {
    if (auto gst = ensure_gst(); !gst) return std::unexpected(std::move(gst.error()).context("GStreamer"));
    GError* err = nullptr;
    GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &err);
    if (err != nullptr) {
        std::string text = err->message != nullptr ? err->message : "could not build the pipeline";
        g_error_free(err);
        (void)GstPtr<GstElement>::sink(bin);  // a bin that came half-built is dropped
        return kelvra::fail(std::move(text));
    }
    if (bin == nullptr) return kelvra::fail("could not build the pipeline");
    return bin;
}

GstPtr<GstAppSink> find_appsink(GstElement* bin, const char* name) {
    return GstPtr<GstAppSink>(GST_APP_SINK(gst_bin_get_by_name(GST_BIN(bin), name)));
}

template <typename Callback>
void destroy_callback(gpointer data) {
    delete static_cast<Callback*>(data);
}

GstFlowReturn deliver_video(GstPtr<GstSample> sample, gpointer data) {
    if (!sample) return GST_FLOW_EOS;
    try {
        if (auto frame = sample_to_frame(sample.get())) (*static_cast<FrameCallback*>(data))(std::move(*frame));
    } catch (...) {
        // Nothing may unwind into GStreamer; a picture that cannot be delivered is dropped.
    }
    return GST_FLOW_OK;
}

GstFlowReturn on_video_preroll(GstAppSink* sink, gpointer data) {
    return deliver_video(GstPtr<GstSample>(gst_app_sink_pull_preroll(sink)), data);
}

GstFlowReturn on_video_sample(GstAppSink* sink, gpointer data) {
    return deliver_video(GstPtr<GstSample>(gst_app_sink_pull_sample(sink)), data);
}

GstFlowReturn on_audio_sample(GstAppSink* sink, gpointer data) {
    GstPtr<GstSample> sample(gst_app_sink_pull_sample(sink));
    if (!sample) return GST_FLOW_EOS;
    try {
        std::vector<float> samples;
        bool mapped = false;
        {
            MappedBuffer map(gst_sample_get_buffer(sample.get()));
            if (map.ok()) {
                mapped = true;
                // Trailing bytes that do not fill a whole float are ignored.
                samples.resize(map.size() / sizeof(float));
                if (!samples.empty()) std::memcpy(samples.data(), map.data(), samples.size() * sizeof(float));
            }
        }
        if (mapped) (*static_cast<SamplesCallback*>(data))(std::move(samples));
    } catch (...) {
        // As for pictures: a block that cannot be delivered is dropped.
    }
    return GST_FLOW_OK;
}

}  // namespace

kelvra::Result<GstElement*> video_sink_bin(std::uint32_t width, std::uint32_t height, FrameCallback callback) {
    // The queue must not leak: a file decoder would then never be held back, run ahead of the clock and
    // leave the syncing appsink waiting on pictures stamped in the future. The appsink's own one-buffer
    // drop keeps only the newest picture, so a slow consumer still never stalls the source.
    const std::string description = fmt::format(
        "queue max-size-buffers=3 ! videoconvert ! videoscale add-borders=true ! "
        "video/x-raw,format=RGBA,width={},height={},pixel-aspect-ratio=1/1 ! appsink name=vsink",
        width, height);
    auto bin = parse_bin(description);
    if (!bin) return bin;

    auto sink = find_appsink(*bin, "vsink");
    g_object_set(sink.get(), "drop", TRUE, "max-buffers", 1u, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_preroll = on_video_preroll;
    callbacks.new_sample = on_video_sample;
    // Both notifications share the one callback; the appsink frees it with itself.
    gst_app_sink_set_callbacks(sink.get(), &callbacks, new FrameCallback(std::move(callback)),
                               destroy_callback<FrameCallback>);
    return bin;
}

kelvra::Result<GstElement*> audio_sink_bin(SamplesCallback callback) {
    const std::string description = fmt::format(
        "queue ! audioconvert ! audioresample ! "
        "audio/x-raw,format=F32LE,rate={},channels={},layout=interleaved ! appsink name=asink",
        48000, 2);
    auto bin = parse_bin(description);
    if (!bin) return bin;

    auto sink = find_appsink(*bin, "asink");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = on_audio_sample;
    gst_app_sink_set_callbacks(sink.get(), &callbacks, new SamplesCallback(std::move(callback)),
                               destroy_callback<SamplesCallback>);
    return bin;
}

std::optional<Frame> sample_to_frame(GstSample* sample) {
    if (sample == nullptr) return std::nullopt;
    GstCaps* caps = gst_sample_get_caps(sample);
    if (caps == nullptr || !gst_caps_is_fixed(caps)) return std::nullopt;
    GstVideoInfo info;
    gst_video_info_init(&info);
    if (!gst_video_info_from_caps(&info, caps)) return std::nullopt;

    MappedBuffer map(gst_sample_get_buffer(sample));
    if (!map.ok()) return std::nullopt;

    const int w = GST_VIDEO_INFO_WIDTH(&info);
    const int h = GST_VIDEO_INFO_HEIGHT(&info);
    const std::int64_t stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
    if (w < 0 || h < 0) return std::nullopt;
    // All sizes in 64 bits: a stride times a height from caps can pass 4 GiB.
    const std::uint64_t row = std::uint64_t(w) * 4;
    const std::uint64_t rows = std::uint64_t(h);

    Frame f;
    f.width = static_cast<std::uint32_t>(w);
    f.height = static_cast<std::uint32_t>(h);
    if (stride >= 0 && std::uint64_t(stride) == row) {
        const std::uint64_t need = row * rows;
        if (map.size() < need) return std::nullopt;
        f.data.assign(map.data(), map.data() + need);
        return f;
    }
    // Rows shorter than a picture row would overlap; they cannot hold RGBA pixels.
    if (stride < 0 || std::uint64_t(stride) < row) return std::nullopt;
    // Rows padded: every row must end inside the buffer; the last one needs no padding after it.
    if (rows > 0 && (rows - 1) * std::uint64_t(stride) + row > map.size()) return std::nullopt;
    f.data.reserve(row * rows);
    for (std::uint64_t y = 0; y < rows; ++y) {
        const std::uint8_t* start = map.data() + y * std::uint64_t(stride);
        f.data.insert(f.data.end(), start, start + row);
    }
    return f;
}

}  // namespace kelvra_media::sinks
