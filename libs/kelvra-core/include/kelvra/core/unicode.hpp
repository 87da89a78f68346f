#pragma once
// Locale-independent Unicode text helpers (ICU root locale), for filters, matching and trimming.

#include <string>
#include <string_view>

namespace kelvra::unicode {

bool valid_utf8(std::string_view text);
// Full case mappings ("straße" upper-cases to "STRASSE"); invalid UTF-8 comes back unchanged.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
// Removes White_Space characters at both ends.
std::string_view trim(std::string_view text);
// Replaces invalid sequences with U+FFFD.
std::string lossy(std::string_view bytes);
// Letter or digit, by Unicode general category.
bool is_alnum(char32_t c);
// Number of code points; invalid bytes count one each.
size_t code_points(std::string_view text);

}  // namespace kelvra::unicode
