/*
 * Validates, case-maps, trims, splits and repairs UTF-8 text with ICU. Most functions step through
 * the bytes with U8_NEXT, which moves past one character or one malformed stretch at a time and
 * gives a negative value for the latter. Case mapping has a short path for ASCII and otherwise
 * goes through UTF-16 and back. No state is kept between calls. The views that trim and words
 * return point into the caller's text, which must outlive them.
 */
#include "kelvra/core/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <vector>

namespace kelvra::unicode {

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
    // ICU's offsets are int32_t, so a longer text is reported as invalid from its first byte
    // instead of being cut short by the cast.
    if (text.size() > static_cast<size_t>(INT32_MAX)) return 0;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t len = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < len) {
        // U8_NEXT moves i past the bad bytes, so the offset to report is saved beforehand.
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, len, c);
        // U8_NEXT rejects overlong forms and surrogates as negative values.
        if (c < 0) return static_cast<std::size_t>(start);
    }
    return std::nullopt;
}

bool valid_utf8(std::string_view text) { return !first_invalid_utf8(text); }

namespace {

std::u16string to_u16(std::string_view text) {
    // UTF-16 never needs more units than UTF-8 needs bytes; the extra unit leaves room for the
    // terminator.
    std::u16string out(text.size() + 1, u'\0');
    int32_t len = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &len, text.data(),
                  static_cast<int32_t>(text.size()), &err);
    out.resize(U_SUCCESS(err) ? static_cast<size_t>(len) : 0);
    return out;
}

std::string to_u8(const std::u16string& text) {
    // A UTF-16 unit takes at most three bytes in UTF-8. A surrogate pair takes four bytes for its
    // two units, which is still within the bound.
    std::string out(text.size() * 3 + 1, '\0');
    int32_t len = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &len, reinterpret_cast<const UChar*>(text.data()),
                static_cast<int32_t>(text.size()), &err);
    out.resize(U_SUCCESS(err) ? static_cast<size_t>(len) : 0);
    return out;
}

template <typename F>
std::string map_case(std::string_view text, F f) {
    // to_u16 gives an empty string on malformed input, so without this check such a text would
    // vanish instead of coming back unchanged.
    if (!valid_utf8(text)) return std::string(text);
    auto src = to_u16(text);
    // Mapping can lengthen a text, as when "ß" becomes "SS". If the result still did not fit, ICU
    // would report an error and the text would be returned unmapped.
    std::u16string dst(src.size() * 3 + 4, u'\0');
    UErrorCode err = U_ZERO_ERROR;
    // The empty locale name selects the root locale, so the result does not vary with the user's
    // language; Turkish rules, for one, treat the letter i differently.
    int32_t len = f(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
                    reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()), "", &err);
    if (U_FAILURE(err)) return std::string(text);
    dst.resize(static_cast<size_t>(len));
    return to_u8(dst);
}

// ASCII text maps within ASCII in the root locale; chat and filter words mostly are ASCII, and this
// spares them the trip through UTF-16.
std::optional<std::string> ascii_case(std::string_view text, char from, char to) {
    // One byte outside ASCII gives up on the short path, and the empty optional sends the caller
    // on to map_case.
    for (unsigned char c : text)
        if (c >= 0x80) return std::nullopt;
    std::string out(text);
    for (char& c : out)
        if (c >= from && c <= from + 25) c = static_cast<char>(c - from + to);
    return out;
}

}  // namespace

std::string to_lower(std::string_view text) {
    if (auto ascii = ascii_case(text, 'A', 'a')) return std::move(*ascii);
    return map_case(text, u_strToLower);
}
std::string to_upper(std::string_view text) {
    if (auto ascii = ascii_case(text, 'a', 'A')) return std::move(*ascii);
    return map_case(text, u_strToUpper);
}

std::string_view trim(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t len = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < len) {
        int32_t i = start;
        UChar32 c;
        U8_NEXT(s, i, len, c);
        // Malformed bytes count as text here, so trimming stops at them and they stay in the
        // result.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = i;
    }
    int32_t end = len;
    while (end > start) {
        int32_t i = end;
        UChar32 c;
        // With start as the lower bound, the backward walk cannot run into the part already
        // trimmed. A text of nothing but white space has start equal to end and gives an empty
        // view.
        U8_PREV(s, start, i, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = i;
    }
    return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

std::string lossy(std::string_view bytes) {
    std::string out;
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    int32_t len = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < len) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, len, c);
        if (c < 0) {
            // This is U+FFFD in UTF-8, written once for each malformed stretch that U8_NEXT steps
            // over.
            out += "\xEF\xBF\xBD";
        } else {
            out.append(bytes.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
        }
    }
    return out;
}

bool is_alnum(char32_t c) { return u_isalnum(static_cast<UChar32>(c)); }
bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }
// The numeric type covers more than the digits 0 to 9: "½" and the Roman numeral characters count
// as well.
bool is_numeric(char32_t c) { return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE; }

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    size_t pos = 0;
    // npos means that no word is open; otherwise this is the byte offset where the current word
    // began. In " ab c" it becomes 1, the space at 3 closes "ab", and "c" from offset 4 is added
    // after the loop.
    size_t start = std::string_view::npos;
    while (pos < text.size()) {
        // next_char moves pos past the character, so the offset where a word would end is kept
        // first.
        size_t at = pos;
        bool space = is_white_space(next_char(text, pos));
        if (space && start != std::string_view::npos) {
            out.push_back(text.substr(start, at - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = at;
        }
    }
    if (start != std::string_view::npos) out.push_back(text.substr(start));
    return out;
}

// A malformed stretch counts as one, which matches the single replacement character that lossy
// writes for it.
size_t code_points(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t len = static_cast<int32_t>(text.size());
    int32_t i = 0;
    size_t n = 0;
    while (i < len) {
        UChar32 c;
        U8_NEXT(s, i, len, c);
        (void)c;
        ++n;
    }
    return n;
}

char32_t next_char(std::string_view text, size_t& pos, std::string_view* bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    // Bytes past INT32_MAX are never reached by ICU's macro; texts that long are not characters anyway.
    int32_t len = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    if (pos >= static_cast<size_t>(len)) {
        // Moving on even at the end lets a loop that runs until pos reaches text.size() finish for
        // texts beyond ICU's range too.
        pos += 1;
        if (bytes) *bytes = "\xEF\xBF\xBD";
        return U'\uFFFD';
    }
    int32_t i = static_cast<int32_t>(pos);
    UChar32 c;
    U8_NEXT(s, i, len, c);
    if (c < 0) {
        if (bytes) *bytes = "\xEF\xBF\xBD";
        pos = static_cast<size_t>(i);
        return U'\uFFFD';
    }
    // pos still marks the start of the character here, so the view must be taken before pos is
    // moved.
    if (bytes) *bytes = text.substr(pos, static_cast<size_t>(i) - pos);
    pos = static_cast<size_t>(i);
    return static_cast<char32_t>(c);
}

}  // namespace kelvra::unicode
