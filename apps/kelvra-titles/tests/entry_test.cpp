// The built kelvra-titles program as a user starts and stops it: without a display, and under a private
// X server where SIGTERM ends it as closing its window does.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "kelvra/core/process.hpp"
#include "kelvra_test_env.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A private Xvfb on the first free display from a per-process starting number; ends with the object.
struct PrivateX {
    kelvra::process::Child server;
    int display = -1;

    PrivateX() = default;
    PrivateX(const PrivateX&) = delete;
    // Asked to stop, the server removes its lock file and socket itself.
    ~PrivateX() {
        if (!server.running()) return;
        ::kill(server.pid(), SIGTERM);
        server.wait(5s);
    }

    bool start() {
        const int first = 200 + ::getpid() % 400;
        for (int n = first; n < first + 40; ++n) {
            auto child = kelvra::process::spawn({"Xvfb", ":" + std::to_string(n), "-screen", "0", "1600x1000x24",
                                                 "-nolisten", "tcp"});
            if (!child) return false;
            const fs::path lock = "/tmp/.X" + std::to_string(n) + "-lock";
            const fs::path socket = "/tmp/.X11-unix/X" + std::to_string(n);
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            while (std::chrono::steady_clock::now() < deadline) {
                const std::string owner = read(lock);
                if (!owner.empty() && std::stoi(owner) != child->pid()) break;  // another server holds it
                if (!owner.empty() && fs::exists(socket)) {
                    server = std::move(*child);
                    display = n;
                    return true;
                }
                std::this_thread::sleep_for(20ms);
            }
        }
        return false;
    }
};

TEST(TitlesEntry, WithoutADisplayItSaysSoInOneLineAndExits1) {
    kelvra::process::Options o{.output = kelvra::process::Output::Capture, .env = {"DISPLAY=", "QT_QPA_PLATFORM=", "WAYLAND_DISPLAY="}};
    auto done = kelvra::process::run({KELVRA_TITLES_PROGRAM}, 20s, o);
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_EQ(done->outcome, kelvra::process::Outcome::Exited);
    EXPECT_EQ(done->code, 1);
    EXPECT_EQ(done->output, "Error: no display: DISPLAY is not set\n");
}

TEST(TitlesEntry, SigtermUnderAPrivateDisplayExitsCleanlyAndKeepsTheSettings) {
    PrivateX x;
    ASSERT_TRUE(x.start()) << "no X display could be started";
    const fs::path config = kelvra::testing::test_home() / ".config" / "kelvra";
    fs::create_directories(config);
    const std::string settings = "{\n  \"library\": \"/srv/titles\"\n}";
    { std::ofstream(config / "titles.json") << settings; }
    { std::ofstream(config / "kelvra-5.lang") << "ar"; }

    kelvra::process::Options o{.output = kelvra::process::Output::Capture,
                               .env = {"DISPLAY=:" + std::to_string(x.display), "QT_QPA_PLATFORM=xcb"}};
    auto child = kelvra::process::spawn({KELVRA_TITLES_PROGRAM}, o);
    ASSERT_TRUE(child) << child.error().text();
    std::this_thread::sleep_for(3s);  // a user's few seconds with the window open
    ASSERT_EQ(::kill(child->pid(), SIGTERM), 0);
    const auto started = std::chrono::steady_clock::now();
    const auto done = child->wait(10s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(done.outcome, kelvra::process::Outcome::Exited) << done.output;
    EXPECT_EQ(done.code, 0) << done.output;
    EXPECT_NE(done.output.find("stopping on a signal"), std::string::npos) << done.output;

    // The settings are whole and nothing half-written is left beside them.
    EXPECT_EQ(read(config / "titles.json"), settings);
    EXPECT_EQ(read(config / "kelvra-5.lang"), "ar");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(config)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"kelvra-5.lang", "titles.json"}));
}

}  // namespace
