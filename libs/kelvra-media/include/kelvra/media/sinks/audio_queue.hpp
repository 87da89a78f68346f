#pragma once
// Queued sound of one source: interleaved stereo floats at 48000 Hz (even positions left, odd right),
// bounded so a consumer that falls behind costs at most a third of a second.

#include <cstddef>
#include <deque>
#include <mutex>
#include <span>

namespace kelvra_media::sinks {

struct AudioQueue {
    // The newest samples kept; older ones are dropped first.
    static constexpr std::size_t max_samples = 32000;

    std::deque<float> samples;

    // Appends at the back, then drops from the front until at most max_samples remain.
    void push(std::span<const float> more);
};

// An AudioQueue with its own lock. The producer appends under it; the consumer drains under it.
struct AudioSlot {
    mutable std::mutex lock;
    AudioQueue queue;

    // push() under the lock.
    void push(std::span<const float> more);
};

}  // namespace kelvra_media::sinks
