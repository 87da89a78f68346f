#pragma once
// The engine's shared state: one record reached by the window (through the engine), the mixer thread
// and the remote-control server (through its frames handle), which lives until the last of them lets
// go. Every field has its own lock and is held only to copy or change a few values.
//
// Lock order, outer first: `mix` before `inputs`, `stingers`, `monitors`, `events` or `headphones`;
// `inputs` before `events` or an input runtime's slot locks. Nothing takes `mix` while holding another
// of these locks, and a runtime's slot locks are leaves.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "model/config.hpp"
#include "engine/mix_state.hpp"
#include "engine/outputs.hpp"
#include "kelvra/core/locked.hpp"
#include "kelvra/media/frame/frame.hpp"
#include "kelvra/media/output/headphones.hpp"

namespace kelvra_media::input {
class InputRuntime;
}

namespace kelvra_1::engine {

using kelvra_media::frame::Frame;
using kelvra_media::input::InputRuntime;
using kelvra_media::output::Headphones;
using FrameRef = std::shared_ptr<const Frame>;

using kelvra::Locked;

struct Input {
    InputConfig config;
    std::shared_ptr<InputRuntime> runtime;  // plays `config.kind` at the canvas size
    std::uint64_t id = 0;
    Levels levels;  // written by the mixer
};

struct StingerSlot {
    StingerConfig config;
    std::shared_ptr<InputRuntime> runtime;  // the clip as a file that does not loop
};

// Pictures the mixer publishes for the window and the remote control.
struct Monitors {
    std::map<std::uint64_t, FrameRef> thumbs;  // per input, thumbnail size
    FrameRef preview;                          // monitor size
    FrameRef program;                          // monitor size
    FrameRef program_full;                     // canvas size
    FrameRef multiview;                        // none when not composed in the last frame
    std::uint64_t ticks = 0;
};

// One telestrator line: points as fractions of the program picture (x of its width, y of its height),
// colour R, G, B, A, and width as a fraction of the picture's height.
struct Stroke {
    std::vector<std::array<float, 2>> points;
    std::array<std::uint8_t, 4> color{};
    float width = 0.0f;
    bool operator==(const Stroke&) const = default;
};

// What the window is told about an input, so it can run that input's triggers.
namespace event {
// The input became the program.
struct Live {
    std::uint64_t input = 0;
    bool operator==(const Live&) const = default;
};
// The input stopped being the program.
struct Off {
    std::uint64_t input = 0;
    bool operator==(const Off&) const = default;
};
// The input reached its end (a file that does not loop, a finished playlist).
struct End {
    std::uint64_t input = 0;
    bool operator==(const End&) const = default;
};
}  // namespace event
using EngineEvent = std::variant<event::Live, event::Off, event::End>;

// The frame clock's figures, written by the mixer.
struct EngineStats {
    std::uint64_t dropped = 0;  // frame periods given up
    float fps = 0.0f;
    float tick_ms = 0.0f;
    bool operator==(const EngineStats&) const = default;
};

struct Shared {
    explicit Shared(VideoSettings video) : video(video) {}

    Locked<std::vector<Input>> inputs;                                   // display order
    Locked<std::array<std::optional<StingerSlot>, kSlots>> stingers;
    Locked<std::vector<OutputSlot>> outputs;
    Locked<Monitors> monitors;
    Locked<std::vector<Stroke>> strokes;
    Locked<std::vector<EngineEvent>> events;  // oldest first
    Locked<MixState> mix;
    Locked<EngineStats> stats;
    Locked<std::optional<Headphones>> headphones;
    const VideoSettings video;  // fixed for the engine's life
    // While set the mixer composes the multiview on every frame.
    std::atomic<bool> multiview_wanted{false};
    // The mixer runs while it is set.
    std::atomic<bool> running{true};
    // Counts changes of `strokes`, raised under its lock by whoever changes it, so the mixer sees a
    // change without comparing the list.
    std::atomic<std::uint64_t> strokes_version{0};
};

// The most strokes kept; a new one beyond it pushes out the oldest.
inline constexpr std::size_t kMaxStrokes = 500;

}  // namespace kelvra_1::engine
