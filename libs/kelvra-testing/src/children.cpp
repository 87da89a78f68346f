/*
 * Sends SIGTERM to a child's whole process group, then waits for the child within a grace period.
 */
#include "children.hpp"

#include <signal.h>

namespace kelvra::testing::detail {

kelvra::process::Finished end_gently(kelvra::process::Child& child, std::chrono::milliseconds grace) {
    // A child that has already ended gives a default Finished, and no signal goes to its old pid.
    if (!child.running()) return {};
    ::kill(-child.pid(), SIGTERM);
    return child.wait(grace);
}

}  // namespace kelvra::testing::detail
