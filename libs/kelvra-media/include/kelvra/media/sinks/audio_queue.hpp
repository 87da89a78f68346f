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

    // Drops the oldest `count` samples (rounded down to whole left/right pairs). Across the cut, the
    // pairs that would have played next fade out while those after the gap fade in, over up to
    // `fade_pairs` pairs, so the jump is never heard as a click.
    void drop_front(std::size_t count, std::size_t fade_pairs = 64);
};

// Keeps the sound a consumer drains once a period from building up a standing backlog (which is heard
// as the sound running late): watches what is left after each drain and, once per window, drops what
// never went below a small margin in that window. Bursty producers keep their jitter room, since only
// the smallest backlog of the window counts.
class QueueHold {
public:
    // `period_samples`: samples drained per period; `window`: periods per decision.
    QueueHold(std::size_t period_samples, std::size_t window);

    // What is left after this period's drain; returns how many samples to drop now (mostly 0).
    std::size_t after_drain(std::size_t queued);

    // A backlog above this many samples all window long is cut down to `keep()`.
    std::size_t allowance() const { return allowance_; }
    std::size_t keep() const { return keep_; }

private:
    std::size_t allowance_;
    std::size_t keep_;
    std::size_t window_;
    std::size_t seen_ = 0;
    std::size_t least_ = 0;
};

// An AudioQueue with its own lock. The producer appends under it; the consumer drains under it.
struct AudioSlot {
    mutable std::mutex lock;
    AudioQueue queue;

    // push() under the lock.
    void push(std::span<const float> more);
};

}  // namespace kelvra_media::sinks
