#pragma once
// Answers of outside services are loose JSON, read with nesting bounded so a hostile answer cannot
// exhaust the stack or memory through depth.

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kelvra/core/error.hpp"

namespace kelvra_4::sources {

inline constexpr std::size_t kMaxJsonDepth = 127;

// The parsed value; the parser's message when the text is not JSON or nests deeper than kMaxJsonDepth.
kelvra::Result<nlohmann::json> read_outside_json(std::string_view text);

}  // namespace kelvra_4::sources
