#pragma once
#include <string>
#include <string_view>

namespace kelvra::json::detail {
// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s);
// A text shown in a message or a debug text: quoted, with quotes, backslashes and controls escaped
// (\" \\ \n \r \t, others as \u{..}); other bytes as they are.
std::string quoted(std::string_view s);
}  // namespace kelvra::json::detail
