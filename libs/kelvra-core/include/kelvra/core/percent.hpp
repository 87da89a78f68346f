#pragma once
// The one percent codec of URL parts: what goes into query strings and what comes out of paths.

#include <optional>
#include <string>
#include <string_view>

namespace kelvra {

// Percent-encodes everything but the unreserved characters A-Z a-z 0-9 - . _ ~
std::string percent_encode(std::string_view text);

// Turns every %XX into its byte ('+' stays '+'); nothing for a broken escape ("%", "%4", "%zz"), so a
// caller never acts on half-decoded text.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace kelvra
