#pragma once
// The take: the step that ends a cut, a timed transition, the T-bar and a stinger's swap.

#include <cstdint>
#include <optional>

#include "engine/mix_state.hpp"
#include "engine/shared.hpp"

namespace kelvra_1::engine {

// Program becomes `to`; preview becomes `from` when there was a program, else `to`; the transition and
// the T-bar end. A file input that leaves the program is paused unless an active overlay slot still
// shows it. The caller holds the `mix` lock and passes the state it guards; this takes `inputs` inside.
void finish(Shared& shared, MixState& mix, std::optional<std::uint64_t> from, std::uint64_t to);

}  // namespace kelvra_1::engine
