/*
 * Copies the live record while holding the mutex that update also takes.
 */
#include "live.hpp"

namespace kelvra_5 {

Live SharedLive::copy() const {
    std::lock_guard lock(mutex_);
    return live_;
}

}  // namespace kelvra_5
