#pragma once
// Advancing a playout channel by one tick of the replay clock, and what the channel shows for it.
//
// `step_channel` runs with the channel's lock held and touches only the given state. The plan it
// returns is a small value that composition and sound read without the lock.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "replay/play_state.hpp"

namespace kelvra_3::replay {

// One picture source of a plan: the frame shown is the integer part of `position`; the fraction
// drives smooth slow motion.
struct PlanLayer {
    Source source;
    std::uint64_t camera = 0;
    double position = 0.0;
    bool operator==(const PlanLayer&) const = default;
};

struct FramePlan {
    std::optional<std::uint64_t> camera;  // the state's camera, or the playing item's
    std::optional<PlanLayer> layer;  // the main picture; none when there is nothing to show
    std::optional<PlanLayer> next_layer;  // the incoming playlist item during a fade
    float mix = 0.0f;  // weight of `next_layer`; 0 without one
    float speed = 0.0f;  // applied this tick, after the ramp
    bool live = false;
    bool quad = false;
    bool smooth = false;
    bool audible = false;  // live, or playing at normal speed
    bool operator==(const FramePlan&) const = default;
};

// Speeds change by at most this much per second of playback while the ramp is on.
inline constexpr float kRampPerSecond = 2.5f;

// Steps the channel by one tick. `tick` is the tick being processed, `oldest` the oldest index the
// buffer still holds; an `fps` of 0 counts as 1.
FramePlan step_channel(PlayState& state, std::uint64_t tick, std::uint64_t oldest, std::uint32_t fps);

// Channel B following A: B takes A's transport (source, marks, playlist, position, speeds, live,
// playing, ramp) and keeps its own camera, smooth and quad; it is not stepped. `b` and `a` are held
// under their locks, B's taken first.
void follow_a(PlayState& b, const PlayState& a);

// B's plan when it follows A: A's plan of this tick with B's quad and smooth, shown from B's camera
// when B has one and A shows no clip or a clip with an angle of B's camera. `angles` gives the camera
// ids a source offers.
template <class Angles>
FramePlan plan_following_a(const FramePlan& plan_a, const PlayState& b, Angles&& angles) {
    FramePlan plan = plan_a;
    plan.quad = b.quad;
    plan.smooth = b.smooth;
    if (!b.camera) return plan;
    bool own = !plan_a.layer || !std::holds_alternative<Clip>(plan_a.layer->source);
    if (!own) {
        const std::vector<std::uint64_t> ids = angles(plan_a.layer->source);
        own = std::ranges::find(ids, *b.camera) != ids.end();
    }
    if (own) {
        plan.camera = b.camera;
        if (plan.layer) plan.layer->camera = *b.camera;
        if (plan.next_layer) plan.next_layer->camera = *b.camera;
    }
    return plan;
}

}  // namespace kelvra_3::replay
