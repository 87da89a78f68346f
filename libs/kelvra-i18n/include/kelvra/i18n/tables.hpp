#pragma once
// The translation tables compiled into the program: one JSON text per language code, kept byte for
// byte as in the data folder, so a server can hand them out unchanged.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kelvra_i18n {

// One embedded table: its code and its JSON text exactly as shipped.
struct EmbeddedTable {
    std::string_view code;
    std::string_view json;
};

// Every embedded table, in ascending byte order of the codes. Codes without a table yet are absent.
std::span<const EmbeddedTable> embedded_tables();

// The JSON text of the table whose code is exactly `code` (same bytes, case counts), or none.
std::optional<std::string_view> embedded_table(std::string_view code);

struct StringHash {
    using is_transparent = void;
    // Deliberately not noexcept: libstdc++ then keeps each key's hash in its node, so a probe compares
    // hashes before strings instead of rehashing the keys it walks past.
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Key to text. Finds by string_view without building a string.
using Table = std::unordered_map<std::string, std::string, StringHash, std::equal_to<>>;

// A flat JSON object of strings, as a table. Bad syntax, invalid UTF-8, a value that is not a string or
// anything after the object gives none. A key given twice keeps its last text.
std::optional<Table> parse_table(std::string_view json);

// parse_table of the embedded table whose code is exactly `code`; none when there is no such table or
// it does not parse.
std::optional<Table> load_table(std::string_view code);

}  // namespace kelvra_i18n
