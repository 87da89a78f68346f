// Web-page inputs against a fake browser that records what the input sends.
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "kelvra/core/platform.hpp"
#include "kelvra/media/web/browser.hpp"
#include "kelvra/testing/env.hpp"
#include "web_rig.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace web_rig;

namespace {

// Each test runs the input against a separate fake process that is steered through environment
// variables and leaves its records in dir_, in files named by kind and pid. The fake reads the
// variables when it starts, so a test has to call mode() before it creates a RunningPage.
class FakeBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = kelvra::testing::test_home() / "fake";
        fs::create_directories(dir_);
        ::setenv("KELVRA_BROWSER", KELVRA_FAKE_BROWSER, 1);
        ::setenv("KELVRA_FAKE_DIR", dir_.c_str(), 1);
        ::unsetenv("KELVRA_BROWSER_ARGS");
        mode("frames");
    }
    void TearDown() override {
        // Whatever happened, every fake and its helper must be gone.
        for (pid_t pid : fake_pids()) {
            // SIGKILL is delivered asynchronously: a grandchild may take a moment to die after the stop.
            EXPECT_TRUE(wait_until([&] { return live_group_members(pid).empty(); }, std::chrono::seconds(5)))
                << "browser group " << pid << " still has processes";
        }
        // The RunningPage objects are locals of the test body, so they are already destroyed when
        // this runs.
        EXPECT_TRUE(profile_folders().empty());
    }

    void mode(const char* m) { ::setenv("KELVRA_FAKE_MODE", m, 1); }

    // Pids of the fakes started so far, from their record files.
    std::vector<pid_t> fake_pids() const {
        std::vector<pid_t> out;
        // With the error_code, a missing folder gives an empty list instead of an exception.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir_, ec)) {
            auto name = e.path().filename().string();
            // The fake writes its argv record before anything else, so this file is the earliest
            // sign of a started process. "argv-1234" gives pid 1234.
            if (name.starts_with("argv-")) out.push_back(static_cast<pid_t>(std::stol(name.substr(5))));
        }
        return out;
    }
    std::vector<std::string> lines(const std::string& what, pid_t pid) const {
        return read_lines(dir_ / (what + "-" + std::to_string(pid)));
    }
    // Returns 0 if the wait runs out, which also happens when records of two fakes lie in the
    // folder. The pid is known from the first recorded argument on, so the argv record may still
    // be growing; read it only after a later sign of life, such as a received text.
    pid_t wait_one_fake() {
        pid_t pid = 0;
        wait_until([&] {
            auto pids = fake_pids();
            if (pids.size() == 1) pid = pids[0];
            return pid != 0;
        });
        return pid;
    }

    fs::path dir_;
};

// Gives what follows the prefix in the first argument that has it: "--window-size=" on
// "--window-size=1280,720" yields "1280,720". No match gives an empty string.
std::string arg_value(const std::vector<std::string>& argv, const std::string& prefix) {
    for (const auto& a : argv) {
        if (a.starts_with(prefix)) return a.substr(prefix.size());
    }
    return {};
}

// The texts are the full list the fake must receive, in order, set-up commands first and frame
// acknowledgements after.
struct SetupCase {
    bool transparent;
    std::vector<std::string> texts;
};

TEST_F(FakeBrowser, SetupTextsAcknowledgementsAndFrames) {
    const std::string url = "https://example.test/page?q=1&r=\"x\"";
    // The transparent case has one more command, the background override, so its later ids are one
    // higher: navigation is 4 instead of 3. It also asks for png, which can carry alpha, where the
    // opaque case asks for jpeg. The quotes in the address must come out escaped.
    const std::vector<SetupCase> cases = {
        {true,
         {R"({"id":1,"method":"Page.enable","params":{}})",
          R"({"id":2,"method":"Emulation.setDeviceMetricsOverride","params":{"deviceScaleFactor":1,"height":720,"mobile":false,"width":1280}})",
          R"({"id":3,"method":"Emulation.setDefaultBackgroundColorOverride","params":{"color":{"a":0,"b":0,"g":0,"r":0}}})",
          R"({"id":4,"method":"Page.navigate","params":{"url":"https://example.test/page?q=1&r=\"x\""}})",
          R"({"id":5,"method":"Page.startScreencast","params":{"everyNthFrame":1,"format":"png","maxHeight":720,"maxWidth":1280,"quality":85}})",
          R"({"id":6,"method":"Page.screencastFrameAck","params":{"sessionId":1}})",
          R"({"id":7,"method":"Page.screencastFrameAck","params":{"sessionId":"two"}})",
          R"({"id":8,"method":"Page.screencastFrameAck","params":{"sessionId":3}})",
          R"({"id":9,"method":"Page.screencastFrameAck","params":{"sessionId":null}})"}},
        {false,
         {R"({"id":1,"method":"Page.enable","params":{}})",
          R"({"id":2,"method":"Emulation.setDeviceMetricsOverride","params":{"deviceScaleFactor":1,"height":720,"mobile":false,"width":1280}})",
          R"({"id":3,"method":"Page.navigate","params":{"url":"https://example.test/page?q=1&r=\"x\""}})",
          R"({"id":4,"method":"Page.startScreencast","params":{"everyNthFrame":1,"format":"jpeg","maxHeight":720,"maxWidth":1280,"quality":85}})",
          R"({"id":5,"method":"Page.screencastFrameAck","params":{"sessionId":1}})",
          R"({"id":6,"method":"Page.screencastFrameAck","params":{"sessionId":"two"}})",
          R"({"id":7,"method":"Page.screencastFrameAck","params":{"sessionId":3}})",
          R"({"id":8,"method":"Page.screencastFrameAck","params":{"sessionId":null}})"}},
    };
    ::setenv("KELVRA_BROWSER_ARGS", "  --extra-one\t--extra-two ", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.transparent ? "transparent" : "opaque");
        // Clears the records of the previous case; otherwise wait_one_fake() would see two pids
        // and give up. It also means that TearDown checks only the fake of the last case.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        RunningPage page(url, c.transparent, 1280, 720);
        pid_t pid = wait_one_fake();
        ASSERT_NE(pid, 0);
        // Waits for at least the expected count, then stops and compares the whole list, so a
        // surplus message fails the test as well as a missing or reordered one.
        ASSERT_TRUE(wait_until([&] { return lines("texts", pid).size() >= c.texts.size(); }));
        ASSERT_TRUE(page.stop());
        EXPECT_EQ(lines("texts", pid), c.texts);

        // The fake has read its whole command line before it serves anything, so after the texts
        // this record is complete.
        auto argv = lines("argv", pid);
        auto port = arg_value(argv, "--remote-debugging-port=");
        auto profile = arg_value(argv, "--user-data-dir=");
        ASSERT_FALSE(port.empty());
        EXPECT_TRUE(fs::path(profile).filename().string().starts_with("kelvra-browser-" + port)) << profile;
        EXPECT_EQ(fs::path(profile).parent_path(), *kelvra::platform::user_temp_dir());
        // Both order and count matter. The extra arguments were given with leading, trailing and
        // tab whitespace and must arrive as exactly two, with no empty ones, just before the start
        // page.
        const std::vector<std::string> want = {"--headless=new",
                                               "--no-first-run",
                                               "--no-default-browser-check",
                                               "--hide-scrollbars",
                                               "--mute-audio",
                                               "--autoplay-policy=no-user-gesture-required",
                                               "--remote-debugging-port=" + port,
                                               "--user-data-dir=" + profile,
                                               "--window-size=1280,720",
                                               "--extra-one",
                                               "--extra-two",
                                               "about:blank"};
        EXPECT_EQ(argv, want);

        // Two of the four screenshots decode: the 2x1 PNG stretched over the frame, then the JPEG. The bad
        // base64 and the frame without data were acknowledged and skipped.
        auto frames = page.frames();
        ASSERT_EQ(frames.size(), 2u);
        for (const auto& f : frames) {
            EXPECT_EQ(f.width, 1280u);
            EXPECT_EQ(f.height, 720u);
        }
        // Each of the two source pixels covers 640 of the 1280 columns: red fills 0 to 639 and
        // blue 640 to 1279. Checking both sides of that edge with tolerance 0 shows that the
        // scaling doesn't blend them.
        EXPECT_TRUE(near(pixel(frames[0], 0, 0), {255, 0, 0, 255}, 0));
        EXPECT_TRUE(near(pixel(frames[0], 639, 719), {255, 0, 0, 255}, 0));
        EXPECT_TRUE(near(pixel(frames[0], 640, 0), {0, 0, 255, 255}, 0));
        EXPECT_TRUE(near(pixel(frames[0], 1279, 719), {0, 0, 255, 255}, 0));
        // JPEG is lossy, so the green gets a little room.
        EXPECT_TRUE(near(pixel(frames[1], 640, 360), {0, 255, 0, 255}, 8));
    }
}

TEST_F(FakeBrowser, ClosedSocketFailsTheInputAndEndsTheBrowser) {
    mode("close");
    RunningPage page("http://127.0.0.1:9/", false, 64, 48);
    ASSERT_TRUE(page.wait_ended());
    auto r = page.result();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("browser closed: ")) << r.error().text();
    pid_t pid = fake_pids().at(0);
    auto texts = lines("texts", pid);
    // Four set-up commands for an opaque page and one acknowledgement, which must carry the
    // session id 7 that the fake sent with its frame.
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[4], R"({"id":5,"method":"Page.screencastFrameAck","params":{"sessionId":7}})");
    // The fake stays up after closing; ending the input ended it and its helper.
    auto helper = static_cast<pid_t>(std::stol(lines("child", pid).at(0)));
    EXPECT_FALSE(alive(pid));
    EXPECT_FALSE(alive(helper));
}

TEST_F(FakeBrowser, AddressesOnOtherHostsOrPortsAreNeverConnected) {
    mode("decoy");
    RunningPage page("http://127.0.0.1:9/", false, 64, 48);
    pid_t pid = wait_one_fake();
    ASSERT_NE(pid, 0);
    // The first four listings name a decoy; the fifth names the fake's own port.
    ASSERT_TRUE(wait_until([&] { return lines("texts", pid).size() >= 4; }));
    ASSERT_TRUE(page.stop());
    // Four refused listings and the accepted fifth need at least five polls. This count covers the
    // third and fourth listings: they point at the fake's own port, so a connection there would
    // leave no decoy record.
    EXPECT_GE(lines("polls", pid).size(), 5u);
    EXPECT_TRUE(lines("decoy", pid).empty());
    EXPECT_EQ(lines("texts", pid).at(0), R"({"id":1,"method":"Page.enable","params":{}})");
}

TEST_F(FakeBrowser, StopEndsTheInputWhileStartingOrStreaming) {
    // "silent" never lists a page, which keeps the input in its start-up polling; "frames" takes
    // it to a running screencast. Stopping must work from both states.
    for (const char* m : {"silent", "frames"}) {
        SCOPED_TRACE(m);
        mode(m);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        RunningPage page("http://127.0.0.1:9/", true, 64, 48);
        pid_t pid = wait_one_fake();
        ASSERT_NE(pid, 0);
        if (std::string(m) == "silent") {
            // The second poll shows that the input came back after an empty listing and is waiting
            // for a page.
            ASSERT_TRUE(wait_until([&] { return lines("polls", pid).size() >= 2; }));
        } else {
            ASSERT_TRUE(wait_until([&] { return page.frames().size() >= 2; }));
        }
        ASSERT_TRUE(wait_until([&] { return !lines("child", pid).empty(); }));
        auto helper = static_cast<pid_t>(std::stol(lines("child", pid).at(0)));
        // Without this check, a helper that never ran would pass the test for its end below.
        ASSERT_TRUE(alive(helper));
        ASSERT_EQ(profile_folders().size(), 1u);

        // A requested stop counts as success, unlike a browser that goes away by itself.
        auto r = page.stop();
        EXPECT_TRUE(r) << r.error().text();
        // The fake forks its helper without moving it to another group, so ending the group must
        // take both.
        EXPECT_TRUE(wait_until([&] { return live_group_members(pid).empty(); }, std::chrono::seconds(5)));
        EXPECT_TRUE(wait_until([&] { return !alive(helper); }, std::chrono::seconds(5)));
        EXPECT_TRUE(profile_folders().empty());
    }
}

TEST_F(FakeBrowser, TwoInputsUseTwoPortsAndFolders) {
    RunningPage a("http://127.0.0.1:9/a", false, 64, 48);
    RunningPage b("http://127.0.0.1:9/b", false, 64, 48);
    // Both inputs must stream before the records are read, so the two browsers are up at the same
    // time and their argv records are complete.
    ASSERT_TRUE(wait_until([&] { return !a.frames().empty() && !b.frames().empty(); }));
    auto pids = fake_pids();
    ASSERT_EQ(pids.size(), 2u);
    std::set<std::string> ports, profiles;
    for (pid_t pid : pids) {
        auto argv = lines("argv", pid);
        ports.insert(arg_value(argv, "--remote-debugging-port="));
        profiles.insert(arg_value(argv, "--user-data-dir="));
    }
    // The sets drop duplicates, so a size of 2 means that no port or folder was shared.
    EXPECT_EQ(ports.size(), 2u);
    EXPECT_EQ(profiles.size(), 2u);
    EXPECT_EQ(profile_folders().size(), 2u);
    EXPECT_TRUE(a.stop());
    EXPECT_TRUE(b.stop());
}

TEST_F(FakeBrowser, NoBrowserFailsAtOnceAndStartsNothing) {
    auto empty_bin = kelvra::testing::test_home() / "empty-bin";
    fs::create_directories(empty_bin);
    ::setenv("KELVRA_BROWSER", (kelvra::testing::test_home() / "no-such-browser").c_str(), 1);
    ::setenv("PATH", empty_bin.c_str(), 1);
    // The variable names a file that doesn't exist and PATH holds only an empty folder, so neither
    // can lead to a browser.
    EXPECT_FALSE(kelvra_media::input::find_browser());
    // Stays false throughout, so run() has to return because of the missing browser and not
    // because of a stop request.
    std::atomic<bool> stop{false};
    int frames = 0;
    auto r = kelvra_media::input::BrowserSource::run("http://127.0.0.1:9/", false, 64, 48, stop,
                                                     [&](kelvra_media::frame::Frame) { ++frames; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "A Chromium-based browser is needed for web page inputs");
    EXPECT_TRUE(live_children().empty());
    EXPECT_TRUE(fake_pids().empty());
    EXPECT_EQ(frames, 0);
}

}  // namespace
