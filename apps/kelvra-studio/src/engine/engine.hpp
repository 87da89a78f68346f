#pragma once
// The studio's mixing engine as the application owns it. Every method takes one or two short locks on
// the shared state, changes a few fields and returns; the "mixer" thread reads them on its next frame
// period and does the heavy work. No method waits for a pipeline to change state.
//
// Inputs are named by id. An id that names no input, an empty stinger slot and a slot or bus number of
// 8 or more are ignored silently. Input ids and output ids come from one counter starting at 1, so no
// input and output ever share an id, and ids are never reused.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "model/config.hpp"
#include "engine/frames.hpp"
#include "engine/mix_state.hpp"
#include "engine/outputs.hpp"
#include "engine/shared.hpp"
#include "engine/snapshots.hpp"
#include "kelvra/core/error.hpp"

namespace kelvra_1::engine {

// The body of the "mixer" thread: runs frame after frame until `running` is cleared.
using MixerBody = std::function<void(std::shared_ptr<Shared>)>;

class Engine {
public:
    // Builds the shared state and runs `mixer` on a thread named "mixer". No thread is started for an
    // empty `mixer`, for a canvas that fails its bounds check (logged as one error) or when the thread
    // cannot be created; the engine then accepts every call but composes nothing.
    static Engine new_(VideoSettings video, MixerBody mixer);
    // The engine as the studio runs it: `mixer_loop` composes on the "mixer" thread.
    static Engine new_(VideoSettings video);

    Engine(Engine&& other) noexcept;
    Engine& operator=(Engine&& other) noexcept;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    // Stops every output, ends and joins the mixer, stops the headphones and every input and stinger
    // clip, then waits up to 5 s in all until the outputs have finished, so a recording running at
    // quit is left playable. The shared state lives on while others hold it.
    ~Engine();

    const std::shared_ptr<Shared>& shared() const { return shared_; }
    // The remote-control server's handle.
    Frames frames() const { return Frames(shared_); }
    bool has_mixer() const { return mixer_.joinable(); }

    // ---- inputs
    // Starts the input's runtime at the canvas size and appends it; the first input with a picture
    // becomes the preview.
    std::uint64_t add_input(InputConfig config);
    // Stops the input and clears it from program, preview, a transition, the overlays, the headphone
    // solo and the thumbnails. A running stinger is left alone.
    void remove_input(std::uint64_t id);
    // Stores a new configuration; the runtime is restarted only when the source itself changed, so the
    // mix settings, effects, sound processing and layers take effect without a restart.
    void update_input(std::uint64_t id, InputConfig config);
    void move_input(std::uint64_t id, std::int32_t delta);
    std::vector<InputConfig> input_configs() const;
    std::vector<InputInfo> inputs() const;
    std::shared_ptr<InputRuntime> runtime(std::uint64_t id) const;

    // ---- per-input mix fields
    void set_volume(std::uint64_t id, float volume);
    void toggle_mute(std::uint64_t id);
    void toggle_audio_follow(std::uint64_t id);
    // Bus numbers wrap into 0 to 7.
    void toggle_bus(std::uint64_t id, std::uint32_t bus);
    // Index past the end selects the last source.
    void set_submix_active(std::uint64_t id, std::uint64_t index);

    // ---- transport of one input
    void play(std::uint64_t id);
    void pause(std::uint64_t id);
    void seek(std::uint64_t id, float fraction);
    // Plays the input again from its start.
    void restart(std::uint64_t id);
    void step_input(std::uint64_t id, std::int32_t delta);

    // ---- program, preview, transitions, overlays, stingers
    // Sound-only inputs are refused; an id is otherwise stored as given.
    void set_preview(std::uint64_t id);
    // Takes the preview: at once for Cut or a zero duration, else over the duration. Called while a
    // transition runs, it completes that one and starts nothing.
    void transition(TransitionKind kind, std::chrono::milliseconds duration);
    void set_tbar(float position);
    // Switches the input on in the slot, or off when it is on there already.
    void toggle_overlay(std::size_t slot, std::uint64_t id);
    void overlay_off(std::size_t slot);
    // Loads (or with none, empties) a stinger slot.
    void set_stinger(std::size_t slot, std::optional<StingerConfig> config);
    // True when the stinger started.
    bool play_stinger(std::size_t slot);
    void toggle_ftb();

    // ---- sound
    void set_bus_volume(std::size_t bus, float volume);
    void toggle_bus_mute(std::size_t bus);
    void set_master_volume(float volume);
    void toggle_master_mute();
    // Stores the source and volume, then starts or stops the headphone pipeline; the error is the
    // pipeline's, and the new source and volume stay set either way.
    kelvra::Result<void> set_headphones(bool enabled, MonitorSource source, float volume);

    // ---- outputs
    // Starts the output (no lock held) and lists it; a failed start uses no id.
    kelvra::Result<std::uint64_t> start_output_with(output::OutputTarget target, const output::OutputSettings& settings,
                                                    OutputFeed feed, std::uint32_t bus);
    // Asks the output to finish; it stays listed until pruned.
    void stop_output(std::uint64_t id);
    // Prunes the outputs that are done, then lists the rest.
    std::vector<OutputInfo> outputs() const;
    bool is_any_output_active() const;

    // ---- snapshots and queues
    MixSnapshot mix() const;
    MonitorSnapshot monitors() const;
    // The queued events, oldest first, leaving the queue empty.
    std::vector<EngineEvent> take_events() const;
    void clear_drawing() const;

private:
    explicit Engine(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    void drop();

    std::shared_ptr<Shared> shared_;
    std::jthread mixer_;
    std::uint64_t next_id_ = 1;
};

}  // namespace kelvra_1::engine
