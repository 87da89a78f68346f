// The language list, lookups in it and the mapping from OS language tags.

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelvra/i18n/i18n.hpp"

namespace {

using kelvra_i18n::LanguageRow;

// Collects the codes in list order, which the order test relies on.
std::vector<std::string_view> codes() {
    std::vector<std::string_view> out;
    for (const auto& row : kelvra_i18n::languages()) out.push_back(row.code);
    return out;
}

TEST(I18nLanguages, ListHasTheStoredOrderAndTenRightToLeftRows) {
    auto list = codes();
    // Stops on a wrong size, because the lines below step from both ends of the list and from its
    // fourth entry.
    ASSERT_EQ(list.size(), 134u);
    EXPECT_EQ(std::vector(list.begin(), list.begin() + 5),
              (std::vector<std::string_view>{"en", "pt", "es", "af", "ak"}));
    EXPECT_EQ(std::vector(list.end() - 3, list.end()), (std::vector<std::string_view>{"zh-CN", "zh-TW", "zu"}));
    // After the first three, strictly ascending byte order, which also rules out a repeated code.
    EXPECT_TRUE(std::adjacent_find(list.begin() + 3, list.end(), std::greater_equal<>()) == list.end());
    // The ascending check skips the first three codes, so it would miss an "en" repeated further
    // down. The set covers the whole list.
    EXPECT_EQ(std::set(list.begin(), list.end()).size(), list.size());

    std::set<std::string_view> rtl;
    for (const auto& row : kelvra_i18n::languages()) {
        EXPECT_FALSE(row.name.empty()) << row.code;
        if (row.rtl) rtl.insert(row.code);
    }
    // Compares whole sets, so a language that loses its mark and another that wrongly gains one
    // both show up, which a count of ten would hide.
    EXPECT_EQ(rtl, (std::set<std::string_view>{"ar", "ckb", "dv", "fa", "he", "ps", "sd", "ug", "ur", "yi"}));
}

TEST(I18nLanguages, CodesAreLowerCaseSubtagsExceptThreeScriptOrRegionForms) {
    for (auto code : codes()) {
        // These three carry a script or region part with capitals, so the plain lower-case rule
        // cannot apply to them.
        if (code == "mni-Mtei" || code == "zh-CN" || code == "zh-TW") continue;
        EXPECT_TRUE(code.size() == 2 || code.size() == 3) << code;
        EXPECT_TRUE(std::all_of(code.begin(), code.end(), [](char c) { return c >= 'a' && c <= 'z'; })) << code;
    }
}

TEST(I18nLanguages, LanguageFoldsAsciiCaseOnlyAndReturnsTheStoredRow) {
    struct Case {
        std::string_view asked;
        std::optional<LanguageRow> row;
    };
    // Letter case is the only difference that is forgiven, and the answer has the stored spelling.
    // Spaces are not trimmed, "_" does not stand for "-", and "zh" alone is not completed to one
    // of the two Chinese rows.
    const Case cases[] = {
        {"pt", LanguageRow{"pt", "Português", false}},
        {"PT", LanguageRow{"pt", "Português", false}},
        {"zh-cn", LanguageRow{"zh-CN", "中文（简体）", false}},
        {"ZH-tw", LanguageRow{"zh-TW", "中文（繁體）", false}},
        {"MNI-MTEI", LanguageRow{"mni-Mtei", "ꯃꯤꯇꯩꯂꯣꯟ", false}},
        {"ar", LanguageRow{"ar", "العربية", true}},
        {" pt", std::nullopt},
        {"pt ", std::nullopt},
        {"", std::nullopt},
        {"zh", std::nullopt},
        {"zh_CN", std::nullopt},
        {"xx", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(kelvra_i18n::language(c.asked), c.row) << '"' << c.asked << '"';
}

TEST(I18nLanguages, OsTagsMapToListedCodes) {
    struct Case {
        std::string_view tag;
        std::string_view code;
    };
    // Chinese depends on script and region: Hant, TW and MO give zh-TW, and the other zh tags here
    // give zh-CN. Other languages drop the rest of the tag, so pt_BR becomes pt. Some codes are
    // renamed first, such as nb and nn to no, iw to he, and fil to tl. "mni" is listed only as
    // mni-Mtei, and both of its tags are expected to give English, as are unknown and empty tags.
    const Case cases[] = {
        {"zh-Hant-HK", "zh-TW"}, {"zh-TW", "zh-TW"},  {"zh_MO", "zh-TW"},      {"ZH-HANT", "zh-TW"},
        {"zh", "zh-CN"},         {"zh-CN", "zh-CN"},  {"zh-Hans-SG", "zh-CN"}, {"nb-NO", "no"},
        {"nn", "no"},            {"fil-PH", "tl"},    {"iw-IL", "he"},         {"jw", "jv"},
        {"pt_BR", "pt"},         {"pt-PT", "pt"},     {"EN-gb", "en"},         {"de", "de"},
        {"sr-Latn-RS", "sr"},    {"ckb-IQ", "ckb"},   {"mni-Mtei-IN", "en"},   {"mni", "en"},
        {"xx-YY", "en"},         {"", "en"},          {"-", "en"},
    };
    for (const auto& c : cases) EXPECT_EQ(kelvra_i18n::language_for_os_tag(c.tag), c.code) << c.tag;
}

}  // namespace
