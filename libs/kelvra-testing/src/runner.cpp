/*
 * Runs a program in a temporary HOME of its own and lets a test watch and drive it. start() lays
 * out the files, settles the display and spawns the program with stdout and stderr on separate
 * pipes, which a reader thread empties into output_ and log_ under lock_. Windows, keys, clicks
 * and screenshots go through tool(), which needs a display. The way the program ended is stored
 * once in finished_, so running(), wait_exit() and stop() can be called in different orders and
 * still agree.
 */
#include "kelvra/testing/runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "children.hpp"
#include "kelvra/core/files.hpp"
#include "kelvra/core/try.hpp"
#include "kelvra/testing/files.hpp"
#include "kelvra/testing/wait.hpp"

namespace kelvra::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Runner::File Runner::settings_file(std::string_view name, std::string content) {
    return {fs::path(".config") / "kelvra" / std::string(name), std::move(content)};
}

// The file holds nothing but the code, without a newline.
Runner::File Runner::language_file(std::string_view app_id, std::string_view code) {
    return {fs::path(".config") / "kelvra" / (std::string(app_id) + ".lang"), std::string(code)};
}

kelvra::Result<std::unique_ptr<Runner>> Runner::start(Options options) {
    std::unique_ptr<Runner> r(new Runner());
    r->home_ = temp_dir("home");
    for (const char* sub : {".config", ".local/share", ".cache", "run"}) fs::create_directories(r->home_ / sub);
    ::chmod((r->home_ / "run").c_str(), 0700);
    for (const auto& f : options.files) {
        // Joining an absolute path to home_ would drop home_ and write outside the temporary
        // folder.
        if (f.path.is_absolute() || f.path.empty()) return kelvra::failf("{}: give files relative to HOME", f.path.string());
        const fs::path at = r->home_ / f.path;
        fs::create_directories(at.parent_path());
        KELVRA_TRY(kelvra::files::write_atomic(at, f.content));
    }

    kelvra::process::Options opt;
    opt.cwd = r->home_;
    // Empty LC_ALL and LC_MESSAGES count as unset, so LANG decides.
    opt.env = {"HOME=" + r->home_.string(),
               "XDG_CONFIG_HOME=" + (r->home_ / ".config").string(),
               "XDG_DATA_HOME=" + (r->home_ / ".local/share").string(),
               "XDG_CACHE_HOME=" + (r->home_ / ".cache").string(),
               "XDG_RUNTIME_DIR=" + (r->home_ / "run").string(),
               "LANG=C.UTF-8",
               "LANGUAGE=",
               "LC_ALL=",
               "LC_MESSAGES=",
               "WAYLAND_DISPLAY=",
               "KELVRA_LOG_STYLE=never"};
    if (options.display == Display::Xvfb) {
        if (options.share_display) {
            // Just the name and size are copied and x_ stays empty: the other run owns the X
            // server and must outlive the use of its display.
            if (options.share_display->display_.empty()) return kelvra::fail("the shared run has no display");
            r->display_ = options.share_display->display_;
            r->screen_ = options.share_display->screen_;
        } else {
            r->x_.emplace(KELVRA_TRY(XServer::start(options.screen)));
            r->display_ = r->x_->display();
            // screenshot() needs the size later.
            r->screen_ = r->x_->options();
        }
        opt.env.push_back("DISPLAY=" + r->display_);
        opt.env.push_back("QT_QPA_PLATFORM=xcb");
    } else {
        opt.env.push_back("DISPLAY=");
        opt.env.push_back("QT_QPA_PLATFORM=offscreen");
    }
    opt.env.insert(opt.env.end(), options.env.begin(), options.env.end());

    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return kelvra::failf("pipe: {}", std::strerror(errno));
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return kelvra::failf("pipe: {}", std::strerror(errno));
    }
    opt.stdout_fd = out[1];
    opt.stderr_fd = err[1];
    std::vector<std::string> argv{options.program.string()};
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    // Log times count from here. It must be set before the reader thread starts, since that thread
    // reads it without the lock.
    r->started_ = std::chrono::steady_clock::now();
    // The write ends are closed right after the spawn, whether it worked or not; the pipes could
    // not report their end while this process held them.
    auto child = kelvra::process::spawn(argv, opt);
    ::close(out[1]);
    ::close(err[1]);
    if (!child) {
        ::close(out[0]);
        ::close(err[0]);
        return std::unexpected(child.error());
    }
    r->child_ = std::move(*child);
    r->pid_ = r->child_.pid();
    // From here the read ends belong to read_output(), which closes them. The Runner is on the
    // heap, so the raw pointer stays good when the unique_ptr moves.
    r->reader_ = std::jthread([raw = r.get(), o = out[0], e = err[0]](std::stop_token stop) { raw->read_output(stop, o, e); });
    return r;
}

// Ending the program normally ends the pipes and with them the reader. The stop request covers a
// descendant that still holds a pipe open. reader_ joins when it is destroyed, so the members it
// uses must be destroyed after it.
Runner::~Runner() {
    stop();
    reader_.request_stop();
}

void Runner::read_output(std::stop_token stop, int out_fd, int err_fd) {
    ::pthread_setname_np(::pthread_self(), "runner-output");
    std::string partial;  // a stderr line not ended yet
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0 && !stop.stop_requested()) {
        // The 100 ms limit lets the loop notice a stop request while the program is silent.
        if (::poll(fds, 2, 100) <= 0) continue;
        for (auto& p : fds) {
            // A hang-up can come with data still in the pipe, so the end is taken from read, not
            // from the event.
            if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            const ssize_t n = ::read(p.fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(p.fd);
                p.fd = -1;  // poll skips negative descriptors
                --open_fds;
                continue;
            }
            // The time is that of the read, so lines arriving in one chunk share it: 1.25 s gives
            // "[   1.250] text".
            const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
            std::lock_guard guard(lock_);
            // stdout is kept as it came, without times.
            if (p.fd == out_fd) {
                output_.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            partial.append(buf, static_cast<std::size_t>(n));
            // Only whole lines enter the log; an unended one is invisible to log() until its
            // newline comes or the output ends.
            for (auto nl = partial.find('\n'); nl != std::string::npos; nl = partial.find('\n')) {
                log_ += fmt::format("[{:8.3f}] {}\n", t, std::string_view(partial).substr(0, nl));
                partial.erase(0, nl + 1);
            }
        }
    }
    for (auto& p : fds)
        if (p.fd >= 0) ::close(p.fd);
    if (!partial.empty()) {
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        std::lock_guard guard(lock_);
        log_ += fmt::format("[{:8.3f}] {}\n", t, partial);
    }
}

std::string Runner::display() const { return display_; }

std::string Runner::log() const {
    std::lock_guard guard(lock_);
    return log_;
}

std::string Runner::output() const {
    std::lock_guard guard(lock_);
    return output_;
}

// Searches the whole log from the start, so an older line matches too. A needle that spans lines
// would have to include the time stamps between them.
bool Runner::wait_log(std::string_view needle, std::chrono::milliseconds limit) const {
    return wait_until([&] { return log().find(needle) != std::string::npos; }, limit, 20ms);
}

// An empty display_ is the mark of an offscreen run.
kelvra::Result<void> Runner::need_display() const {
    if (display_.empty()) return kelvra::fail("the program runs offscreen: there is no display to look at or type into");
    return {};
}

// Runs a helper program on the run's display and returns what it printed; on failure that text
// becomes part of the error.
kelvra::Result<std::string> Runner::tool(std::vector<std::string> argv) {
    KELVRA_TRY(need_display());
    kelvra::process::Options opt;
    opt.output = kelvra::process::Output::Capture;
    opt.env = {"DISPLAY=" + display_};
    auto r = KELVRA_TRY(kelvra::process::run(argv, 15s, opt));
    if (!r.ok()) return kelvra::failf("{} failed: {}", argv[0], r.output);
    return r.output;
}

kelvra::Result<std::string> Runner::wait_window(std::chrono::milliseconds limit) {
    KELVRA_TRY(need_display());
    std::string id;
    wait_until(
        [&] {
            // xdotool fails while nothing matches, so an error here just means not yet. Of several
            // windows the first one listed is taken.
            auto found = tool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid_)});
            if (found && !found->empty()) id = found->substr(0, found->find('\n'));
            return !id.empty();
        },
        limit, 100ms);
    if (id.empty()) return kelvra::fail("the program showed no window");
    return id;
}

// Takes the whole screen, not one window, so on a shared display the other program's windows can
// show too.
kelvra::Result<void> Runner::screenshot(const fs::path& png) {
    KELVRA_TRY(need_display());
    const auto& s = screen_;
    KELVRA_TRY(tool({"ffmpeg", "-loglevel", "error", "-nostdin", "-y", "-f", "x11grab", "-video_size",
                     fmt::format("{}x{}", s.width, s.height), "-i", display_, "-frames:v", "1", png.string()}));
    return {};
}

// Takes xdotool key names such as "ctrl+s". No window is named, so the keys go to whichever has
// the focus.
kelvra::Result<void> Runner::key(const std::vector<std::string>& keys) {
    std::vector<std::string> argv{"xdotool", "key", "--delay", "30"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    KELVRA_TRY(tool(argv));
    return {};
}

kelvra::Result<void> Runner::type(const std::string& text) {
    // The "--" lets the text itself start with a dash.
    KELVRA_TRY(tool({"xdotool", "type", "--delay", "30", "--", text}));
    return {};
}

// x and y count from the corner of the screen, not of the window. For x = 100 the pointer goes to
// 101 first and then to 100.
kelvra::Result<void> Runner::click(int x, int y, int button) {
    // A synchronous move waits for the pointer to move, so it never starts where the pointer already is:
    // a second click on the same spot would wait for good.
    KELVRA_TRY(tool({"xdotool", "mousemove", std::to_string(x + 1), std::to_string(y), "mousemove", "--sync",
                     std::to_string(x), std::to_string(y), "click", std::to_string(button)}));
    return {};
}

kelvra::Result<std::string> Runner::clipboard() { return tool({"xclip", "-selection", "clipboard", "-o"}); }

bool Runner::running() {
    if (finished_ || !child_.running()) return false;
    // Ended but not reaped yet, the program is a zombie; a wait would kill a live one at its limit.
    std::ifstream stat(fmt::format("/proc/{}/stat", pid_));
    std::string pid, comm, state;
    // The stat line starts like "123 (name) S", so the third word is the state. Without a readable
    // file the wait below decides.
    if (stat >> pid >> comm >> state && state != "Z") return true;
    finished_ = child_.wait(5s);
    return false;
}

kelvra::process::Finished Runner::wait_exit(std::chrono::milliseconds limit) {
    // Once an end is stored, it is returned at once and the limit has no effect.
    if (!finished_) finished_ = child_.wait(limit);
    return *finished_;
}

kelvra::process::Finished Runner::stop(std::chrono::milliseconds grace) {
    // A program that has already been waited for is not signalled again.
    if (!finished_) finished_ = detail::end_gently(child_, grace);
    return *finished_;
}

}  // namespace kelvra::testing
