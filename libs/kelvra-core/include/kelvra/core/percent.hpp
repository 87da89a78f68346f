#pragma once
// The one percent codec of URL parts: what goes into query strings and what comes out of paths. The
// encoder, `percent_encode`, is declared beside the redaction that also hides encoded secrets.

#include <optional>
#include <string>
#include <string_view>

#include "kelvra/core/redact.hpp"

namespace kelvra {

// Turns every %XX into its byte ('+' stays '+'); nothing for a broken escape ("%", "%4", "%zz"), so a
// caller never acts on half-decoded text.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace kelvra
