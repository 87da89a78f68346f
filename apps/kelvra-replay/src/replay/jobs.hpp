#pragma once
// The engine's background jobs (saves that copy from disk, stills, exports) counted across the
// process: they may outlive the engine handle, and the program waits for them, bounded, before it
// leaves so no file is cut short.

#include <chrono>

namespace kelvra_3::replay::jobs {

// Held by a running job; the count goes down when it is dropped.
class Job {
public:
    Job();
    Job(Job&& other) noexcept : active_(other.active_) { other.active_ = false; }
    Job& operator=(Job&&) = delete;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    ~Job();

private:
    bool active_ = true;
};

// Jobs running now.
int running();
// Waits until no job runs, at most `limit`; true when none does.
bool wait_idle(std::chrono::milliseconds limit);

}  // namespace kelvra_3::replay::jobs
