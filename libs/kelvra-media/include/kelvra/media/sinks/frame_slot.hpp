#pragma once
// The newest-frame slot: one finished picture, replaced whole by its producer and shared with readers.

#include <memory>
#include <mutex>

#include "kelvra/media/frame/frame.hpp"

namespace kelvra_media::sinks {

class FrameSlot {
public:
    // Puts the frame in place of the previous one (null empties the slot). The previous frame loses this
    // reference after the lock is let go, so freeing a picture never holds up a reader.
    void put(std::shared_ptr<const frame::Frame> frame);
    // The newest frame, or null when there is none yet.
    std::shared_ptr<const frame::Frame> get() const;

private:
    mutable std::mutex lock_;
    std::shared_ptr<const frame::Frame> frame_;
};

}  // namespace kelvra_media::sinks
