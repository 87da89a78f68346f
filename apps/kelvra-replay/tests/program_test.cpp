// The built kelvra-replay as a user starts, uses and stops it: without a display, and under a private X
// server with a fresh HOME, driven with real clicks and keys. Where each control lies is asked of
// replay-harness, which lays out the same window offscreen. Screenshots go to $KELVRA_SCREENSHOTS when
// it is set, for people to look at, and otherwise into the test's own HOME.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "kelvra/core/process.hpp"
#include "kelvra/testing/files.hpp"
#include "kelvra/testing/runner.hpp"
#include "kelvra/testing/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kelvra::testing::Runner;
using kelvra::testing::wait_until;

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

fs::path shots() {
    if (const char* dir = std::getenv("KELVRA_SCREENSHOTS"); dir && *dir) {
        fs::create_directories(dir);
        return dir;
    }
    return kelvra::testing::temp_dir("shots");
}

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
    int cx() const { return x + w / 2; }
    int cy() const { return y + h / 2; }
};

// Where the controls named by key lie, after the harness steps before them.
std::map<std::string, Box> layout(const std::vector<std::string>& steps) {
    std::vector<std::string> argv{KELVRA_REPLAY_HARNESS};
    argv.insert(argv.end(), steps.begin(), steps.end());
    kelvra::process::Options o{.output = kelvra::process::Output::Capture, .env = {"QT_QPA_PLATFORM=offscreen"}};
    auto done = kelvra::process::run(argv, 60s, o);
    EXPECT_TRUE(done && done->ok()) << (done ? done->output : done.error().text());
    std::map<std::string, Box> out;
    if (!done) return out;
    std::istringstream lines(done->output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::string key;
        Box b;
        if (in >> key >> b.x >> b.y >> b.w >> b.h && in.eof()) out[key] = b;
    }
    return out;
}

std::string x_tool(Runner& r, std::vector<std::string> argv) {
    auto done = r.on_display(std::move(argv));
    return done ? *done : std::string();
}

Box geometry(Runner& r, const std::string& id) {
    Box b;
    std::istringstream in(x_tool(r, {"xdotool", "getwindowgeometry", "--shell", id}));
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("X=")) b.x = std::stoi(line.substr(2));
        if (line.starts_with("Y=")) b.y = std::stoi(line.substr(2));
        if (line.starts_with("WIDTH=")) b.w = std::stoi(line.substr(6));
        if (line.starts_with("HEIGHT=")) b.h = std::stoi(line.substr(7));
    }
    return b;
}

// Asks the window to close as a window manager does when its close button is pressed.
bool close_window(Runner& r, const std::string& id) {
    xcb_connection_t* c = xcb_connect(r.display().c_str(), nullptr);
    if (!c || xcb_connection_has_error(c)) return false;
    auto atom = [c](const char* name) {
        auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : XCB_ATOM_NONE;
        std::free(reply);
        return a;
    };
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = static_cast<xcb_window_t>(std::stoul(id));
    ev.type = atom("WM_PROTOCOLS");
    ev.data.data32[0] = atom("WM_DELETE_WINDOW");
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, ev.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
    xcb_disconnect(c);
    return true;
}

fs::path config() { return fs::path(std::getenv("XDG_CONFIG_HOME")) / "kelvra"; }

TEST(ReplayProgram, WithoutADisplayItSaysSoInOneLineAndExits1) {
    kelvra::process::Options o{.output = kelvra::process::Output::Capture,
                               .env = {"DISPLAY=", "QT_QPA_PLATFORM=", "WAYLAND_DISPLAY="}};
    auto done = kelvra::process::run({KELVRA_REPLAY_PROGRAM}, 20s, o);
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_EQ(done->outcome, kelvra::process::Outcome::Exited);
    EXPECT_EQ(done->code, 1);
    EXPECT_EQ(done->output, "Error: no display: DISPLAY is not set\n");
}

TEST(ReplayProgram, SigtermEndsItCleanlyWithTheSettingsWhole) {
    const std::string settings =
        R"({"settings": {"width": 320, "height": 180}, "cameras": [["Bars", "TestPattern"]], "two_channels": false})";
    auto run = Runner::start({.program = KELVRA_REPLAY_PROGRAM,
                              .display = Runner::Display::Xvfb,
                              .screen = {.width = 1600, .height = 1000},
                              .files = {Runner::settings_file("replay-settings.json", settings)}});
    ASSERT_TRUE(run) << run.error().text();
    Runner& r = **run;
    auto window = r.wait_window(20s);
    ASSERT_TRUE(window) << window.error().text() << "\n" << r.log();
    std::this_thread::sleep_for(2s);
    const auto started = std::chrono::steady_clock::now();
    const auto done = r.stop(10s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(done.outcome, kelvra::process::Outcome::Exited) << r.log();
    EXPECT_EQ(done.code, 0) << r.log();
    EXPECT_NE(r.log().find("stopping on a signal"), std::string::npos) << r.log();
    const fs::path dir = r.home() / ".config" / "kelvra";
    EXPECT_EQ(read(dir / "replay-settings.json"), settings);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"replay-settings.json"});
}

TEST(ReplayProgram, ANewUserSeesTheWindowSwitchesToArabicAndBackAndCloses) {
    auto en = layout({"where:kelvra-language-button", "where:summary", "menu", "query:ar", "where:kelvra-language-ar"});
    auto ar = layout({"language:ar", "where:kelvra-language-button", "menu", "query:en", "where:kelvra-language-en"});
    fs::remove(config() / "kelvra-3.lang");  // the layout runs chose a language in the test's own HOME
    for (const char* key : {"kelvra-language-button", "summary", "kelvra-language-ar"}) ASSERT_TRUE(en.contains(key)) << key;
    for (const char* key : {"kelvra-language-button", "kelvra-language-en"}) ASSERT_TRUE(ar.contains(key)) << key;
    // Mirrored: the language button sits at the left in Arabic.
    EXPECT_LT(ar["kelvra-language-button"].x, 300);
    EXPECT_GT(en["kelvra-language-button"].x, 1200);

    auto run = Runner::start({.program = KELVRA_REPLAY_PROGRAM,
                              .display = Runner::Display::Xvfb,
                              .screen = {.width = 1600, .height = 1000},
                              .env = {"LANG=C"}});
    ASSERT_TRUE(run) << run.error().text();
    Runner& r = **run;
    auto id = r.wait_window(20s);
    ASSERT_TRUE(id) << id.error().text() << r.log();
    EXPECT_EQ(x_tool(r, {"xdotool", "search", "--name", "^Kelvra \\(Replay\\)$"}), *id + "\n");
    const Box o = geometry(r, *id);
    EXPECT_EQ(o.w, 1500);
    EXPECT_EQ(o.h, 940);
    const fs::path dir = shots();
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(r.screenshot(dir / "replay-walk-en.png"));

    // Five seconds in, nothing has been written.
    std::this_thread::sleep_for(4s);
    const fs::path home_config = r.home() / ".config" / "kelvra";
    EXPECT_FALSE(fs::exists(home_config / "replay-settings.json"));

    // On a busy machine a click can land before the menu has opened; then the menu is closed with a click
    // on the middle of the window (its backdrop, or a harmless monitor) and the steps are tried again.
    auto pick = [&](std::map<std::string, Box>& at, const std::string& code, const std::string& shot) {
        bool done = false;
        for (int attempt = 0; attempt < 3 && !done; ++attempt) {
            if (attempt > 0) ASSERT_TRUE(r.click(o.x + 750, o.y + 300));
            std::this_thread::sleep_for(500ms);
            const Box b = at["kelvra-language-button"];
            ASSERT_TRUE(r.click(o.x + b.cx(), o.y + b.cy()));
            std::this_thread::sleep_for(1s);
            ASSERT_TRUE(r.type(code));
            std::this_thread::sleep_for(1s);
            const Box row = at["kelvra-language-" + code];
            ASSERT_TRUE(r.click(o.x + row.cx(), o.y + row.cy()));
            done = wait_until([&] { return read(home_config / "kelvra-3.lang") == code; }, 5s);
        }
        EXPECT_TRUE(done) << code;
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(r.screenshot(dir / shot));
    };
    pick(en, "ar", "replay-walk-ar.png");
    pick(ar, "en", "replay-walk-back-en.png");

    // Under a private X server without a window manager a close request is now and then not acted on;
    // like an operator, the test asks again.
    ASSERT_TRUE(close_window(r, *id));
    for (int again = 0; again < 4 && !wait_until([&] { return !r.running(); }, 3s); ++again) close_window(r, *id);
    const auto done = r.wait_exit(5s);
    EXPECT_EQ(done.outcome, kelvra::process::Outcome::Exited) << r.log();
    EXPECT_EQ(done.code, 0) << r.log();
}

TEST(ReplayProgram, ACameraRemovedJustBeforeQuittingIsGoneFromTheFileAndTheDiskCacheIsLeftEmpty) {
    const std::string settings =
        R"({"settings": {"width": 320, "height": 180, "disk": true}, "cameras": [["One", "TestPattern"], ["Two", "TestPattern"]]})";
    fs::create_directories(config());
    std::ofstream(config() / "replay-settings.json") << settings;
    auto at = layout({"where:remove"});
    ASSERT_TRUE(at.contains("remove"));

    auto run = Runner::start({.program = KELVRA_REPLAY_PROGRAM,
                              .display = Runner::Display::Xvfb,
                              .screen = {.width = 1600, .height = 1000},
                              .files = {Runner::settings_file("replay-settings.json", settings)},
                              .env = {"LANG=C"}});
    ASSERT_TRUE(run) << run.error().text();
    Runner& r = **run;
    auto id = r.wait_window(20s);
    ASSERT_TRUE(id) << id.error().text() << r.log();
    const Box o = geometry(r, *id);
    const fs::path cache = r.home() / ".cache" / "kelvra" / "replay";
    EXPECT_TRUE(wait_until([&] { return fs::exists(cache) && !fs::is_empty(cache); }, 10s));
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(r.screenshot(shots() / "replay-walk-cameras.png"));

    ASSERT_TRUE(r.click(o.x + at["remove"].cx(), o.y + at["remove"].cy()));
    // SIGTERM ends it as a confirmed quit does, moments after the change.
    std::this_thread::sleep_for(100ms);
    const auto done = r.stop(10s);
    EXPECT_EQ(done.outcome, kelvra::process::Outcome::Exited) << r.log();
    EXPECT_EQ(done.code, 0) << r.log();
    EXPECT_EQ(read(r.home() / ".config" / "kelvra" / "replay-settings.json").find("\"One\""), std::string::npos);
    EXPECT_NE(read(r.home() / ".config" / "kelvra" / "replay-settings.json").find("\"Two\""), std::string::npos);
    // This run's session folder is gone with it.
    EXPECT_TRUE(!fs::exists(cache) || fs::is_empty(cache));
}

}  // namespace
