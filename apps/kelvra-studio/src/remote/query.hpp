#pragma once
// Reading request targets: form-encoded queries, the query of `/api`, numbers and path segments.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvra/core/error.hpp"
#include "remote/remote.hpp"

namespace kelvra_1::remote {

// The query of a request target (what follows the first "?"), "" when there is none.
std::string_view query_of(std::string_view target);

// "a=1&b=x+y" as its pairs in order, '+' read as a space and each name and value percent-decoded.
// A broken escape makes the whole query unreadable.
kelvra::Result<std::vector<std::pair<std::string, std::string>>> parse_query(std::string_view query);

// The pairs as a map, the last of a repeated name counting; an unreadable query gives no parameters.
QueryMap query_map(std::string_view query);

// The query of `/api`. Each field but `key` also answers to its lower-case alias; a field given twice,
// under either name, makes the query unreadable.
struct ApiQuery {
    std::optional<std::string> function;
    std::optional<std::uint64_t> input;
    std::optional<std::string> value;
    std::optional<std::string> key;
    bool operator==(const ApiQuery&) const = default;
};

// Fails with "Failed to deserialize query string: …" naming the field and the problem.
kelvra::Result<ApiQuery> read_api_query(std::string_view query);

// One or more decimal digits after an optional single "+", fitting 64 bits; nothing otherwise.
std::optional<std::uint64_t> parse_number(std::string_view text);

// One path segment, percent-decoded ('+' stays '+'); nothing for a broken escape, invalid UTF-8 or a
// "/" before decoding.
std::optional<std::string> decode_segment(std::string_view raw);

}  // namespace kelvra_1::remote
