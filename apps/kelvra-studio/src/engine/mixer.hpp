#pragma once
// The "mixer" thread: once per frame period it advances the timed parts of the mix, takes the newest
// picture of every input, composes the program and preview pictures and feeds every output.
//
// A tick reads the clock only through the function it was given, so it can be stepped through time
// exactly; the thread itself runs on the steady clock. Composition runs outside every engine lock, on
// the tick's own copies and shared frames.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/audio.hpp"
#include "engine/effects.hpp"
#include "engine/mix_state.hpp"
#include "engine/monitors.hpp"
#include "engine/resolve.hpp"
#include "engine/shared.hpp"
#include "engine/strokes.hpp"
#include "kelvra/media/frame/frame_clock.hpp"

namespace kelvra_1::engine {

using kelvra_media::frame::frame_period;
using kelvra_media::frame::FrameClock;
using kelvra_media::frame::TimePoint;

// A clock for the mixer: what time it is, and how to wait until a given time (which may return early
// once there is no reason to wait any more).
struct MixerClock {
    std::function<TimePoint()> now;
    std::function<void(TimePoint)> sleep_until;
};

// Everything one frame period works on; built during the tick and kept until the next one.
struct Tick {
    TimePoint start;
    // The mix state after this tick advanced it, so changes made meanwhile wait for the next tick.
    MixState mix;
    TickInputs inputs;
    // Inputs with an output of their own.
    std::vector<std::uint64_t> fed_inputs;
    // The running stinger's clip, found when the tick began (also on the tick the stinger ends).
    std::shared_ptr<InputRuntime> stinger_clip;
    // The sound of this period: one block per bus, and per input that feeds an output of its own.
    // Each block holds 2 x samples-per-tick interleaved stereo samples; silence unless mixed into.
    std::array<std::vector<float>, kSlots> buses;
    std::unordered_map<std::uint64_t, std::vector<float>> isolated;
    FrameRef program;
    FrameRef preview;
    FrameRef multiview;  // none when not composed in this tick
};

class Mixer {
public:
    // Reads the canvas from the shared state; `now` is the only clock the ticks use. `effects` runs an
    // input's picture effects; without one the mixer applies them itself, with a LUT cache of its own
    // that lives as long as it does.
    Mixer(std::shared_ptr<Shared> shared, std::function<TimePoint()> now, EffectsStage effects = {});

    // One frame period's work, everything but the wait.
    void tick();
    // The frame clock after a tick: when the next tick is due (at once when it is late). A clock that
    // fell more than 3 periods behind gives up the periods it missed: they are counted as dropped, their
    // sound is dropped from every input's queue, and periods count from now. Drops are
    // logged as one warning with their count, at most once a second.
    TimePoint next_tick();

    const Tick& last() const { return last_; }
    std::uint64_t ticks() const { return ticks_; }
    const FrameRef& black() const { return black_; }
    std::size_t samples_per_tick() const { return samples_; }
    const audio::Mixdown& sound() const { return sound_; }
    const FrameClock& frame_clock() const { return clock_; }
    // The telestrator drawing composed now matches the stroke list.
    bool strokes_settled() const { return strokes_.settled(); }

private:
    void advance(Tick& tick);
    std::shared_ptr<InputRuntime> supervise_stinger(MixState& mix, TimePoint now);
    void ramp(MixState& mix) const;
    void take_inputs(Tick& tick);
    void compose(Tick& tick);
    void feed_outputs(Tick& tick);
    void count(const Tick& tick);
    FrameRef resolve(Tick& tick, std::optional<std::uint64_t> id) const;

    std::shared_ptr<Shared> shared_;
    std::function<TimePoint()> now_;
    effects::LutCache luts_;
    EffectsStage effects_;
    std::uint32_t width_;
    std::uint32_t height_;
    std::size_t samples_;  // stereo frames per tick
    float ramp_step_;      // a full overlay or fade-to-black ramp takes half a second
    FrameRef black_;
    std::vector<float> silence_;
    FrameClock clock_;
    TimePoint window_start_;
    std::uint64_t window_ticks_ = 0;
    std::uint64_t ticks_ = 0;
    std::uint64_t unreported_drops_ = 0;  // given up since the last warning, at most one a second
    std::optional<TimePoint> last_drop_report_;
    StrokeLayer strokes_;
    audio::Mixdown sound_{samples_};
    MonitorPublisher monitors_{width_, height_};
    Tick last_;
};

// Runs ticks on `clock` while the shared state's `running` flag is set, checking it before the first
// tick and after each one.
void run_mixer(std::shared_ptr<Shared> shared, MixerClock clock, EffectsStage effects = {});

// The body of the "mixer" thread: `run_mixer` on the steady clock, waking early when the engine ends.
void mixer_loop(std::shared_ptr<Shared> shared);

}  // namespace kelvra_1::engine
