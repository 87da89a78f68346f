#pragma once
// A child program talked to one line at a time: commands go to its standard input, every line it
// writes on standard output is kept. Its stderr goes to the test's own. The whole process group ends
// with the object.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kelvra/core/error.hpp"

namespace kelvra::testing {

class LineChild {
public:
    // `env`: "NAME=value" entries on top of this process's environment.
    static kelvra::Result<std::unique_ptr<LineChild>> start(const std::vector<std::string>& argv,
                                                            const std::vector<std::string>& env = {});
    ~LineChild();
    LineChild(const LineChild&) = delete;
    LineChild& operator=(const LineChild&) = delete;

    pid_t pid() const { return pid_; }
    // Writes the line and a newline; false once the child's input is closed.
    bool send(const std::string& line);
    // Every stdout line so far.
    std::vector<std::string> lines() const;
    std::size_t count() const;
    // The first line at index `from` or later that satisfies `pred`, with its index; waits up to `limit`.
    std::optional<std::pair<std::size_t, std::string>> wait_line(const std::function<bool(const std::string&)>& pred,
                                                                 std::size_t from = 0,
                                                                 std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Whether stdout has ended (the child exited or closed it).
    bool ended() const;
    // SIGKILL to the whole group, then reaped.
    void kill();
    // SIGTERM to the group; killed after `grace`. The exit status as waitpid gives it, or -1.
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
    LineChild() = default;
    void read_loop();

    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool ended_ = false;
    std::thread reader_;
};

}  // namespace kelvra::testing
