/*
 * Moves captured sound from a marked mixing buffer through a queue into fixed-size blocks, and
 * supplies the fades and the continuity test for joining blocks without clicks. forward_marked
 * fills the queue that take drains; `primed` and `misses` carry the queue's state from one take to
 * the next.
 */
#include "replay/sound.hpp"

#include <bit>
#include <cstring>

// The marker test and the NaN rule need IEEE comparisons.
#ifdef __FAST_MATH__
#error "the replay sound code must be built without -ffast-math"
#endif

namespace kelvra_3::replay {

std::uint32_t block_samples(std::uint32_t fps) { return 48000 / std::max<std::uint32_t>(fps, 1) * 2; }

void AudioCapture::forward_marked() {
    // The last sample the mix wrote; NaN is not the marker either.
    std::size_t k = scratch.size();
    while (k > 0 && scratch[k - 1] == kNoSound) --k;
    if (k == 0) return;
    // Rounds up to a whole stereo pair: k = 5 gives 6 samples.
    const std::size_t n = std::min(((k - 1) & ~std::size_t{1}) + 2, scratch.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Taking the marker off leaves the mixed value, and silence where a sample before the last
        // written one was untouched. The marker is then put back for the next pass.
        queue.push_back(scratch[i] - kNoSound);
        scratch[i] = kNoSound;
    }
}

std::optional<CapturedBlock> AudioCapture::take() {
    const std::size_t q = queue.size();
    if (!primed) {
        // Two blocks must be waiting before delivery starts, which leaves a reserve for late
        // input.
        if (q < 2 * std::size_t{block}) return std::nullopt;
        primed = true;
        misses = 0;
    }
    if (q > 4 * std::size_t{block}) {
        // Too much backlog is cut to about two blocks, oldest first: with a block of 3200, 13000
        // queued samples lose 6600. The even count keeps left and right from swapping.
        const std::size_t drop = (q - 2 * std::size_t{block}) & ~std::size_t{1};
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(drop));
        misses = 0;
    } else if (q > 0) {
        // An empty queue yields silent blocks for up to `max_misses` takes in a row; after that,
        // delivery stops until two blocks have gathered again.
        misses = 0;
    } else if (++misses > max_misses) {
        primed = false;
        return std::nullopt;
    }
    CapturedBlock out;
    out.samples.assign(block, 0.0f);
    const std::size_t take = std::min<std::size_t>(queue.size(), block);
    std::copy_n(queue.begin(), take, out.samples.begin());
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(take));
    // NaN samples stay in the block but do not count towards the peak.
    for (float s : out.samples)
        if (!std::isnan(s)) out.peak = std::max(out.peak, std::fabs(s));
    return out;
}

FrameKey Declick::key_of(const PlanLayer& layer) {
    const double floor = std::floor(layer.position);
    return FrameKey{layer.source, layer.camera, floor > 0.0 ? static_cast<std::uint64_t>(floor) : 0};
}

bool Declick::continues(const FrameKey& last, const FrameKey& next) {
    // Only the very next frame continues the sound; a repeated, skipped or backward frame does
    // not.
    return next.source == last.source && next.camera == last.camera && next.index == last.index + 1;
}

void Declick::fade_in(std::span<float> out, std::size_t n) {
    const auto half = static_cast<float>(n / 2);
    if (half == 0.0f) return;
    // Both samples of a pair get the same gain: for n = 8 the pairs get 0, 0.25, 0.5 and 0.75.
    // `out` must hold at least n samples.
    for (std::size_t i = 0; i < n; ++i) out[i] *= static_cast<float>(i / 2) / half;
}

void Declick::fade_out_into(std::span<float> out, std::span<const float> tail) {
    const std::size_t n = tail.size();
    const auto half = static_cast<float>(n / 2);
    if (half == 0.0f) return;
    // The gains mirror fade_in's, so over equal lengths the two add up to 1. The tail is added to
    // what `out` already holds.
    for (std::size_t i = 0; i < n; ++i) out[i] += tail[i] * (1.0f - static_cast<float>(i / 2) / half);
}

std::vector<std::uint8_t> f32le_bytes(std::span<const float> samples) {
    std::vector<std::uint8_t> out(samples.size() * 4);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        auto bits = std::bit_cast<std::uint32_t>(samples[i]);
        // Shifting puts the low byte first whatever the machine's own byte order.
        for (int b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<std::uint8_t>(bits >> (8 * b));
    }
    return out;
}

}  // namespace kelvra_3::replay
