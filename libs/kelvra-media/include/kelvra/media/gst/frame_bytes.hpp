#pragma once
// Frames into GStreamer without copying pixels: a buffer whose one read-only memory block is the frame's
// own bytes, holding a reference to the frame until GStreamer frees the memory.

#include <memory>

#include "kelvra/media/frame/frame.hpp"
#include "kelvra/media/gst/gst_ptr.hpp"

namespace kelvra_media {

struct FrameBytes {
    std::shared_ptr<const frame::Frame> frame;

    // A buffer lending the frame's bytes (an empty buffer for an empty frame); stamp it and push it.
    static GstPtr<GstBuffer> lend(std::shared_ptr<const frame::Frame> frame);
};

}  // namespace kelvra_media
