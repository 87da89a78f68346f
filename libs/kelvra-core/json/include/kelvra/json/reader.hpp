#pragma once
// Pull reader over one JSON text: strict syntax, positions on every error, a nesting limit, and an
// iterative skip for values nobody asked for.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include "kelvra/core/error.hpp"
#include "kelvra/json/messages.hpp"

namespace kelvra::json {

// Kind of the next value, from its first byte.
enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object, End, Other };

// 1-based; column counts the bytes of the line up to and including the offending one.
struct Position {
    uint32_t line = 1;
    uint32_t column = 0;
    bool operator==(const Position&) const = default;
};

struct ReadOptions {
    // Deepest nesting of arrays and objects that are read; one level more fails with
    // "recursion limit exceeded".
    uint32_t max_depth = 127;
    // Protocol readers bound everything, skipped values included.
    bool count_skipped = false;
};

// A name made of up to four pieces, joined only when an error text needs it, so naming
// "struct variant LayerKind::Image" costs nothing on the success path.
struct Name {
    std::string_view a, b, c, d;
    constexpr Name() = default;
    constexpr Name(const char* s) : a(s) {}
    constexpr Name(std::string_view s) : a(s) {}
    constexpr Name(std::string_view s1, std::string_view s2, std::string_view s3 = {},
                   std::string_view s4 = {})
        : a(s1), b(s2), c(s3), d(s4) {}
    std::string str() const;
};

// Integer type names as the messages use them ("u8" … "i64").
template <std::integral I>
constexpr std::string_view int_name() {
    constexpr bool s = std::is_signed_v<I>;
    switch (sizeof(I)) {
        case 1: return s ? "i8" : "u8";
        case 2: return s ? "i16" : "u16";
        case 4: return s ? "i32" : "u32";
        default: return s ? "i64" : "u64";
    }
}

namespace detail {
constexpr std::array<Kind, 256> make_kinds() {
    std::array<Kind, 256> t{};
    t.fill(Kind::Other);
    t['n'] = Kind::Null;
    t['t'] = Kind::Bool;
    t['f'] = Kind::Bool;
    t['-'] = Kind::Number;
    for (int c = '0'; c <= '9'; ++c) t[c] = Kind::Number;
    t['"'] = Kind::String;
    t['['] = Kind::Array;
    t['{'] = Kind::Object;
    return t;
}
inline constexpr std::array<Kind, 256> kKindOf = make_kinds();
constexpr std::array<bool, 256> make_ws() {
    std::array<bool, 256> t{};
    t[' '] = t['\t'] = t['\n'] = t['\r'] = true;
    return t;
}
inline constexpr std::array<bool, 256> kIsWs = make_ws();
}  // namespace detail

class Reader {
public:
    // Checks that the whole text is UTF-8 first ("stream did not contain valid UTF-8", no position).
    static Result<Reader> open(std::string_view text, ReadOptions options = {});

    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    Reader(Reader&&) noexcept = default;
    Reader& operator=(Reader&&) noexcept = default;

    // ---- where we are
    std::string_view source() const { return {begin_, static_cast<size_t>(end_ - begin_)}; }
    // Bytes consumed so far.
    size_t offset() const { return static_cast<size_t>(cur_ - begin_); }
    // End of the last key read by next_key (just after its closing quote).
    size_t key_end() const { return key_end_; }
    uint32_t depth() const { return depth_; }
    const ReadOptions& options() const { return opts_; }
    // Line and column after `end` bytes have been consumed.
    Position position_at(size_t end) const;

    // ---- errors: "{msg} at line {L} column {C}"
    Error error_at(size_t end, std::string_view msg) const;
    Error error(Msg m) const { return error_at(offset(), text(m)); }
    Error error(std::string_view msg) const { return error_at(offset(), msg); }
    // "invalid type: {found}, expected {what}". Reads a scalar at the cursor to name it; a map or a
    // sequence is named at its opening bracket. Syntax faults met on the way win.
    Error invalid_type(const Name& what);
    // "invalid length {n}, expected {what} with {m} elements" at the current position.
    Error invalid_length(size_t n, const Name& what, size_t m) const;
    Error invalid_length(size_t n, const Name& what) const;
    // "unknown variant `{name}`, expected one of …" at `end`.
    Error unknown_variant(std::string_view name, const std::string_view* names, size_t count,
                          size_t end) const;

    // ---- structure
    // Skips white space and says what comes next (End at the end of the text).
    Kind peek() {
        skip_ws();
        return cur_ == end_ ? Kind::End : detail::kKindOf[static_cast<unsigned char>(*cur_)];
    }
    // Consumes '{' (counting a level), or fails with invalid_type(what).
    Result<void> begin_object(const Name& what);
    // true: a key was read (view valid until the next key) and its ':' consumed; false: '}' consumed.
    Result<bool> next_key(std::string_view& key);
    Result<void> begin_array(const Name& what);
    // true: an element follows; false: ']' consumed.
    Result<bool> next_element();
    // Skips one value of any kind without building anything; nesting does not use the stack.
    Result<void> skip_value();
    // Nothing but white space may follow the document.
    Result<void> finish();

    // ---- scalars
    Result<void> read_null(const Name& what);
    Result<bool> read_bool(const Name& what);
    // The view points into the text or into a buffer reused by the next string read.
    Result<std::string_view> read_string(const Name& what);
    Result<void> read_string(std::string& out, const Name& what);
    // Any JSON number, correctly rounded; beyond the f32 range fails with "number out of range",
    // below it reads as zero.
    Result<float> read_f32(const Name& what);
    // The literal as written (validated), for values that keep numbers exactly.
    Result<std::string_view> read_number_text(const Name& what);
    // Integer literals only; a fraction or exponent is an invalid type, a value outside I an invalid value.
    template <std::integral I>
        requires(!std::same_as<I, bool>)
    Result<I> read_int(const Name& what);
    template <std::integral I>
        requires(!std::same_as<I, bool>)
    Result<I> read_int() {
        return read_int<I>(Name(int_name<I>()));
    }

private:
    Reader(std::string_view text, ReadOptions options);

    struct IntLiteral {
        uint64_t magnitude = 0;
        bool negative = false;
        bool fits = true;  // magnitude did not overflow 64 bits
        size_t start = 0;  // offset of the literal
    };
    // Reads an integer literal; a fraction or exponent is an invalid type.
    Result<IntLiteral> read_int_literal(const Name& what);
    Error int_out_of_range(const IntLiteral& lit, const Name& what) const;

    void skip_ws() {
        while (cur_ != end_ && detail::kIsWs[static_cast<unsigned char>(*cur_)]) ++cur_;
    }
    Result<void> enter(size_t at);
    Result<std::string_view> scan_string(std::string& scratch);
    Result<void> skip_string();
    Result<size_t> scan_number();  // the literal's start offset; cur_ ends after it
    Result<void> expect_ident(std::string_view rest);
    Result<void> skip_scalar();

    const char* begin_ = nullptr;
    const char* cur_ = nullptr;
    const char* end_ = nullptr;
    ReadOptions opts_;
    uint32_t depth_ = 0;
    size_t key_end_ = 0;
    bool first_ = false;  // the next next_key/next_element is the first of its container
    std::string key_buf_;
    std::string str_buf_;
};

template <std::integral I>
    requires(!std::same_as<I, bool>)
Result<I> Reader::read_int(const Name& what) {
    auto lit = read_int_literal(what);
    if (!lit) return std::unexpected(std::move(lit.error()));
    const IntLiteral& l = *lit;
    if (l.fits) {
        if constexpr (std::is_signed_v<I>) {
            using U = std::make_unsigned_t<I>;
            constexpr uint64_t kMaxPos = static_cast<uint64_t>(std::numeric_limits<I>::max());
            constexpr uint64_t kMaxNeg = kMaxPos + 1;
            if (!l.negative && l.magnitude <= kMaxPos) return static_cast<I>(l.magnitude);
            if (l.negative && l.magnitude <= kMaxNeg) return static_cast<I>(static_cast<U>(0 - l.magnitude));
        } else {
            if (!l.negative || l.magnitude == 0) {
                if (l.magnitude <= static_cast<uint64_t>(std::numeric_limits<I>::max()))
                    return static_cast<I>(l.magnitude);
            }
        }
    }
    return std::unexpected(int_out_of_range(l, what));
}

}  // namespace kelvra::json
