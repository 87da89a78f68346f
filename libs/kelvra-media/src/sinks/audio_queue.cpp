/*
 * Buffers interleaved two-channel samples, keeps the newest when full, and shortens the backlog
 * with a crossfade. QueueHold watches the queue level over a window to find a lasting surplus, and
 * AudioSlot takes its lock around a push.
 */
#include <algorithm>
#include <iterator>

#include "kelvra/media/sinks/audio_queue.hpp"

namespace kelvra_media::sinks {

void AudioQueue::push(std::span<const float> more) {
    // Samples that would be dropped at once are never appended.
    if (more.size() > max_samples) more = more.last(max_samples);
    samples.insert(samples.end(), more.begin(), more.end());
    if (samples.size() > max_samples)
        samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(samples.size() - max_samples));
}

void AudioQueue::drop_front(std::size_t count, std::size_t fade_pairs) {
    // An odd count would swap left and right.
    count -= count % 2;
    if (count == 0) return;
    if (count >= samples.size()) {
        samples.clear();
        return;
    }
    // Pairs on both sides of the cut: what would have played next and what follows the gap.
    const std::size_t after = (samples.size() - count) / 2;
    // Limiting the fade to count / 2 keeps its sources ahead of the cut, and `after` keeps its
    // targets inside the queue.
    const std::size_t fade = std::min({fade_pairs, count / 2, after});
    for (std::size_t i = 0; i < fade; ++i) {
        const float in = static_cast<float>(i + 1) / static_cast<float>(fade + 1);
        for (std::size_t c = 0; c < 2; ++c) {
            float& next = samples[count + 2 * i + c];
            next = next * in + samples[2 * i + c] * (1.0f - in);
        }
    }
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(count));
}

QueueHold::QueueHold(std::size_t period_samples, std::size_t window)
    : allowance_(period_samples / 4), keep_(period_samples / 8), window_(std::max<std::size_t>(window, 1)) {}

std::size_t QueueHold::after_drain(std::size_t queued) {
    least_ = seen_ == 0 ? queued : std::min(least_, queued);
    if (++seen_ < window_) return 0;
    seen_ = 0;
    // With period 960 and window 3, levels 500, 300, 700 return 0, 0, then 300 - 120 = 180.
    return least_ > allowance_ ? least_ - keep_ : 0;
}

void AudioSlot::push(std::span<const float> more) {
    std::lock_guard guard(lock);
    queue.push(more);
}

}  // namespace kelvra_media::sinks
