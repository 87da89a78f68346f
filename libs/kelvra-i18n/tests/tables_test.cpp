// The embedded tables and the table parser.

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "kelvra/core/files.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/i18n/tables.hpp"

namespace {

namespace fs = std::filesystem;

// Walks the data directory and compares each file's raw bytes with the table embedded under the
// file's stem. The ASSERT lines end the test before a failed read or a missing table would be
// dereferenced.
TEST(I18nTables, EveryDataFileIsEmbeddedByteForByte) {
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(KELVRA_I18N_DATA_DIR)) {
        // languages.json sits in the same directory but is not a translation table, so it must not
        // count towards `files`.
        if (entry.path().extension() != ".json" || entry.path().stem() == "languages") continue;
        ++files;
        auto bytes = kelvra::files::read_all(entry.path());
        ASSERT_TRUE(bytes) << bytes.error().text();
        auto embedded = kelvra_i18n::embedded_table(entry.path().stem().string());
        ASSERT_TRUE(embedded) << entry.path();
        EXPECT_TRUE(*embedded == *bytes) << entry.path();
    }
    // Without this, a wrong or empty directory would let the loop pass without comparing anything.
    EXPECT_GE(files, 1u);
    // The loop only proves that each file has a table. Equal counts prove the other direction: a
    // table left over from a deleted file makes the embedded side larger.
    EXPECT_EQ(kelvra_i18n::embedded_tables().size(), files);
}

// Enabled once the last batch of translations lands; until then `kelvra-i18n check-tables` lists the
// codes still without a table.
TEST(I18nTables, EveryListedCodeHasATable) {
    for (const auto& row : kelvra_i18n::languages()) EXPECT_TRUE(kelvra_i18n::embedded_table(row.code)) << row.code;
}

TEST(I18nTables, EmbeddedTablesAreInByteOrderAndFoundOnlyByTheExactCode) {
    auto tables = kelvra_i18n::embedded_tables();
    // The predicate matches a neighbour pair that is not strictly rising, so reaching the end
    // proves both the order and that no code occurs twice: "de", "de" would be found just like
    // "en", "de".
    EXPECT_TRUE(std::adjacent_find(tables.begin(), tables.end(), [](const auto& a, const auto& b) {
                    return a.code >= b.code;
                }) == tables.end());
    EXPECT_TRUE(kelvra_i18n::embedded_table("en"));
    // Lookup must neither fold case nor trim, and both entry points have to refuse the same codes.
    for (std::string_view code : {"EN", "En", " en", "en ", ""}) {
        EXPECT_FALSE(kelvra_i18n::embedded_table(code)) << '"' << code << '"';
        EXPECT_FALSE(kelvra_i18n::load_table(code)) << '"' << code << '"';
    }
}

TEST(I18nTables, EnglishLoadsWithEveryKey) {
    auto english = kelvra_i18n::load_table("en");
    ASSERT_TRUE(english);
    // This is the sum of the group sizes in tools/check.cpp (6 + 6 + 238 + 164 + 134 + 130 + 109),
    // so adding or removing a key means changing both places.
    EXPECT_EQ(english->size(), 787u);
    EXPECT_EQ(english->at("common.save"), "Save");
    EXPECT_EQ(english->at("studio.duration_ms"), "Duration: {ms} ms");
    EXPECT_EQ(english->at("studio.alert.input_error"), "Input \"{name}\" has a problem.");
}

TEST(I18nTables, EveryTranslationHasItsOwnWordsForTheSharedTexts) {
    // The language menu and the output errors are what every user meets first; none may be left in English.
    auto english = kelvra_i18n::load_table("en");
    ASSERT_TRUE(english);
    for (const auto& table : kelvra_i18n::embedded_tables()) {
        if (table.code == "en") continue;
        auto ours = kelvra_i18n::load_table(table.code);
        ASSERT_TRUE(ours) << table.code;
        for (const auto& [key, text] : *english) {
            // Other groups may share some texts with English; the table check limits how many.
            if (!key.starts_with("common.") && !key.starts_with("output.")) continue;
            EXPECT_NE(ours->at(key), text) << table.code << " " << key;
        }
    }
}

TEST(I18nTables, ParseAcceptsOnlyAFlatObjectOfStrings) {
    struct Case {
        std::string_view name;
        std::string_view json;
        // No value means that parse_table must refuse the text; an empty Table is a successful
        // parse of "{}".
        std::optional<kelvra_i18n::Table> table;
    };
    using T = kelvra_i18n::Table;
    const Case cases[] = {
        {"plain", R"({"a.b": "x", "a.c": ""})", T{{"a.b", "x"}, {"a.c", ""}}},
        {"escapes are decoded", R"({"a.b": "say \"hi\" \u00e9"})", T{{"a.b", "say \"hi\" é"}}},
        {"a repeated key keeps its last text", R"({"a.b": "one", "a.b": "two"})", T{{"a.b", "two"}}},
        {"white space around", " \n{\"a.b\": \"x\"}\n\n", T{{"a.b", "x"}}},
        {"empty object", "{}", T{}},
        {"number value", R"({"a.b": 1})", std::nullopt},
        {"null value", R"({"a.b": null})", std::nullopt},
        {"nested object", R"({"a.b": {"c": "d"}})", std::nullopt},
        {"array value", R"({"a.b": ["x"]})", std::nullopt},
        {"text after the object", R"({"a.b": "x"} x)", std::nullopt},
        {"a second object", R"({"a.b": "x"}{})", std::nullopt},
        {"an array, not an object", R"(["x"])", std::nullopt},
        {"trailing comma", R"({"a.b": "x",})", std::nullopt},
        {"unterminated", R"({"a.b": "x")", std::nullopt},
        {"invalid UTF-8", "{\"a.b\": \"\xff\"}", std::nullopt},
        {"empty text", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(kelvra_i18n::parse_table(c.json), c.table) << c.name;
}

}  // namespace
