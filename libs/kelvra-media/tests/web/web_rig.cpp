/*
 * Runs a browser source on a background thread and inspects processes and folders through /proc
 * and the file system. The worker appends frames under a lock and stores the run's result last, so
 * a present result means the run has ended. Waits poll that shared state, while stop and result
 * join the thread before reading it. The process helpers share one parser and leave out zombies,
 * and the pixel helpers compare colours within a tolerance.
 */
#include "web_rig.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "kelvra/core/platform.hpp"
#include "kelvra/media/web/browser.hpp"

namespace web_rig {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

RunningPage::RunningPage(std::string url, bool transparent, std::uint32_t width, std::uint32_t height) {
    thread_ = std::thread([this, url = std::move(url), transparent, width, height] {
        auto r = kelvra_media::input::BrowserSource::run(url, transparent, width, height, stop_, [this](Frame f) {
            std::lock_guard lock(lock_);
            frames_.push_back(std::move(f));
        });
        std::lock_guard lock(lock_);
        result_ = std::move(r);
    });
}

RunningPage::~RunningPage() {
    // The flag must be set before the join, or the join would wait for a run that has no reason to
    // end.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

// Gives nothing when the time limit passes or the run ends without a match. A matching frame stays
// stored, so a second call with the same test can return it again at once.
std::optional<Frame> RunningPage::wait_frame(const std::function<bool(const Frame&)>& test) {
    std::optional<Frame> found;
    wait_until([&] {
        std::lock_guard lock(lock_);
        for (const auto& f : frames_) {
            if (test(f)) {
                found = f;
                return true;
            }
        }
        // Frames that failed the test are dropped, so each poll looks at new ones only and
        // frames() no longer returns them.
        frames_.clear();
        return result_.has_value();
    });
    return found;
}

std::vector<Frame> RunningPage::frames() {
    std::lock_guard lock(lock_);
    return frames_;
}

bool RunningPage::wait_ended() {
    return wait_until([&] {
        std::lock_guard lock(lock_);
        return result_.has_value();
    });
}

kelvra::Result<void> RunningPage::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return *result_;
}

kelvra::Result<void> RunningPage::result() {
    // Does not set the stop flag, so this blocks until the run ends by itself.
    if (thread_.joinable()) thread_.join();
    return *result_;
}

std::vector<std::string> read_lines(const fs::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

namespace {

struct ProcStat {
    pid_t pid = 0;
    char state = '?';
    pid_t ppid = 0;
    pid_t pgrp = 0;
};

std::optional<ProcStat> proc_stat(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself contain spaces or ')'. In "7 (a) b) S
    // 1 7" the last ')' leaves "S 1 7": state, parent and group.
    auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(text.substr(close + 1));
    ProcStat s;
    s.pid = pid;
    rest >> s.state >> s.ppid >> s.pgrp;
    if (!rest) return std::nullopt;
    return s;
}

template <typename Pred>
std::vector<pid_t> scan(Pred pred) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const auto name = entry.path().filename().string();
        // Only all-digit names in /proc are processes.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        auto s = proc_stat(static_cast<pid_t>(std::stol(name)));
        if (s && s->state != 'Z' && s->state != 'X' && pred(*s)) out.push_back(s->pid);
    }
    return out;
}

}  // namespace

std::vector<pid_t> live_group_members(pid_t pgid) {
    return scan([pgid](const ProcStat& s) { return s.pgrp == pgid; });
}

bool alive(pid_t pid) {
    auto s = proc_stat(pid);
    return s && s->state != 'Z' && s->state != 'X';
}

std::vector<pid_t> live_children() {
    pid_t self = ::getpid();
    return scan([self](const ProcStat& s) { return s.ppid == self; });
}

std::vector<fs::path> profile_folders() {
    std::vector<fs::path> out;
    auto base = kelvra::platform::user_temp_dir();
    if (!base) return out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(*base, ec)) {
        if (entry.path().filename().string().starts_with("kelvra-browser-")) out.push_back(entry.path());
    }
    return out;
}

Rgba pixel(const Frame& f, std::uint32_t x, std::uint32_t y) {
    // Rows follow each other without padding, four bytes per pixel: in a frame 320 wide, (160,
    // 120) starts at (120 * 320 + 160) * 4 = 154240. The position must lie inside the frame.
    const auto* p = f.data.data() + (std::size_t{y} * f.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

bool near(Rgba p, Rgba want, int tolerance) {
    // Each channel is checked on its own and the limit is inclusive: with tolerance 2, 253 matches
    // 255 and 252 does not.
    return std::abs(p.r - want.r) <= tolerance && std::abs(p.g - want.g) <= tolerance &&
           std::abs(p.b - want.b) <= tolerance && std::abs(p.a - want.a) <= tolerance;
}

}  // namespace web_rig
