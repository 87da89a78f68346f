/*
 * Each frame period is one tick followed by one next_tick. A tick moves the timed parts of the mix
 * on under its lock, copies the mix and gathers the input pictures; sound, composition and outputs
 * then work from that Tick. The order matters: feed_outputs needs both the sound blocks and the
 * composed pictures, and the Tick is moved into last_ only after everything has read it. run_mixer
 * repeats the pair while the running flag is set, and mixer_loop gives it the steady clock.
 */
#include "engine/mixer.hpp"

#include <algorithm>
#include <thread>
#include <variant>

#include "engine/compose.hpp"
#include "engine/take.hpp"
#include "kelvra/core/log.hpp"
#include "kelvra/media/input/runtime.hpp"

namespace kelvra_1::engine {

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kSampleRate = 48000;
// A stinger clip that is not playing this long after it was started has failed to start.
constexpr float kStingerStartSecs = 0.3f;
// Without a known length, program and preview are exchanged this long into the stinger.
constexpr float kStingerBlindCutSecs = 0.5f;
// However the clip behaves, a stinger ends after this long.
constexpr float kStingerLimitSecs = 30.0f;
// A clip this close to its end counts as ended, so its last frames do not hold up the take.
constexpr auto kStingerTail = 40ms;
// How long the thread sleeps at most before it looks at the running flag again.
constexpr auto kWakeSlice = 20ms;

// A reading before the start counts as zero, so elapsed times are never negative.
float seconds_since(TimePoint start, TimePoint now) {
    return now > start ? std::chrono::duration<float>(now - start).count() : 0.0f;
}

}  // namespace

// Members are initialised in the order the class declares them, so the sizes must stay declared
// before the black frame, the silence and the sound and monitor parts built from them. At 60 fps a
// tick has 800 stereo frames and a ramp step of 1/30; a rate of 0 gives no samples and ramps that
// finish in one tick.
Mixer::Mixer(std::shared_ptr<Shared> shared, std::function<TimePoint()> now, EffectsStage effects)
    : shared_(std::move(shared)),
      now_(std::move(now)),
      effects_(std::move(effects)),
      width_(shared_->video.width),
      height_(shared_->video.height),
      samples_(shared_->video.fps == 0 ? 0 : kSampleRate / shared_->video.fps),
      ramp_step_(shared_->video.fps == 0 ? 1.0f : 2.0f / static_cast<float>(shared_->video.fps)),
      black_(std::make_shared<const Frame>(Frame::solid(width_, height_, 0xff000000u))),
      silence_(2 * samples_, 0.0f),
      clock_(shared_->video.fps, now_()),
      window_start_(clock_.deadline()),
      strokes_(shared_) {
    // The default stage captures this to reach the LUT cache, so it works only while the mixer
    // stays at the address where it was built.
    if (!effects_)
        effects_ = [this](const FrameRef& picture, const effects::Effects& fx) {
            return std::make_shared<const Frame>(effects::apply(*picture, fx, luts_));
        };
}

void Mixer::tick() {
    Tick tick;
    tick.start = now_();
    advance(tick);
    // Copied after advance has let go of the lock, so composition can take its time without
    // holding up whoever changes the mix.
    tick.mix = *shared_->mix.lock();
    {
        // Only the ids are collected, so this lock is released before the inputs are locked.
        auto outputs = shared_->outputs.lock();
        for (const auto& slot : *outputs)
            if (const auto* input = std::get_if<feed::Input>(&slot.feed)) tick.fed_inputs.push_back(input->input);
    }
    take_inputs(tick);
    {
        audio::TickSound sound;
        sound_.run(*shared_, tick.mix, now_(), tick.fed_inputs, tick.stinger_clip.get(), sound);
        tick.buses = std::move(sound.buses);
        tick.isolated = std::move(sound.isolated);
    }
    compose(tick);
    feed_outputs(tick);
    monitors_.publish(*shared_, ticks_, tick.program, tick.preview, tick.multiview, tick.inputs);
    count(tick);
    ++ticks_;
    last_ = std::move(tick);
}

TimePoint Mixer::next_tick() {
    const TimePoint now = now_();
    auto next = clock_.after_tick(now);
    if (next.dropped) {
        // The same count goes to the statistics, the pending warning and the sound, which keeps
        // the audio queues in step with the periods skipped.
        shared_->stats.lock()->dropped += next.periods_given_up;
        unreported_drops_ += next.periods_given_up;
        sound_.give_up(next.periods_given_up);
    }
    // An operator reading the log should see that the program stuttered, without a line per period.
    if (unreported_drops_ > 0 && (!last_drop_report_ || now - *last_drop_report_ >= 1s)) {
        // The first drop is logged at once, because no report time exists yet. Later ones add up,
        // and a call without a drop of its own can still log them once the second has passed.
        kelvra::log::get("kelvra_1::engine")
            ->warn("the mixer fell behind: {} frame period(s) dropped", unreported_drops_);
        unreported_drops_ = 0;
        last_drop_report_ = now;
    }
    return next.at;
}

// ---- the timed parts of the mix, under the mix lock

void Mixer::advance(Tick& tick) {
    const TimePoint now = now_();
    // Held to the end of the function, so others see the finished take, the ramps and the
    // announcement as one change. The stinger list is locked inside it, so code holding that list
    // must not wait for the mix.
    auto mix = shared_->mix.lock();
    if (mix->transition && transition_progress(*mix->transition, now) >= 1.0f) {
        // The finish call receives the whole mix, so its ids come from a copy instead of from the
        // transition stored there.
        const ActiveTransition done = *mix->transition;
        finish(*shared_, *mix, done.from, done.to);
    }
    if (mix->stinger) tick.stinger_clip = supervise_stinger(*mix, now);
    ramp(*mix);
    // Last, so a program exchanged by a transition or stinger above is announced in the same tick.
    announce_program(*shared_, *mix);
}

std::shared_ptr<InputRuntime> Mixer::supervise_stinger(MixState& mix, TimePoint now) {
    ActiveStinger& stinger = *mix.stinger;
    std::shared_ptr<InputRuntime> clip;
    float cut_point = 0.0f;
    {
        auto stingers = shared_->stingers.lock();
        // An out-of-range or empty slot leaves the clip null, which ends the stinger below and
        // still makes the exchange.
        if (stinger.slot < kSlots)
            if (const auto& slot = (*stingers)[stinger.slot]) {
                clip = slot->runtime;
                cut_point = slot->config.cut_point;
            }
    }

    bool end = !clip;
    if (clip) {
        const float elapsed = seconds_since(stinger.start, now);
        const auto at = clip->position();
        // A zero length counts as unknown, which also keeps it out of the division below.
        const bool known = at && at->duration.count() != 0;
        if (!stinger.swapped) {
            // With a cut point of 0.5, a 2 s clip cuts once its position reaches 1 s; without a
            // length, the time since the start decides.
            bool cut = known ? std::chrono::duration<float>(at->position).count() /
                                       std::chrono::duration<float>(at->duration).count() >=
                                   cut_point
                             : elapsed > kStingerBlindCutSecs;
            if (cut) {
                finish(*shared_, mix, stinger.from, stinger.to);
                stinger.swapped = true;
            }
        }
        // Before 0.3 s a clip that is not playing may still be starting, so it is not judged yet.
        if (elapsed > kStingerStartSecs) {
            if (!clip->playing())
                end = true;
            else if (known && at->position + kStingerTail >= at->duration)
                end = true;
        }
        if (!end && elapsed > kStingerLimitSecs) end = true;
    }
    // A late cut point may be reached only here: at 0.99 of a 2 s clip it lies at 1.98 s, but the
    // 40 ms tail already ends the clip at 1.96 s.
    if (end) {
        // Whatever ends it, a stinger exchanges program and preview exactly once.
        if (!stinger.swapped) finish(*shared_, mix, stinger.from, stinger.to);
        // The local reference points into this optional, so the stinger must not be used after the
        // reset.
        mix.stinger.reset();
    }
    return clip;
}

void Mixer::ramp(MixState& mix) const {
    for (auto& slot : mix.overlays) {
        if (slot.active) {
            slot.opacity = std::min(slot.opacity + ramp_step_, 1.0f);
        } else {
            slot.opacity = std::max(slot.opacity - ramp_step_, 0.0f);
            // The clamp yields exactly 0, so the comparison is reliable. Until then the input
            // stays set, so that the overlay has a picture while it fades out.
            if (slot.opacity == 0.0f) slot.input.reset();
        }
    }
    mix.ftb_level = mix.ftb ? std::min(mix.ftb_level + ramp_step_, 1.0f) : std::max(mix.ftb_level - ramp_step_, 0.0f);
}

// ---- pictures

void Mixer::take_inputs(Tick& tick) {
    auto inputs = shared_->inputs.lock();
    // An input without a runtime is still added, with a null picture, so its configuration can be
    // found.
    for (const auto& input : *inputs)
        tick.inputs.add(input.id, input.runtime ? input.runtime->newest_frame() : nullptr, input.config);
    queue_ends(*shared_, *inputs);
}

FrameRef Mixer::resolve(Tick& tick, std::optional<std::uint64_t> id) const {
    return id ? resolve_picture(tick.inputs, *id, 0, effects_) : nullptr;
}

void Mixer::compose(Tick& tick) {
    const MixState& mix = tick.mix;
    ProgramLayers layers;
    layers.base = resolve(tick, mix.program);
    // A running transition takes precedence, and the T-bar is looked at only without one.
    if (mix.transition) {
        const auto& t = *mix.transition;
        FrameRef from = resolve(tick, t.from);
        FrameRef to = resolve(tick, t.to);
        layers.transition = ProgramLayers::Timed{t.kind, std::move(from), std::move(to), transition_progress(t, now_())};
    } else if (mix.tbar) {
        layers.tbar = ProgramLayers::Manual{resolve(tick, mix.preview), *mix.tbar};
    }
    for (const auto& slot : mix.overlays) {
        // Written as a negated comparison so that a NaN opacity is skipped too.
        if (!slot.input || !(slot.opacity > 0.0f)) continue;
        FrameRef picture = resolve(tick, slot.input);
        if (!picture) continue;
        auto config = tick.inputs.configs.find(*slot.input);
        auto position = config == tick.inputs.configs.end() ? OverlayPosition::Full : config->second.overlay_position;
        layers.overlays.push_back(ProgramLayers::Overlay{std::move(picture), overlay_rect(position), slot.opacity});
    }
    // Both are needed. A stinger that ended in this tick leaves a clip but no stinger in the
    // copied mix, and one started just after advance has no clip until the next tick.
    if (mix.stinger && tick.stinger_clip) layers.stinger = tick.stinger_clip->newest_frame();
    layers.strokes = strokes_.current();
    layers.ftb_level = mix.ftb_level;
    tick.program = compose_program(layers, black_);

    FrameRef preview = resolve(tick, mix.preview);
    tick.preview = preview ? std::move(preview) : black_;
    // When nobody wants it the picture stays null, and multiview outputs get the program instead.
    if (shared_->multiview_wanted.load())
        tick.multiview = compose_multiview(tick.program, tick.preview, tick.inputs, mix.program, mix.preview, width_, height_);
}

// ---- outputs

void Mixer::feed_outputs(Tick& tick) {
    // Pictures are worked out before the outputs are locked, so the lock is held only for the pushes.
    for (std::uint64_t id : tick.fed_inputs) resolve(tick, id);
    auto outputs = shared_->outputs.lock();
    for (auto& slot : *outputs) {
        std::visit(
            [&](const auto& feed) {
                using F = std::decay_t<decltype(feed)>;
                if constexpr (std::is_same_v<F, feed::Input>) {
                    FrameRef picture = resolve(tick, feed.input);
                    auto sound = tick.isolated.find(feed.input);
                    // An input without a picture or sound still gets black or silence, so its
                    // output receives a push in every tick.
                    slot.output.push(picture ? picture : black_,
                                     sound == tick.isolated.end() ? std::span<const float>(silence_)
                                                                  : std::span<const float>(sound->second));
                } else {
                    const FrameRef& picture =
                        std::is_same_v<F, feed::Multiview> && tick.multiview ? tick.multiview : tick.program;
                    // Bus numbers of 8 and above select silence, which also keeps the index inside
                    // the array.
                    slot.output.push(picture, slot.bus < kSlots ? std::span<const float>(tick.buses[slot.bus])
                                                                : std::span<const float>(silence_));
                }
            },
            slot.feed);
    }
}

// ---- statistics

void Mixer::count(const Tick& tick) {
    ++window_ticks_;
    const TimePoint now = now_();
    // The window closes on the first tick at least a second after it opened, and the rate uses its
    // real length: 60 ticks in 1.2 s give 50.
    if (now - window_start_ < 1s) return;
    {
        auto stats = shared_->stats.lock();
        stats->fps = static_cast<float>(window_ticks_) / std::chrono::duration<float>(now - window_start_).count();
        // The time of this one tick, not an average over the window; the wait comes later and is
        // not included.
        stats->tick_ms = std::chrono::duration<float, std::milli>(now - tick.start).count();
    }
    window_start_ = now;
    window_ticks_ = 0;
}

// ---- the thread

void run_mixer(std::shared_ptr<Shared> shared, MixerClock clock, EffectsStage effects) {
    // Checked before the mixer is built, so an engine that has already stopped allocates no
    // canvas.
    if (!shared->running.load()) return;
    audio::flush_denormals();
    Mixer mixer(shared, clock.now, std::move(effects));
    while (shared->running.load()) {
        mixer.tick();
        clock.sleep_until(mixer.next_tick());
    }
}

void mixer_loop(std::shared_ptr<Shared> shared) {
    // A plain pointer is enough, because run_mixer owns the shared state for as long as it calls
    // the clock.
    const Shared* state = shared.get();
    MixerClock clock{
        [] { return kelvra::steady_now(); },
        [state](TimePoint until) {
            // In slices, so dropping the engine does not wait out a long frame period.
            while (state->running.load()) {
                const TimePoint now = kelvra::steady_now();
                if (now >= until) return;
                // With 5 ms left it sleeps 5 ms; a one-second wait is cut into 20 ms slices, which
                // bounds how long a cleared flag goes unnoticed.
                std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(until - now, kWakeSlice));
            }
        }};
    run_mixer(std::move(shared), std::move(clock));
}

}  // namespace kelvra_1::engine
