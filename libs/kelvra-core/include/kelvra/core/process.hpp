#pragma once
// Child programs: started from an argument vector (never a shell) in their own process group,
// waited for with a time limit that also watches a stop flag, ended as a whole group.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "kelvra/core/error.hpp"

namespace kelvra::process {

enum class Output { Discard, Capture };

struct Options {
    Output output = Output::Discard;
    // Extra environment entries "NAME=value" on top of this process's environment.
    std::vector<std::string> env;
    std::optional<std::filesystem::path> cwd;
    // When set, the child's stdout or stderr is this descriptor (duplicated; the caller keeps it)
    // instead of what `output` says.
    int stdout_fd = -1;
    int stderr_fd = -1;
};

enum class Outcome { Exited, Signaled, TimedOut, Stopped };

struct Finished {
    Outcome outcome = Outcome::Exited;
    int code = 0;        // exit code, or signal number when Signaled
    std::string output;  // stdout and stderr together, when captured

    bool ok() const { return outcome == Outcome::Exited && code == 0; }
};

// A running child. Dropping it ends the whole group and reaps the child.
class Child {
public:
    Child() = default;
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }

    // Waits up to `limit`, checking `stop` at least every 50 ms. On time-out or stop the whole
    // group is killed and the result says which.
    Finished wait(std::chrono::milliseconds limit, const std::atomic<bool>* stop = nullptr);
    Finished wait(std::chrono::milliseconds limit, std::stop_token stop);
    // Sends SIGKILL to the group and reaps the child.
    void kill();

private:
    friend Result<Child> spawn(const std::vector<std::string>&, const Options&);
    Finished wait_impl(std::chrono::milliseconds limit, const std::atomic<bool>* flag, const std::stop_token* token);
    void drain_output(bool block);

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int out_fd_ = -1;
    std::string captured_;
};

// argv[0] is looked up on PATH when it has no slash.
Result<Child> spawn(const std::vector<std::string>& argv, const Options& options = {});

// Spawn and wait in one call.
Result<Finished> run(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                     const Options& options = {}, const std::atomic<bool>* stop = nullptr);

// The full path of a program on PATH, or none.
std::optional<std::filesystem::path> find_program(const std::string& name);

}  // namespace kelvra::process
