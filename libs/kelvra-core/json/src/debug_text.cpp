/*
 * Appends readable debug forms of simple values to a string. Text is quoted and escaped; the
 * string, C string and path overloads end in the string_view one.
 */
#include "kelvra/json/debug_text.hpp"

#include <cmath>

#include "kelvra/core/unicode.hpp"
#include "kelvra/json/writer.hpp"
#include "utf8.hpp"

namespace kelvra::debug {

void debug_write(std::string& out, bool v) { out += v ? "true" : "false"; }

void debug_write(std::string& out, float v) {
    if (std::isnan(v)) {
        out += "NaN";
    } else if (std::isinf(v)) {
        out += v < 0 ? "-inf" : "inf";
    } else {
        // The same shortest form the files use, so a logged value reads like the stored one.
        out += kelvra::json::f32_text(v);
    }
}

void debug_write(std::string& out, std::string_view text) { out += json::detail::quoted(text); }

// Without this overload a std::string would convert equally well to string_view and to path, and
// the call would be ambiguous.
void debug_write(std::string& out, const std::string& text) { debug_write(out, std::string_view(text)); }

// Without this overload a literal would pick bool, since pointer to bool is a built-in conversion.
// The pointer must not be null.
void debug_write(std::string& out, const char* text) { debug_write(out, std::string_view(text)); }

void debug_write(std::string& out, const std::filesystem::path& path) {
    const std::string& native = path.native();
    if (kelvra::unicode::valid_utf8(native)) {
        debug_write(out, std::string_view(native));
    } else {
        debug_write(out, std::string_view(kelvra::unicode::lossy(native)));
    }
}

}  // namespace kelvra::debug
