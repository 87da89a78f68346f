/*
 * Checks atomic writes, file and folder modes, capped reads, the keeping of broken files, and
 * redaction, using real files. Each file test works in its own folder under the test home, which
 * fresh_dir empties first, so leftovers of an earlier run cannot change the outcome. Error texts
 * are compared in full, so a change of wording in the library shows up here.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "kelvra/core/files.hpp"
#include "kelvra/core/redact.hpp"
#include "kelvra/testing/env.hpp"

namespace fs = std::filesystem;
using namespace kelvra::files;

namespace {

// Deletes whatever the folder held, so two tests must not share a name.
fs::path fresh_dir(const char* name) {
    auto d = kelvra::testing::test_home() / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

TEST(Files, FailedWriteLeavesOldFileAndNoTemp) {
    auto dir = fresh_dir("atomic");
    auto path = dir / "settings.json";
    ASSERT_TRUE(write_atomic(path, "old bytes\n"));
    // The callback hands over some bytes before it fails, so the error strikes when part of the
    // new content has already been passed on.
    auto r = write_atomic_with(path, [](const Sink& sink) -> kelvra::Result<void> {
        if (auto w = sink("new half"); !w) return w;
        return kelvra::fail("disk gone");
    });
    ASSERT_FALSE(r);
    // The writer puts the path in front of the callback's own error.
    EXPECT_EQ(r.error().text(), "cannot write " + path.string() + ": disk gone");
    EXPECT_EQ(*read_all(path), "old bytes\n");
    // A single entry means only settings.json is there; a temporary file left behind would make it
    // two.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);
}

TEST(Files, ModeAndParents) {
    auto dir = fresh_dir("modes");
    // Neither a nor b exists yet, so the write has to create both parents by default.
    auto path = dir / "a/b/secret.json";
    ASSERT_TRUE(write_atomic(path, "{}", {.mode = 0600}));
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask removes the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(write_atomic(path, "{\"x\":1}", {.mode = 0600}));
    EXPECT_EQ(*read_all(path), "{\"x\":1}");
}

TEST(Files, FolderModeAndMissingFolders) {
    auto dir = fresh_dir("folders");
    // Made with the asked mode, and an existing folder brought to it.
    ASSERT_TRUE(write_atomic(dir / "new/s.json", "{}", {.mode = 0600, .dir_mode = 0700}));
    // The mode that create_directories gives depends on the umask, so the folder is set to 0755
    // explicitly. That way it surely differs from the 0700 asked for next.
    fs::create_directories(dir / "old");
    ::chmod((dir / "old").c_str(), 0755);
    ASSERT_TRUE(write_atomic(dir / "old/s.json", "{}", {.mode = 0600, .dir_mode = 0700}));
    for (const char* sub : {"new", "old"}) {
        struct stat st{};
        ASSERT_EQ(::stat((dir / sub).c_str(), &st), 0);
        // The wider mask takes in the setuid, setgid and sticky bits, so a stray one of those
        // would fail the test too.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << sub;
    }
    // An export into a folder that is gone fails and invents no folder.
    auto r = write_atomic(dir / "gone/still.png", "x", {.create_parents = false});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "cannot write " + (dir / "gone/still.png").string() + ": the folder " +
                                    (dir / "gone").string() + " does not exist");
    EXPECT_FALSE(fs::exists(dir / "gone"));
    // The same option is no obstacle when the folder exists.
    EXPECT_TRUE(write_atomic(dir / "old/still.png", "x", {.create_parents = false}));
}

TEST(Files, ReadsOnlyRegularFilesWithinTheCap) {
    auto dir = fresh_dir("reads");
    ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);
    fs::create_directories(dir / "folder.json");
    std::ofstream(dir / "ten.json") << "0123456789";
    struct Case {
        fs::path path;
        size_t cap;
        std::string want;  // the text, or the error after "<path>: "
        bool ok;
    };
    // The first two rows bracket the cap: ten bytes pass with a cap of 10 and fail with 9, so the
    // cap itself is still allowed.
    const Case cases[] = {
        {dir / "ten.json", 10, "0123456789", true},
        {dir / "ten.json", 9, "file too large", false},
        // Each of these would block or never end if it were opened and read like a file.
        {dir / "pipe.json", kelvra::files::kSettingsFileCap, "not a regular file", false},
        {"/dev/zero", kelvra::files::kSettingsFileCap, "not a regular file", false},
        {dir / "folder.json", kelvra::files::kSettingsFileCap, "is a folder", false},
        {dir / "missing.json", kelvra::files::kSettingsFileCap, "No such file or directory", false},
    };
    for (const auto& c : cases) {
        auto r = read_all(c.path, c.cap);
        // This has to stop the test on a mismatch, because the next line reads either the value or
        // the error depending on c.ok.
        ASSERT_EQ(r.has_value(), c.ok) << c.path;
        EXPECT_EQ(c.ok ? *r : r.error().text(), c.ok ? c.want : c.path.string() + ": " + c.want);
    }
}

TEST(Files, KeptBadFileSurvivesTheNextSave) {
    auto dir = fresh_dir("bad");
    auto path = dir / "studio-settings.json";
    // The unnamed stream is closed at the end of the statement, so the bytes are in the file
    // before keep_bad_file looks at it.
    std::ofstream(path) << "{ broken";
    auto kept = keep_bad_file(path);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->filename().string().starts_with("studio-settings.json.bad-"));
    ASSERT_TRUE(write_atomic(path, "{}"));
    // The new save went to the original path and must not have touched the kept file.
    EXPECT_EQ(*read_all(*kept), "{ broken");
    EXPECT_EQ(*read_all(path), "{}");
    // A second bad file within the same second gets its own name.
    std::ofstream(path) << "again";
    auto kept2 = keep_bad_file(path);
    ASSERT_TRUE(kept2);
    EXPECT_NE(*kept, *kept2);
    // Keeping the second file must not overwrite the first one either.
    EXPECT_EQ(*read_all(*kept), "{ broken");
}

TEST(Redact, SecretsAndTheirEncodedForms) {
    struct Case {
        std::string text;
        std::vector<std::string> secrets;
        std::string want;
    };
    // The row with "%2f" needs the lower-case form, since the digits in "%26" and "%23" look the
    // same in both cases. In the last row "passphrase" is replaced before "pass"; the other way
    // round, "***phrase" would remain.
    const Case cases[] = {
        {"rtmp://a/live/abc123 failed", {"abc123"}, "rtmp://a/live/*** failed"},
        {"srt://h:1?streamid=k%26y%23z", {"k&y#z"}, "srt://h:1?streamid=***"},
        {"srt://h:1?streamid=k%26y%23z", {"k&y#z"}, "srt://h:1?streamid=***"},
        {"x%2fy and x/y", {"x/y"}, "*** and ***"},
        {"nothing here", {""}, "nothing here"},
        {"pass passphrase", {"pass", "passphrase"}, "*** ***"},
    };
    for (const auto& c : cases) EXPECT_EQ(kelvra::redact(c.text, c.secrets), c.want) << c.text;
    // Formatting a Secret prints stars in place of its value, even when no list of secrets is at
    // hand.
    EXPECT_EQ(fmt::format("key={}", kelvra::Secret("hunter2")), "key=***");
}

}  // namespace
