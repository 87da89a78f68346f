/*
 * Starts programs directly, without a shell, and waits for them under a time limit and an optional
 * stop request. spawn resolves the program, sets up its streams, signals and environment, and
 * returns a Child that owns the process id, a pidfd and the read end of the output pipe. wait_impl
 * polls these and gathers output until the child exits, time runs out or a stop is seen. Once the
 * child is reaped the fields are -1, so a later wait returns Stopped at once and the destructor
 * has nothing to do.
 */
#include "kelvra/core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kelvra/core/try.hpp"

extern char** environ;

namespace kelvra::process {

namespace fs = std::filesystem;

namespace {

// The descriptor becomes readable when the process exits. If the kernel lacks the call this is -1,
// and wait_impl notices the exit through its short poll intervals instead.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttr {
    posix_spawnattr_t attr;
    SpawnAttr() { posix_spawnattr_init(&attr); }
    ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

}  // namespace

std::optional<fs::path> find_program(const std::string& name) {
    if (name.empty()) return std::nullopt;
    // A name with a slash is taken as a path and PATH is not searched, as in a shell.
    if (name.find('/') != std::string::npos) {
        if (::access(name.c_str(), X_OK) == 0) return fs::path(name);
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        auto colon = dirs.find(':');
        auto dir = dirs.substr(0, colon);
        // An empty PATH entry traditionally means the current directory; here it is skipped, so
        // "/bin::/usr/bin" searches just the two named folders.
        if (!dir.empty()) {
            fs::path candidate = fs::path(dir) / name;
            std::error_code ec;
            if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

Result<Child> spawn(const std::vector<std::string>& argv, const Options& options) {
    if (argv.empty()) return fail("no program to start");
    auto exe = find_program(argv[0]);
    if (!exe) return failf("{}: program not found", argv[0]);

    FileActions fa;
    int pipe_fds[2] = {-1, -1};
    if (options.output == Output::Capture) {
        // Close-on-exec keeps the original ends out of started programs; the dup2 copies on 1 and
        // 2 lose that flag and stay open. A write end leaked into another child would hold back
        // end of file.
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return failf("pipe: {}", std::strerror(errno));
        posix_spawn_file_actions_adddup2(&fa.actions, pipe_fds[1], 1);
        posix_spawn_file_actions_adddup2(&fa.actions, pipe_fds[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&fa.actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa.actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // File actions run in the order they were added, so these replace the targets chosen above.
    // With Capture and only stdout_fd set, just stderr reaches the pipe.
    if (options.stdout_fd >= 0) posix_spawn_file_actions_adddup2(&fa.actions, options.stdout_fd, 1);
    if (options.stderr_fd >= 0) posix_spawn_file_actions_adddup2(&fa.actions, options.stderr_fd, 2);
    posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&fa.actions, options.cwd->c_str());

    SpawnAttr sa;
    // Own process group, so ending the child ends everything it started.
    posix_spawnattr_setpgroup(&sa.attr, 0);
    // Ignored signals and the blocked mask survive exec. Resetting both keeps this process's own
    // signal setup from making the child deaf to SIGTERM or SIGPIPE.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&sa.attr, &defaults);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&sa.attr, &empty);
    // Each attribute set above takes effect only if its flag is given here.
    posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> env_store;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto name = entry.substr(0, entry.find('='));
        bool overridden = false;
        for (const auto& o : options.env) {
            // Whole names are compared, so an option "LANG=C" drops an inherited
            // "LANG=de_DE.UTF-8" but leaves "LANGUAGE" alone. Keeping both would leave it to the
            // child which of the two counts.
            if (std::string_view(o).substr(0, o.find('=')) == name) overridden = true;
        }
        if (!overridden) env_store.emplace_back(entry);
    }
    for (const auto& o : options.env) env_store.push_back(o);
    std::vector<char*> envp;
    // Pointers are taken only once env_store is complete, because growing the vector could move
    // the strings.
    for (auto& s : env_store) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> args = argv;
    std::vector<char*> cargv;
    for (auto& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, exe->c_str(), &fa.actions, &sa.attr, cargv.data(), envp.data());
    // The parent must give up its write end, or drain_output would never see end of file after the
    // child exits.
    if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
    // posix_spawn returns the error number itself, so rc is used and not errno.
    if (rc != 0) {
        if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
        return failf("{}: {}", argv[0], std::strerror(rc));
    }
    Child child;
    child.pid_ = pid;
    child.pidfd_ = pidfd_open(pid);
    child.out_fd_ = pipe_fds[0];
    // Without this, drain_output would hang in read while the child is silent, and limits and
    // stops would go unnoticed.
    if (child.out_fd_ >= 0) ::fcntl(child.out_fd_, F_SETFL, O_NONBLOCK);
    return child;
}

Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      pidfd_(std::exchange(o.pidfd_, -1)),
      out_fd_(std::exchange(o.out_fd_, -1)),
      captured_(std::move(o.captured_)) {}

Child& Child::operator=(Child&& o) noexcept {
    if (this != &o) {
        // The child held so far is killed and reaped before the new one is taken over, so its
        // descriptors do not leak.
        kill();
        pid_ = std::exchange(o.pid_, -1);
        pidfd_ = std::exchange(o.pidfd_, -1);
        out_fd_ = std::exchange(o.out_fd_, -1);
        captured_ = std::move(o.captured_);
    }
    return *this;
}

Child::~Child() { kill(); }

void Child::drain_output(bool block) {
    if (out_fd_ < 0) return;
    char buf[4096];
    while (true) {
        ssize_t n = ::read(out_fd_, buf, sizeof buf);
        if (n > 0) {
            // Bounded, so a chatty child cannot fill memory.
            if (captured_.size() < (16u << 20)) captured_.append(buf, static_cast<size_t>(n));
            // Beyond 16 MiB the bytes are still read but dropped, so the child does not stall on a
            // full pipe.
            continue;
        }
        if (n == 0) {
            ::close(out_fd_);
            out_fd_ = -1;
            return;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && block) {
            pollfd p{out_fd_, POLLIN, 0};
            if (::poll(&p, 1, 200) > 0) continue;
        }
        break;
    }
}

void Child::kill() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    int status = 0;
    // Reaps the child so that no zombie remains. The wait can block, which is why SIGKILL goes to
    // the group first.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    drain_output(false);
    if (pidfd_ >= 0) ::close(pidfd_);
    if (out_fd_ >= 0) ::close(out_fd_);
    pid_ = pidfd_ = out_fd_ = -1;
}

Finished Child::wait(std::chrono::milliseconds limit, const std::atomic<bool>* stop) {
    return wait_impl(limit, stop, nullptr);
}

Finished Child::wait(std::chrono::milliseconds limit, std::stop_token stop) { return wait_impl(limit, nullptr, &stop); }

Finished Child::wait_impl(std::chrono::milliseconds limit, const std::atomic<bool>* flag,
                          const std::stop_token* token) {
    Finished result;
    if (pid_ <= 0) {
        result.outcome = Outcome::Stopped;
        return result;
    }
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        // The exit is tested before stop and deadline, so a child that has already finished
        // reports its real result even when time is up.
        if (r == pid_) {
            // The group may still hold children the program left behind.
            ::kill(-pid_, SIGKILL);
            drain_output(false);
            result.output = std::move(captured_);
            if (WIFEXITED(status)) {
                result.outcome = Outcome::Exited;
                result.code = WEXITSTATUS(status);
            } else {
                result.outcome = Outcome::Signaled;
                result.code = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            }
            if (pidfd_ >= 0) ::close(pidfd_);
            if (out_fd_ >= 0) ::close(out_fd_);
            pid_ = pidfd_ = out_fd_ = -1;
            return result;
        }
        bool stopped = (flag && flag->load()) || (token && token->stop_requested());
        auto now = std::chrono::steady_clock::now();
        if (stopped || now >= deadline) {
            kill();
            // If a stop request and the deadline coincide, the outcome is Stopped.
            result.outcome = stopped ? Outcome::Stopped : Outcome::TimedOut;
            result.output = std::move(captured_);
            return result;
        }
        // At most 50 ms, so the stop flag is seen soon. The cast rounds down, so 0.4 ms left would
        // become 0 and make the loop spin; adding 1 makes it 1 ms.
        auto slice = std::min<long long>(50, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1);
        pollfd fds[2];
        nfds_t n = 0;
        if (pidfd_ >= 0) fds[n++] = {pidfd_, POLLIN, 0};
        // After end of file out_fd_ is -1 and left out; a closed pipe would make poll return
        // immediately on every round.
        if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
        ::poll(fds, n, static_cast<int>(slice));
        drain_output(false);
    }
}

Result<Finished> run(const std::vector<std::string>& argv, std::chrono::milliseconds limit, const Options& options,
                     const std::atomic<bool>* stop) {
    auto child = KELVRA_TRY(spawn(argv, options));
    return child.wait(limit, stop);
}

}  // namespace kelvra::process
