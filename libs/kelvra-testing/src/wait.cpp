/*
 * Polls a condition until it holds or the time limit passes, asking one last time at the deadline
 * before giving up.
 */
#include "kelvra/testing/wait.hpp"

#include <thread>

namespace kelvra::testing {

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit, std::chrono::milliseconds every) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return pred();
        std::this_thread::sleep_for(every);
    }
    return true;
}

}  // namespace kelvra::testing
