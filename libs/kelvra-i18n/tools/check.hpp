#pragma once
// The table validator: every shipped table must match English key for key and placeholder for
// placeholder, and be printed exactly in the one layout the tables use. A translation must also be
// written mostly in its language's script, be mostly unlike English and be of a plausible size.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra_i18n {

// Problems of one table, one line each; empty when the table is sound. `english_json` is the reference
// (pass the same text twice to check English itself, which also checks the key names and counts).
std::vector<std::string> check_table(std::string_view code, std::string_view json, std::string_view english_json);

// The share of the letters of `text` (placeholder names left out) that are in the script of language
// `code`; none for a language written in Latin letters, or for a text without letters.
std::optional<double> script_share(std::string_view code, std::string_view text);

struct TableProblems {
    std::string code;
    std::vector<std::string> problems;
};

struct CheckReport {
    std::vector<TableProblems> failed;       // tables with at least one problem
    std::vector<std::string_view> missing;   // listed codes that have no table yet
    size_t checked = 0;                      // tables looked at

    bool ok() const { return failed.empty(); }
};

// Checks every embedded table against the embedded English one, and lists the codes still without a table.
CheckReport check_embedded_tables();

}  // namespace kelvra_i18n
