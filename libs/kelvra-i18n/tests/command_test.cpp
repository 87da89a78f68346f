// The developer command, run as a separate process the way a developer or CI runs it.

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelvra/core/files.hpp"
#include "kelvra/core/process.hpp"
#include "kelvra/testing/env.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives each test its own config folder and runs the command in a new process per call, so nothing
// but files in that folder carries over from one call to the next.
class I18nCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is named after the running test, so tests do not see each other's language
        // files. Removing it first also clears what an earlier run left behind.
        config_home_ = kelvra::testing::test_home() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(config_home_);
        fs::create_directories(config_home_);
    }

    kelvra::process::Finished run(std::vector<std::string> args) {
        // The program goes in front, so callers pass only the command's own arguments.
        args.insert(args.begin(), KELVRA_I18N_COMMAND);
        kelvra::process::Options options;
        options.output = kelvra::process::Output::Capture;
        // Fixes the locale variables so that the language of the machine running the tests cannot
        // decide a result.
        options.env = {"XDG_CONFIG_HOME=" + config_home_.string(), "LANG=C", "LC_ALL=", "LC_MESSAGES=",
                       "LANGUAGE="};
        auto finished = kelvra::process::run(args, 20s, options);
        // A process that cannot be run fails the test without ending it; the caller then gets a
        // default-made result.
        EXPECT_TRUE(finished) << (finished ? "" : finished.error().text());
        return finished ? *finished : kelvra::process::Finished{};
    }

    // For calls that must succeed. Tests of failing calls use run() and look at the result
    // themselves.
    std::string out(std::vector<std::string> args) {
        auto finished = run(std::move(args));
        EXPECT_TRUE(finished.ok()) << finished.output;
        return finished.output;
    }

    fs::path config_home_;
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // getline drops the line ends and adds no empty entry after the last one, so the count equals
    // the number of printed rows.
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST_F(I18nCommand, LanguagesListsTheRowsInStoredOrder) {
    auto rows = lines(out({"languages"}));
    // Must stop the test on a wrong count, since the rows are read by position up to 133.
    ASSERT_EQ(rows.size(), 134u);
    EXPECT_EQ(rows[0], "en\tEnglish\tltr");
    EXPECT_EQ(rows[1], "pt\tPortuguês\tltr");
    EXPECT_EQ(rows[2], "es\tEspañol\tltr");
    EXPECT_TRUE(rows[3].starts_with("af\t"));
    EXPECT_TRUE(rows[4].starts_with("ak\t"));
    EXPECT_TRUE(rows[131].starts_with("zh-CN\t"));
    EXPECT_TRUE(rows[132].starts_with("zh-TW\t"));
    EXPECT_TRUE(rows[133].starts_with("zu\t"));
    size_t rtl = 0;
    // A bool adds 0 or 1, so this counts the rows marked right to left.
    for (const auto& r : rows) rtl += r.ends_with("\trtl");
    EXPECT_EQ(rtl, 10u);
}

TEST_F(I18nCommand, LookupsBeforeInitAnswerInEnglish) {
    EXPECT_EQ(out({"t", "common.save"}), "Save\n");
    EXPECT_EQ(out({"t", "no.such.key"}), "no.such.key\n");
    EXPECT_EQ(out({"tf", "studio.duration_ms", "ms=500"}), "Duration: 500 ms\n");
    EXPECT_EQ(out({"tf", "output.err.other"}), "Unexpected problem: {error}\n");
    EXPECT_EQ(out({"current"}), "en\tEnglish\tltr\n");
}

TEST_F(I18nCommand, ChooseIsRememberedForTheNextStart) {
    // choose and init run in separate processes, so the second can know the language only from the
    // file. The file holds the bare code without a line end.
    EXPECT_EQ(out({"choose", "kelvra-1", "fr"}), "fr\tFrançais\tltr\n");
    EXPECT_EQ(kelvra::files::read_all(config_home_ / "kelvra" / "kelvra-1.lang").value_or("?"), "fr");
    EXPECT_EQ(out({"init", "kelvra-1"}), "fr\tFrançais\tltr\n");
    EXPECT_EQ(out({"choose", "kelvra-1", "ar"}), "ar\tالعربية\trtl\n");
    EXPECT_EQ(out({"init", "kelvra-1"}), "ar\tالعربية\trtl\n");
    // Without a language file the OS language decides; LANG=C names none, so English.
    EXPECT_EQ(out({"init", "kelvra-2"}), "en\tEnglish\tltr\n");
}

TEST_F(I18nCommand, LookupsWithAnAppStartInThatProgramsLanguage) {
    // The output is not needed, but out() still checks that the command succeeded.
    out({"choose", "kelvra-1", "ja"});
    EXPECT_EQ(out({"t", "--app", "kelvra-1", "common.save"}), "保存\n");
    EXPECT_EQ(out({"tf", "--app", "kelvra-1", "studio.duration_ms", "ms=500"}), "長さ: 500 ミリ秒\n");
    // Another program has no language file yet: LANG=C, so English.
    EXPECT_EQ(out({"t", "--app", "kelvra-2", "common.save"}), "Save\n");
}

TEST_F(I18nCommand, SyslangMapsATag) {
    EXPECT_EQ(out({"syslang", "zh-Hant-HK"}), "zh-TW\n");
    EXPECT_EQ(out({"syslang", "nb-NO"}), "no\n");
}

TEST_F(I18nCommand, CheckTablesPassesAndNamesTheCodesWithoutATable) {
    auto finished = run({"check-tables"});
    EXPECT_TRUE(finished.ok()) << finished.output;
    EXPECT_NE(finished.output.find("0 with problems"), std::string::npos) << finished.output;
}

TEST_F(I18nCommand, BadArgumentsFail) {
    // Covers no command at all, a pair without "=" and an unknown command.
    EXPECT_FALSE(run({}).ok());
    EXPECT_FALSE(run({"tf", "studio.duration_ms", "ms"}).ok());
    EXPECT_FALSE(run({"nonsense"}).ok());
}

}  // namespace
