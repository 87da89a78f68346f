// The table validator: shipped tables pass, and each kind of broken translation is caught.

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelvra/i18n/check.hpp"
#include "kelvra/i18n/tables.hpp"

namespace {

std::string english() { return std::string(kelvra_i18n::embedded_table("en").value()); }

// Replaces the first occurrence of `from`; the fixture must contain it.
std::string replace(std::string text, std::string_view from, std::string_view to) {
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

std::string join(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

TEST(I18nCheck, ShippedTablesPass) {
    auto en = english();
    EXPECT_EQ(kelvra_i18n::check_table("en", en, en), std::vector<std::string>{});
    auto report = kelvra_i18n::check_embedded_tables();
    for (const auto& t : report.failed) ADD_FAILURE() << t.code << ": " << t.problems.front();
    EXPECT_EQ(report.checked, kelvra_i18n::embedded_tables().size());
    EXPECT_TRUE(std::find(report.missing.begin(), report.missing.end(), "en") == report.missing.end());
    for (auto code : report.missing) EXPECT_FALSE(kelvra_i18n::embedded_table(code)) << code;
}

TEST(I18nCheck, ATranslationThatMovesPlaceholdersAndQuotesIsAccepted) {
    auto de = english();
    de = replace(de, R"("Duration: {ms} ms")", R"("{ms} ms Dauer")");
    de = replace(de, R"("Row {n} of {total}")", R"("{total}: Zeile {n}")");
    de = replace(de, R"("Save")", R"("\"Speichern\"")");
    EXPECT_EQ(kelvra_i18n::check_table("de", de, english()), std::vector<std::string>{});
}

TEST(I18nCheck, EachFaultOfATranslationIsReported) {
    const std::string en = english();
    struct Case {
        std::string_view name;
        std::function<std::string(std::string)> mutate;
        std::string_view expected;  // a part of one reported line
    };
    const std::vector<Case> cases = {
        {"keys in another order",
         [](std::string s) {
             return replace(s, "  \"common.add\": \"Add\",\n  \"common.apply\": \"Apply\",\n",
                            "  \"common.apply\": \"Apply\",\n  \"common.add\": \"Add\",\n");
         },
         "key 3 is `common.apply` where English has `common.add`"},
        {"a key left out", [](std::string s) { return replace(s, "  \"common.apply\": \"Apply\",\n", ""); },
         "1 missing key: common.apply"},
        {"a key English does not have",
         [](std::string s) { return replace(s, "  \"common.add\"", "  \"common.extra\": \"Extra\",\n  \"common.add\""); },
         "1 unknown key: common.extra"},
        {"a key given twice",
         [](std::string s) { return replace(s, "  \"common.add\"", "  \"common.save\": \"Save\",\n  \"common.add\""); },
         "`common.save` is given twice"},
        {"a placeholder dropped", [](std::string s) { return replace(s, "Duration: {ms} ms", "Duration: ms"); },
         "`studio.duration_ms`: placeholders none, English has {ms}"},
        {"a placeholder renamed", [](std::string s) { return replace(s, "Duration: {ms} ms", "Duration: {msec} ms"); },
         "placeholders {msec}, English has {ms}"},
        {"a placeholder doubled", [](std::string s) { return replace(s, "Duration: {ms} ms", "{ms} {ms} ms"); },
         "placeholders {ms} {ms}, English has {ms}"},
        {"a stray brace", [](std::string s) { return replace(s, "\"Save\"", "\"Save }\""); },
         "`common.save`: a brace outside a placeholder"},
        {"an empty text", [](std::string s) { return replace(s, "\"Save\"", "\"\""); }, "`common.save`: empty text"},
        {"a tab", [](std::string s) { return replace(s, "\"Save\"", "\"Sa\\tve\""); }, "`common.save`: tab in the text"},
        {"a line end", [](std::string s) { return replace(s, "\"Save\"", "\"Sa\\nve\""); },
         "`common.save`: line end in the text"},
        {"a unicode escape", [](std::string s) { return replace(s, "\"Save\"", "\"Sav\\u00e9\""); },
         "an escape other than \\\""},
        {"an escaped slash", [](std::string s) { return replace(s, "\"Save\"", "\"Sa\\/ve\""); },
         "an escape other than \\\""},
        {"Windows line ends",
         [](std::string s) {
             std::string out;
             for (char c : s) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return out;
         },
         "line 1: not in the table layout"},
        {"no final line end", [](std::string s) { return s.substr(0, s.size() - 1); }, "not in the table layout"},
        {"four spaces of indent", [](std::string s) { return replace(s, "  \"common.save\"", "    \"common.save\""); },
         "line 7: not in the table layout"},
        {"no space after the colon", [](std::string s) { return replace(s, "\"common.save\": ", "\"common.save\":"); },
         "line 7: not in the table layout"},
        {"the brand translated", [](std::string s) { return replace(s, "On air in Kelvra (Studio)", "On air in Studio"); },
         "`titles.on_air`: must keep \"Kelvra\""},
        {"the example channel translated",
         [](std::string s) { return replace(s, "Channel (for example #kelvra)", "Channel (for example #news)"); },
         "`social.irc_channel`: must keep \"#kelvra\""},
        {"the server command renamed", [](std::string s) { return replace(s, "kelvra-call-server", "kelvra-call-relay"); },
         "`call.server.relay_hint`: must keep \"kelvra-call-server\""},
        {"not JSON", [](std::string s) { return s.substr(0, 100); }, "does not parse: "},
    };
    for (const auto& c : cases) {
        auto problems = kelvra_i18n::check_table("de", c.mutate(en), en);
        bool found = std::any_of(problems.begin(), problems.end(),
                                 [&](const std::string& p) { return p.find(c.expected) != std::string::npos; });
        EXPECT_TRUE(found) << c.name << ": got\n" << join(problems);
    }
}

TEST(I18nCheck, EnglishItselfMustKeepItsKeyNamesGroupsAndPlaceholderNames) {
    const std::string en = english();
    struct Case {
        std::string_view name;
        std::string table;
        std::string_view expected;
    };
    const Case cases[] = {
        {"a key with capitals", replace(en, "\"studio.product\"", "\"studio.Product\""),
         "key `studio.Product` is not two or three dot-separated parts"},
        {"a key of four parts", replace(en, "\"studio.product\"", "\"studio.a.b.c\""), "key `studio.a.b.c`"},
        {"a key lost from a group", replace(en, "  \"studio.product\": \"Studio\",\n", ""),
         "group studio. has 237 keys, expected 238"},
        {"a new group", replace(en, "\"studio.product\"", "\"extra.product\""), "unknown group extra. (1 keys)"},
        {"a placeholder name nobody fills", replace(en, "Duration: {ms} ms", "Duration: {millis} ms"),
         "`studio.duration_ms`: unknown placeholder {millis}"},
    };
    for (const auto& c : cases) {
        auto problems = kelvra_i18n::check_table("en", c.table, c.table);
        bool found = std::any_of(problems.begin(), problems.end(),
                                 [&](const std::string& p) { return p.find(c.expected) != std::string::npos; });
        EXPECT_TRUE(found) << c.name << ": got\n" << join(problems);
    }
}

TEST(I18nCheck, ATableMustBelongToAListedCodeAsStored) {
    const std::string en = english();
    for (std::string_view code : {"xx", "EN", "zh-tw"}) {
        auto problems = kelvra_i18n::check_table(code, en, en);
        ASSERT_FALSE(problems.empty()) << code;
        EXPECT_NE(problems.front().find("is not a code of the language list"), std::string::npos) << code;
    }
}

}  // namespace
