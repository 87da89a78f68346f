/*
 * Checks translation tables against the English one and reports each problem as a line of text.
 * check_table parses both tables into ordered entries, then compares layout, escapes, keys,
 * placeholders and words that must survive translation. Problems add up instead of stopping at the
 * first, but a table that does not parse ends the check, because the later steps need its entries.
 * check_embedded_tables runs this over the tables built into the program and sorts the outcome
 * into failed and missing.
 */
#include "kelvra/i18n/check.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "kelvra/core/error.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/i18n/tables.hpp"
#include "kelvra/json/reader.hpp"
#include "kelvra/json/writer.hpp"

namespace kelvra_i18n {
namespace {

// Kept in a vector and not in a Table, because the checks need the file order and the repeated
// keys, and a hash map loses both.
struct Entry {
    std::string key;
    std::string text;
};

// The brand must survive translation in these texts.
constexpr std::array<std::string_view, 14> kBrandKeys{
    "call.srt_for_studio",          "call.return.studio_hint",  "replay.stream_hint",
    "replay.studio_hint",           "studio.add.data_title_hint", "studio.add.template_live_hint",
    "studio.input.template_file",   "studio.input.template_live", "social.how_to_air",
    "social.web.forbidden",         "social.web.title",         "titles.on_air",
    "titles.studio_hint",           "social.poll_overlay_hint",
};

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

// Only the English texts are held against this list. A wrong name in another language shows up as
// a difference from English instead.
constexpr std::array<std::string_view, 27> kPlaceholderNames{
    "n",     "error", "name", "path", "url",    "secs",  "speed",   "pct",  "gb",
    "px",    "slot",  "min",  "ms",   "kbps",   "time",  "angles",  "q",    "msg",
    "folder", "in",   "out",  "rtt",  "size",   "loss",  "keyword", "list", "total",
};

// Limits the keys named in one line, not the number of problems.
constexpr size_t kMaxListed = 20;

// Keeps entries in file order, with repeated keys included. An error at any point drops the
// entries read so far.
kelvra::Result<std::vector<Entry>> parse_ordered(std::string_view json) {
    auto reader = kelvra::json::Reader::open(json);
    if (!reader) return std::unexpected(reader.error());
    if (auto r = reader->begin_object("a translation table"); !r) return std::unexpected(r.error());
    std::vector<Entry> entries;
    for (;;) {
        std::string_view key;
        auto more = reader->next_key(key);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        Entry entry{std::string(key), {}};
        if (auto r = reader->read_string(entry.text, "a translated text"); !r) return std::unexpected(r.error());
        entries.push_back(std::move(entry));
    }
    if (auto r = reader->finish(); !r) return std::unexpected(r.error());
    return entries;
}

// Prints entries in the order given, so a difference from the file is one of layout or spelling,
// never of sorting.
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

size_t line_of(std::string_view text, size_t offset) {
    return 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The placeholders of a text, sorted, and whether a brace stands outside any placeholder.
std::pair<std::vector<std::string>, bool> placeholders(std::string_view text) {
    // Names keep their repeats. For "{{n}}" the outer braces are stray but the inner part still
    // counts, so the result is the name n with stray set.
    std::vector<std::string> names;
    bool stray = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '}') {
            stray = true;
        } else if (text[i] == '{') {
            size_t j = i + 1;
            while (j < text.size() && is_name_char(text[j])) ++j;
            if (j > i + 1 && j < text.size() && text[j] == '}') {
                names.emplace_back(text.substr(i + 1, j - i - 1));
                // Moves to the closing brace, which the loop then steps over; otherwise it would
                // be taken for a stray one.
                i = j;
            } else {
                // The index stays on the opening brace, so the text after it is still searched:
                // "{a{n}" is stray and also yields n.
                stray = true;
            }
        }
    }
    // Sorting lets a translation put its placeholders in another order than English.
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

// Empty parts fail, so "", "a..b" and "a.b." are all refused, and a key without a dot fails on the
// count.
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

// Adds one line for the whole list, or nothing when it is empty. With 23 missing keys it names the
// first 20 and ends with "and 3 more".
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
            continue;
        }
        // valid_key has made sure there is a dot. The group names are views into the entries'
        // keys, so the entries must outlive the map.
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
        // Taking out each expected group leaves only the unknown ones for the loop below.
        groups.erase(group);
    }
    for (const auto& [group, count] : groups) {
        problems.push_back(fmt::format("unknown group {}. ({} keys)", group, count));
    }
}

}  // namespace

// An empty result means the table passed. The code is compared byte for byte, and "en" also turns
// on the checks meant for English alone.
std::vector<std::string> check_table(std::string_view code, std::string_view json, std::string_view english_json) {
    std::vector<std::string> problems;
    // The lookup ignores ASCII case, so "zh-cn" finds the row "zh-CN"; the second comparison is
    // what refuses the wrong spelling.
    if (!language(code) || language(code)->code != code) {
        problems.push_back(fmt::format("`{}` is not a code of the language list", code));
    }

    auto parsed = parse_ordered(json);
    if (!parsed) {
        problems.push_back(fmt::format("does not parse: {}", parsed.error().text()));
        return problems;
    }
    const std::vector<Entry>& entries = *parsed;

    // Layout: the file must be exactly what the printer makes of its own content.
    std::string printed = canonical(entries);
    if (printed != json) {
        // Stops at the first difference or at the end of the shorter text. If only the final line
        // end is missing, the offset is json.size() and the last line is named.
        auto [a, b] = std::mismatch(printed.begin(), printed.end(), json.begin(), json.end());
        size_t at = static_cast<size_t>(b - json.begin());
        problems.push_back(fmt::format("line {}: not in the table layout (one \"key\": \"text\" per line, "
                                       "two spaces in, final line end)",
                                       line_of(json, std::min(at, json.size()))));
    }
    for (size_t i = 0; i < json.size(); ++i) {
        if (json[i] != '\\') continue;
        if (i + 1 < json.size() && json[i + 1] == '"') {
            // Steps over the quote as well, so each escape is looked at as a pair. Any other
            // escape, such as \n or a doubled backslash, is reported once, at its first place.
            ++i;
            continue;
        }
        problems.push_back(fmt::format("line {}: an escape other than \\\"", line_of(json, i)));
        break;
    }

    std::set<std::string_view> seen;
    for (const Entry& e : entries) {
        if (!seen.insert(e.key).second) problems.push_back(fmt::format("`{}` is given twice", e.key));
        if (e.text.empty()) problems.push_back(fmt::format("`{}`: empty text", e.key));
        // Looks at the decoded text, where an escaped \n has become a real line end.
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
    if (code == "en") check_english_only(*english, problems);

    // Keys: the English ones, in the English order.
    std::map<std::string_view, const Entry*> ours;
    // emplace keeps the first entry of a repeated key; the repeat itself has been reported above.
    for (const Entry& e : entries) ours.emplace(e.key, &e);
    std::map<std::string_view, const Entry*> theirs;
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
    // Order is compared only when both tables have the same keys, since one missing key would
    // shift all that follow it.
    if (missing.empty() && extra.empty()) {
        // Both bounds are needed: a repeated key can make the lengths differ even when no key is
        // missing or unknown.
        for (size_t i = 0; i < entries.size() && i < english->size(); ++i) {
            if (entries[i].key != (*english)[i].key) {
                problems.push_back(fmt::format("key {} is `{}` where English has `{}`: keep the English order", i + 1,
                                               entries[i].key, (*english)[i].key));
                // One moved key puts its neighbours out of place too, so the first difference is
                // enough.
                break;
            }
        }
    }

    // Placeholders: the same multiset as English, and no other braces.
    for (const Entry& e : entries) {
        auto [names, stray] = placeholders(e.text);
        if (stray) problems.push_back(fmt::format("`{}`: a brace outside a placeholder", e.key));
        auto it = theirs.find(e.key);
        // An unknown key has no English text to compare with and is already listed.
        if (it == theirs.end()) continue;
        auto expected = placeholders(it->second->text).first;
        // "{total}: {n}" matches "{n} of {total}", but "{n} {n}" does not match "{n}", because
        // repeats count.
        if (names != expected) {
            problems.push_back(
                fmt::format("`{}`: placeholders {}, English has {}", e.key, braces(names), braces(expected)));
        }
    }

    // The brand and the two fixed names.
    for (std::string_view key : kBrandKeys) {
        auto it = ours.find(key);
        // The search is case-sensitive. A table without the key is not reported here, as the
        // missing list covers that.
        if (it != ours.end() && it->second->text.find("Kelvra") == std::string::npos) {
            problems.push_back(fmt::format("`{}`: must keep \"Kelvra\"", key));
        }
    }
    auto needs = [&](std::string_view key, std::string_view word) {
        auto it = ours.find(key);
        if (it != ours.end() && it->second->text.find(word) == std::string::npos) {
            problems.push_back(fmt::format("`{}`: must keep \"{}\"", key, word));
        }
    };
    needs("social.irc_channel", "#kelvra");
    needs("call.server.relay_hint", "kelvra-call-server");
    return problems;
}

// The checked count includes tables that fail. Without an English table, every embedded table
// fails and "en" gets a failed entry of its own.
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
    if (!english) report.failed.push_back({"en", {"no table"}});
    for (const LanguageRow& row : languages()) {
        // A listed language without a table is only noted as missing, which is kept apart from the
        // failures.
        if (!embedded_table(row.code)) report.missing.push_back(row.code);
    }
    return report;
}

}  // namespace kelvra_i18n
