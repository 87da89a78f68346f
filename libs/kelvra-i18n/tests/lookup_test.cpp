// Lookups, placeholders, the language file and switching while other threads read.

#include <stdlib.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kelvra/core/files.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/i18n/tables.hpp"
#include "kelvra/testing/env.hpp"
#include "state_internal.hpp"

namespace {

namespace fs = std::filesystem;
using kelvra_i18n::Arg;
using kelvra_i18n::LanguageRow;

// Where the tests expect language files, one per program, named after its id with ".lang" at the
// end.
fs::path config_dir() { return kelvra::testing::test_home() / ".config" / "kelvra"; }

// Keeps a file that cannot be read apart from an empty one: the first gives nullopt, the second an
// empty string.
std::optional<std::string> read_file(const fs::path& path) {
    auto bytes = kelvra::files::read_all(path);
    if (!bytes) return std::nullopt;
    return *bytes;
}

using kelvra::testing::EnvGuard;

// The current language is shared by the whole process, so each test starts from English and
// without a config folder, and leaves English behind. A table replaced by a test is not put back
// here, so other tests should not rely on the embedded wording of a language that has been
// replaced.
class I18nLookup : public ::testing::Test {
protected:
    void SetUp() override {
        kelvra_i18n::detail::set_language("en");
        fs::remove_all(config_dir());
    }
    void TearDown() override { kelvra_i18n::detail::set_language("en"); }
};

TEST_F(I18nLookup, UnknownKeyGivesTheKeyAndKnownKeysTheEnglishText) {
    EXPECT_EQ(kelvra_i18n::t("common.save"), "Save");
    EXPECT_EQ(kelvra_i18n::t("no.such.key"), "no.such.key");
    // The empty key follows the same rule as other unknown keys and comes back as itself.
    EXPECT_EQ(kelvra_i18n::t(""), "");
    EXPECT_EQ(kelvra_i18n::tf("studio.duration_ms", {{"ms", 500}}), "Duration: 500 ms");
    // A placeholder without a value stays visible in the text instead of vanishing.
    EXPECT_EQ(kelvra_i18n::tf("output.err.other", {}), "Unexpected problem: {error}");
}

TEST_F(I18nLookup, CurrentTableThenEnglishThenTheKey) {
    // The replacement takes effect at the next switch, so it has to come before set_language. The
    // small table leaves out "common.cancel" on purpose, to reach the English fallback below.
    kelvra_i18n::detail::replace_table_for_tests("de", {{"common.save", "Speichern"}, {"common.add", ""}});
    kelvra_i18n::detail::set_language("de");
    EXPECT_EQ(kelvra_i18n::current_language(), (LanguageRow{"de", "Deutsch", false}));
    EXPECT_EQ(kelvra_i18n::t("common.save"), "Speichern");
    // An empty translation is a translation: it does not fall back to English.
    EXPECT_EQ(kelvra_i18n::t("common.add"), "");
    EXPECT_EQ(kelvra_i18n::t("common.cancel"), "Cancel");
    EXPECT_EQ(kelvra_i18n::t("no.such.key"), "no.such.key");
}

TEST_F(I18nLookup, AListedLanguageWithoutATableAnswersInEnglish) {
    // Tables land batch by batch; until its batch lands a language reads English.
    std::optional<LanguageRow> bare;
    // Picks the first listed language without a table at run time, so the test needs no change
    // when a table is added.
    for (const LanguageRow& row : kelvra_i18n::languages()) {
        if (!kelvra_i18n::embedded_table(row.code)) {
            bare = row;
            break;
        }
    }
    if (!bare) GTEST_SKIP() << "every listed language has a table";
    std::string asked(bare->code);
    // Asking in capitals also checks that the code is matched without regard to case. The cast
    // matters because toupper is undefined for negative char values.
    for (char& c : asked) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    kelvra_i18n::detail::set_language(asked);
    // The language itself becomes current, with its own name and direction; only the texts come
    // from English.
    EXPECT_EQ(kelvra_i18n::current_language(), *bare);
    EXPECT_EQ(kelvra_i18n::t("common.save"), "Save");
}

TEST_F(I18nLookup, ATranslatedLanguageAnswersInItsOwnWordsWithPlaceholdersFilled) {
    kelvra_i18n::detail::set_language("zh-tw");
    EXPECT_EQ(kelvra_i18n::current_language().code, "zh-TW");
    EXPECT_EQ(kelvra_i18n::t("common.save"), "儲存");
    // Numbers are passed as they are and turned into text by the fill step: n = 3 and total = 12
    // give "第 3 列，共 12 列".
    EXPECT_EQ(kelvra_i18n::tf("titles.data.row_of", {{"n", 3}, {"total", 12}}), "第 3 列，共 12 列");
    EXPECT_EQ(kelvra_i18n::tf("studio.input.template_live", {}), "即時字幕（Kelvra (Radodo)）");
}

TEST_F(I18nLookup, UnknownCodeMakesEnglishCurrent) {
    // Starts from Arabic, so the test can tell a move to English from simply keeping the language
    // that was current.
    kelvra_i18n::detail::set_language("ar");
    kelvra_i18n::detail::set_language("xx");
    EXPECT_EQ(kelvra_i18n::current_language(), (LanguageRow{"en", "English", false}));
}

TEST_F(I18nLookup, FillReplacesNamedPlaceholdersInPairOrder) {
    struct Case {
        std::string_view name;
        std::string_view text;
        std::vector<Arg> pairs;
        std::string_view expected;
    };
    // Pairs are applied one after another over the whole text. With "{a}", the first pair gives
    // "{b}" and the second turns that into "x"; in the opposite order "{a}" is put in too late and
    // stays. Within one pair the search goes on after the inserted text, or a value containing its
    // own placeholder would never end. In "{{a}}" only the inner "{a}" matches, which leaves
    // "{1}". The float 0.1f must print as 0.1, without the extra digits it would show as a double.
    const Case cases[] = {
        {"no placeholders", "Save", {{"n", 1}}, "Save"},
        {"no pairs", "Row {n} of {total}", {}, "Row {n} of {total}"},
        {"a placeholder without a pair keeps its braces", "Row {n} of {total}", {{"n", 3}}, "Row 3 of {total}"},
        {"every occurrence", "{n}, {n} and {n}", {{"n", 7}}, "7, 7 and 7"},
        {"later pairs search text put in by earlier ones", "{a}", {{"a", "{b}"}, {"b", "x"}}, "x"},
        {"earlier pairs do not see later text", "{b}", {{"a", "1"}, {"b", "{a}"}}, "{a}"},
        {"no overlap with its own output", "{a}{a}", {{"a", "{a}"}}, "{a}{a}"},
        {"doubled braces are not an escape", "{{a}}", {{"a", "1"}}, "{1}"},
        {"names match exactly", "{ a } {A} {a}", {{"a", "1"}}, "{ a } {A} 1"},
        {"values of several kinds", "{i} {u} {d} {f} {s}",
         {{"i", -4}, {"u", size_t{18446744073709551615u}}, {"d", 0.5}, {"f", 0.1f}, {"s", std::string("x y")}},
         "-4 18446744073709551615 0.5 0.1 x y"},
        {"unicode around placeholders", "{time} · {secs} s", {{"time", "12:00"}, {"secs", "4.0"}}, "12:00 · 4.0 s"},
    };
    for (const auto& c : cases) EXPECT_EQ(kelvra_i18n::fill(c.text, c.pairs), c.expected) << c.name;
}

TEST_F(I18nLookup, ChooseRemembersExactlyTheCodeAndInitReadsItBack) {
    kelvra_i18n::choose("kelvra-1", "fr");
    EXPECT_EQ(kelvra_i18n::current_language(), (LanguageRow{"fr", "Français", false}));
    EXPECT_EQ(read_file(config_dir() / "kelvra-1.lang"), "fr");

    // Going back to English first means that French can only come from the file that init reads.
    kelvra_i18n::detail::set_language("en");
    kelvra_i18n::init("kelvra-1");
    EXPECT_EQ(kelvra_i18n::current_language(), (LanguageRow{"fr", "Français", false}));

    kelvra_i18n::choose("kelvra-1", "ar");
    kelvra_i18n::detail::set_language("en");
    kelvra_i18n::init("kelvra-1");
    EXPECT_EQ(kelvra_i18n::current_language(), (LanguageRow{"ar", "العربية", true}));

    // Another program keeps its own file.
    EXPECT_EQ(read_file(config_dir() / "kelvra-1.lang"), "ar");
    EXPECT_FALSE(fs::exists(config_dir() / "kelvra-2.lang"));
}

TEST_F(I18nLookup, ChooseWritesTheCodeAsGivenEvenWhenItIsNotListed) {
    // The switch folds letter case, but the file keeps the spelling that was passed in.
    kelvra_i18n::choose("kelvra-3", "ZH-tw");
    EXPECT_EQ(kelvra_i18n::current_language().code, "zh-TW");
    EXPECT_EQ(read_file(config_dir() / "kelvra-3.lang"), "ZH-tw");
    // An unlisted code is written too, although English becomes current.
    kelvra_i18n::choose("kelvra-3", "xx");
    EXPECT_EQ(kelvra_i18n::current_language().code, "en");
    EXPECT_EQ(read_file(config_dir() / "kelvra-3.lang"), "xx");
}

TEST_F(I18nLookup, InitFallsBackToTheOsLanguageUnlessTheFileNamesAListedCode) {
    EnvGuard env;
    // Portuguese is neither the language set before each init nor one named in a file, so "pt" in
    // a result can only come from the OS setting.
    env.set("LANG", "pt_BR.UTF-8");
    struct Case {
        std::string_view name;
        std::optional<std::string_view> file;
        std::string_view code;
    };
    // White space around the code is dropped, including the Unicode kinds, but the rest must be
    // exactly one listed code. In the row that is not UTF-8 the literal is split in two, because
    // "d" and "e" are hex digits and would otherwise be read as part of the \xfe escape. The row
    // without a file must stay last, as the check after the loop depends on it.
    const Case cases[] = {
        {"spaces and a Windows line end around the code", "  de\r\n", "de"},
        {"other Unicode white space", "\u00a0\tde\u2003", "de"},
        {"letter case of the file", "ZH-tw", "zh-TW"},
        {"unknown code", "xx", "pt"},
        {"empty file", "", "pt"},
        {"only white space", " \n", "pt"},
        {"two codes", "de fr", "pt"},
        {"not UTF-8", "\xff\xfe" "de", "pt"},
        {"no file", std::nullopt, "pt"},
    };
    for (const auto& c : cases) {
        // Clears the file of the previous case, so the row without a file really has none.
        fs::remove_all(config_dir());
        if (c.file) {
            ASSERT_TRUE(kelvra::files::write_atomic(config_dir() / "kelvra-4.lang", *c.file));
        }
        // Undoes the language of the previous case, which could otherwise pass for the result of
        // this one.
        kelvra_i18n::detail::set_language("en");
        kelvra_i18n::init("kelvra-4");
        EXPECT_EQ(kelvra_i18n::current_language().code, c.code) << c.name;
    }
    // init never writes the file.
    EXPECT_FALSE(fs::exists(config_dir() / "kelvra-4.lang"));
}

TEST_F(I18nLookup, WithoutAConfigFolderTheChoiceLastsForTheRun) {
    EnvGuard env;
    env.set("XDG_CONFIG_HOME", nullptr);
    env.set("HOME", nullptr);
    // LANGUAGE is a list in order of preference, so Ukrainian wins over English.
    env.set("LANGUAGE", "uk:en");
    kelvra_i18n::init("kelvra-1");
    EXPECT_EQ(kelvra_i18n::current_language().code, "uk");
    kelvra_i18n::choose("kelvra-1", "de");
    EXPECT_EQ(kelvra_i18n::current_language().code, "de");
    // With neither variable set there is no place to store the choice, and nothing may appear in
    // the usual folder either.
    EXPECT_FALSE(fs::exists(config_dir()));
}

TEST_F(I18nLookup, AFailedWriteStillSwitchesTheLanguage) {
    // A plain file where the folder should be: the folder cannot be made.
    fs::create_directories(config_dir().parent_path());
    // If this write failed, choose could create the folder normally and the test would prove
    // nothing.
    ASSERT_TRUE(kelvra::files::write_atomic(config_dir(), "not a folder"));
    kelvra_i18n::choose("kelvra-1", "de");
    EXPECT_EQ(kelvra_i18n::current_language().code, "de");
    // The failed attempt must also leave the file in the way as it was.
    EXPECT_EQ(read_file(config_dir()), "not a folder");
    fs::remove(config_dir());
}

TEST_F(I18nLookup, AnApplicationIdIsAFileNameNeverAPath) {
    kelvra_i18n::choose("../escaped", "de");
    EXPECT_EQ(kelvra_i18n::current_language().code, "de");
    // This is where "../escaped" would lead if the id were joined to the folder as a path. The
    // next check shows that nothing was written inside the folder either.
    EXPECT_FALSE(fs::exists(config_dir().parent_path() / "escaped.lang"));
    EXPECT_FALSE(fs::exists(config_dir()));
}

TEST_F(I18nLookup, ReadersSeeWholeTablesWhileAnotherThreadSwitches) {
    // A separate copy of English gives the readers the expected texts without going through the
    // lookup under test.
    auto english = kelvra_i18n::load_table("en");
    ASSERT_TRUE(english);
    kelvra_i18n::Table german, arabic;
    for (const auto& [key, text] : *english) {
        // The prefix shows which table a text came from. A plain English text, a bare key or a
        // damaged string matches neither prefix and counts as bad.
        german.emplace(key, "DE " + text);
        arabic.emplace(key, "AR " + text);
    }
    kelvra_i18n::detail::replace_table_for_tests("de", german);
    kelvra_i18n::detail::replace_table_for_tests("ar", arabic);
    // Leaves English before any reader starts, since the readers accept only German and Arabic.
    kelvra_i18n::detail::set_language("de");

    const std::vector<std::string> keys = {"common.save", "studio.duration_ms", "replay.keys_hint2",
                                           "social.web.title"};
    // Results are gathered in atomics and checked after the threads have ended, so the readers
    // make no test assertions themselves.
    std::atomic<bool> done{false};
    std::atomic<int> started{0};
    std::atomic<int> bad{0};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 8; ++i) {
        // `i` is taken by value because the loop changes it while the thread runs; everything else
        // is shared and outlives the threads, which are joined below.
        readers.emplace_back([&, i] {
            started.fetch_add(1);
            long n = 0;
            // Each reader does at least 100 rounds even if the switching ends early. Relaxed order
            // is enough, as the flag only ends the loop and passes on no other data.
            while (!done.load(std::memory_order_relaxed) || n < 100) {
                // Offsetting by `i` makes the readers start on different keys: reader 1 begins
                // with "studio.duration_ms", and reader 4 is back at the first.
                const std::string& key = keys[static_cast<size_t>(n + i) % keys.size()];
                std::string text = kelvra_i18n::t(key);
                const std::string& en = english->at(key);
                if (text != "DE " + en && text != "AR " + en) bad.fetch_add(1);
                LanguageRow row = kelvra_i18n::current_language();
                // A switch may fall between reading the text and reading the row, so the two need
                // not agree. Each on its own must belong to one of the two languages.
                if (row != LanguageRow{"de", "Deutsch", false} && row != LanguageRow{"ar", "العربية", true}) {
                    bad.fetch_add(1);
                }
                // Searches for a part of the text because the prefix in front of it may be either
                // one.
                if (kelvra_i18n::tf("studio.duration_ms", {{"ms", 5}}).find("Duration: 5 ms") == std::string::npos) {
                    bad.fetch_add(1);
                }
                ++n;
            }
            reads.fetch_add(n);
        });
    }
    // Switch only once every reader is running, and let them in between switches.
    while (started.load() < 8) std::this_thread::yield();
    for (int i = 0; i < 1000; ++i) {
        // Begins with Arabic at 0 and ends with German at 999. As German was current before the
        // loop, each of the 1000 calls really changes the language.
        kelvra_i18n::detail::set_language(i % 2 ? "de" : "ar");
        std::this_thread::yield();
    }
    done = true;
    // All readers must have ended before the counters are read and before the tables and keys they
    // refer to go away.
    for (auto& r : readers) r.join();
    EXPECT_EQ(bad.load(), 0);
    // Eight readers with at least 100 rounds each, which shows that they really ran.
    EXPECT_GE(reads.load(), 800);
}

}  // namespace
