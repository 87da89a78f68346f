#pragma once
// Ending the children the rigs start.
#include <chrono>

#include "kelvra/core/process.hpp"

namespace kelvra::testing::detail {

// Asks the child's whole process group to end (SIGTERM), so servers remove their sockets and lock
// files themselves; what is still running after `grace` is killed.
kelvra::process::Finished end_gently(kelvra::process::Child& child,
                                     std::chrono::milliseconds grace = std::chrono::seconds(5));

}  // namespace kelvra::testing::detail
