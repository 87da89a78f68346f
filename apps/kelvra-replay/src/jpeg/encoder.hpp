#pragma once
// A camera's JPEG encoder: frames pushed by the replay clock come back as JPEG records in the
// camera's store, filed under the frame index their presentation time names.

#include <cstdint>
#include <memory>

#include <gst/gst.h>

#include "kelvra/core/error.hpp"
#include "kelvra/media/frame/frame.hpp"
#include "kelvra/media/gst/gst_ptr.hpp"
#include "store/camera_store.hpp"

namespace kelvra_3::jpeg {

// The frame index a presentation time names: the nearest multiple of the frame duration.
std::uint64_t frame_index(std::uint64_t pts_ns, std::uint64_t frame_duration_ns);

struct EncoderSettings {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fps = 1;
    std::uint32_t quality = 85;
};

// Owns the pipeline; dropping it sets the pipeline to NULL.
class Encoder {
public:
    // Builds and plays "appsrc ! queue ! videoconvert ! I420 ! jpegenc ! appsink"; each encoded
    // picture is put on track 0 of `store`. Errors are GStreamer's own texts.
    static kelvra::Result<Encoder> start(const EncoderSettings& settings, std::shared_ptr<store::CameraStore> store);

    Encoder(Encoder&&) noexcept = default;
    Encoder& operator=(Encoder&&) noexcept;
    ~Encoder();

    // Lends the frame's bytes (no copy) to the pipeline, stamped `pts_ns` and `duration_ns`; the frame is
    // kept alive until the pipeline lets go. False when the source refused it.
    bool push(std::shared_ptr<const kelvra_media::frame::Frame> frame, std::uint64_t pts_ns, std::uint64_t duration_ns);

    // The first error posted on the pipeline's bus since the last call, without waiting.
    std::optional<std::string> take_error();

    // The running pipeline (borrowed), for callers that post on or inspect it.
    GstElement* pipeline() const { return pipeline_.get(); }

private:
    Encoder() = default;
    void stop();

    kelvra_media::GstPtr<GstElement> pipeline_;
    kelvra_media::GstPtr<GstElement> src_;
    kelvra_media::GstPtr<GstBus> bus_;
};

}  // namespace kelvra_3::jpeg
