/*
 * Compares a translation table, as raw JSON text, with the English one and returns one line of
 * text per problem, so an empty list means it passed. check_table does the work: it parses both
 * texts into entries in file order, then tests layout, keys, placeholders and kept names, carrying
 * on after a problem unless one of the texts does not parse. English gets extra key and group
 * checks, other languages get script, sameness and size checks. The maps and views built on the
 * way point into the parsed entries, which must stay alive and unchanged until the checks end.
 * check_embedded_tables runs this over the embedded tables and collects a report.
 */
#include "check.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include "kelvra/core/error.hpp"
#include "kelvra/core/try.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/i18n/tables.hpp"
#include "kelvra/json/reader.hpp"
#include "kelvra/json/writer.hpp"

namespace kelvra_i18n {
namespace {

// One key and its text. Entries are kept in a vector, not a map, so that the file's order and any
// repeated keys are still there to be checked.
struct Entry {
    std::string key;
    std::string text;
};

// Names that stay as written in every language: wherever English has one, the translation keeps it.
constexpr std::array<std::string_view, 5> kBrandWords{"Kelvra", "Radodo", "Zudure", "kelvra-call-server", "#kelvra"};

// Whole English texts that may stay unchanged in any language without counting as untranslated.
constexpr std::array<std::string_view, 10> kSameEverywhere{
    "OK", "SRT", "RTMP", "HLS", "NDI", "T-bar", "Kelvra", "Radodo", "Zudure", "VavivOrozud",
};

// At most this share of a translation's texts may be the English text itself.
constexpr double kMaxSameAsEnglish = 0.10;
// A translation's size in bytes against English; far outside this it is truncated or padded.
constexpr double kMinSizeRatio = 0.6;
// Both bounds are allowed values: against an English table of 40,000 bytes, a translation may have
// 24,000 to 100,000.
constexpr double kMaxSizeRatio = 2.5;

// The scripts of the languages that are not written in Latin letters. At least half of a table's letters
// must be in one of its language's scripts; Japanese mixes three, Korean may use Hanja.
struct Written {
    std::string_view code;
    // Slots left out of an initializer become zero, which is USCRIPT_COMMON in ICU, so a row names
    // only the scripts it needs.
    std::array<UScriptCode, 3> scripts;  // USCRIPT_COMMON marks an unused slot
};
// Codes are matched exactly. A language without a row here skips the script check, so a new
// language in a non-Latin script needs its own row.
constexpr Written kScripts[] = {
    {"am", {USCRIPT_ETHIOPIC}},
    {"ar", {USCRIPT_ARABIC}},
    {"as", {USCRIPT_BENGALI}},
    {"be", {USCRIPT_CYRILLIC}},
    {"bg", {USCRIPT_CYRILLIC}},
    {"bho", {USCRIPT_DEVANAGARI}},
    {"bn", {USCRIPT_BENGALI}},
    {"ckb", {USCRIPT_ARABIC}},
    {"doi", {USCRIPT_DEVANAGARI}},
    {"dv", {USCRIPT_THAANA}},
    {"el", {USCRIPT_GREEK}},
    {"fa", {USCRIPT_ARABIC}},
    {"gom", {USCRIPT_DEVANAGARI}},
    {"gu", {USCRIPT_GUJARATI}},
    {"he", {USCRIPT_HEBREW}},
    {"hi", {USCRIPT_DEVANAGARI}},
    {"hy", {USCRIPT_ARMENIAN}},
    {"ja", {USCRIPT_HAN, USCRIPT_HIRAGANA, USCRIPT_KATAKANA}},
    {"ka", {USCRIPT_GEORGIAN}},
    {"kk", {USCRIPT_CYRILLIC}},
    {"km", {USCRIPT_KHMER}},
    {"kn", {USCRIPT_KANNADA}},
    {"ko", {USCRIPT_HANGUL, USCRIPT_HAN}},
    {"ky", {USCRIPT_CYRILLIC}},
    {"lo", {USCRIPT_LAO}},
    {"mai", {USCRIPT_DEVANAGARI}},
    {"mk", {USCRIPT_CYRILLIC}},
    {"ml", {USCRIPT_MALAYALAM}},
    {"mn", {USCRIPT_CYRILLIC}},
    {"mni-Mtei", {USCRIPT_MEITEI_MAYEK}},
    {"mr", {USCRIPT_DEVANAGARI}},
    {"my", {USCRIPT_MYANMAR}},
    {"ne", {USCRIPT_DEVANAGARI}},
    {"or", {USCRIPT_ORIYA}},
    {"pa", {USCRIPT_GURMUKHI}},
    {"ps", {USCRIPT_ARABIC}},
    {"ru", {USCRIPT_CYRILLIC}},
    {"sa", {USCRIPT_DEVANAGARI}},
    {"sat", {USCRIPT_OL_CHIKI}},
    {"sd", {USCRIPT_ARABIC}},
    {"si", {USCRIPT_SINHALA}},
    {"sr", {USCRIPT_CYRILLIC}},
    {"ta", {USCRIPT_TAMIL}},
    {"te", {USCRIPT_TELUGU}},
    {"tg", {USCRIPT_CYRILLIC}},
    {"th", {USCRIPT_THAI}},
    {"ti", {USCRIPT_ETHIOPIC}},
    {"tt", {USCRIPT_CYRILLIC}},
    {"ug", {USCRIPT_ARABIC}},
    {"uk", {USCRIPT_CYRILLIC}},
    {"ur", {USCRIPT_ARABIC}},
    {"yi", {USCRIPT_HEBREW}},
    {"zh-CN", {USCRIPT_HAN}},
    {"zh-TW", {USCRIPT_HAN}},
};

// Returns a pointer into the constant array, or null when the code has no row; callers take null
// to mean that there is no script to check.
const Written* written_in(std::string_view code) {
    for (const Written& w : kScripts) {
        if (w.code == code) return &w;
    }
    return nullptr;
}

// Joins the ICU script names for a message: "ja" gives "Han or Hiragana or Katakana".
std::string script_names(const Written& w) {
    std::string out;
    for (UScriptCode s : w.scripts) {
        if (s == USCRIPT_COMMON) continue;
        if (!out.empty()) out += " or ";
        out += uscript_getName(s);
    }
    return out;
}

// Running totals. count_letters adds to them and does not reset them, so one object can collect a
// whole table. `in_script` is never above `letters`.
struct LetterCount {
    size_t letters = 0;
    size_t in_script = 0;
};

// Counts the letters of a text and those in the given scripts. Placeholder names are not the text's own
// words and are skipped. A character shared by several scripts (the Japanese long-vowel mark) counts for
// each of them.
void count_letters(std::string_view text, const Written& w, LetterCount& count) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    // ICU's UTF-8 macros index with int32_t, so the text must be shorter than 2 GiB.
    const auto length = static_cast<int32_t>(text.size());
    bool in_braces = false;
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        // U8_NEXT moves `i` past the character it reads, which is why the loop header has no
        // increment. Ill-formed bytes give a negative value and are skipped.
        U8_NEXT(bytes, i, length, c);
        if (c < 0) continue;
        if (c == '{') in_braces = true;
        if (c == '}') in_braces = false;
        // Everything from '{' up to the next '}' is left out, so a brace that is never closed
        // hides the rest of that text from the count.
        if (in_braces || !u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) continue;
        ++count.letters;
        for (UScriptCode s : w.scripts) {
            // Checks the character's script extensions, not just its main script, so marks shared
            // between scripts are recognised.
            if (s != USCRIPT_COMMON && uscript_hasScript(c, s)) {
                ++count.in_script;
                // Stops at the first match, so a character that belongs to two of the listed
                // scripts still adds one; otherwise `in_script` could exceed `letters`.
                break;
            }
        }
    }
}

// Whether a text has a letter of its own (placeholder names are not).
bool has_letter(std::string_view text) {
    LetterCount count;
    // An empty Written has only unused slots, so no script is tested and just the letter total
    // matters.
    count_letters(text, Written{}, count);
    return count.letters > 0;
}

// Texts that read the same in every language: listed names and codes, and texts without letters of their
// own (numbers, "{name} ({n})").
bool same_everywhere(std::string_view english) {
    // The list matches whole texts with exact case: "OK" is exempt, but "Ok" or "OK, close" is
    // not.
    return std::find(kSameEverywhere.begin(), kSameEverywhere.end(), english) != kSameEverywhere.end() ||
           !has_letter(english);
}

// Group sizes of the English table; a lost or stray key shows up here first.
constexpr std::array<std::pair<std::string_view, size_t>, 7> kGroups{{
    {"common", 6},
    {"output", 6},
    {"studio", 238},
    {"titles", 164},
    {"call", 134},
    {"social", 130},
    {"replay", 109},
}};

// Only the English table is held to this list. Translations are covered indirectly, because their
// placeholders must equal the English ones. A new placeholder name has to be added here before
// English can use it.
constexpr std::array<std::string_view, 27> kPlaceholderNames{
    "n",     "error", "name", "path", "url",    "secs",  "speed",   "pct",  "gb",
    "px",    "slot",  "min",  "ms",   "kbps",   "time",  "angles",  "q",    "msg",
    "folder", "in",   "out",  "rtt",  "size",   "loss",  "keyword", "list", "total",
};

// Limits how many keys one message spells out; the message still gives the full count.
constexpr size_t kMaxListed = 20;

// Reads a flat object of strings without sorting or merging, so a repeated key gives two entries
// for check_table to report. KELVRA_TRY hands the first reader error back to the caller.
kelvra::Result<std::vector<Entry>> parse_ordered(std::string_view json) {
    auto reader = KELVRA_TRY(kelvra::json::Reader::open(json));
    KELVRA_TRY(reader.begin_object("a translation table"));
    std::vector<Entry> entries;
    for (;;) {
        std::string_view key;
        if (!KELVRA_TRY(reader.next_key(key))) break;
        // The entry owns a copy of its key, so the result does not depend on the reader or on the
        // JSON text.
        Entry entry{std::string(key), {}};
        KELVRA_TRY(reader.read_string(entry.text, "a translated text"));
        entries.push_back(std::move(entry));
    }
    KELVRA_TRY(reader.finish());
    return entries;
}

// Prints the entries again in their given order, with the one line end that closes a table.
// check_table compares the result byte for byte with the input, so a change to the writer's pretty
// layout changes what every table file must look like.
std::string canonical(const std::vector<Entry>& entries) {
    std::string out;
    kelvra::json::Writer writer(out, kelvra::json::Layout::Pretty);
    writer.begin_object();
    for (const Entry& e : entries) {
        writer.key(e.key);
        writer.string(e.text);
    }
    writer.end_object();
    out.push_back('\n');
    return out;
}

// Line number counted from 1, found by counting the line ends before `offset`, which must not be
// past the end of the text.
size_t line_of(std::string_view text, size_t offset) {
    return 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

// ASCII only and independent of the locale. Spaces and hyphens are not name characters, so "{my
// name}" is not a placeholder.
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The placeholders of a text, sorted, and whether a brace stands outside any placeholder.
std::pair<std::vector<std::string>, bool> placeholders(std::string_view text) {
    std::vector<std::string> names;
    bool stray = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '}') {
            // The closing brace of a proper placeholder is jumped over below, so one met here has
            // no partner.
            stray = true;
        } else if (text[i] == '{') {
            size_t j = i + 1;
            while (j < text.size() && is_name_char(text[j])) ++j;
            // Needs at least one name character and a closing brace right after the name. In "{ms}
            // ms", `i` is 0 and `j` stops at 3, which yields "ms", and the scan goes on after the
            // brace.
            if (j > i + 1 && j < text.size() && text[j] == '}') {
                names.emplace_back(text.substr(i + 1, j - i - 1));
                i = j;
            } else {
                // `i` stays where it is, so the following characters are still scanned: "{a {b}"
                // counts as stray and also yields "b".
                stray = true;
            }
        }
    }
    // Sorting lets a translation reorder its placeholders while repeated names still count
    // separately.
    std::sort(names.begin(), names.end());
    return {names, stray};
}

std::string braces(const std::vector<std::string>& names) {
    if (names.empty()) return "none";
    std::string out;
    for (const auto& n : names) {
        if (!out.empty()) out += ' ';
        out += '{' + n + '}';
    }
    return out;
}

// Accepts two or three non-empty segments, such as "common.save" or "studio.alert.input_error".
// The empty string, "a..b" and a leading or trailing dot all fail on an empty segment.
bool valid_key(std::string_view key) {
    size_t segments = 0;
    size_t start = 0;
    for (;;) {
        size_t dot = key.find('.', start);
        std::string_view seg = key.substr(start, dot == key.npos ? key.npos : dot - start);
        if (seg.empty()) return false;
        for (char c : seg) {
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
        }
        ++segments;
        if (dot == key.npos) break;
        start = dot + 1;
    }
    return segments == 2 || segments == 3;
}

// Adds one line for the whole list, or nothing when it is empty. With 23 missing keys the line
// starts "23 missing keys:", names 20 and ends "… and 3 more".
void list_keys(std::vector<std::string>& problems, std::string_view what, const std::vector<std::string_view>& keys) {
    if (keys.empty()) return;
    std::string line = fmt::format("{} {} key{}:", keys.size(), what, keys.size() == 1 ? "" : "s");
    for (size_t i = 0; i < keys.size() && i < kMaxListed; ++i) line += fmt::format(" {}", keys[i]);
    if (keys.size() > kMaxListed) line += fmt::format(" … and {} more", keys.size() - kMaxListed);
    problems.push_back(std::move(line));
}

void check_english_only(const std::vector<Entry>& entries, std::vector<std::string>& problems) {
    std::map<std::string_view, size_t> groups;
    for (const Entry& e : entries) {
        if (!valid_key(e.key)) {
            problems.push_back(fmt::format("key `{}` is not two or three dot-separated parts of a-z, 0-9 and _", e.key));
            // A malformed key is left out of the group counts, so it can also make its group come
            // up short.
            continue;
        }
        // valid_key guarantees a dot, so the part before it is the group. The map's keys are views
        // into `entries`.
        groups[std::string_view(e.key).substr(0, e.key.find('.'))]++;
        for (const auto& name : placeholders(e.text).first) {
            if (std::find(kPlaceholderNames.begin(), kPlaceholderNames.end(), name) == kPlaceholderNames.end()) {
                problems.push_back(fmt::format("`{}`: unknown placeholder {{{}}}", e.key, name));
            }
        }
    }
    for (const auto& [group, expected] : kGroups) {
        size_t got = groups.contains(group) ? groups[group] : 0;
        if (got != expected) problems.push_back(fmt::format("group {}. has {} keys, expected {}", group, got, expected));
        // Removing each expected group leaves only the unexpected ones for the loop below.
        groups.erase(group);
    }
    for (const auto& [group, count] : groups) {
        problems.push_back(fmt::format("unknown group {}. ({} keys)", group, count));
    }
}

using ByKey = std::map<std::string_view, const Entry*>;

// "Kelvra (Studio)" in English becomes "Kelvra (" + this table's text of studio.product + ")", so the
// top bar and the hints name a program the same way.
void check_program_names(const std::vector<Entry>& english, const ByKey& theirs, const ByKey& ours,
                         std::vector<std::string>& problems) {
    std::vector<std::pair<std::string, std::string>> programs;  // English "Kelvra (X)", ours
    for (const Entry& e : english) {
        std::string_view key = e.key;
        // Only keys with exactly one dot name a program: "studio.product" does, a three-part key
        // ending in ".product" does not.
        if (!key.ends_with(".product") || std::count(key.begin(), key.end(), '.') != 1) continue;
        auto it = ours.find(key);
        // A missing product name is already reported as a missing key, and without it there is
        // nothing to build the expected name from.
        if (it == ours.end()) continue;
        programs.emplace_back("Kelvra (" + e.text + ")", "Kelvra (" + it->second->text + ")");
    }
    for (const auto& [key, ours_entry] : ours) {
        auto it = theirs.find(key);
        if (it == theirs.end()) continue;
        for (const auto& [in_english, expected] : programs) {
            // Looks for the complete "Kelvra (X)" form, so a text that mentions X alone is not
            // held to this. English checked against itself has equal pairs and reports nothing
            // here.
            if (it->second->text.find(in_english) != std::string::npos &&
                ours_entry->text.find(expected) == std::string::npos) {
                problems.push_back(fmt::format("`{}`: must name the program as \"{}\"", key, expected));
            }
        }
    }
}

// What only a translation must pass: written mostly in its own script, truly translated, and of a
// plausible size against English.
void check_translation_quality(std::string_view code, std::string_view json, std::string_view english_json,
                               const std::vector<Entry>& entries, const ByKey& theirs,
                               std::vector<std::string>& problems) {
    if (const Written* w = written_in(code)) {
        LetterCount count;
        for (const Entry& e : entries) count_letters(e.text, *w, count);
        // Judged over the whole table, so single texts may be mostly Latin. Doubling avoids a
        // division: 50 of 100 letters pass, 49 fail, and a table without letters passes.
        if (count.in_script * 2 < count.letters) {
            problems.push_back(fmt::format("only {} of {} letters are {}; at least half must be", count.in_script,
                                           count.letters, script_names(*w)));
        }
    }

    std::vector<std::string_view> same;
    for (const Entry& e : entries) {
        auto it = theirs.find(e.key);
        // Texts that read the same in every language are exempt, so they do not use up the
        // allowance.
        if (it != theirs.end() && e.text == it->second->text && !same_everywhere(e.text)) same.push_back(e.key);
    }
    // The share is taken of the English key count, not of this table's. With 787 keys the limit is
    // 78.7, so 78 equal texts pass and 79 fail.
    if (static_cast<double>(same.size()) > kMaxSameAsEnglish * static_cast<double>(theirs.size())) {
        std::string line = fmt::format("{} of {} texts are the English text (at most {:.0f} % may be):", same.size(),
                                       theirs.size(), kMaxSameAsEnglish * 100);
        for (size_t i = 0; i < same.size() && i < kMaxListed; ++i) line += fmt::format(" {}", same[i]);
        if (same.size() > kMaxListed) line += fmt::format(" … and {} more", same.size() - kMaxListed);
        problems.push_back(std::move(line));
    }

    // Sizes are in bytes, and in UTF-8 a Cyrillic letter takes two and a Devanagari letter three,
    // so a complete translation can be well above the English size. The caller has already parsed
    // the English text.
    const double ratio = static_cast<double>(json.size()) / static_cast<double>(english_json.size());
    if (ratio < kMinSizeRatio || ratio > kMaxSizeRatio) {
        problems.push_back(fmt::format("{} bytes is {:.2f} times the English size; expected {} to {} times",
                                       json.size(), ratio, kMinSizeRatio, kMaxSizeRatio));
    }
}

}  // namespace

std::vector<std::string> check_table(std::string_view code, std::string_view json, std::string_view english_json) {
    std::vector<std::string> problems;
    // The second condition demands the spelling used in the list itself, so a lookup that answers
    // with a row of another code still counts as a problem. The other checks run anyway.
    if (!language(code) || language(code)->code != code) {
        problems.push_back(fmt::format("`{}` is not a code of the language list", code));
    }

    auto parsed = parse_ordered(json);
    if (!parsed) {
        problems.push_back(fmt::format("does not parse: {}", parsed.error().text()));
        // Without entries there is nothing further to compare, so this is the only problem
        // reported after the code check.
        return problems;
    }
    const std::vector<Entry>& entries = *parsed;

    // Layout: the file must be exactly what the printer makes of its own content.
    std::string printed = canonical(entries);
    if (printed != json) {
        // Finds the first differing byte. The four-iterator form also stops at the shorter text's
        // end, so a table that lacks only its final line end is reported at its last line.
        auto [a, b] = std::mismatch(printed.begin(), printed.end(), json.begin(), json.end());
        size_t at = static_cast<size_t>(b - json.begin());
        problems.push_back(fmt::format("line {}: not in the table layout (one \"key\": \"text\" per line, "
                                       "two spaces in, final line end)",
                                       line_of(json, std::min(at, json.size()))));
    }
    // Scans the raw text, because escapes can no longer be told apart once parsed. Only the first
    // unwanted escape is reported.
    for (size_t i = 0; i < json.size(); ++i) {
        if (json[i] != '\\') continue;
        if (i + 1 < json.size() && json[i + 1] == '"') {
            ++i;
            continue;
        }
        problems.push_back(fmt::format("line {}: an escape other than \\\"", line_of(json, i)));
        break;
    }

    std::set<std::string_view> seen;
    for (const Entry& e : entries) {
        // `insert` reports false for a key already in the set, so a key given three times is
        // reported twice.
        if (!seen.insert(e.key).second) problems.push_back(fmt::format("`{}` is given twice", e.key));
        if (e.text.empty()) problems.push_back(fmt::format("`{}`: empty text", e.key));
        if (e.text.find_first_of("\r\n") != std::string::npos) {
            problems.push_back(fmt::format("`{}`: line end in the text", e.key));
        }
        if (e.text.find('\t') != std::string::npos) problems.push_back(fmt::format("`{}`: tab in the text", e.key));
    }

    auto english = parse_ordered(english_json);
    if (!english) {
        problems.push_back(fmt::format("the English table does not parse: {}", english.error().text()));
        return problems;
    }
    // These checks read the reference text, so checking English relies on the caller passing the
    // same text as `json` and `english_json`.
    if (code == "en") check_english_only(*english, problems);

    // Keys: the English ones, in the English order.
    ByKey ours;
    // `emplace` keeps the first entry of a repeated key, so the lookups below see that one; the
    // repeat itself is already reported.
    for (const Entry& e : entries) ours.emplace(e.key, &e);
    ByKey theirs;
    for (const Entry& e : *english) theirs.emplace(e.key, &e);
    std::vector<std::string_view> missing, extra;
    for (const Entry& e : *english) {
        if (!ours.contains(e.key)) missing.push_back(e.key);
    }
    for (const Entry& e : entries) {
        if (!theirs.contains(e.key)) extra.push_back(e.key);
    }
    list_keys(problems, "missing", missing);
    list_keys(problems, "unknown", extra);
    // Order is compared only when both tables hold the same keys, since one missing key would
    // shift everything after it. The loop is bounded by both sizes because repeated keys can still
    // make the lengths differ.
    if (missing.empty() && extra.empty()) {
        for (size_t i = 0; i < entries.size() && i < english->size(); ++i) {
            if (entries[i].key != (*english)[i].key) {
                problems.push_back(fmt::format("key {} is `{}` where English has `{}`: keep the English order", i + 1,
                                               entries[i].key, (*english)[i].key));
                // One misplaced key usually displaces those after it, so the first is enough.
                break;
            }
        }
    }

    // Placeholders: the same multiset as English, and no other braces.
    for (const Entry& e : entries) {
        auto [names, stray] = placeholders(e.text);
        if (stray) problems.push_back(fmt::format("`{}`: a brace outside a placeholder", e.key));
        auto it = theirs.find(e.key);
        if (it == theirs.end()) continue;
        auto expected = placeholders(it->second->text).first;
        // Both lists are sorted, so "({n}) {name}" matches an English "{name} ({n})". Dropping {n}
        // gives "placeholders {name}, English has {n} {name}".
        if (names != expected) {
            problems.push_back(
                fmt::format("`{}`: placeholders {}, English has {}", e.key, braces(names), braces(expected)));
        }
    }

    // Names kept as written, and each program named by this table's own word for it.
    for (const Entry& e : *english) {
        auto it = ours.find(e.key);
        if (it == ours.end()) continue;
        for (std::string_view word : kBrandWords) {
            // Tests presence with exact case, not the number of uses, and only in one direction: a
            // name that the translation adds is not reported.
            if (e.text.find(word) != std::string::npos && it->second->text.find(word) == std::string::npos) {
                problems.push_back(fmt::format("`{}`: must keep \"{}\"", e.key, word));
            }
        }
    }
    check_program_names(*english, theirs, ours, problems);

    // Compared with itself, English would count as untranslated, so these checks are for other
    // codes only.
    if (code != "en") check_translation_quality(code, json, english_json, entries, theirs, problems);
    return problems;
}

std::optional<double> script_share(std::string_view code, std::string_view text) {
    const Written* w = written_in(code);
    if (!w) return std::nullopt;
    LetterCount count;
    count_letters(text, *w, count);
    // Keeps the division below from having a zero divisor. For "el", a text with two Greek
    // letters, one Latin letter and a {name} gives 2/3.
    if (count.letters == 0) return std::nullopt;
    return static_cast<double>(count.in_script) / static_cast<double>(count.letters);
}

// Runs check_table over each embedded table and keeps only those with problems, so `checked` can
// be larger than `failed`.
CheckReport check_embedded_tables() {
    CheckReport report;
    auto english = embedded_table("en");
    for (const EmbeddedTable& table : embedded_tables()) {
        ++report.checked;
        std::vector<std::string> problems;
        if (english) {
            problems = check_table(table.code, table.json, *english);
        } else {
            problems.push_back("there is no English table to check against");
        }
        if (!problems.empty()) report.failed.push_back({std::string(table.code), std::move(problems)});
    }
    // Makes the report fail even when no tables are embedded at all and the loop above never ran.
    if (!english) report.failed.push_back({"en", {"no table"}});
    for (const LanguageRow& row : languages()) {
        // Listed codes without a table go to `missing`, which ok() does not look at, so an
        // untranslated language alone does not fail the report.
        if (!embedded_table(row.code)) report.missing.push_back(row.code);
    }
    return report;
}

}  // namespace kelvra_i18n
