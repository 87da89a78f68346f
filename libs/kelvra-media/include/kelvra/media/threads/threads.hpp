#pragma once
// The media library's own threads (build threads, bus watches, list loops, output watchers): each has a
// name and belongs to one process-wide list, which joins it once it has ended. Nothing is detached. Each
// thread ends by itself once its input or output is stopped or dropped; at process exit the list waits
// a bounded time for the ones still running, so none is left working against freed state.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

#include "kelvra/core/error.hpp"

namespace kelvra_media::threads {

// How long the process's exit waits for media threads that have not ended yet.
inline constexpr std::chrono::milliseconds kExitWait{6000};

// Starts `body` on a new thread named `name` (the system keeps 15 bytes of it) and keeps it in the list.
// An error when the system gives no thread; `body` is then dropped unrun.
kelvra::Result<void> spawn(std::string_view name, std::move_only_function<void()> body);

// Threads of the list whose body has not returned yet.
std::size_t running();

// Waits up to `limit` until every thread of the list has ended, joining them; true when none is left.
bool wait_all(std::chrono::milliseconds limit);

}  // namespace kelvra_media::threads
