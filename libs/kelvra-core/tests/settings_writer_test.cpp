// The settings writer: newest state only, few writes for a burst, nothing lost when its owner goes
// away, the file's mode kept, and a whole file after a kill at any moment.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "kelvra/core/files.hpp"
#include "kelvra/core/process.hpp"
#include "kelvra/core/settings_writer.hpp"
#include "kelvra/testing/files.hpp"
#include "kelvra/testing/wait.hpp"
#include "settings_state.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kelvra::files::SettingsWriter;

namespace {

unsigned mode_of(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string content(const fs::path& p) { return kelvra::files::read_all(p).value_or("<unreadable>"); }

using kelvra::testing::wait_until;

TEST(SettingsWriter, BurstLeavesTheLastStateInAFewWritesWithItsMode) {
    const auto dir = kelvra::testing::temp_dir("burst");
    const auto path = dir / "kelvra" / "social-settings.json";
    fs::create_directories(path.parent_path());
    ::chmod(path.parent_path().c_str(), 0755);
    // A file from an older run that was open to everyone.
    std::ofstream(path) << "old";
    ::chmod(path.c_str(), 0644);

    SettingsWriter writer(path, {.mode = 0600, .dir_mode = 0700});
    for (int round = 0; round < 3; ++round) {
        const auto before = writer.writes();
        for (int i = 0; i < 100; ++i) writer.save(fmt::format("round {} change {}", round, i));
        ASSERT_TRUE(writer.flush());
        EXPECT_EQ(content(path), fmt::format("round {} change 99", round));
        EXPECT_GE(writer.writes() - before, 1u);
        EXPECT_LE(writer.writes() - before, 5u) << "a burst of 100 changes is a handful of writes at most";
        EXPECT_EQ(mode_of(path), 0600u);
        EXPECT_EQ(mode_of(path.parent_path()), 0700u);
    }
    // Only the file itself is left in its folder: no temporary files.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator{}), 1);
}

TEST(SettingsWriter, WritesWithoutAFlushAndOnItsOwnersEnd) {
    const auto dir = kelvra::testing::temp_dir("owner");
    {
        SettingsWriter writer(dir / "a.json");
        writer.save("first");
        ASSERT_TRUE(wait_until([&] { return writer.writes() == 1; }, 10s));
        EXPECT_EQ(content(dir / "a.json"), "first");
        EXPECT_EQ(mode_of(dir / "a.json"), 0644u);
    }
    {
        // A delay far longer than the test: only the owner's end can write the last change.
        SettingsWriter writer(dir / "b.json", {}, std::chrono::hours(1));
        writer.save("one");
        writer.save("last");
        EXPECT_EQ(writer.writes(), 0u);
    }
    EXPECT_EQ(content(dir / "b.json"), "last");
    // A flush with nothing pending returns at once; a moved writer keeps its pending state.
    SettingsWriter a(dir / "c.json", {}, std::chrono::hours(1));
    EXPECT_TRUE(a.flush());
    a.save("moved");
    SettingsWriter b = std::move(a);
    ASSERT_TRUE(b.flush());
    EXPECT_EQ(content(dir / "c.json"), "moved");
}

TEST(SettingsWriter, AFailedWriteIsReportedAndTheNextOneStillHappens) {
    const auto dir = kelvra::testing::temp_dir("fails");
    // The settings folder's name is taken by a file, so the folder cannot be made.
    std::ofstream(dir / "kelvra") << "in the way";
    SettingsWriter writer(dir / "kelvra" / "x.json", {.mode = 0600, .dir_mode = 0700});
    writer.save("lost");
    auto r = writer.flush();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("cannot write " + (dir / "kelvra" / "x.json").string()), std::string::npos)
        << r.error().text();
    EXPECT_EQ(r.error().text().find("lost"), std::string::npos) << "the error never holds the file's text";
    fs::remove(dir / "kelvra");
    writer.save("kept");
    ASSERT_TRUE(writer.flush());
    EXPECT_EQ(content(dir / "kelvra" / "x.json"), "kept");
    EXPECT_EQ(writer.writes(), 2u);
}

TEST(SettingsWriter, KilledWhileWritingLeavesTheOldOrTheNewFileWhole) {
    const auto dir = kelvra::testing::temp_dir("killed");
    const auto path = dir / "kelvra" / "call-settings.json";
    std::mt19937 rng(32);
    std::uniform_int_distribution<int> pause_us(0, 8000);
    for (std::uint64_t round = 1; round <= 50; ++round) {
        const std::uint64_t first = round * 1'000'000;
        auto child = kelvra::process::spawn({KELVRA_SETTINGS_WRITER_HELPER, path.string(), std::to_string(first)});
        ASSERT_TRUE(child) << child.error().text();
        // This round's writer is under way once one of its states is on disk.
        ASSERT_TRUE(wait_until(
            [&] {
                auto n = kelvra_test::whole_state(kelvra::files::read_all(path).value_or(""));
                return n && *n > first;
            },
            10s))
            << "round " << round;
        std::this_thread::sleep_for(std::chrono::microseconds(pause_us(rng)));
        child->kill();

        auto text = kelvra::files::read_all(path);
        ASSERT_TRUE(text) << text.error().text();
        auto n = kelvra_test::whole_state(*text);
        ASSERT_TRUE(n) << "round " << round << ": the file is torn (" << text->size() << " bytes)";
        EXPECT_GT(*n, first);
        EXPECT_EQ(mode_of(path), 0600u);
        EXPECT_EQ(mode_of(path.parent_path()), 0700u);
    }
}

}  // namespace
