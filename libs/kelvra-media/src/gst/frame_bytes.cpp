#include "kelvra/media/gst/frame_bytes.hpp"

namespace kelvra_media {

namespace {

void release(gpointer holder) { delete static_cast<FrameBytes*>(holder); }

}  // namespace

GstPtr<GstBuffer> FrameBytes::lend(std::shared_ptr<const frame::Frame> frame) {
    if (!frame || frame->data.empty()) return GstPtr<GstBuffer>(gst_buffer_new());
    auto* holder = new FrameBytes{std::move(frame)};
    const auto& data = holder->frame->data;
    // GStreamer's memory type is not const, but the memory is flagged read-only and never written.
    auto* bytes = const_cast<std::uint8_t*>(data.data());
    return GstPtr<GstBuffer>(
        gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, bytes, data.size(), 0, data.size(), holder, &release));
}

}  // namespace kelvra_media
