/*
 * Runs a child program with its stdin and stdout on pipes and gathers what it prints as a list of
 * lines. start() spawns the child and a reader thread, which appends to lines_ until the output
 * ends; the waiting and counting methods read that list under lock_. send() writes to the child's
 * stdin directly. stop() asks the child to end before it kills it, while the destructor kills at
 * once. pid_ and in_fd_ become -1 once they are used up, so a later call finds nothing left to
 * signal or close.
 */
#include "kelvra/testing/line_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace kelvra::testing {

kelvra::Result<std::unique_ptr<LineChild>> LineChild::start(const std::vector<std::string>& argv,
                                                            const std::vector<std::string>& env) {
    if (argv.empty()) return kelvra::fail("no program");
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return kelvra::fail(std::string("pipe: ") + std::strerror(errno));
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return kelvra::fail(std::string("pipe: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // dup2 clears close-on-exec on the copies, so the child keeps just descriptors 0 and 1 of the
    // two pipes. Its stderr stays that of the test.
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0 makes the child the leader of a new group whose id is its pid, which is what lets
    // kill() and stop() signal -pid_.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);

    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    for (const auto& extra : env) {
        // The name keeps its '=', so "PATH=/x" replaces "PATH=..." but leaves "PATH_EXTRA=..."
        // alone.
        const auto name = extra.substr(0, extra.find('=') + 1);
        std::erase_if(envs, [&](const std::string& have) { return have.starts_with(name); });
        envs.push_back(extra);
    }
    // These pointers lead into argv and envs, so neither may change until the spawn is done.
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // If out[1] stayed open here, the reader would never see the end of the output.
    close(in[0]);
    close(out[1]);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        return kelvra::fail(argv[0] + ": " + std::strerror(rc));
    }
    auto child = std::unique_ptr<LineChild>(new LineChild());
    child->pid_ = pid;
    child->in_fd_ = in[1];
    child->out_fd_ = out[0];
    child->reader_ = std::thread([c = child.get()] { c->read_loop(); });
    return child;
}

// Runs on the reader thread. Text after the last newline waits in pending: "ab\ncd" yields the
// line "ab" and keeps "cd" for the next read.
void LineChild::read_loop() {
    std::string pending;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(out_fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::lock_guard lock(lock_);
            lines_.push_back(pending.substr(0, nl));
            pending.erase(0, nl + 1);
            changed_.notify_all();
        }
    }
    // An unended last line still counts. It is added under the same lock as ended_, so whoever
    // sees ended_ also sees the complete list.
    std::lock_guard lock(lock_);
    if (!pending.empty()) lines_.push_back(pending);
    ended_ = true;
    changed_.notify_all();
}

bool LineChild::send(const std::string& line) {
    if (in_fd_ < 0) return false;
    std::string text = line + "\n";
    const char* p = text.data();
    std::size_t left = text.size();
    // A pipe may take just part of the text, so the rest is written in further rounds.
    while (left > 0) {
        const ssize_t n = write(in_fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

std::vector<std::string> LineChild::lines() const {
    std::lock_guard lock(lock_);
    return lines_;
}

std::size_t LineChild::count() const {
    std::lock_guard lock(lock_);
    return lines_.size();
}

bool LineChild::ended() const {
    std::lock_guard lock(lock_);
    return ended_;
}

// Returns the index and text of the first match at or after from; passing index + 1 next time
// continues behind it. pred runs with lock_ held, which keeps the reader waiting meanwhile.
std::optional<std::pair<std::size_t, std::string>> LineChild::wait_line(
    const std::function<bool(const std::string&)>& pred, std::size_t from, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(lock_);
    for (;;) {
        for (std::size_t i = from; i < lines_.size(); ++i)
            if (pred(lines_[i])) return std::pair{i, lines_[i]};
        // Lines already tested are not tested again after a wake-up.
        from = std::max(from, lines_.size());
        if (ended_) return std::nullopt;
        if (changed_.wait_until(lock, until) == std::cv_status::timeout) {
            // Lines may have arrived just as the time ran out, so they get a last look.
            for (std::size_t i = from; i < lines_.size(); ++i)
                if (pred(lines_[i])) return std::pair{i, lines_[i]};
            return std::nullopt;
        }
    }
}

void LineChild::kill() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    // Reaps the child, so that no zombie remains; a signal during the wait just repeats it.
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

// Returns the raw wait status, to be read with WIFEXITED and the like, or -1 when there was no
// child or it had to be killed.
int LineChild::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) return -1;
    if (in_fd_ >= 0) {
        close(in_fd_);
        in_fd_ = -1;
    }
    ::kill(-pid_, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + grace;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return status;
        }
        usleep(20'000);
    }
    kill();
    return -1;
}

// The kill comes before the join because the reader ends only when the pipe does, and out_fd_ is
// closed last because the reader uses it.
LineChild::~LineChild() {
    if (in_fd_ >= 0) close(in_fd_);
    in_fd_ = -1;
    kill();
    if (reader_.joinable()) reader_.join();
    if (out_fd_ >= 0) close(out_fd_);
}

}  // namespace kelvra::testing
