/*
 * Starts an X server and a sound server for tests. Each start() spawns the server, waits for its
 * sign of readiness and returns an object that owns the process and ends it when destroyed. use()
 * and SoundServer::start() set variables in this process's environment, so programs that inherit
 * it find the server.
 */
#include "kelvra/testing/servers.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "children.hpp"
#include "kelvra/testing/files.hpp"
#include "kelvra/testing/wait.hpp"

namespace kelvra::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Reads one line from `fd` within `limit`; none when the writer closes first or the time passes.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds limit) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        // A time-out or an interrupted poll goes back to the check of the time left, so retries
        // don't lengthen the limit.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[64];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        line.append(buf, static_cast<std::size_t>(n));
    }
    // Whatever arrived after the newline in the same read is dropped.
    return line.substr(0, line.find('\n'));
}

}  // namespace

kelvra::Result<XServer> XServer::start(Options options) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return kelvra::failf("pipe: {}", std::strerror(errno));
    kelvra::process::Options opt;
    opt.stdout_fd = fds[1];
    // -displayfd: the server takes the first free display number (by its own lock file) and writes it
    // once it accepts clients.
    auto child = kelvra::process::spawn(
        {"Xvfb", "-displayfd", "1", "-screen", "0",
         fmt::format("{}x{}x{}", options.width, options.height, options.depth), "-nolisten", "tcp"},
        opt);
    ::close(fds[1]);
    if (!child) {
        ::close(fds[0]);
        return kelvra::failf("Xvfb did not start: {}", child.error().text());
    }
    // x takes the child before the wait, so a failed start below also ends the server through the
    // destructor.
    XServer x;
    x.child_ = std::move(*child);
    x.options_ = options;
    auto line = read_line(fds[0], 20s);
    ::close(fds[0]);
    // stoi alone would accept "12abc" as 12. A line "99" passes and gives the display ":99".
    if (!line || line->empty() || line->find_first_not_of("0123456789") != std::string::npos)
        return kelvra::fail("Xvfb did not come up");
    x.number_ = std::stoi(*line);
    return x;
}

XServer::~XServer() { detail::end_gently(child_); }

std::string XServer::display() const { return fmt::format(":{}", number_); }

void XServer::use() const { ::setenv("DISPLAY", display().c_str(), 1); }

kelvra::Result<SoundServer> SoundServer::start() {
    const fs::path run = temp_dir("pulse-run");
    ::chmod(run.c_str(), 0700);
    kelvra::process::Options opt;
    opt.env = {"XDG_RUNTIME_DIR=" + run.string()};
    // -n skips the default start-up script, so only the two modules named here are loaded: a sink
    // that discards the sound and the socket for clients. The idle time of -1 keeps the server up
    // without clients.
    auto child = kelvra::process::spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                         "-L", "module-null-sink sink_name=null", "-L", "module-native-protocol-unix"},
                                        opt);
    if (!child) return kelvra::failf("pulseaudio did not start: {}", child.error().text());
    SoundServer s;
    s.child_ = std::move(*child);
    // The native protocol module puts its socket at this place under XDG_RUNTIME_DIR.
    s.socket_ = run / "pulse" / "native";
    // The socket's appearance is the sign of readiness; PULSE_SERVER is set only after it. On a
    // time-out s is destroyed, which ends the server.
    if (!wait_until([&] { return fs::exists(s.socket_); }, 10s)) return kelvra::fail("pulseaudio did not come up");
    ::setenv("PULSE_SERVER", s.address().c_str(), 1);
    return s;
}

SoundServer::~SoundServer() { detail::end_gently(child_); }

std::string SoundServer::address() const { return "unix:" + socket_.string(); }

}  // namespace kelvra::testing
