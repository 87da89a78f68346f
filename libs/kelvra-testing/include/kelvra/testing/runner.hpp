#pragma once
// Black-box runs of a built program, as a new user would start it: a fresh HOME and XDG folders, the
// settings and language files the test gives, Qt's offscreen platform or a private Xvfb display, its
// stderr kept with the time of each line. Under Xvfb the test can take screenshots, send keys and
// clicks and read the clipboard. The program's whole process group always ends with the run.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kelvra/core/error.hpp"
#include "kelvra/core/process.hpp"
#include "kelvra/testing/servers.hpp"

namespace kelvra::testing {

class Runner {
public:
    enum class Display { Offscreen, Xvfb };

    struct File {
        std::filesystem::path path;  // relative to the program's HOME
        std::string content;
    };

    struct Options {
        std::filesystem::path program;
        std::vector<std::string> args;
        Display display = Display::Offscreen;
        XServer::Options screen;  // the private display's size, under Xvfb
        // Settings, language and any other files the program should find on its first start.
        std::vector<File> files;
        // "NAME=value" entries on top of the fresh environment (an automation script, a log level).
        std::vector<std::string> env;
        // Under Xvfb: run on this other run's display instead of a private one (two programs sharing a
        // clipboard). That run must outlive this one.
        const Runner* share_display = nullptr;
    };

    // A file in the config folder every program reads its settings from.
    static File settings_file(std::string_view name, std::string content);
    // The saved language choice of the program with this application id.
    static File language_file(std::string_view app_id, std::string_view code);

    static kelvra::Result<std::unique_ptr<Runner>> start(Options options);
    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    pid_t pid() const { return pid_; }
    const std::filesystem::path& home() const { return home_; }
    // ":N" under Xvfb, "" offscreen.
    std::string display() const;

    // Every stderr line so far, each led by the seconds since the start: "[   1.234] text".
    std::string log() const;
    // What the program wrote on stdout so far.
    std::string output() const;
    // Waits until `needle` shows in the stderr log.
    bool wait_log(std::string_view needle, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    // Under Xvfb: waits until the program shows a window and returns its id.
    kelvra::Result<std::string> wait_window(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Under Xvfb: a PNG of the whole display.
    kelvra::Result<void> screenshot(const std::filesystem::path& png);
    // Under Xvfb: key presses in xdotool's names ("ctrl+s", "Return", "a").
    kelvra::Result<void> key(const std::vector<std::string>& keys);
    // Under Xvfb: types the text as key presses.
    kelvra::Result<void> type(const std::string& text);
    // Under Xvfb: moves the pointer to (x, y) on the display and clicks `button` (1 is the left one).
    kelvra::Result<void> click(int x, int y, int button = 1);
    // Under Xvfb: the clipboard's text.
    kelvra::Result<std::string> clipboard();
    // Under Xvfb: runs an X tool against the display ({"xdotool", "search", "--name", "x"}) and gives
    // its output; a tool that fails is an error.
    kelvra::Result<std::string> on_display(std::vector<std::string> argv) { return tool(std::move(argv)); }

    bool running();
    // Waits for the program to end by itself; after `limit` its group is killed.
    kelvra::process::Finished wait_exit(std::chrono::milliseconds limit);
    // Asks the program to quit (SIGTERM to its group), waits `grace`, then kills what is left.
    kelvra::process::Finished stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
    Runner() = default;
    void read_output(std::stop_token stop, int out_fd, int err_fd);
    kelvra::Result<std::string> tool(std::vector<std::string> argv);
    kelvra::Result<void> need_display() const;

    std::filesystem::path home_;
    std::optional<XServer> x_;
    // The display this run shows on (":N"), its own or a shared one, and that display's size.
    std::string display_;
    XServer::Options screen_;
    kelvra::process::Child child_;
    pid_t pid_ = -1;
    std::optional<kelvra::process::Finished> finished_;
    std::chrono::steady_clock::time_point started_;
    mutable std::mutex lock_;  // guards log_, output_
    std::string log_;
    std::string output_;
    std::jthread reader_;
};

}  // namespace kelvra::testing
