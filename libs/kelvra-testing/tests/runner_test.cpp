// The program runner against a small window program of its own.
#include <signal.h>

#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "kelvra/testing/env.hpp"
#include "kelvra/testing/files.hpp"
#include "kelvra/testing/media.hpp"
#include "kelvra/testing/runner.hpp"
#include "kelvra/testing/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kelvra::process::Outcome;
using kelvra::testing::Runner;

// The pid the probe reports for the child it leaves in its group.
pid_t child_of(const Runner& r) {
    const std::string log = r.log();
    // A log line looks like "[  0.123] child 4711". Searching with the closing bracket ties the
    // match to the time stamp, and the text searched for is 8 characters long, so stoi starts at
    // the digits and stops at the line's end.
    const auto at = log.find("] child ");
    return at == std::string::npos ? -1 : static_cast<pid_t>(std::stoi(log.substr(at + 8)));
}

// Gone, or a zombie waiting for a parent that is not us.
bool ended(pid_t pid) {
    // The entry begins like "4711 (sleep) Z". Reading word by word works as long as the name in
    // brackets holds no blank.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string id, comm, state;
    // A failed read means the process has no entry any more. A zombie still has one until its
    // parent collects it, so its state is checked as well.
    return !(stat >> id >> comm >> state) || state == "Z";
}

Runner::Options probe(Runner::Display display) {
    Runner::Options o;
    o.program = KELVRA_RUNNER_PROBE;
    o.display = display;
    // Larger than the probe's 320x200 window, so part of the display stays bare and can be checked
    // too.
    o.screen = {.width = 640, .height = 480};
    return o;
}

TEST(Runner, OffscreenRunStartsInAFreshHomeWithTheGivenFilesAndEnvironment) {
    auto o = probe(Runner::Display::Offscreen);
    // Both files have to land where the probe looks for them: probe.colour and kelvra-probe.lang
    // in the kelvra folder below XDG_CONFIG_HOME.
    o.files = {Runner::settings_file("probe.colour", "#00ff00"), Runner::language_file("kelvra-probe", "ar")};
    o.env = {"KELVRA_PROBE_SCRIPT=/scripts/first.json"};
    auto first = Runner::start(o);
    ASSERT_TRUE(first) << first.error().text();
    auto& r = **first;
    // "shown" is the last line the probe writes while starting, so the lines checked below are in
    // the log once it appears.
    ASSERT_TRUE(r.wait_log("shown")) << r.log();

    const std::string log = r.log();
    EXPECT_NE(log.find("home " + r.home().string() + "\n"), std::string::npos) << log;
    EXPECT_TRUE(r.home().string().starts_with(kelvra::testing::test_home().string())) << "inside the test's own folder";
    EXPECT_NE(log.find("settings #00ff00\n"), std::string::npos) << log;
    EXPECT_NE(log.find("language ar\n"), std::string::npos) << log;
    EXPECT_NE(log.find("script /scripts/first.json\n"), std::string::npos) << log;
    EXPECT_NE(log.find("platform offscreen\n"), std::string::npos) << log;
    // The probe writes this to stdout, which may be collected later than the stderr lines already
    // seen, hence the wait.
    EXPECT_TRUE(kelvra::testing::wait_until([&] { return r.output() == "ready\n"; })) << "stdout is kept apart";
    // Every stderr line is led by the seconds since the start.
    std::istringstream lines(log);
    // Matches lines such as "[  0.042] shown": optional blanks before the seconds, three decimals,
    // then one blank and some text.
    const std::regex stamped(R"(^\[ *\d+\.\d{3}\] \S.*$)");
    for (std::string line; std::getline(lines, line);) EXPECT_TRUE(std::regex_match(line, stamped)) << line;

    // Nothing to look at or type into offscreen: a clear error, not a hang.
    auto shot = r.screenshot(kelvra::testing::temp_dir("shots") / "none.png");
    ASSERT_FALSE(shot);
    EXPECT_NE(shot.error().text().find("offscreen"), std::string::npos) << shot.error().text();

    // A second run gets a HOME of its own, without the first run's files.
    auto second = Runner::start(probe(Runner::Display::Offscreen));
    ASSERT_TRUE(second) << second.error().text();
    ASSERT_TRUE((*second)->wait_log("shown"));
    EXPECT_NE((*second)->home(), r.home());
    EXPECT_NE((*second)->log().find("settings none\n"), std::string::npos) << (*second)->log();
    EXPECT_NE((*second)->log().find("language none\n"), std::string::npos);
}

TEST(Runner, StopEndsTheWholeProcessGroup) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Outcome outcome;
        bool logs_quitting;
    };
    const Case cases[] = {
        // Quits on SIGTERM by itself but leaves a child behind.
        {"quits", {}, Outcome::Exited, true},
        // Ignores SIGTERM: killed once the grace time is over.
        {"ignores", {"--ignore-term"}, Outcome::TimedOut, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = probe(Runner::Display::Offscreen);
        o.args = c.args;
        auto started = Runner::start(o);
        ASSERT_TRUE(started) << started.error().text();
        auto& r = **started;
        ASSERT_TRUE(r.wait_log("shown")) << r.log();
        // The pid is taken while the probe still runs, to look the child up after the stop.
        const pid_t child = child_of(r);
        ASSERT_GT(child, 0) << r.log();
        EXPECT_TRUE(r.running());
        // The probe looks at its SIGTERM flag every 20 ms, so half a second is ample for the run
        // that quits, and short enough to wait out for the one that does not.
        auto f = r.stop(500ms);
        EXPECT_EQ(f.outcome, c.outcome);
        if (c.outcome == Outcome::Exited) EXPECT_EQ(f.code, 0);
        // The probe writes "quitting" from its timer after the signal handler has run, so the line
        // tells a clean quit from a kill.
        EXPECT_EQ(r.log().find("quitting") != std::string::npos, c.logs_quitting) << r.log();
        EXPECT_FALSE(r.running());
        // The child would sleep for 60 seconds if left alone, so its early end shows that the stop
        // reached more than the probe itself.
        EXPECT_TRUE(kelvra::testing::wait_until([&] { return ended(r.pid()) && ended(child); })) << "group left behind";
    }
}

TEST(Runner, UnderXvfbItTakesScreenshotsSendsKeysAndClicksAndReadsTheClipboard) {
    auto o = probe(Runner::Display::Xvfb);
    o.files = {Runner::settings_file("probe.colour", "#2040c0")};
    auto started = Runner::start(o);
    ASSERT_TRUE(started) << started.error().text();
    auto& r = **started;
    ASSERT_FALSE(r.display().empty());
    ASSERT_TRUE(r.wait_log("shown")) << r.log();
    EXPECT_NE(r.log().find("platform xcb\n"), std::string::npos) << r.log();
    // "shown" says that the probe asked for its window, not that the X server has it up yet.
    auto window = r.wait_window();
    ASSERT_TRUE(window) << window.error().text() << "\n" << r.log();

    const fs::path shot = kelvra::testing::temp_dir("shots") / "window.png";
    // The window can be up before it is painted. A screenshot that fails or cannot be read counts
    // as not yet, and another is taken.
    ASSERT_TRUE(kelvra::testing::wait_until([&] {
        auto s = r.screenshot(shot);
        auto pic = s ? kelvra::testing::frame_at(shot) : std::nullopt;
        // The point lies inside the 320x200 window at the origin, but clear of the text field,
        // which ends at y 40, and of the button, which ends at x 130.
        return pic && pic->at(300, 180) == kelvra::testing::Rgba{0x20, 0x40, 0xc0, 255};
    })) << "the window in its settings' colour";
    auto pic = kelvra::testing::frame_at(shot);
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->width, 640u);
    EXPECT_EQ(pic->height, 480u);
    EXPECT_EQ(pic->at(600, 400), (kelvra::testing::Rgba{0, 0, 0, 255})) << "outside the window: the bare display";

    ASSERT_TRUE(r.click(100, 25));  // into the text field
    ASSERT_TRUE(r.type("hello"));
    // The probe logs the text after each change, so shorter pieces may come before this line.
    EXPECT_TRUE(r.wait_log("text hello\n")) << r.log();
    ASSERT_TRUE(r.key({"Return"}));
    // Return makes the probe put its text on the clipboard and log it afterwards, so from here the
    // clipboard can be read.
    ASSERT_TRUE(r.wait_log("copied hello\n")) << r.log();
    auto clip = r.clipboard();
    ASSERT_TRUE(clip) << clip.error().text();
    EXPECT_EQ(*clip, "hello");
    // The button covers x 10 to 130 and y 100 to 140, so this is its centre.
    ASSERT_TRUE(r.click(70, 120));  // the button
    EXPECT_TRUE(r.wait_log("clicked\n")) << r.log();

    const std::string display = r.display();
    EXPECT_EQ(r.stop().code, 0);
    // The private display goes with the run.
    const std::string socket = "/tmp/.X11-unix/X" + display.substr(1);
    // The display belongs to the Runner and not to the program: it outlasts stop() and goes when
    // the Runner is destroyed.
    EXPECT_TRUE(fs::exists(socket));
    started->reset();
    EXPECT_FALSE(fs::exists(socket)) << socket;
}

}  // namespace
