#pragma once
// A data source and the table read from it: plain records with value semantics, the reader that turns
// CSV or JSON text into a table, and the pairing of its columns with a template's fields.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kelvra_5::datasource {

// A local file, read whole.
struct Path {
    std::filesystem::path path;
    bool operator==(const Path&) const = default;
};
// An "http://" or "https://" address, fetched with one GET.
struct Url {
    std::string address;
    bool operator==(const Url&) const = default;
};
using Source = std::variant<Path, Url>;

// A field name and the column that fills it.
using Pair = std::pair<std::string, std::size_t>;

// One header row and the data rows; a row may hold fewer or more cells than there are headers.
struct Table {
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;
    bool operator==(const Table&) const = default;

    // Fields paired with the columns whose trimmed, lower-cased header equals theirs; when none pairs,
    // field k with column k.
    std::vector<Pair> mapping(const std::vector<std::string>& fields) const;
    // One row read through the pairs: a missing cell gives empty text.
    static std::map<std::string, std::string> values(const std::vector<std::string>& row, const std::vector<Pair>& pairs);
    // The row's first three cells that are not blank, joined with " · "; empty past the last row.
    std::string summary(std::size_t row) const;
};

// The fixed error texts.
inline constexpr std::string_view kNoTable = "no table found in the JSON";
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
// Limits of a remote source: a body past 32 MiB or an exchange past 10 s fails.
inline constexpr std::size_t kMaxBody = std::size_t{32} << 20;
// JSON from outside nests at most this deep, as the suite's own reader allows.
inline constexpr int kMaxDepth = 127;

// Reads or fetches the source and parses it; blocking, for a background job.
std::expected<Table, std::string> load(const Source& source, std::stop_token stop = {});
// The table in a text: JSON when its first non-blank character is "{" or "[", else CSV.
std::expected<Table, std::string> parse_text(std::string_view text);
// Never fails: an empty text gives the empty table.
Table parse_csv(std::string_view text);
// The first table found inside a JSON value, or none.
std::optional<Table> parse_json(const nlohmann::json& value);
// One JSON value as cell text: null empty, a string its content, anything else its compact text.
std::string cell(const nlohmann::json& value);

}  // namespace kelvra_5::datasource
