#include <utility>

#include "kelvra/media/sinks/frame_slot.hpp"

namespace kelvra_media::sinks {

void FrameSlot::put(std::shared_ptr<const frame::Frame> frame) {
    {
        std::lock_guard guard(lock_);
        frame_.swap(frame);
    }
    // `frame` now holds the previous picture and releases it here, outside the lock.
}

std::shared_ptr<const frame::Frame> FrameSlot::get() const {
    std::lock_guard guard(lock_);
    return frame_;
}

}  // namespace kelvra_media::sinks
