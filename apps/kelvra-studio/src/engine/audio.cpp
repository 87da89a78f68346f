/*
 * Turns the sound queued by the inputs into one tick of bus, solo, isolated and headphone blocks,
 * all of interleaved left and right samples. Mixdown::run sets the order: each input is drained,
 * sent through its own Processor and added to its buses, then the buses get their volume and
 * clipping, and last the headphone block is taken from the result. Processors and queue holds are
 * kept by input id from tick to tick, since filters, envelopes and delay lines must continue
 * across blocks, and are dropped once an id is no longer mixed.
 */
#include "engine/audio.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <type_traits>
#include <variant>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "kelvra/media/input/runtime.hpp"

namespace kelvra_1::engine::audio {

namespace {

constexpr float kFs = static_cast<float>(kRate);
// Envelope coefficients per frame: e^(-1 / (time constant in frames)).
constexpr float kGateAttack = 0.98963737f;    // 2 ms
constexpr float kGateRelease = 0.9998611f;    // 150 ms
constexpr float kCompAttack = 0.99584198f;    // 5 ms
constexpr float kCompRelease = 0.99982643f;   // 120 ms
constexpr float kCompFloor = 0.000001f;       // -120 dB

// 0 dB gives 1, 20 dB gives 10 and -20 dB gives 0.1.
float db_to_gain(float db) { return std::pow(10.0f, db / 20.0f); }

// The louder side drives the gate and the compressor, so both sides get the same gain and the
// stereo balance does not shift.
float frame_peak(float left, float right) {
    // std::max keeps the first value when the second is not a number.
    return std::max(std::fabs(left), std::fabs(right));
}

// Dividing by a0 here leaves it as 1, so the per-sample loop needs no division and only five
// numbers are stored.
Biquad normalised(float b0, float b1, float b2, float a0, float a1, float a2) {
    return Biquad{b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

// `a` is the square root of the linear gain, hence the 40 instead of 20. At 0 dB it is 1, the
// upper and lower coefficients become equal and the section passes sound unchanged.
Biquad low_shelf(float db, float f0, float q) {
    const float a = std::pow(10.0f, db / 40.0f);
    const float w0 = 2.0f * std::numbers::pi_v<float> * f0 / kFs;
    const float cw = std::cos(w0);
    const float alpha = std::sin(w0) / (2.0f * q);
    const float sa = 2.0f * std::sqrt(a) * alpha;
    return normalised(a * ((a + 1.0f) - (a - 1.0f) * cw + sa), 2.0f * a * ((a - 1.0f) - (a + 1.0f) * cw),
                      a * ((a + 1.0f) - (a - 1.0f) * cw - sa), (a + 1.0f) + (a - 1.0f) * cw + sa,
                      -2.0f * ((a - 1.0f) + (a + 1.0f) * cw), (a + 1.0f) + (a - 1.0f) * cw - sa);
}

// The gain at f0 is a squared: 6 dB gives a of about 1.41 and so a gain of about 2. A larger q
// narrows the band.
Biquad peaking(float db, float f0, float q) {
    const float a = std::pow(10.0f, db / 40.0f);
    const float w0 = 2.0f * std::numbers::pi_v<float> * f0 / kFs;
    const float cw = std::cos(w0);
    const float alpha = std::sin(w0) / (2.0f * q);
    return normalised(1.0f + alpha * a, -2.0f * cw, 1.0f - alpha * a, 1.0f + alpha / a, -2.0f * cw, 1.0f - alpha / a);
}

// The low shelf with the sign of its cosine terms turned round, which moves the raised or lowered
// part above f0.
Biquad high_shelf(float db, float f0, float q) {
    const float a = std::pow(10.0f, db / 40.0f);
    const float w0 = 2.0f * std::numbers::pi_v<float> * f0 / kFs;
    const float cw = std::cos(w0);
    const float alpha = std::sin(w0) / (2.0f * q);
    const float sa = 2.0f * std::sqrt(a) * alpha;
    return normalised(a * ((a + 1.0f) + (a - 1.0f) * cw + sa), -2.0f * a * ((a - 1.0f) + (a + 1.0f) * cw),
                      a * ((a + 1.0f) + (a - 1.0f) * cw - sa), (a + 1.0f) - (a - 1.0f) * cw + sa,
                      2.0f * ((a - 1.0f) - (a + 1.0f) * cw), (a + 1.0f) - (a - 1.0f) * cw - sa);
}

// Adds gain x `from` into `into` over the shorter of the two, eight samples at a time where it can.
void add_scaled(std::span<float> into, std::span<const float> from, float gain) {
    // Stopping at the shorter span keeps both in range. With n = 20, two groups of eight are added
    // and the last loop takes the remaining four.
    const std::size_t n = std::min(into.size(), from.size());
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (std::size_t k = 0; k < 8; ++k) into[i + k] += gain * from[i + k];
    for (; i < n; ++i) into[i] += gain * from[i];
}

}  // namespace

// The order low, mid, high must match the `want` array in equalise, which compares the gains by
// position.
std::array<Biquad, 3> eq_sections(float low_db, float mid_db, float high_db) {
    return {low_shelf(low_db, 120.0f, 0.707f), peaking(mid_db, 1000.0f, 0.9f), high_shelf(high_db, 8000.0f, 0.707f)};
}

// ---- the chain

void Processor::process(const AudioFx& fx, std::span<float> block) {
    // A trailing odd sample has no partner; the frame-wise stages leave it alone.
    const std::size_t frames = block.size() / 2;

    // A gain within 0.0001 of 1 is skipped as inaudible. The comparison is also false for a gain
    // that is not a number, which leaves the samples as they were.
    const float g = db_to_gain(fx.gain_db);
    if (std::fabs(g - 1.0f) > 0.0001f)
        for (float& s : block) s *= g;

    // The order of stages matters: the gate and the compressor judge the sound after gain and
    // equaliser, so changing either of those shifts what crosses their thresholds.
    if (fx.eq) equalise(fx, block);

    if (fx.gate) {
        const float threshold = db_to_gain(fx.gate_db);
        float env = gate_env_;
        for (std::size_t f = 0; f < frames; ++f) {
            float& l = block[2 * f];
            float& r = block[2 * f + 1];
            const float target = frame_peak(l, r) >= threshold ? 1.0f : 0.0f;
            const float c = target > env ? kGateAttack : kGateRelease;
            // Moves the envelope a fixed share of the way to its target each frame. Opening from 0
            // with the attack coefficient gives about 0.0104, then 0.0206, so the gate fades
            // instead of clicking.
            env = target + (env - target) * c;
            l *= env;
            r *= env;
        }
        // Carried into the next block; starting afresh each time would make the gain jump at block
        // edges.
        gate_env_ = env;
    }

    if (fx.compressor) {
        // A ratio below 1 would raise loud sound further. At 1 the reduction below comes out as
        // zero.
        const float ratio = std::max(fx.comp_ratio, 1.0f);
        const float makeup = db_to_gain(fx.comp_makeup_db);
        const float threshold = fx.comp_threshold_db;
        float env = comp_env_;
        for (std::size_t f = 0; f < frames; ++f) {
            float& l = block[2 * f];
            float& r = block[2 * f + 1];
            const float peak = frame_peak(l, r);
            const float c = peak > env ? kCompAttack : kCompRelease;
            env = peak + (env - peak) * c;
            // The floor keeps silence from reaching log10(0), which is minus infinity.
            const float level = 20.0f * std::log10(std::max(env, kCompFloor));
            const float over = level - threshold;
            // With a threshold of -20 dB, a ratio of 4 and a level of -8 dB, `over` is 12, of
            // which 3 may remain. The cut is 9 dB, a gain of about 0.35. Makeup applies below the
            // threshold too.
            const float gain = over > 0.0f ? std::pow(10.0f, -(over - over / ratio) / 20.0f) : 1.0f;
            l *= gain * makeup;
            r *= gain * makeup;
        }
        comp_env_ = env;
    }

    // Called even for a delay of zero, as that call is what empties and frees an old delay line.
    delay(fx.delay_ms, block);
}

void Processor::equalise(const AudioFx& fx, std::span<float> block) {
    const std::array<float, 3> want{fx.low_db, fx.mid_db, fx.high_db};
    bool changed = false;
    for (std::size_t i = 0; i < 3; ++i)
        if (!(want[i] == computed_db_[i])) changed = true;  // a NaN on either side counts as a change
    // The coefficients are costly to work out, so they are renewed only when a gain differs. The
    // filter memory in z_ is kept, so the sound runs on through the change.
    if (changed) {
        sections_ = eq_sections(want[0], want[1], want[2]);
        computed_db_ = want;
        ++updates_;
    }
    for (std::size_t ch = 0; ch < 2; ++ch) {
        auto& z = z_[ch];
        for (std::size_t i = ch; i < block.size(); i += 2) {
            float x = block[i];
            for (std::size_t k = 0; k < 3; ++k) {
                const Biquad& q = sections_[k];
                // The output must come first, as both memory updates use it, and z[k][0] must take
                // the old z[k][1] before the next line replaces it. The result then feeds the
                // following section.
                const float y = q.b0 * x + z[k][0];
                z[k][0] = q.b1 * x - q.a1 * y + z[k][1];
                z[k][1] = q.b2 * x - q.a2 * y;
                x = y;
            }
            block[i] = x;
        }
    }
}

void Processor::delay(float delay_ms, std::span<float> block) {
    // Not-a-number and negative delays are no delay; huge ones are capped.
    const float ms = std::min(delay_ms > 0.0f ? delay_ms : 0.0f, kMaxDelayMs);
    const auto frames = static_cast<std::size_t>(ms / 1000.0f * kFs);
    // Counting whole frames keeps the length even, so a left sample always comes back out on the
    // left. A delay shorter than one frame rounds down to none.
    const std::size_t n = 2 * frames;
    if (n == 0) {
        line_.clear();
        line_.shrink_to_fit();
        head_ = 0;
        return;
    }
    if (line_.size() != n) {
        // A new length starts over with silence; what was queued is dropped.
        line_.assign(n, 0.0f);
        head_ = 0;
    }
    // The line is a ring: each slot is read before it is overwritten, so a sample returns n
    // samples later. The head is kept between calls, so blocks may be longer or shorter than the
    // line.
    for (float& s : block) {
        const float out = line_[head_];
        line_[head_] = s;
        s = out;
        if (++head_ == n) head_ = 0;
    }
}

// ---- weights and levels

float follow_weight(const MixState& mix, std::uint64_t id, bool follows, kelvra::SteadyClock::time_point now) {
    if (!follows) return 1.0f;
    float a = 0.0f;
    // A running transition takes precedence over the T-bar, and that over the plain program input.
    // At progress 0.25 the incoming input weighs 0.25 and the outgoing one 0.75; an input on both
    // sides gets the larger.
    if (mix.transition) {
        const float p = transition_progress(*mix.transition, now);
        a = mix.transition->to == id ? p : 0.0f;
        if (mix.transition->from && *mix.transition->from == id) a = std::max(a, 1.0f - p);
    } else if (mix.tbar) {
        const float t = *mix.tbar;
        a = mix.preview && *mix.preview == id ? std::max(t, 0.0f) : 0.0f;
        if (mix.program && *mix.program == id) a = std::max(a, 1.0f - t);
    } else {
        a = mix.program && *mix.program == id ? 1.0f : 0.0f;
    }
    // An overlay showing the input can only raise its weight, so an input that is also on program
    // is not turned down by a faint overlay.
    for (const auto& slot : mix.overlays)
        if (slot.input && *slot.input == id) a = std::max(a, slot.opacity);
    return a;
}

// Peaks are taken after clipping, so the levels of finished blocks do not go above 1.
Levels scale_and_clip(std::span<float> block, float gain) {
    Levels peak;
    for (std::size_t i = 0; i < block.size(); ++i) {
        float& s = block[i];
        s = std::min(std::max(gain * s, -1.0f), 1.0f);
        float& side = i % 2 == 0 ? peak.left : peak.right;
        side = std::max(side, std::fabs(s));
    }
    return peak;
}

// Decaying filters and envelopes drift into denormal numbers, which many processors handle slowly.
// The setting belongs to the calling thread, so the thread that mixes must call this itself. On
// other processors it does nothing.
void flush_denormals() {
#if defined(__SSE__) || defined(__x86_64__)
    // Bit 15 flushes results to zero, bit 6 reads denormal inputs as zero.
    _mm_setcsr(_mm_getcsr() | 0x8040u);
#elif defined(__aarch64__)
    std::uint64_t fpcr;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
    __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr | (1ull << 24)));
#endif
}

// ---- the mixdown

void Mixdown::mix_inputs(std::vector<Input>& inputs, const MixState& mix, kelvra::SteadyClock::time_point now,
                         std::span<const std::uint64_t> fed_inputs, TickSound& out) {
    const std::size_t samples = 2 * frames_;
    // `out` is filled anew each tick, so whatever the last tick left in it is cleared first.
    for (auto& bus : out.buses) bus.assign(samples, 0.0f);
    out.isolated.clear();
    out.solo.reset();
    out.mixed.clear();

    const auto* solo = std::get_if<monitor_source::Solo>(&mix.headphone_source);
    for (auto& input : inputs) {
        const InputConfig& config = input.config;
        // Listed even without a runtime, so that drop_removed keeps the state of an input that is
        // merely silent.
        out.mixed.push_back(input.id);
        std::vector<float> block(samples, 0.0f);
        if (input.runtime) {
            // The same skip is taken from each input's queue before it is mixed. The count is
            // cleared in run, once the stinger clip has dropped its share.
            if (pending_skip_ > 0) input.runtime->drop_audio(pending_skip_);
            input.runtime->mix_into(block, 1.0f);
            keep_in_step(input.id, *input.runtime);
        }

        if (config.audio_fx.is_active()) processors_[input.id].process(config.audio_fx, block);

        // Copied after the effects but before fader, mute and follow weight, so an input can be
        // heard on solo while it is off air.
        if (solo && solo->input == input.id) out.solo = block;

        const float a = follow_weight(mix, input.id, config.audio_follows_video, now);
        // Squaring gives the fader a finer low end: 0.5 becomes 0.25, about -12 dB.
        const float fader = config.volume * config.volume;
        const float g = config.muted ? 0.0f : a * fader;

        if (std::find(fed_inputs.begin(), fed_inputs.end(), input.id) != fed_inputs.end()) {
            // Takes the fader but neither mute nor follow weight, so a feed keeps its sound when
            // the input is muted or off program.
            std::vector<float> isolated(block);
            for (float& s : isolated) s *= fader;
            out.isolated.insert_or_assign(input.id, std::move(isolated));
        }

        // Bit b of `buses` selects bus b: a value of 5 sends the input to buses 0 and 2. A gain of
        // zero skips the work.
        if (g > 0.0f)
            for (std::size_t b = 0; b < kSlots; ++b)
                if (config.buses & (1u << b)) add_scaled(out.buses[b], block, g);

        Levels level;
        for (std::size_t i = 0; i < block.size(); ++i) {
            float& side = i % 2 == 0 ? level.left : level.right;
            side = std::max(side, std::fabs(block[i]));  // a NaN sample never raises it
        }
        // Measured before the gain and scaled here, so a muted input reads zero. Nothing is
        // clipped at this point, and a level may exceed 1.
        input.levels = Levels{level.left * g, level.right * g};
    }
}

std::array<Levels, kSlots> Mixdown::finish_buses(const MixState& mix, InputRuntime* stinger_clip,
                                                 TickSound& sound) const {
    // Joins bus 0 ahead of its gain, so master volume, mute and fade to black act on the clip as
    // well.
    if (stinger_clip) stinger_clip->mix_into(sound.buses[0], 1.0f);
    std::array<Levels, kSlots> levels{};
    for (std::size_t b = 0; b < kSlots; ++b) {
        float gain;
        // Only bus 0 follows the fade to black: at a level of 1 it is silent, while the other
        // buses keep their own volume.
        if (b == 0)
            gain = mix.master_mute ? 0.0f : mix.master_volume * mix.master_volume * (1.0f - mix.ftb_level);
        else
            gain = mix.bus_mute[b] ? 0.0f : mix.bus_volume[b] * mix.bus_volume[b];
        levels[b] = scale_and_clip(sound.buses[b], gain);
    }
    return levels;
}

// Must come after finish_buses, as it copies buses that are already scaled and clipped. A muted
// master is therefore silent here too, while solo is not affected.
std::vector<float> Mixdown::headphone_block(const MixState& mix, const TickSound& sound) const {
    std::vector<float> block;
    std::visit(
        [&](const auto& source) {
            using S = std::decay_t<decltype(source)>;
            if constexpr (std::is_same_v<S, monitor_source::Master>) {
                block = sound.buses[0];
            } else if constexpr (std::is_same_v<S, monitor_source::Bus>) {
                if (source.bus < kSlots) block = sound.buses[source.bus];
            } else {
                // The solo block is kept only for the input the source names, and only if it was mixed.
                if (sound.solo) block = *sound.solo;
            }
        },
        mix.headphone_source);
    // Turns a missing solo or an unknown bus into a full block of silence, so the block's length
    // stays the same every tick.
    block.resize(2 * frames_, 0.0f);
    scale_and_clip(block, mix.headphone_volume * mix.headphone_volume);
    return block;
}

// Relies on the list of ids that mix_inputs made this tick; run before it, this would discard
// state still in use.
void Mixdown::drop_removed(const TickSound& sound) {
    auto gone = [&](const auto& entry) {
        return std::find(sound.mixed.begin(), sound.mixed.end(), entry.first) == sound.mixed.end();
    };
    std::erase_if(processors_, gone);
    std::erase_if(holds_, gone);
}

std::chrono::nanoseconds picture_lag(std::uint32_t fps) {
    if (fps == 0) return std::chrono::nanoseconds(0);
    const std::size_t frames = kRate / fps;
    const kelvra_media::sinks::QueueHold hold(2 * frames, 1);
    // Half a period, plus the backlog between the hold's margin and its allowance, in sample pairs.
    const double pairs = frames / 2.0 + (hold.keep() + hold.allowance()) / 4.0;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(pairs * 1e9 / kRate));
}

// The hold is made on an input's first tick and then reused, as it gathers backlogs over many
// ticks. It must see the queue after this tick's samples were taken. The zero test avoids a
// division by zero.
void Mixdown::keep_in_step(std::uint64_t id, InputRuntime& runtime) {
    // One decision a second, on the smallest backlog of that second.
    auto hold = holds_.try_emplace(id, 2 * frames_, frames_ == 0 ? 1 : kRate / frames_).first;
    if (const std::size_t excess = hold->second.after_drain(runtime.queued_audio()); excess > 0)
        runtime.drop_audio(excess);
}

// Each lock has its own scope and is let go before the next is taken, so no two are held at once
// and the bus gains are worked out without holding the inputs.
void Mixdown::run(Shared& shared, const MixState& mix, kelvra::SteadyClock::time_point now,
                  std::span<const std::uint64_t> fed_inputs, InputRuntime* stinger_clip, TickSound& out) {
    {
        auto inputs = shared.inputs.lock();
        mix_inputs(*inputs, mix, now, fed_inputs, out);
    }
    if (stinger_clip && pending_skip_ > 0) stinger_clip->drop_audio(pending_skip_);
    // Cleared only after the inputs and the clip have dropped the same amount, or they would fall
    // out of step with each other.
    pending_skip_ = 0;
    const auto levels = finish_buses(mix, stinger_clip, out);
    {
        auto state = shared.mix.lock();
        state->master_levels = levels[0];
        state->bus_levels = levels;
    }
    {
        auto headphones = shared.headphones.lock();
        if (headphones->has_value()) (*headphones)->push(headphone_block(mix, out));
    }
    drop_removed(out);
}

}  // namespace kelvra_1::engine::audio
