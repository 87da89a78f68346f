#pragma once
// A data source and the table read from it: plain records with value semantics.

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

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

// One header row and the data rows; a row may hold fewer or more cells than there are headers.
struct Table {
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;
    bool operator==(const Table&) const = default;
};

}  // namespace kelvra_5::datasource
