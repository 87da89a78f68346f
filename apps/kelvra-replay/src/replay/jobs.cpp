/*
 * Keeps one process-wide count of background jobs behind a mutex: building a Job raises it,
 * destroying the Job that still holds the claim lowers it, and waiters sleep on a condition
 * variable until it reaches zero or their time runs out.
 */
#include "replay/jobs.hpp"

#include <condition_variable>
#include <mutex>

namespace kelvra_3::replay::jobs {

namespace {

struct Count {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
};

Count& count() {
    static Count c;
    return c;
}

}  // namespace

Job::Job() {
    std::lock_guard lock(count().mutex);
    ++count().running;
}

Job::~Job() {
    // A moved-from Job has handed its claim on, so one job is never subtracted twice.
    if (!active_) return;
    Count& c = count();
    {
        std::lock_guard lock(c.mutex);
        --c.running;
    }
    c.idle.notify_all();
}

int running() {
    std::lock_guard lock(count().mutex);
    return count().running;
}

bool wait_idle(std::chrono::milliseconds limit) {
    Count& c = count();
    std::unique_lock lock(c.mutex);
    return c.idle.wait_for(lock, limit, [&] { return c.running == 0; });
}

}  // namespace kelvra_3::replay::jobs
