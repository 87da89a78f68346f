// The table validator: shipped tables pass, and each kind of broken translation is caught.

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include "check.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/i18n/tables.hpp"

namespace {

// Returns a copy that tests may edit freely. value() throws when no English table is embedded,
// which fails the calling test at once.
std::string english() { return std::string(kelvra_i18n::embedded_table("en").value()); }

// Replaces the first occurrence of `from`; the fixture must contain it.
std::string replace(std::string text, std::string_view from, std::string_view to) {
    auto at = text.find(from);
    // A missing fixture text only marks the test as failed. The text then comes back unchanged, so
    // the test runs on and its later messages describe an unmodified table.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

std::string join(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// Rewrites every text of the English table with `fn(key, text)`, keeping the layout line for line.
std::string rewrite(const std::string& en, const std::function<std::string(std::string_view, std::string_view)>& fn) {
    // Walks the table line by line without parsing JSON, so it depends on the one-entry-per-line
    // layout. The input must end with a line end, because the next start is computed as end + 1
    // for the last line too.
    std::string out;
    size_t start = 0;
    while (start < en.size()) {
        size_t end = en.find('\n', start);
        std::string_view line(en.data() + start, end - start);
        start = end + 1;
        // Looks for the four characters between key and text, so `colon` is the position of the
        // key's closing quote. The lines with only a brace have no such separator and are copied
        // as they are.
        size_t colon = line.find("\": \"");
        if (colon == line.npos) {
            out += std::string(line) + "\n";
            continue;
        }
        // The key starts at 3, after two spaces and a quote. For `  "common.add": "Add",` the
        // separator is at 13, the key is the 10 characters from 3, and the rest from 17 is
        // `Add",`.
        std::string_view key = line.substr(3, colon - 3);
        std::string_view rest = line.substr(colon + 4);
        bool comma = rest.ends_with(',');
        // Cuts the closing quote, and the comma if there is one: `Add",` loses 2 characters and a
        // last entry's `Add"` loses 1. The text keeps its JSON escapes, and `fn` must return
        // escaped text as well, since the result goes straight back between quotes.
        std::string_view text = rest.substr(0, rest.size() - (comma ? 2 : 1));
        out += fmt::format("  \"{}\": \"{}\"{}\n", key, fn(key, text), comma ? "," : "");
    }
    return out;
}

constexpr std::string_view kKeptWords[] = {"kelvra-call-server", "#kelvra", "Kelvra", "Radodo", "Zudure"};

// A stand-in translation: each ASCII letter outside placeholders and brand words becomes one of `letters`.
std::string pseudo(std::string_view text, const std::vector<std::string_view>& letters) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool kept = false;
        // Words are tried at each position before single letters, because once a letter has been
        // replaced the word could no longer be recognised.
        for (std::string_view word : kKeptWords) {
            if (text.substr(i).starts_with(word)) {
                out += word;
                i += word.size();
                kept = true;
                break;
            }
        }
        if (kept) continue;
        char c = text[i];
        if (c == '{') {
            // Copies the placeholder with both braces and goes on after it. A text with an opening
            // brace must also have the closing one.
            size_t close = text.find('}', i);
            out += text.substr(i, close - i + 1);
            i = close + 1;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            // The character code picks the letter. With the 9 entries of kLatin, 'S' is 83 and 83
            // % 9 = 2 gives "ü", while 'a' is 97 and 97 % 9 = 7 gives "s". `letters` must not be
            // empty.
            out += letters[static_cast<size_t>(c) % letters.size()];
            ++i;
        } else {
            // Digits, punctuation, backslashes and the single bytes of non-ASCII characters pass
            // through, so escaped quotes and UTF-8 sequences stay whole.
            out += c;
            ++i;
        }
    }
    return out;
}

const std::vector<std::string_view> kCyrillic = {"а", "б", "в", "г", "д", "е", "ж", "з", "и", "к", "л", "м", "н"};
const std::vector<std::string_view> kLatin = {"ä", "ö", "ü", "ß", "e", "n", "r", "s", "t"};
// Mixes hiragana, katakana and kanji so that a Japanese table passes only if all three are
// counted.
const std::vector<std::string_view> kJapanese = {"あ", "か", "さ", "タ", "ナ", "ハ", "ー", "字", "幕", "音"};
// Kana without any kanji. The Korean rule also accepts Han, so a kanji in this list would weaken
// the case that expects a Korean table to be refused.
const std::vector<std::string_view> kKana = {"あ", "か", "さ", "タ", "ナ", "ハ"};

// Translates the texts only; keys, order and layout stay those of English, so the structural rules
// still hold for the result.
std::string pseudo_table(const std::string& en, const std::vector<std::string_view>& letters) {
    return rewrite(en, [&](std::string_view, std::string_view text) { return pseudo(text, letters); });
}

// Matches a fragment of any one line, so a test need not repeat the whole message or know how many
// other problems are listed.
bool reports(const std::vector<std::string>& problems, std::string_view part) {
    return std::any_of(problems.begin(), problems.end(),
                       [&](const std::string& p) { return p.find(part) != std::string::npos; });
}

TEST(I18nCheck, ShippedTablesPass) {
    auto en = english();
    // English serves as its own reference here. Comparing with an empty vector instead of calling
    // empty() makes a failure print the problems.
    EXPECT_EQ(kelvra_i18n::check_table("en", en, en), std::vector<std::string>{});
    auto report = kelvra_i18n::check_embedded_tables();
    // Names each failing table with its first problem only, which keeps the output short when a
    // table has many.
    for (const auto& t : report.failed) ADD_FAILURE() << t.code << ": " << t.problems.front();
    // Ties the report to the embedded list: a table that was skipped would make the two counts
    // differ. The lines after it check that the codes reported as missing really have no table,
    // and that English is not among them.
    EXPECT_EQ(report.checked, kelvra_i18n::embedded_tables().size());
    EXPECT_TRUE(std::find(report.missing.begin(), report.missing.end(), "en") == report.missing.end());
    for (auto code : report.missing) EXPECT_FALSE(kelvra_i18n::embedded_table(code)) << code;
}

TEST(I18nCheck, ATranslationThatMovesPlaceholdersAndQuotesIsAccepted) {
    // The edits must come before pseudo_table, which rewrites the English wording that replace()
    // searches for. The moved placeholders and the escaped quotes survive that step because
    // pseudo() copies them.
    auto de = english();
    de = replace(de, R"("Duration: {ms} ms")", R"("{ms} ms Dauer")");
    de = replace(de, R"("Row {n} of {total}")", R"("{total}: Zeile {n}")");
    de = replace(de, R"("Save")", R"("\"Speichern\"")");
    de = pseudo_table(de, kLatin);
    EXPECT_EQ(kelvra_i18n::check_table("de", de, english()), std::vector<std::string>{});
}

TEST(I18nCheck, EachFaultOfATranslationIsReported) {
    const std::string en = english();
    // Each case damages a fresh copy of the English table in one way and names a part of the line
    // that must be reported for it.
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
        // The damaged table is checked as German against intact English. German has no script
        // rule, so the Latin letters left in it are not a fault of their own.
        auto problems = kelvra_i18n::check_table("de", c.mutate(en), en);
        // Only the expected line is looked for, as one change may bring further problems with it.
        // Those are printed when the line is not found.
        bool found = std::any_of(problems.begin(), problems.end(),
                                 [&](const std::string& p) { return p.find(c.expected) != std::string::npos; });
        EXPECT_TRUE(found) << c.name << ": got\n" << join(problems);
    }
}

TEST(I18nCheck, ATranslationInItsOwnScriptPasses) {
    const std::string en = english();
    EXPECT_EQ(kelvra_i18n::check_table("ru", pseudo_table(en, kCyrillic), en), std::vector<std::string>{});
    EXPECT_EQ(kelvra_i18n::check_table("uk", pseudo_table(en, kCyrillic), en), std::vector<std::string>{});
    EXPECT_EQ(kelvra_i18n::check_table("de", pseudo_table(en, kLatin), en), std::vector<std::string>{});
    // Kanji, hiragana and katakana all count as Japanese, Han alone as Chinese.
    EXPECT_EQ(kelvra_i18n::check_table("ja", pseudo_table(en, kJapanese), en), std::vector<std::string>{});
    // These four characters are all Han, including the traditional form 體; there is no kana that
    // could count against the table.
    EXPECT_EQ(kelvra_i18n::check_table("zh-TW", pseudo_table(en, {"字", "幕", "音", "體"}), en),
              std::vector<std::string>{});
}

TEST(I18nCheck, EachSignOfAnUntranslatedOrBrokenTranslationIsReported) {
    const std::string en = english();
    // Builds a Russian table with an exact number of untranslated texts, to test the limit from
    // both sides.
    auto english_texts = [&](size_t count) {
        // The first `count` texts that are not names or codes stay English; the rest are translated.
        return rewrite(en, [&, left = count](std::string_view key, std::string_view text) mutable {
            static const std::string_view kNames[] = {"T-bar", "Radodo", "Zudure", "VavivOrozud"};
            // These names stay as they are without using up the count, because a text that is the
            // same in both languages is not a sign of missing translation.
            if (std::find(std::begin(kNames), std::end(kNames), text) != std::end(kNames)) return std::string(text);
            // Product names are translated even while the count is not used up, and they do not
            // lower it.
            if (left > 0 && !key.ends_with(".product")) {
                --left;
                return std::string(text);
            }
            return pseudo(text, kCyrillic);
        });
    };
    std::string padded_english = rewrite(en, [](std::string_view, std::string_view text) {
        return std::string(text) + std::string(200, '.');
    });
    struct Case {
        std::string_view name;
        std::string_view code;
        std::string table;
        std::string reference;
        std::string_view expected;  // part of a reported line; empty when the table must pass
    };
    const Case cases[] = {
        {"Latin letters in a Russian table", "ru", pseudo_table(en, kLatin), en, "letters are Cyrillic; at least half"},
        {"Cyrillic letters in a Chinese table", "zh-CN", pseudo_table(en, kCyrillic), en, "letters are Han;"},
        {"kana in a Korean table", "ko", pseudo_table(en, kKana), en, "letters are Hangul or Han"},
        {"78 texts left in English, names and codes aside", "ru", english_texts(78), en, ""},
        {"79 texts left in English", "ru", english_texts(79), en, "79 of 787 texts are the English text"},
        {"every text left in English", "ru", en, en, "texts are the English text"},
        {"texts padded to several times English", "ru",
         rewrite(en, [](std::string_view, std::string_view text) { return pseudo(text, kCyrillic) + std::string(120, '.'); }),
         en, "times the English size; expected 0.6 to 2.5"},
        {"a table far smaller than English", "ru", pseudo_table(en, kCyrillic), padded_english,
         "times the English size; expected 0.6 to 2.5"},
        {"a program named otherwise than its own key", "ru",
         replace(pseudo_table(en, kCyrillic), "\"studio.product\": \"", "\"studio.product\": \"Большая "), en,
         "`titles.on_air`: must name the program as \"Kelvra (Большая "},
        {"a program name translated inside the brand", "ru",
         replace(pseudo_table(en, kCyrillic), "Kelvra (Radodo))", "Kelvra (Титры))"), en,
         "`studio.input.template_file`: must name the program as \"Kelvra (Radodo)\""},
        {"a brand word translated", "ru", replace(pseudo_table(en, kCyrillic), "\"Zudure\"", "\"Зудуре\""), en,
         "`social.product`: must keep \"Zudure\""},
    };
    for (const auto& c : cases) {
        auto problems = kelvra_i18n::check_table(c.code, c.table, c.reference);
        // An empty part would be found in any line, so a case that must pass needs its own branch,
        // which demands that there are no problems at all.
        if (c.expected.empty()) {
            EXPECT_EQ(problems, std::vector<std::string>{}) << c.name;
        } else {
            EXPECT_TRUE(reports(problems, c.expected)) << c.name << ": got\n" << join(problems);
        }
    }
}

TEST(I18nCheck, EveryNonLatinLanguageHasItsScriptAndNamesItselfInIt) {
    // The native names are the languages' own writing, so they show which languages need a script rule.
    for (const auto& row : kelvra_i18n::languages()) {
        // There is no share when the language has no script rule or the text has no letters. A
        // name with a share must be written wholly in the language's script.
        auto share = kelvra_i18n::script_share(row.code, row.name);
        if (share) {
            EXPECT_EQ(*share, 1.0) << row.code << " " << row.name;
            continue;
        }
        // The ICU macro reads bytes as uint8_t and takes 32-bit signed positions, hence the casts.
        const auto* bytes = reinterpret_cast<const uint8_t*>(row.name.data());
        const auto length = static_cast<int32_t>(row.name.size());
        for (int32_t i = 0; i < length;) {
            UChar32 c;
            // Decodes one whole character into `c` and moves `i` past it, which is why the loop
            // header has no step of its own.
            U8_NEXT(bytes, i, length, c);
            // Spaces, brackets and other signs belong to no particular language and would fail the
            // script test below.
            if (!u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) continue;
            // ICU functions return without doing anything when the status passed in already holds
            // an error, so it starts fresh for each character.
            UErrorCode status = U_ZERO_ERROR;
            UScriptCode script = uscript_getScript(c, &status);
            EXPECT_TRUE(script == USCRIPT_LATIN || script == USCRIPT_COMMON)  // ʻ in ʻŌlelo Hawaiʻi is common
                << row.code << " " << row.name << " has no script rule but is not written in Latin letters";
        }
    }
    EXPECT_EQ(kelvra_i18n::script_share("ru", "{error}: ошибка"), 1.0) << "placeholder names are not counted";
    EXPECT_EQ(kelvra_i18n::script_share("ja", "ライブ配信を開始"), 1.0);
    // Three Latin and three Cyrillic letters give 3 / 6 = 0.5; the space is not counted. The value
    // is exact in binary, so plain equality works.
    EXPECT_EQ(kelvra_i18n::script_share("ru", "SRT имя"), 0.5);
    // Text without letters has no share at all, which differs from a share of 0 that would count
    // as the wrong script.
    EXPECT_EQ(kelvra_i18n::script_share("ru", "123"), std::nullopt);
    // No share here for the other reason: German has no script rule, whatever letters the text
    // contains.
    EXPECT_EQ(kelvra_i18n::script_share("de", "Über"), std::nullopt);
}

TEST(I18nCheck, EnglishItselfMustKeepItsKeyNamesGroupsAndPlaceholderNames) {
    const std::string en = english();
    struct Case {
        std::string_view name;
        std::string table;
        std::string_view expected;
    };
    // These rules apply to the reference language itself, where no other table could reveal the
    // change. Taking one key out of a group of 238 leaves 237, so adding or removing a key on
    // purpose also means updating the expected count.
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
        // The changed table is both subject and reference. Comparing the two can find no
        // difference, so the expected line must come from a rule about English alone.
        auto problems = kelvra_i18n::check_table("en", c.table, c.table);
        bool found = std::any_of(problems.begin(), problems.end(),
                                 [&](const std::string& p) { return p.find(c.expected) != std::string::npos; });
        EXPECT_TRUE(found) << c.name << ": got\n" << join(problems);
    }
}

TEST(I18nCheck, ATableMustBelongToAListedCodeAsStored) {
    const std::string en = english();
    // "xx" is not listed, while "EN" and "zh-tw" differ from stored codes only in letter case.
    // Lookups of a language fold case; the validator must not.
    for (std::string_view code : {"xx", "EN", "zh-tw"}) {
        auto problems = kelvra_i18n::check_table(code, en, en);
        // Stops here when nothing was reported, because front() on an empty vector is undefined.
        ASSERT_FALSE(problems.empty()) << code;
        EXPECT_NE(problems.front().find("is not a code of the language list"), std::string::npos) << code;
    }
}

}  // namespace
