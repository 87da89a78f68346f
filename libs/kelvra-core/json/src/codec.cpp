/*
 * Supplies the non-template helpers behind the codecs: error texts, variant checks, and the
 * reading and writing of strings and paths. Reads pull from the Reader and return at the first
 * failure. Writes check UTF-8 before they touch the Writer, which copies text as given, so a
 * failed one adds nothing to the output.
 */
#include "kelvra/json/codec.hpp"

#include "kelvra/core/try.hpp"
#include "utf8.hpp"

namespace kelvra::json {

namespace detail {

std::string missing_field_message(std::string_view key) {
    return fmt::format(fmt::runtime(fmt_text::kMissingField), key);
}

std::string duplicate_field_message(std::string_view key) {
    return fmt::format(fmt::runtime(fmt_text::kDuplicateField), key);
}

Error unit_variant_for(Reader& r, VariantForm form) {
    std::string_view want = form == VariantForm::Struct ? expect::kStructVariant : expect::kNewtypeVariant;
    return r.error(fmt::format(fmt::runtime(fmt_text::kInvalidType), found::kUnitVariant, want));
}

// Call after the first key and its value are read, hence the count from 1. Extra members are
// skipped to get the total, so a syntax fault in them wins: {"A":1,"B":2,"C":3} gives "invalid
// length 3".
Result<void> close_single_key(Reader& r) {
    std::string_view key;
    if (!KELVRA_TRY(r.next_key(key))) return {};
    size_t keys = 1;
    do {
        ++keys;
        KELVRA_TRY(r.skip_value());
    } while (KELVRA_TRY(r.next_key(key)));
    return std::unexpected(r.invalid_length(keys, Name(expect::kSingleKeyMap)));
}

Result<void> read_unit_body(Reader& r) { return r.read_null(Name(expect::kUnit)); }

Error not_a_variant(Reader& r) {
    if (r.peek() == Kind::End) return r.error(Msg::EofValue);
    // peek() consumed only white space, so + 1 takes in the offending byte: in "  7" the offset is
    // 2 and the column 3.
    return r.error_at(r.offset() + 1, text(Msg::ExpectedValue));
}

}  // namespace detail

Result<void> Codec<std::filesystem::path>::read(Reader& r, std::filesystem::path& out) {
    // Copied at once, since the view may point into a buffer that the next string read reuses.
    out = std::filesystem::path(std::string(KELVRA_TRY(r.read_string(Name(expect::kString)))));
    return {};
}

Result<void> Codec<std::string>::write(Writer& w, const std::string& v) {
    if (!detail::valid_utf8(v)) return fail(std::string(text(Msg::StringNotUtf8)));
    w.string(v);
    return {};
}

Result<void> detail::check_utf8_key(std::string_view key) {
    if (!detail::valid_utf8(key)) return fail(std::string(text(Msg::StringNotUtf8)));
    return {};
}

Result<void> Codec<std::filesystem::path>::write(Writer& w, const std::filesystem::path& v) {
    const std::string& native = v.native();
    if (!detail::valid_utf8(native)) return fail(std::string(text(Msg::PathNotUtf8)));
    w.string(native);
    return {};
}

}  // namespace kelvra::json
