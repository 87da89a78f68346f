#pragma once
// Sound on the mixer thread: the per-input processing chain (gain, three-band equaliser, gate,
// compressor, delay) and the mixdown of one frame period into eight buses, the isolated blocks of
// inputs with an output of their own, the solo block and the headphone block.
//
// All sound is interleaved stereo 32-bit float at 48 kHz, left at even positions.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "model/audio_fx_model.hpp"
#include "engine/mix_state.hpp"
#include "engine/shared.hpp"
#include "kelvra/media/sinks/audio_queue.hpp"

namespace kelvra_1::engine::audio {

inline constexpr std::uint32_t kRate = 48000;
// Delays beyond this are used as this, so a stray file value cannot ask for an unallocatable line.
inline constexpr float kMaxDelayMs = 10000.0f;

// One second-order section in transposed direct form II, coefficients divided by a0.
struct Biquad {
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
};

// The processing state of one input. It never resets itself: filter memories and envelopes carry
// over from block to block and wait unchanged while the mixer does not call it.
class Processor {
public:
    // Runs the chain over `block` in place with the settings as they are now. Allocates only when
    // the delay length changes.
    void process(const AudioFx& fx, std::span<float> block);

    // For inspection.
    std::size_t coefficient_updates() const { return updates_; }
    const std::array<Biquad, 3>& sections() const { return sections_; }
    std::size_t delay_samples() const { return line_.size(); }
    float gate_envelope() const { return gate_env_; }
    float compressor_envelope() const { return comp_env_; }

private:
    void equalise(const AudioFx& fx, std::span<float> block);
    void delay(float delay_ms, std::span<float> block);

    std::array<Biquad, 3> sections_{};                          // low shelf, peak, high shelf
    std::array<std::array<std::array<float, 2>, 3>, 2> z_{};    // [channel][section] = z1, z2
    std::array<float, 3> computed_db_{std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f};
    std::size_t updates_ = 0;
    float gate_env_ = 0.0f;
    float comp_env_ = 0.0f;
    std::vector<float> line_;  // a ring: `head_` is the oldest sample
    std::size_t head_ = 0;
};

// The three sections for these gains in dB, from the shelf and peaking formulas in 32-bit floats.
std::array<Biquad, 3> eq_sections(float low_db, float mid_db, float high_db);

// How loud audio-follows-video lets an input be at `now`: 1 for an input that does not follow the
// picture, else the largest of its weight in the transition or the T-bar (or 1 on program) and the
// opacity of every overlay slot holding it.
float follow_weight(const MixState& mix, std::uint64_t id, bool follows, kelvra::SteadyClock::time_point now);

// How much older, on average, the picture of a tick is than the sound drained with it: the newest
// picture is half a period old, and each input's queue keeps a small backlog (`QueueHold::keep`) after
// its drain. Outputs stamp their pictures this much later, so a recording plays both in step.
std::chrono::nanoseconds picture_lag(std::uint32_t fps);

// The sound of one frame period.
struct TickSound {
    std::array<std::vector<float>, kSlots> buses;
    std::unordered_map<std::uint64_t, std::vector<float>> isolated;
    std::optional<std::vector<float>> solo;
    std::vector<std::uint64_t> mixed;  // inputs mixed this period, in order
};

// Hard-clips every sample to ±1 after scaling by `gain`; returns the (left, right) peaks.
Levels scale_and_clip(std::span<float> block, float gain);

// Turns on flush-to-zero and denormals-are-zero for the calling thread, so decaying filter tails and
// envelopes do not slow down to denormal speed when an input goes quiet.
void flush_denormals();

// The mixer thread's side of the sound: the processors of the inputs, kept across periods.
class Mixdown {
public:
    explicit Mixdown(std::size_t frames_per_tick) : frames_(frames_per_tick) {}

    // One period's input pass: drains, processes and weighs every input in order into `out` (which
    // it resets) and writes each input's levels. The caller holds the inputs lock.
    void mix_inputs(std::vector<Input>& inputs, const MixState& mix, kelvra::SteadyClock::time_point now,
                    std::span<const std::uint64_t> fed_inputs, TickSound& out);
    // Adds the stinger clip's sound to bus 0, applies the bus gains and clips; returns the levels of
    // buses 0 to 7.
    std::array<Levels, kSlots> finish_buses(const MixState& mix, InputRuntime* stinger_clip, TickSound& sound) const;
    // The headphone block for the mix's headphone source and volume, clipped.
    std::vector<float> headphone_block(const MixState& mix, const TickSound& sound) const;
    // Forgets the processors and queue holds of inputs that were not mixed this period.
    void drop_removed(const TickSound& sound);
    // The frame clock gave up `periods` periods: before the next drain, as much sound is dropped from
    // every input's queue (and the stinger clip's), so the stall does not make everything later late.
    void give_up(std::uint64_t periods) { pending_skip_ += periods * 2 * frames_; }

    // The whole period's sound against the shared state: the input pass under the inputs lock, the
    // buses, the levels stored under the mix lock, and the headphone block pushed while a headphone
    // pipeline runs.
    void run(Shared& shared, const MixState& mix, kelvra::SteadyClock::time_point now,
             std::span<const std::uint64_t> fed_inputs, InputRuntime* stinger_clip, TickSound& out);

    const std::unordered_map<std::uint64_t, Processor>& processors() const { return processors_; }
    std::size_t samples() const { return 2 * frames_; }

private:
    // Drops the given-up periods' sound from one input and holds its backlog near one period.
    void keep_in_step(std::uint64_t id, InputRuntime& runtime);

    std::size_t frames_;
    std::unordered_map<std::uint64_t, Processor> processors_;
    std::unordered_map<std::uint64_t, kelvra_media::sinks::QueueHold> holds_;
    std::size_t pending_skip_ = 0;
};

}  // namespace kelvra_1::engine::audio
