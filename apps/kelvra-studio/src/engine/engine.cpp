/*
 * Carries out the studio's commands by changing shared state that the mixer thread composes from.
 * Fields are changed under short locks, while slow work such as starting or shutting down a
 * runtime is done with the input and stinger lists unlocked. For that, a method copies or moves a
 * shared pointer out of a list, releases the lock and then works on the pointer. Where two locks
 * are held together, the mix lock is taken first, with inputs, headphones or monitors inside it.
 * Construction starts the mixer thread, and teardown stops outputs, mixer, headphones and runtimes
 * in that order before waiting for the outputs.
 */
#include "engine/engine.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <system_error>
#include <utility>

#include <gst/gst.h>

#include "engine/mixer.hpp"
#include "engine/take.hpp"
#include "kelvra/core/log.hpp"
#include "kelvra/media/input/runtime.hpp"

namespace kelvra_1::engine {

namespace {

constexpr std::string_view kLogTarget = "kelvra_1::engine";
// How long dropping the engine waits in all for stopped outputs to finish their files.
constexpr auto kOutputDrain = std::chrono::seconds(5);

// The pointer goes straight into the vector, so it is valid only while the caller holds the inputs
// lock and nothing is inserted or erased. It is null for an unknown id.
Input* find(std::vector<Input>& inputs, std::uint64_t id) {
    auto it = std::ranges::find(inputs, id, &Input::id);
    return it == inputs.end() ? nullptr : &*it;
}

// Returns a counted reference, so the runtime stays alive after the lock is released even if
// another thread removes the input. Null means either no such input or an input without a runtime.
// It takes the inputs lock itself, so a caller must not already hold that lock.
std::shared_ptr<InputRuntime> runtime_of(Shared& shared, std::uint64_t id) {
    auto inputs = shared.inputs.lock();
    Input* input = find(*inputs, id);
    return input ? input->runtime : nullptr;
}

// Back to the start and playing; a clip standing at its end is no longer ended.
void play_from_start(InputRuntime& runtime) {
    runtime.with_pipeline([&](GstElement* pipeline) {
        if (!pipeline) return;
        runtime.ended.store(false);
        // The flush discards data already queued and lets a pipeline that reached its end run
        // again; the accurate flag asks for exactly time 0 rather than a nearby key frame.
        gst_element_seek_simple(pipeline, GST_FORMAT_TIME,
                                static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), 0);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
    });
}

std::shared_ptr<InputRuntime> start_runtime(const SourceKind& kind, const VideoSettings& video) {
    return InputRuntime::start(kind, video.width, video.height);
}

// A stinger clip runs as an ordinary file source at the canvas size, so it uses the same runtime
// calls as an input.
std::shared_ptr<InputRuntime> start_clip(const StingerConfig& config, const VideoSettings& video) {
    return start_runtime(SourceKind::File{config.path, false}, video);
}

}  // namespace

Engine Engine::new_(VideoSettings video, MixerBody mixer) {
    Engine engine(std::make_shared<Shared>(video));
    // Tested before the canvas check, so an engine built without a mixer logs nothing about its
    // canvas.
    if (!mixer) return engine;
    if (auto ok = video.check(); !ok) {
        kelvra::log::get(kLogTarget)->error("the mixer was not started: {}", ok.error());
        return engine;
    }
    try {
        // The thread captures its own reference to the shared state and nothing of the Engine
        // object, so the engine can be moved while the mixer runs.
        engine.mixer_ = std::jthread([shared = engine.shared_, body = std::move(mixer)]() mutable {
            pthread_setname_np(pthread_self(), "mixer");
            // An exception leaving a thread function would terminate the whole process, so both
            // handlers end only the mixer and log it.
            try {
                body(std::move(shared));
            } catch (const std::exception& e) {
                kelvra::log::get(kLogTarget)->error("the mixer stopped: {}", e.what());
            } catch (...) {
                kelvra::log::get(kLogTarget)->error("the mixer stopped");
            }
        });
    } catch (const std::system_error& e) {
        kelvra::log::get(kLogTarget)->error("the mixer thread could not be started: {}", e.what());
    }
    return engine;
}

Engine Engine::new_(VideoSettings video) { return new_(video, mixer_loop); }

// Moving leaves the other engine with a null shared pointer, which its destructor takes as nothing
// to tear down.
Engine::Engine(Engine&& other) noexcept
    : shared_(std::move(other.shared_)), mixer_(std::move(other.mixer_)), next_id_(other.next_id_) {}

Engine& Engine::operator=(Engine&& other) noexcept {
    if (this != &other) {
        // The current engine must be torn down first. Assigning over a running jthread joins it,
        // and that join would wait on a mixer whose running flag had not been cleared.
        drop();
        shared_ = std::move(other.shared_);
        mixer_ = std::move(other.mixer_);
        next_id_ = other.next_id_;
    }
    return *this;
}

Engine::~Engine() { drop(); }

void Engine::drop() {
    // Null after a move or an earlier teardown, which makes a repeated call harmless.
    if (!shared_) return;
    Shared& s = *shared_;
    {
        auto outputs = s.outputs.lock();
        for (auto& slot : *outputs) slot.output.stop();
    }
    s.running.store(false);
    // Joined with no lock held here, since the mixer may need one to finish its last frame. After
    // the join no frame is being composed while the headphones, inputs and stingers are taken
    // down.
    if (mixer_.joinable()) mixer_.join();
    {
        std::optional<Headphones> headphones;
        // The swap empties the shared slot under the lock; the old headphones are destroyed at the
        // end of this block, after the lock is released.
        std::swap(headphones, *s.headphones.lock());
    }
    {
        auto inputs = s.inputs.lock();
        for (auto& input : *inputs)
            if (input.runtime) input.runtime->shutdown();
    }
    {
        auto stingers = s.stingers.lock();
        for (auto& slot : *stingers)
            if (slot && slot->runtime) slot->runtime->shutdown();
    }
    // The outputs were only asked to stop; a muxer writes its index after the end of stream, so wait
    // (bounded) until each one reports that it is done.
    std::vector<std::shared_ptr<output::SharedStatus>> statuses;
    {
        auto outputs = s.outputs.lock();
        // Collecting the status pointers first lets the wait below run without the outputs lock.
        for (const auto& slot : *outputs) statuses.push_back(slot.output.status());
    }
    output::wait_finished(statuses, kOutputDrain);
    shared_.reset();
}

// ---- inputs

std::uint64_t Engine::add_input(InputConfig config) {
    std::uint64_t id = next_id_++;
    auto runtime = start_runtime(config.kind, shared_->video);
    // Worked out before the configuration is moved into the list on the next line.
    bool pictured = !audio_only(config.kind);
    shared_->inputs.lock()->push_back(Input{std::move(config), std::move(runtime), id, {}});
    if (pictured) {
        auto mix = shared_->mix.lock();
        // Set only when no preview is chosen, so adding an input does not replace an existing one.
        if (!mix->preview) mix->preview = id;
    }
    return id;
}

void Engine::remove_input(std::uint64_t id) {
    std::shared_ptr<InputRuntime> runtime;
    {
        auto inputs = shared_->inputs.lock();
        auto it = std::ranges::find(*inputs, id, &Input::id);
        if (it != inputs->end()) {
            // The runtime is taken out of the entry before it is erased, so the shutdown can
            // happen after the lock is released.
            runtime = std::move(it->runtime);
            inputs->erase(it);
        }
    }
    if (runtime) runtime->shutdown();
    runtime.reset();

    // The input has already left the list, so for a moment the mix may still name an id that no
    // lookup finds; lookups answer that with null.
    auto mix = shared_->mix.lock();
    if (mix->program == id) mix->program.reset();
    if (mix->preview == id) mix->preview.reset();
    // Losing either end cancels the transition without completing it, so program stays as it
    // stands unless it was the removed input.
    if (mix->transition && (mix->transition->to == id || mix->transition->from == id)) mix->transition.reset();
    if (auto* solo = std::get_if<monitor_source::Solo>(&mix->headphone_source); solo && solo->input == id)
        mix->headphone_source = monitor_source::Master{};
    for (auto& slot : mix->overlays)
        if (slot.input == id) slot = OverlaySlot{};
    shared_->monitors.lock()->thumbs.erase(id);
}

// Works in three steps: copy what is needed under the lock, prepare the change unlocked, then lock
// again and store it. An input whose source changed but which has no runtime gets a new one.
void Engine::update_input(std::uint64_t id, InputConfig config) {
    bool changed = false;
    std::shared_ptr<InputRuntime> current;
    SourceKind stored;
    {
        auto inputs = shared_->inputs.lock();
        Input* input = find(*inputs, id);
        if (!input) return;
        changed = !(input->config.kind == config.kind);
        current = input->runtime;
        stored = input->config.kind;
    }

    // A title redraws and a template with the same file takes its new values in place: no restart. The
    // drawing happens outside the list lock so the mixer never waits for it.
    bool in_place = false;
    if (changed && current) {
        const auto& from = stored.variant();
        const auto& to = config.kind.variant();
        if (std::holds_alternative<SourceKind::Title>(from))
            if (auto* title = std::get_if<SourceKind::Title>(&to)) {
                current->set_title(*title);
                in_place = true;
            }
        // Only the same template file can take new values in place; a different path falls through
        // to a restart.
        if (auto* was = std::get_if<SourceKind::Template>(&from))
            if (auto* now = std::get_if<SourceKind::Template>(&to); now && now->path == was->path) {
                current->set_template_values(now->path, now->values);
                in_place = true;
            }
    }

    // A new pipeline is started before the list is locked again, so the mixer never waits for it.
    std::shared_ptr<InputRuntime> fresh;
    if (changed && !in_place) fresh = start_runtime(config.kind, shared_->video);

    std::shared_ptr<InputRuntime> old;
    {
        auto inputs = shared_->inputs.lock();
        // Looked up again because the list may have changed while it was unlocked, which would
        // leave the earlier pointer dangling.
        Input* input = find(*inputs, id);
        if (input) {
            // The exchange leaves `fresh` null once the input has taken it, so the check after the
            // block fires only when the input was not found.
            if (fresh) old = std::exchange(input->runtime, std::move(fresh));
            // The loop flag lives on the runtime as well, so it is copied to whichever runtime the
            // input now has. This must come before the configuration is moved away.
            if (auto* file = std::get_if<SourceKind::File>(&config.kind.variant()); file && input->runtime)
                input->runtime->looping.store(file->looping);
            input->config = std::move(config);
        }
    }
    // Gone meanwhile: the new runtime is not needed either.
    if (fresh) fresh->shutdown();
    if (old) old->shutdown();
}

void Engine::move_input(std::uint64_t id, std::int32_t delta) {
    auto inputs = shared_->inputs.lock();
    auto it = std::ranges::find(*inputs, id, &Input::id);
    if (it == inputs->end()) return;
    auto count = static_cast<std::int64_t>(inputs->size());
    auto from = static_cast<std::int64_t>(it - inputs->begin());
    // The target is clamped to the list. With four inputs, moving index 1 by 5 gives 6, clamped to
    // 3; by -5 it gives 0. The 64-bit sum cannot overflow from a 32-bit delta.
    auto to = std::clamp<std::int64_t>(from + delta, 0, count - 1);
    Input moving = std::move(*it);
    inputs->erase(it);
    // After the erase the list is one shorter, so target 3 of four inputs is now the end position,
    // which insert accepts.
    inputs->insert(inputs->begin() + to, std::move(moving));
}

std::vector<InputConfig> Engine::input_configs() const {
    auto inputs = shared_->inputs.lock();
    std::vector<InputConfig> configs;
    configs.reserve(inputs->size());
    for (const auto& input : *inputs) configs.push_back(input.config);
    return configs;
}

std::vector<InputInfo> Engine::inputs() const {
    auto inputs = shared_->inputs.lock();
    std::vector<InputInfo> infos;
    infos.reserve(inputs->size());
    for (const auto& input : *inputs) {
        InputInfo info;
        info.config = input.config;
        info.id = input.id;
        info.levels = input.levels;
        if (auto& rt = input.runtime) {
            // A count of zero means the source has no items to step through, and the field stays
            // empty.
            if (auto count = rt->item_count.load(); count != 0) info.items = std::pair{rt->item.load(), count};
            info.error = rt->error_text();
            info.playing = rt->playing();
            // Position is asked for file sources only, and stays empty when the runtime cannot
            // give one.
            if (std::holds_alternative<SourceKind::File>(input.config.kind.variant()))
                if (auto p = rt->position()) info.position = std::pair{p->position, p->duration};
            info.has_audio = rt->has_audio.load();
        }
        infos.push_back(std::move(info));
    }
    return infos;
}

std::shared_ptr<InputRuntime> Engine::runtime(std::uint64_t id) const { return runtime_of(*shared_, id); }

// ---- per-input mix fields

void Engine::set_volume(std::uint64_t id, float volume) {
    auto inputs = shared_->inputs.lock();
    if (Input* input = find(*inputs, id)) input->config.volume = volume;
}

void Engine::toggle_mute(std::uint64_t id) {
    auto inputs = shared_->inputs.lock();
    if (Input* input = find(*inputs, id)) input->config.muted = !input->config.muted;
}

void Engine::toggle_audio_follow(std::uint64_t id) {
    auto inputs = shared_->inputs.lock();
    if (Input* input = find(*inputs, id)) input->config.audio_follows_video = !input->config.audio_follows_video;
}

void Engine::toggle_bus(std::uint64_t id, std::uint32_t bus) {
    auto inputs = shared_->inputs.lock();
    // The mask keeps the low three bits and the xor flips one bus: bus 10 becomes 2, so bit value
    // 4 is toggled.
    if (Input* input = find(*inputs, id)) input->config.buses ^= static_cast<std::uint8_t>(1u << (bus & 7u));
}

void Engine::set_submix_active(std::uint64_t id, std::uint64_t index) {
    auto inputs = shared_->inputs.lock();
    Input* input = find(*inputs, id);
    if (!input || !input->config.submix) return;
    auto& submix = *input->config.submix;
    // An empty list is handled apart because size minus one would wrap to a huge number. With
    // three sources, index 9 selects 2.
    std::uint64_t last = submix.sources.empty() ? 0 : submix.sources.size() - 1;
    submix.active = std::min(index, last);
}

// ---- transport

void Engine::play(std::uint64_t id) {
    if (auto rt = runtime_of(*shared_, id)) rt->play();
}

void Engine::pause(std::uint64_t id) {
    if (auto rt = runtime_of(*shared_, id)) rt->pause();
}

void Engine::seek(std::uint64_t id, float fraction) {
    if (auto rt = runtime_of(*shared_, id)) rt->seek_fraction(fraction);
}

void Engine::restart(std::uint64_t id) {
    if (auto rt = runtime_of(*shared_, id)) play_from_start(*rt);
}

void Engine::step_input(std::uint64_t id, std::int32_t delta) {
    if (auto rt = runtime_of(*shared_, id)) rt->step(delta);
}

// ---- program, preview, transitions, overlays, stingers

void Engine::set_preview(std::uint64_t id) {
    {
        // The inputs lock is released before the mix lock is taken. Transitions take them the
        // other way round, so nesting them here could deadlock.
        auto inputs = shared_->inputs.lock();
        if (Input* input = find(*inputs, id); input && audio_only(input->config.kind)) return;
    }
    shared_->mix.lock()->preview = id;
}

void Engine::transition(TransitionKind kind, std::chrono::milliseconds duration) {
    auto mix = shared_->mix.lock();
    // The exchange clears the running transition before it is completed, and the call ends there,
    // so the new kind and duration are not used.
    if (auto running = std::exchange(mix->transition, std::nullopt)) {
        finish(*shared_, *mix, running->from, running->to);
        return;
    }
    // Nothing to take when there is no preview or it is already on program; a running stinger also
    // blocks the call.
    if (mix->stinger || !mix->preview || mix->program == mix->preview) return;
    // A take replaces a half-moved bar, so its position is dropped.
    mix->tbar.reset();
    // Locks the inputs while the mix lock is held, which fixes the order for other code: mix
    // first, then inputs.
    if (auto rt = runtime_of(*shared_, *mix->preview)) rt->play();
    if (kind != TransitionKind::Cut && duration.count() != 0)
        mix->transition = ActiveTransition{mix->program, kelvra::steady_now(), duration, *mix->preview, kind};
    else
        finish(*shared_, *mix, mix->program, *mix->preview);
}

void Engine::set_tbar(float position) {
    // A position that is not a number says nothing about where the bar stands.
    if (std::isnan(position)) return;
    auto mix = shared_->mix.lock();
    if (mix->transition || mix->stinger || !mix->preview || mix->program == mix->preview) return;
    // The ends have a small margin: 0.9995 completes the take, 0.0005 abandons it with program
    // unchanged, and 0.5 is stored as a mix position.
    if (position >= 0.999f) {
        mix->tbar.reset();
        finish(*shared_, *mix, mix->program, *mix->preview);
    } else if (position <= 0.001f) {
        mix->tbar.reset();
    } else {
        // An empty bar means it is just leaving its rest position, so the preview is started once
        // and not on each later movement.
        if (!mix->tbar)
            if (auto rt = runtime_of(*shared_, *mix->preview)) rt->play();
        mix->tbar = position;
    }
}

void Engine::toggle_overlay(std::size_t slot, std::uint64_t id) {
    if (slot >= kSlots) return;
    {
        auto mix = shared_->mix.lock();
        auto& s = mix->overlays[slot];
        // Switching off clears only the active flag; input and opacity stay in the slot.
        if (s.input == id && s.active) {
            s.active = false;
            return;
        }
        // A different input starts from zero opacity, while the same input switched back on
        // continues from the opacity it had.
        if (s.input != id) s.opacity = 0.0f;
        s.input = id;
        s.active = true;
    }
    // Done after the mix lock is released. An unknown id has no runtime and nothing is played.
    if (auto rt = runtime_of(*shared_, id)) rt->play();
}

void Engine::overlay_off(std::size_t slot) {
    if (slot >= kSlots) return;
    shared_->mix.lock()->overlays[slot].active = false;
}

// The new clip is started before the lock and the old one shut down after it, so the stinger list
// is locked only for the exchange. Without a configuration `fresh` stays empty, which clears the
// slot.
void Engine::set_stinger(std::size_t slot, std::optional<StingerConfig> config) {
    if (slot >= kSlots) return;
    std::optional<StingerSlot> fresh;
    if (config) {
        auto runtime = start_clip(*config, shared_->video);
        fresh = StingerSlot{std::move(*config), std::move(runtime)};
    }
    std::optional<StingerSlot> old;
    {
        auto stingers = shared_->stingers.lock();
        old = std::exchange((*stingers)[slot], std::move(fresh));
    }
    if (old && old->runtime) old->runtime->shutdown();
}

bool Engine::play_stinger(std::size_t slot) {
    if (slot >= kSlots) return false;
    std::shared_ptr<InputRuntime> clip;
    {
        auto stingers = shared_->stingers.lock();
        if (auto& s = (*stingers)[slot]) clip = s->runtime;
    }
    if (!clip) return false;
    std::optional<std::uint64_t> from;
    std::uint64_t to = 0;
    {
        auto mix = shared_->mix.lock();
        // Checked before the clip is rewound, so a refused call leaves the clip untouched.
        if (mix->stinger || mix->transition || !mix->preview || mix->program == mix->preview) return false;
        from = mix->program;
        to = *mix->preview;
    }
    play_from_start(*clip);
    if (auto rt = runtime_of(*shared_, to)) rt->play();
    // The ids were copied earlier because the mix lock is not held while the clip and the preview
    // are started.
    shared_->mix.lock()->stinger = ActiveStinger{from, kelvra::steady_now(), slot, to, false};
    return true;
}

void Engine::toggle_ftb() {
    auto mix = shared_->mix.lock();
    mix->ftb = !mix->ftb;
}

// ---- sound

void Engine::set_bus_volume(std::size_t bus, float volume) {
    // Out-of-range numbers are ignored here, unlike the per-input bus toggle, where they wrap.
    if (bus >= kSlots) return;
    shared_->mix.lock()->bus_volume[bus] = volume;
}

void Engine::toggle_bus_mute(std::size_t bus) {
    if (bus >= kSlots) return;
    auto mix = shared_->mix.lock();
    mix->bus_mute[bus] = !mix->bus_mute[bus];
}

void Engine::set_master_volume(float volume) { shared_->mix.lock()->master_volume = volume; }

void Engine::toggle_master_mute() {
    auto mix = shared_->mix.lock();
    mix->master_mute = !mix->master_mute;
}

kelvra::Result<void> Engine::set_headphones(bool enabled, MonitorSource source, float volume) {
    {
        auto mix = shared_->mix.lock();
        mix->headphone_source = source;
        mix->headphone_volume = volume;
    }
    // The pipeline is started and stopped outside the lock the mixer feeds it under.
    if (!enabled) {
        std::optional<Headphones> old;
        // The old pipeline is destroyed when the function returns, after the temporary lock has
        // gone.
        std::swap(old, *shared_->headphones.lock());
        return {};
    }
    // With headphones already running, the source and volume stored above are the whole change.
    if (shared_->headphones.lock()->has_value()) return {};
    auto started = Headphones::start();
    if (!started) return std::unexpected(std::move(started.error()));
    std::optional<Headphones> spare(std::move(*started));
    {
        auto headphones = shared_->headphones.lock();
        // Checked again because another call may have filled the slot during the unlocked start.
        // The loser's pipeline stays in `spare` and is destroyed on return, outside the lock.
        if (!headphones->has_value()) std::swap(*headphones, spare);
    }
    return {};
}

// ---- outputs

kelvra::Result<std::uint64_t> Engine::start_output_with(output::OutputTarget target, const output::OutputSettings& settings,
                                                        OutputFeed feed, std::uint32_t bus) {
    if (std::holds_alternative<feed::Multiview>(feed)) shared_->multiview_wanted.store(true);
    auto started = output::Output::start_with(std::move(target), settings);
    if (!started) return std::unexpected(std::move(started.error()));
    // The picture delay, derived from the frame rate, is set before the output is listed, so the
    // mixer does not see it without one.
    started->delay_pictures(audio::picture_lag(shared_->video.fps));
    std::uint64_t id = next_id_++;
    // Bus numbers above 7 are clamped, not wrapped: 12 becomes 7.
    shared_->outputs.lock()->push_back(OutputSlot{std::move(feed), std::move(*started), id, std::min(bus, 7u)});
    return id;
}

void Engine::stop_output(std::uint64_t id) {
    auto outputs = shared_->outputs.lock();
    for (auto& slot : *outputs)
        if (slot.id == id) slot.output.stop();
}

std::vector<OutputInfo> Engine::outputs() const {
    // Declared outside the locked block so that pruned outputs are destroyed only after the
    // outputs lock is released.
    std::vector<OutputSlot> gone;
    std::vector<OutputInfo> infos;
    {
        auto outputs = shared_->outputs.lock();
        // One time stamp serves both pruning and listing, so both judge the outputs at the same
        // moment.
        auto now = kelvra::steady_now();
        gone = prune_outputs(*outputs, now);
        infos = output_infos(*outputs, now);
    }
    return infos;
}

bool Engine::is_any_output_active() const {
    auto outputs = shared_->outputs.lock();
    return std::ranges::any_of(*outputs, [](const OutputSlot& slot) { return is_active(slot.output.status()->get()); });
}

// ---- snapshots and queues

MixSnapshot Engine::mix() const {
    auto mix = shared_->mix.lock();
    // The headphones lock is taken inside the mix lock and released at the end of this line; code
    // holding the headphones lock must therefore not ask for the mix lock.
    bool on = shared_->headphones.lock()->has_value();
    return mix_snapshot(*mix, on, kelvra::steady_now());
}

MonitorSnapshot Engine::monitors() const {
    // All four fields are copied under one lock, so no update can fall between them.
    auto monitors = shared_->monitors.lock();
    return MonitorSnapshot{monitors->ticks, monitors->preview, monitors->program, monitors->thumbs};
}

std::vector<EngineEvent> Engine::take_events() const {
    std::vector<EngineEvent> taken;
    // Swapping with an empty vector keeps the lock brief; events queued afterwards go into the new
    // empty queue for the next call.
    std::swap(taken, *shared_->events.lock());
    return taken;
}

void Engine::clear_drawing() const { frames().clear_strokes(); }

}  // namespace kelvra_1::engine
