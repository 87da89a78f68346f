/*
 * Runs a helper program as a real child and checks what comes back: its output, its exit code and
 * the reason a wait ended. Tests either use run, which starts the child and waits in one call, or
 * spawn, which hands back a child object to wait on or drop. Children that must be ended early
 * sleep for 30 s, far beyond the limits used, so a natural exit cannot pass for a timeout or a
 * stop. Process ids are noted while the child object exists and probed after it has ended.
 */
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "kelvra/core/platform.hpp"
#include "kelvra/core/process.hpp"
#include "kelvra/core/files.hpp"
#include "kelvra/testing/env.hpp"

using namespace std::chrono_literals;
using kelvra::process::Outcome;

namespace {

// Signal 0 delivers nothing and only tests that the process can be signalled. A zombie still
// counts as alive, so a false result for a direct child means it has been reaped too.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(Process, CapturesOutputAndExitCode) {
    kelvra::process::Options opts;
    opts.output = kelvra::process::Output::Capture;
    auto r = kelvra::process::run({KELVRA_PROCESS_HELPER, "echo", "a b", "$HOME;|"}, 10s, opts);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r->ok());
    // Arguments arrive as given: no shell splits or expands them.
    EXPECT_EQ(r->output, "a b\n$HOME;|\n");

    // A non-zero exit code is still a successful run; only a program that cannot be started gives
    // an error.
    auto e = kelvra::process::run({KELVRA_PROCESS_HELPER, "exit", "3"}, 10s);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->outcome, Outcome::Exited);
    EXPECT_EQ(e->code, 3);

    auto missing = kelvra::process::run({"kelvra-no-such-program"}, 1s);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "kelvra-no-such-program: program not found");
}

TEST(Process, StdoutAndStderrCanGoToDescriptorsOfTheCaller) {
    const auto dir = kelvra::testing::test_home();
    struct Case {
        bool out_to_file, err_to_file;
        std::string want_out, want_err, want_captured;
    };
    // Capture collects just the stream that has no descriptor of its own: in the second row stdout
    // is captured and stderr goes to the file.
    const Case cases[] = {
        {true, true, "to out\n", "to err\n", ""},
        {false, true, "", "to err\n", "to out\n"},
        {true, false, "to out\n", "", "to err\n"},
    };
    for (const auto& c : cases) {
        const auto out_path = dir / "out.txt", err_path = dir / "err.txt";
        // Both files are opened in every row because "w" empties them. Otherwise out.txt would
        // still hold "to out" from the first row when the second expects it empty.
        std::FILE* out = std::fopen(out_path.c_str(), "w");
        std::FILE* err = std::fopen(err_path.c_str(), "w");
        kelvra::process::Options opts;
        opts.output = kelvra::process::Output::Capture;
        if (c.out_to_file) opts.stdout_fd = ::fileno(out);
        if (c.err_to_file) opts.stderr_fd = ::fileno(err);
        auto r = kelvra::process::run({KELVRA_PROCESS_HELPER, "both", "to out", "to err"}, 10s, opts);
        // The descriptors belong to these streams, so they may be closed only after the run has
        // ended.
        std::fclose(out);
        std::fclose(err);
        ASSERT_TRUE(r && r->ok());
        EXPECT_EQ(r->output, c.want_captured);
        // The "?" keeps an unreadable file from passing as an empty one.
        EXPECT_EQ(kelvra::files::read_all(out_path).value_or("?"), c.want_out);
        EXPECT_EQ(kelvra::files::read_all(err_path).value_or("?"), c.want_err);
    }
}

TEST(Process, TimeLimitEndsTheWholeGroup) {
    auto pidfile = kelvra::testing::test_home() / "family.pids";
    auto child = kelvra::process::spawn({KELVRA_PROCESS_HELPER, "family", "30", pidfile.string()});
    ASSERT_TRUE(child) << child.error().text();
    pid_t parent = 0, grandchild = 0;
    // Polls for up to 2 s, since the helper writes the ids some time after spawn returns. A
    // missing or empty file leaves the ids at zero and the loop goes on.
    for (int i = 0; i < 200 && !(parent && grandchild); ++i) {
        std::this_thread::sleep_for(10ms);
        std::ifstream(pidfile) >> parent >> grandchild;
    }
    ASSERT_TRUE(parent && grandchild);
    auto r = child->wait(300ms);
    EXPECT_EQ(r.outcome, Outcome::TimedOut);
    EXPECT_FALSE(alive(parent));
    // The grandchild was reparented, so it may linger as a zombie for an instant; a kill(0) on a
    // zombie still succeeds, so check its state instead.
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
        std::string pid, comm, state;
        // The third word is the state as long as the program name holds no space. A failed read
        // means the process entry has vanished, which also counts as gone.
        if (!(stat >> pid >> comm >> state) || state == "Z") gone = true;
        else std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone);
}

TEST(Process, StopFlagEndsAWaitAsStopped) {
    auto child = kelvra::process::spawn({KELVRA_PROCESS_HELPER, "sleep", "30"});
    ASSERT_TRUE(child);
    pid_t pid = child->pid();
    std::atomic<bool> stop{false};
    // The thread uses the flag by reference; declared after it, the thread is joined before the
    // flag is destroyed.
    std::jthread setter([&] {
        std::this_thread::sleep_for(100ms);
        stop = true;
    });
    auto r = child->wait(1h, &stop);
    EXPECT_EQ(r.outcome, Outcome::Stopped);
    EXPECT_FALSE(alive(pid));

    std::stop_source source;
    auto child2 = kelvra::process::spawn({KELVRA_PROCESS_HELPER, "sleep", "30"});
    ASSERT_TRUE(child2);
    // The stop is requested before the wait begins, so a token that is already set must end it as
    // well.
    source.request_stop();
    EXPECT_EQ(child2->wait(1h, source.get_token()).outcome, Outcome::Stopped);
}

TEST(Process, DashPathReachesChildAsAbsolutePath) {
    kelvra::process::Options opts;
    opts.output = kelvra::process::Output::Capture;
    auto arg = kelvra::platform::absolute_arg("-o=evil.pdf");
    auto r = kelvra::process::run({KELVRA_PROCESS_HELPER, "echo", arg.string()}, 10s, opts);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->output.front(), '/');
    EXPECT_NE(r->output.find("/-o=evil.pdf\n"), std::string::npos);
}

TEST(Process, DroppingAChildKillsIt) {
    // Declared outside the block so that the id outlives the child object.
    pid_t pid;
    {
        auto child = kelvra::process::spawn({KELVRA_PROCESS_HELPER, "sleep", "30"});
        ASSERT_TRUE(child);
        pid = child->pid();
    }
    // There is no polling here: dropping the object must have killed and reaped the process by the
    // time the block ends.
    EXPECT_FALSE(alive(pid));
}

}  // namespace
