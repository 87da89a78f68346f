#pragma once
// Replay sound in blocks of one frame period (interleaved stereo f32 at 48 kHz).
//
// Capture turns a camera input's sound, delivered at the input's own pace, into exactly one block per
// tick of the replay clock, stored next to the picture of the same frame. Playout plays the stored
// block of the frame a channel shows, only while it is audible, fading in on starts, jumps and cuts
// and fading out the continuation when it stops, so nothing clicks. The same rendering serves exports.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "replay/media.hpp"
#include "replay/step.hpp"
#include "store/pcm.hpp"

namespace kelvra_3::replay {

// Samples per tick: 48000 / fps × 2 (an fps of 0 counts as 1).
std::uint32_t block_samples(std::uint32_t fps);

// Marks the samples of the scratch buffer that hold no sound.
inline constexpr float kNoSound = 2.0f;
inline constexpr std::size_t kScratchSamples = 48000;
// Samples faded at a start or a stop: 5 ms of stereo.
inline constexpr std::size_t kFadeSamples = 480;

struct CapturedBlock {
    std::vector<float> samples;  // `block` samples
    float peak = 0.0f;  // largest absolute sample; NaN skipped
};

// One camera's capture, used by the clock thread alone.
struct AudioCapture {
    std::deque<float> queue;  // taken from the input, waiting to become blocks
    std::vector<float> scratch;  // kScratchSamples once used; kNoSound where nothing was written
    std::uint32_t block = 0;
    std::uint32_t misses = 0;  // consecutive ticks that found `queue` empty
    std::uint32_t max_misses = 0;  // one second of ticks
    bool primed = false;

    explicit AudioCapture(std::uint32_t fps) : block(block_samples(fps)), max_misses(std::max<std::uint32_t>(fps, 1)) {}

    // Moves the input's queued sound into `queue`. `mix` adds the input's oldest queued samples, gain 1,
    // into the span it is given, under the input's own lock (InputRuntime::mix_into).
    template <class Mix>
    void drain(Mix&& mix) {
        if (scratch.size() != kScratchSamples) scratch.assign(kScratchSamples, kNoSound);
        mix(std::span<float>(scratch));
        forward_marked();
    }

    // This tick's block, if it makes one: the first after two blocks have queued, then one a tick,
    // silence through gaps of up to `max_misses` ticks, surplus beyond four blocks dropped to two.
    std::optional<CapturedBlock> take();

private:
    void forward_marked();
};

// Adds the stored block of `key`, times `gain`, into `out`; as much as both hold. Nothing when the
// media has no block.
template <Media M>
void mix_slice(M& media, const FrameKey& key, float gain, std::span<float> out) {
    store::Bytes bytes = media.audio(key.source, key.camera, key.index);
    if (!bytes) return;
    std::vector<float> samples = store::pcm_decode(*bytes);
    const std::size_t n = std::min(out.size(), samples.size());
    for (std::size_t i = 0; i < n; ++i) out[i] += samples[i] * gain;
}

// One channel's (or one export's) playback of stored sound across ticks.
struct Declick {
    std::optional<FrameKey> last;  // the block played at the previous tick; none after silence

    // Fills `out` (a block of zeros) from the plan.
    template <Media M>
    void render(M& media, const FramePlan& plan, std::span<float> out) {
        const bool sound = plan.layer && plan.audible;
        std::optional<FrameKey> key;
        if (sound) {
            key = key_of(*plan.layer);
            if (!plan.next_layer) {
                mix_slice(media, *key, 1.0f, out);
            } else {
                mix_slice(media, *key, 1.0f - plan.mix, out);
                mix_slice(media, key_of(*plan.next_layer), plan.mix, out);
            }
        }
        const std::size_t n = std::min(out.size(), kFadeSamples);
        if (!last) {
            if (sound) fade_in(out, n);
        } else if (!(sound && continues(*last, *key))) {
            if (sound) {
                fade_in(out, n);
            } else {
                std::vector<float> tail(n, 0.0f);
                mix_slice(media, FrameKey{last->source, last->camera, last->index + 1}, 1.0f, tail);
                fade_out_into(out, tail);
            }
        }
        last = key;
    }

private:
    static FrameKey key_of(const PlanLayer& layer);
    static bool continues(const FrameKey& last, const FrameKey& next);
    static void fade_in(std::span<float> out, std::size_t n);
    static void fade_out_into(std::span<float> out, std::span<const float> tail);
};

// A block as the audio monitor's source takes it: each sample's 4 little-endian bytes, in order.
std::vector<std::uint8_t> f32le_bytes(std::span<const float> samples);

}  // namespace kelvra_3::replay
