#pragma once
// What one input shows in one frame period: its newest picture, or the picture of the input its submix
// selects, with its effects and up to four layers of other inputs drawn over it. Every consumer of an
// input's picture in a tick goes through `resolve_picture`, so each input is worked out once per tick.

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/config.hpp"
#include "engine/shared.hpp"

namespace kelvra_1::engine {

// The inputs as one tick took them, and what it has resolved of them so far.
struct TickInputs {
    std::vector<std::uint64_t> ids;  // input order
    std::unordered_map<std::uint64_t, FrameRef> newest;
    std::unordered_map<std::uint64_t, InputConfig> configs;
    // Layers and submixes name inputs; when several inputs share a name the first keeps it.
    std::unordered_map<std::string, std::uint64_t> names;
    std::unordered_map<std::uint64_t, FrameRef> resolved;

    // Records one input, in input order.
    void add(std::uint64_t id, FrameRef newest_picture, InputConfig config);
};

// Runs an input's picture effects. The mixer calls it only for effects that are not neutral; an empty
// stage passes the picture through as it is.
using EffectsStage = std::function<FrameRef(const FrameRef& picture, const effects::Effects& fx)>;

// How deep layers and submix sources nest: an input's sources show their own layers and submix, and
// theirs show only their newest picture with its effects.
inline constexpr unsigned kNestDepth = 2;

// At most this many layers of an input are drawn; later ones never are.
inline constexpr std::size_t kMaxLayers = 4;

// The input's picture for this tick, or none: no such input, no picture yet, or a submix that selects
// itself, an unknown name or an index past its list. The first resolution of an input serves every
// later request in the tick. Consumers ask at depth 0.
FrameRef resolve_picture(TickInputs& tick, std::uint64_t id, unsigned depth, const EffectsStage& effects);

}  // namespace kelvra_1::engine
