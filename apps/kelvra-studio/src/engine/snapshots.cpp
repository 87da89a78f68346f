/*
 * Copies the mixer's state into a plain value that can be read after the mix lock is released.
 */
#include "engine/snapshots.hpp"

namespace kelvra_1::engine {

MixSnapshot mix_snapshot(const MixState& mix, bool headphones_on, kelvra::SteadyClock::time_point now) {
    MixSnapshot s;
    s.program = mix.program;
    s.preview = mix.preview;
    // Only the slot number is copied, not the running stinger itself.
    if (mix.stinger) s.stinger = mix.stinger->slot;
    for (std::size_t i = 0; i < kSlots; ++i) s.overlays[i] = OverlayInfo{mix.overlays[i].input, mix.overlays[i].active};
    s.headphone_source = mix.headphone_source;
    // Progress is worked out for the caller's time, so it stays fixed in the snapshot; no
    // transition leaves it empty.
    if (mix.transition) s.transition = transition_progress(*mix.transition, now);
    s.tbar = mix.tbar;
    s.bus_mute = mix.bus_mute;
    s.master_levels = mix.master_levels;
    s.bus_volume = mix.bus_volume;
    s.bus_levels = mix.bus_levels;
    s.master_volume = mix.master_volume;
    s.headphone_volume = mix.headphone_volume;
    s.ftb = mix.ftb;
    s.master_mute = mix.master_mute;
    s.headphones_on = headphones_on;
    return s;
}

}  // namespace kelvra_1::engine
