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

void AudioSlot::push(std::span<const float> more) {
    std::lock_guard guard(lock);
    queue.push(more);
}

}  // namespace kelvra_media::sinks
