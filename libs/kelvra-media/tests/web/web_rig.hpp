#pragma once
// Shared pieces of the web-page and slide tests: a web-page input running on its own thread, waits with a
// safety limit, and looks at processes and folders.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kelvra/core/error.hpp"
#include "kelvra/media/frame/frame.hpp"
#include "kelvra/testing/wait.hpp"

namespace web_rig {

using kelvra_media::frame::Frame;

// The shared wait, with room for browsers and office programs, which are slow to start.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return kelvra::testing::wait_until(done, limit, std::chrono::milliseconds(20));
}

// BrowserSource::run on a thread of its own, keeping every frame it delivers.
class RunningPage {
public:
    RunningPage(std::string url, bool transparent, std::uint32_t width, std::uint32_t height);
    ~RunningPage();

    // Waits for a delivered frame that satisfies `test`.
    std::optional<Frame> wait_frame(const std::function<bool(const Frame&)>& test);
    std::vector<Frame> frames();
    // Waits for run to end by itself.
    bool wait_ended();
    // Sets the stop flag and joins; returns run's result.
    kelvra::Result<void> stop();
    // run's result once it has ended.
    kelvra::Result<void> result();

private:
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<Frame> frames_;
    std::optional<kelvra::Result<void>> result_;
    std::thread thread_;
};

std::vector<std::string> read_lines(const std::filesystem::path& file);

// Processes of the group that have not exited (zombies do not count).
std::vector<pid_t> live_group_members(pid_t pgid);
// Whether a process exists and is not a zombie.
bool alive(pid_t pid);
// Direct children of this test process that have not exited.
std::vector<pid_t> live_children();
// Browser profile folders in the per-user temporary folder.
std::vector<std::filesystem::path> profile_folders();

// RGBA of one pixel.
struct Rgba {
    int r, g, b, a;
};
Rgba pixel(const Frame& f, std::uint32_t x, std::uint32_t y);
bool near(Rgba p, Rgba want, int tolerance);

}  // namespace web_rig
