#pragma once
// What is on air and how the sound is mixed: program and preview, the running transition or stinger,
// the T-bar, the eight overlay slots, fade to black and the bus, master and headphone settings. The
// UI changes it through the engine; the mixer advances its timed parts once per frame.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "model/config.hpp"
#include "kelvra/core/clock.hpp"

namespace kelvra_1::engine {

// Overlay slots, stinger slots and audio buses each come in this number, numbered from 0.
inline constexpr std::size_t kSlots = 8;

// Left and right peak of one frame period of sound.
struct Levels {
    float left = 0.0f;
    float right = 0.0f;
    bool operator==(const Levels&) const = default;
};

struct OverlaySlot {
    std::optional<std::uint64_t> input;
    float opacity = 0.0f;  // moved towards 1 while active, towards 0 otherwise, by the mixer
    bool active = false;
    bool operator==(const OverlaySlot&) const = default;
};

// A timed take from `from` (the program when it began) to `to` (the preview when it began).
struct ActiveTransition {
    std::optional<std::uint64_t> from;
    kelvra::SteadyClock::time_point start;
    std::chrono::nanoseconds duration{0};
    std::uint64_t to = 0;
    TransitionKind kind = TransitionKind::Fade;
    bool operator==(const ActiveTransition&) const = default;
};

// A stinger clip playing over the program; `swapped` once program and preview were exchanged at the
// clip's cut point.
struct ActiveStinger {
    std::optional<std::uint64_t> from;
    kelvra::SteadyClock::time_point start;
    std::size_t slot = 0;
    std::uint64_t to = 0;
    bool swapped = false;
    bool operator==(const ActiveStinger&) const = default;
};

// What the headphones hear.
namespace monitor_source {
struct Master {
    bool operator==(const Master&) const = default;
};
struct Bus {
    std::uint32_t bus = 0;  // 8 or more is silence
    bool operator==(const Bus&) const = default;
};
struct Solo {
    std::uint64_t input = 0;
    bool operator==(const Solo&) const = default;
};
}  // namespace monitor_source
using MonitorSource = std::variant<monitor_source::Master, monitor_source::Bus, monitor_source::Solo>;

// Master, Bus(2), Solo(5)
void debug_write(std::string& out, const MonitorSource& v);

struct MixState {
    std::optional<std::uint64_t> program;
    std::optional<std::uint64_t> preview;
    std::array<OverlaySlot, kSlots> overlays{};
    // The program the mixer last announced with Live and Off events.
    std::optional<std::uint64_t> last_program;
    std::optional<ActiveTransition> transition;
    std::optional<ActiveStinger> stinger;
    MonitorSource headphone_source = monitor_source::Master{};
    // The T-bar while it stands strictly between its two ends.
    std::optional<float> tbar;
    // Entry 0 of bus_mute and bus_volume is kept but unused: the master bus has its own fader and mute.
    std::array<bool, kSlots> bus_mute{};
    Levels master_levels;
    std::array<float, kSlots> bus_volume{1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    std::array<Levels, kSlots> bus_levels{};
    float ftb_level = 0.0f;  // 0 (picture) to 1 (black), moved by the mixer
    float master_volume = 1.0f;
    float headphone_volume = 0.8f;
    bool ftb = false;
    bool master_mute = false;

    bool operator==(const MixState&) const = default;
};

// How far a transition has run at `now`, 0 to 1; a clock reading before its start counts as 0, and a
// duration under a millisecond as one millisecond.
float transition_progress(const ActiveTransition& t, kelvra::SteadyClock::time_point now);

// A source kind that carries sound only and so never takes the preview.
bool audio_only(const SourceKind& kind);

}  // namespace kelvra_1::engine
