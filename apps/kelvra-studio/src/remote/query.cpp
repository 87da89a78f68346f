/*
 * Turns the text of a request target into values a handler can use. A query is cut into pairs,
 * both halves of each pair are form-decoded, and the pairs then become either a plain map or the
 * typed fields of `/api`, where a failure says what was wrong. Numbers and path segments have
 * readers that answer with nothing instead of an error text.
 */
#include "remote/query.hpp"

#include <array>

#include "kelvra/core/percent.hpp"
#include "kelvra/core/unicode.hpp"

namespace kelvra_1::remote {

namespace {

std::optional<std::string> form_decode(std::string_view text) {
    // '+' is replaced before the escapes are decoded, so an escaped plus survives: "a+b%2Bc" gives
    // "a b+c".
    std::string plus(text);
    for (char& c : plus) {
        if (c == '+') c = ' ';
    }
    return kelvra::percent_decode(plus);
}

// The reason an integer field failed, worded like the standard library's parse errors.
kelvra::Result<std::uint64_t> parse_field_integer(std::string_view text) {
    if (text.empty()) return kelvra::fail("cannot parse integer from empty string");
    if (auto n = parse_number(text)) return *n;
    // parse_number has already refused the text, so digits alone here mean overflow:
    // "18446744073709551616" is too large, while "-1" and a lone "+" count as invalid digits.
    std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
    const bool all_digits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (all_digits) return kelvra::fail("number too large to fit in target type");
    return kelvra::fail("invalid digit found in string");
}

}  // namespace

std::string_view query_of(std::string_view target) {
    auto q = target.find('?');
    return q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
}

kelvra::Result<std::vector<std::pair<std::string, std::string>>> parse_query(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view part = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        // Empty parts are skipped and only the first "=" splits: "a=1&&b=c=d&e" gives ("a","1"),
        // ("b","c=d") and ("e","").
        if (part.empty()) continue;
        auto eq = part.find('=');
        auto name = form_decode(part.substr(0, eq));
        auto value = form_decode(eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1));
        if (!name || !value) return kelvra::fail("invalid percent-encoding");
        out.emplace_back(std::move(*name), std::move(*value));
    }
    return out;
}

QueryMap query_map(std::string_view query) {
    QueryMap out;
    auto pairs = parse_query(query);
    if (!pairs) return out;
    for (auto& [name, value] : *pairs) out.insert_or_assign(std::move(name), std::move(value));
    return out;
}

kelvra::Result<ApiQuery> read_api_query(std::string_view query) {
    constexpr std::string_view kPrefix = "Failed to deserialize query string: ";
    auto pairs = parse_query(query);
    if (!pairs) return kelvra::failf("{}{}", kPrefix, pairs.error().text());
    ApiQuery out;
    std::array<bool, 4> seen{};
    for (auto& [name, value] : *pairs) {
        // The index ties together `seen`, `kNames` and the switch, so a new field must be added to
        // all of them. Unknown names are ignored, though a broken escape in one has already failed
        // the query.
        int field = -1;
        if (name == "Function" || name == "function") field = 0;
        if (name == "Input" || name == "input") field = 1;
        if (name == "Value" || name == "value") field = 2;
        if (name == "key") field = 3;
        if (field < 0) continue;
        static constexpr std::array<std::string_view, 4> kNames{"Function", "Input", "Value", "key"};
        if (seen[field]) return kelvra::failf("{}duplicate field `{}`", kPrefix, kNames[field]);
        seen[field] = true;
        switch (field) {
        case 0: out.function = std::move(value); break;
        case 1: {
            auto n = parse_field_integer(value);
            if (!n) return kelvra::failf("{}{}: {}", kPrefix, kNames[field], n.error().text());
            out.input = *n;
            break;
        }
        case 2: out.value = std::move(value); break;
        default: out.key = std::move(value); break;
        }
    }
    return out;
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, because unsigned overflow would wrap silently. With n =
        // 1844674407370955161 a final digit 5 still fits, giving the largest 64-bit value, while a
        // 6 lowers the limit to 1844674407370955160 and is refused.
        if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

std::optional<std::string> decode_segment(std::string_view raw) {
    // Looks at the raw text only, so "a%2Fb" passes and decodes to "a/b"; callers must not assume
    // the result holds no slash.
    if (raw.find('/') != std::string_view::npos) return std::nullopt;
    auto decoded = kelvra::percent_decode(raw);
    if (!decoded || !kelvra::unicode::valid_utf8(*decoded)) return std::nullopt;
    return decoded;
}

}  // namespace kelvra_1::remote
