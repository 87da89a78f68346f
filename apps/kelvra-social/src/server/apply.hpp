#pragma once
// The named moderation operations that the moderation page and the window both send.

#include <cstdint>
#include <string_view>

#include "model/state.hpp"

namespace kelvra_4::server {

// Applies op (matched exactly) to the comment with `id`; "next", "hide" and the poll ops ignore the id.
// True for a known op, which always raises `changes`, also when it found nothing to do; false for any
// other op, which changes nothing. The caller holds the state's lock.
bool apply(model::State& state, std::string_view op, std::uint64_t id);

}  // namespace kelvra_4::server
