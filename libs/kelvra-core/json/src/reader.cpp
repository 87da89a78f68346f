/*
 * Pulls typed values out of a JSON text step by step, without building a tree. A caller opens a
 * reader, enters a container with begin_object or begin_array, loops on next_key or next_element
 * until it returns false, reads or skips one value per turn, and calls finish at the end. These
 * calls advance one cursor, cur_, and share depth_ and first_, so their order must follow the
 * nesting of the text. Strings without escapes are returned as views into the text; others are
 * decoded into a buffer. A line and column are worked out when an error is built, by scanning
 * again from the start.
 */
#include "kelvra/json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "kelvra/core/try.hpp"
#include "number.hpp"
#include "utf8.hpp"

namespace kelvra::json {

namespace {

using detail::kKindOf;
constexpr const auto& kKinds = kKindOf;

// Bytes that end the plain run of a string: the quote, a backslash, a control character.
constexpr auto make_str_stop() {
    // Indexed by the byte as unsigned char: the scans cast before the lookup, because a negative
    // char would index outside the table. Bytes from 0x80 up stay false, so multi-byte characters
    // remain inside the plain run.
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    t['"'] = t['\\'] = true;
    return t;
}
constexpr auto kStrStop = make_str_stop();

// Gives 0 to 15, or -1 for a byte that is no hex digit, so the result must be tested before it is
// shifted into a code point. 'b' gives 1 + 10 = 11.
constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Does not check cp. scan_string, its caller, has already refused lone surrogates, and a joined
// pair is at most 0x10FFFF, so four bytes are enough. For 0xE9 the two-byte branch gives 0xC0 | 3
// = 0xC3 and 0x80 | 0x29 = 0xA9.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Which containers a skip is inside, one bit per level (1 = object). The first levels live here;
// only very deep input reaches the heap.
class BitStack {
public:
    void push(bool object) {
        size_t w = size_ / 64, b = size_ % 64;
        uint64_t& word = w < kLocal ? local_[w] : grow(w);
        // The bit is written in both cases, because pop leaves the old one behind: after an object
        // closes, an array opened at the same level would otherwise still read as an object.
        if (object) word |= uint64_t{1} << b;
        else word &= ~(uint64_t{1} << b);
        ++size_;
    }
    void pop() { --size_; }
    // Needs at least one open level. With size_ at 0 the index would wrap round; skip_value tests
    // size() first.
    bool top_is_object() const {
        size_t i = size_ - 1, w = i / 64;
        uint64_t word = w < kLocal ? local_[w] : heap_[w - kLocal];
        return word >> (i % 64) & 1;
    }
    size_t size() const { return size_; }

private:
    // Called for w of 4 or more, that is from the 257th level on: level index 256 gives w = 4 and
    // lands in heap_[0]. Words are kept after a pop and used again by later pushes.
    uint64_t& grow(size_t w) {
        if (heap_.size() <= w - kLocal) heap_.resize(w - kLocal + 1);
        return heap_[w - kLocal];
    }
    static constexpr size_t kLocal = 4;
    uint64_t local_[kLocal]{};
    std::vector<uint64_t> heap_;
    size_t size_ = 0;
};

}  // namespace

// Joins the pieces in order, with the space reserved up front. The methods here call it while
// building an error, so a successful read does not pay for the joined string.
std::string Name::str() const {
    std::string s;
    s.reserve(a.size() + b.size() + c.size() + d.size());
    s.append(a).append(b).append(c).append(d);
    return s;
}

// Does not check the text; open does that before it comes here. The reader keeps pointers into the
// text, so the text must outlive both the reader and the views it returns.
Reader::Reader(std::string_view text, ReadOptions options)
    : begin_(text.data()), cur_(text.data()), end_(text.data() + text.size()), opts_(options) {}

// The whole text is checked once here, so the scanners can pass bytes from 0x80 up through without
// looking at them again.
Result<Reader> Reader::open(std::string_view text, ReadOptions options) {
    if (!detail::valid_utf8(text)) return fail(std::string(json::text(Msg::InvalidUtf8)));
    return Reader(text, options);
}

// Here end is a count of bytes from the start, not the index of a byte, and it is clamped to the
// text, so offset() + 1 is allowed at the very end. The column counts bytes since the last newline
// before that point. For "a\nbc" and end 4 the last line starts at 2 and the column is 2; with end
// 2 the column is 0.
Position Reader::position_at(size_t end) const {
    end = std::min(end, static_cast<size_t>(end_ - begin_));
    Position p;
    const char* line_start = begin_;
    const char* stop = begin_ + end;
    for (const char* q = begin_; q < stop;) {
        const void* nl = std::memchr(q, '\n', static_cast<size_t>(stop - q));
        if (!nl) break;
        ++p.line;
        q = static_cast<const char*>(nl) + 1;
        line_start = q;
    }
    p.column = static_cast<uint32_t>(stop - line_start);
    return p;
}

// Pass offset() + 1 to point at the byte under the cursor, since end counts that byte as consumed,
// and offset() to point at the last byte already read. The format texts go through fmt::runtime
// and are not checked at compile time, so their placeholders must match the arguments here.
Error Reader::error_at(size_t end, std::string_view msg) const {
    Position p = position_at(end);
    return Error(fmt::format(fmt::runtime(fmt_text::kAt), msg, p.line, p.column));
}

Error Reader::invalid_length(size_t n, const Name& what, size_t m) const {
    std::string expected = m == 1 ? fmt::format(fmt::runtime(fmt_text::kWithElement), what.str())
                                  : fmt::format(fmt::runtime(fmt_text::kWithElements), what.str(), m);
    return error(fmt::format(fmt::runtime(fmt_text::kInvalidLength), n, expected));
}

Error Reader::invalid_length(size_t n, const Name& what) const {
    return error(fmt::format(fmt::runtime(fmt_text::kInvalidLength), n, what.str()));
}

// Here names must hold count entries; with count 0 it is not touched. Two names read as `a` or
// `b`, three as one of `a`, `b`, `c`.
Error Reader::unknown_variant(std::string_view name, const std::string_view* names, size_t count,
                              size_t end) const {
    std::string expected;
    if (count == 0) {
        expected = expect::kNoVariants;
    } else if (count == 1) {
        expected = fmt::format("`{}`", names[0]);
    } else if (count == 2) {
        expected = fmt::format("`{}` or `{}`", names[0], names[1]);
    } else {
        expected = "one of ";
        for (size_t i = 0; i < count; ++i) {
            if (i) expected += ", ";
            expected += '`';
            expected += names[i];
            expected += '`';
        }
    }
    return error_at(end, fmt::format(fmt::runtime(fmt_text::kUnknownVariant), name, expected));
}

// Scans the value that is there so the message can describe it. If that value is itself malformed,
// its own syntax error is returned in place of the type mismatch. Scalars are consumed and
// str_buf_ may be overwritten, so reading should not go on from here.
Error Reader::invalid_type(const Name& what) {
    skip_ws();
    auto found = [&](std::string_view desc, size_t end) {
        return error_at(end, fmt::format(fmt::runtime(fmt_text::kInvalidType), desc, what.str()));
    };
    if (cur_ == end_) return error(Msg::EofValue);
    switch (*cur_) {
        case 'n':
            if (auto r = expect_ident("null"); !r) return r.error();
            return found(found::kNull, offset());
        case 't':
            if (auto r = expect_ident("true"); !r) return r.error();
            return found(found::kBoolTrue, offset());
        case 'f':
            if (auto r = expect_ident("false"); !r) return r.error();
            return found(found::kBoolFalse, offset());
        case '"': {
            auto s = scan_string(str_buf_);
            if (!s) return s.error();
            return found(fmt::format(fmt::runtime(found::kString), detail::quoted(*s)), offset());
        }
        // A container is reported at its opening bracket and its content is not scanned.
        case '[': return found(found::kSequence, offset() + 1);
        case '{': return found(found::kMap, offset() + 1);
        default: break;
    }
    if (kKinds[static_cast<unsigned char>(*cur_)] == Kind::Number) {
        auto start = scan_number();
        if (!start) return start.error();
        std::string_view lit(begin_ + *start, static_cast<size_t>(cur_ - (begin_ + *start)));
        // Decided by spelling, not by value: 100 is called an integer, 1e2 and 1.0 are floats.
        bool integer = lit.find_first_of(".eE") == std::string_view::npos;
        return found(fmt::format(fmt::runtime(integer ? found::kInteger : found::kFloat), lit), offset());
    }
    return error_at(offset() + 1, text(Msg::ExpectedValue));
}

// Tests before counting, so max_depth containers may be open at once and the next one fails. The
// matching decrement is in next_key and next_element, where they consume the closing bracket.
Result<void> Reader::enter(size_t at) {
    if (depth_ >= opts_.max_depth) return std::unexpected(error_at(at, text(Msg::RecursionLimit)));
    ++depth_;
    return {};
}

Result<void> Reader::begin_object(const Name& what) {
    skip_ws();
    if (cur_ == end_ || *cur_ != '{') return std::unexpected(invalid_type(what));
    ++cur_;
    // One flag serves the whole nesting. When an inner container ends it is already false, which
    // is right for the outer one, because that container has had at least this member or element.
    first_ = true;
    return enter(offset());
}

Result<void> Reader::begin_array(const Name& what) {
    skip_ws();
    if (cur_ == end_ || *cur_ != '[') return std::unexpected(invalid_type(what));
    ++cur_;
    first_ = true;
    return enter(offset());
}

// Returns true with the cursor just after the colon, or false once the closing brace is consumed.
// The caller must then read or skip the value before calling again, or the value's first byte is
// taken for a missing comma. The key is a view into the text or, if it had escapes, into key_buf_,
// where the next escaped key overwrites it.
Result<bool> Reader::next_key(std::string_view& key) {
    skip_ws();
    if (first_) {
        first_ = false;
        if (cur_ == end_) return std::unexpected(error(Msg::EofObject));
        if (*cur_ == '}') {
            ++cur_;
            --depth_;
            return false;
        }
    } else {
        if (cur_ == end_) return std::unexpected(error(Msg::EofObject));
        if (*cur_ == '}') {
            ++cur_;
            --depth_;
            return false;
        }
        if (*cur_ != ',') return std::unexpected(error_at(offset() + 1, text(Msg::ExpectedObjectCommaOrEnd)));
        ++cur_;
        skip_ws();
        if (cur_ == end_) return std::unexpected(error(Msg::EofValue));
        if (*cur_ == '}') return std::unexpected(error_at(offset() + 1, text(Msg::TrailingComma)));
    }
    if (*cur_ != '"') return std::unexpected(error_at(offset() + 1, text(Msg::KeyMustBeString)));
    key = KELVRA_TRY(scan_string(key_buf_));
    // Taken before the colon is looked for, so it marks the end of the key itself and not of the
    // space after it.
    key_end_ = offset();
    skip_ws();
    if (cur_ == end_) return std::unexpected(error(Msg::EofObject));
    if (*cur_ != ':') return std::unexpected(error_at(offset() + 1, text(Msg::ExpectedColon)));
    ++cur_;
    return true;
}

// Returns true with the cursor before an element, or false once the closing bracket is consumed.
// The element itself is not checked here: for "[1," it returns true, and the read that follows has
// to report the end of the text.
Result<bool> Reader::next_element() {
    skip_ws();
    if (first_) {
        first_ = false;
        if (cur_ == end_) return std::unexpected(error(Msg::EofList));
        if (*cur_ == ']') {
            ++cur_;
            --depth_;
            return false;
        }
        return true;
    }
    if (cur_ == end_) return std::unexpected(error(Msg::EofList));
    if (*cur_ == ']') {
        ++cur_;
        --depth_;
        return false;
    }
    if (*cur_ != ',') return std::unexpected(error_at(offset() + 1, text(Msg::ExpectedListCommaOrEnd)));
    ++cur_;
    skip_ws();
    if (cur_ != end_ && *cur_ == ']') return std::unexpected(error_at(offset() + 1, text(Msg::TrailingComma)));
    return true;
}

// Allows white space after the value and nothing else. Without this call a text such as "1 2"
// would pass as 1.
Result<void> Reader::finish() {
    skip_ws();
    if (cur_ != end_) return std::unexpected(error_at(offset() + 1, text(Msg::TrailingCharacters)));
    return {};
}

// Stops right after the word and does not look at the next byte: "nullx" passes here, and the x is
// left for the next structural check. For "nulx" the error points at column 4, the first byte that
// differs.
Result<void> Reader::expect_ident(std::string_view word) {
    // The first byte was already recognised.
    ++cur_;
    for (size_t i = 1; i < word.size(); ++i) {
        if (cur_ == end_) return std::unexpected(error(Msg::EofValue));
        if (*cur_ != word[i]) return std::unexpected(error_at(offset() + 1, text(Msg::ExpectedIdent)));
        ++cur_;
    }
    return {};
}

// The cursor must be on the opening quote, and ends after the closing one. Without escapes the
// result views the text and scratch is untouched; otherwise it views scratch and lasts until
// scratch changes.
Result<std::string_view> Reader::scan_string(std::string& scratch) {
    ++cur_;  // opening quote
    const char* start = cur_;
    while (cur_ != end_ && !kStrStop[static_cast<unsigned char>(*cur_)]) ++cur_;
    if (cur_ == end_) return std::unexpected(error(Msg::EofString));
    if (*cur_ == '"') {
        std::string_view s(start, static_cast<size_t>(cur_ - start));
        ++cur_;
        return s;
    }
    // The first stop byte was not the quote, so it is a backslash or a control character. What was
    // passed so far is copied, which also clears what scratch held, and the loop goes on from the
    // stop byte.
    scratch.assign(start, cur_);
    for (;;) {
        if (cur_ == end_) return std::unexpected(error(Msg::EofString));
        char c = *cur_;
        if (c == '"') {
            ++cur_;
            return std::string_view(scratch);
        }
        if (static_cast<unsigned char>(c) < 0x20)
            return std::unexpected(error_at(offset() + 1, text(Msg::ControlCharacter)));
        if (c != '\\') {
            // Plain bytes between escapes are appended as one block. The run has at least one
            // byte, as c is no stop byte, so the loop advances.
            const char* run = cur_;
            while (cur_ != end_ && !kStrStop[static_cast<unsigned char>(*cur_)]) ++cur_;
            scratch.append(run, cur_);
            continue;
        }
        ++cur_;
        if (cur_ == end_) return std::unexpected(error(Msg::EofString));
        char e = *cur_++;
        switch (e) {
            case '"': scratch.push_back('"'); break;
            case '\\': scratch.push_back('\\'); break;
            case '/': scratch.push_back('/'); break;
            case 'b': scratch.push_back('\b'); break;
            case 'f': scratch.push_back('\f'); break;
            case 'n': scratch.push_back('\n'); break;
            case 'r': scratch.push_back('\r'); break;
            case 't': scratch.push_back('\t'); break;
            case 'u': {
                auto hex4 = [&]() -> Result<uint32_t> {
                    uint32_t v = 0;
                    for (int i = 0; i < 4; ++i) {
                        if (cur_ == end_) return std::unexpected(error(Msg::EofString));
                        int h = hex_value(*cur_);
                        if (h < 0) return std::unexpected(error_at(offset() + 1, text(Msg::InvalidEscape)));
                        v = v << 4 | static_cast<uint32_t>(h);
                        ++cur_;
                    }
                    return v;
                };
                uint32_t cp = KELVRA_TRY(hex4());
                if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(error(Msg::LoneTrailingSurrogate));
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (cur_ == end_) return std::unexpected(error(Msg::EofString));
                    if (*cur_ != '\\') return std::unexpected(error_at(offset() + 1, text(Msg::UnexpectedEndOfHexEscape)));
                    ++cur_;
                    if (cur_ == end_) return std::unexpected(error(Msg::EofString));
                    if (*cur_ != 'u') return std::unexpected(error_at(offset() + 1, text(Msg::UnexpectedEndOfHexEscape)));
                    ++cur_;
                    uint32_t lo = KELVRA_TRY(hex4());
                    if (lo < 0xDC00 || lo > 0xDFFF) return std::unexpected(error(Msg::LoneLeadingSurrogate));
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                }
                append_utf8(scratch, cp);
                break;
            }
            default: return std::unexpected(error(Msg::InvalidEscape));
        }
    }
}

// Checks the JSON number grammar without converting, and returns the offset of the first byte; the
// literal runs from there to the cursor. The caller must have seen a byte that starts a number. It
// stops at the first byte that cannot continue the literal, so for "12x" the x is left for the
// next check.
Result<size_t> Reader::scan_number() {
    size_t start = offset();
    auto digit = [&] { return cur_ != end_ && *cur_ >= '0' && *cur_ <= '9'; };
    // One digit must come here: EOF or anything else is the caller's fault to name.
    auto need_digit = [&]() -> Result<void> {
        if (cur_ == end_) return std::unexpected(error(Msg::EofValue));
        if (!digit()) return std::unexpected(error_at(offset() + 1, text(Msg::InvalidNumber)));
        return {};
    };
    if (*cur_ == '-') ++cur_;
    KELVRA_TRY(need_digit());
    if (*cur_ == '0') {
        ++cur_;
        // A second digit after a leading zero is refused here; otherwise "012" would end as 0 with
        // "12" left over and a less fitting error.
        if (digit()) return std::unexpected(error_at(offset() + 1, text(Msg::InvalidNumber)));
    } else {
        while (digit()) ++cur_;
    }
    if (cur_ != end_ && *cur_ == '.') {
        ++cur_;
        KELVRA_TRY(need_digit());
        while (digit()) ++cur_;
    }
    if (cur_ != end_ && (*cur_ == 'e' || *cur_ == 'E')) {
        ++cur_;
        if (cur_ != end_ && (*cur_ == '+' || *cur_ == '-')) ++cur_;
        KELVRA_TRY(need_digit());
        while (digit()) ++cur_;
    }
    return start;
}

// Runs the full scan so that escapes in skipped text are checked too. This may overwrite str_buf_,
// and with it a view returned earlier by read_string.
Result<void> Reader::skip_string() {
    KELVRA_TRY(scan_string(str_buf_));
    return {};
}

// Reads *cur_ at once, so the caller must have ruled out the end of the text.
Result<void> Reader::skip_scalar() {
    switch (*cur_) {
        case 'n': return expect_ident("null");
        case 't': return expect_ident("true");
        case 'f': return expect_ident("false");
        case '"': return skip_string();
        default: break;
    }
    if (kKinds[static_cast<unsigned char>(*cur_)] == Kind::Number) {
        KELVRA_TRY(scan_number());
        return {};
    }
    return std::unexpected(error_at(offset() + 1, text(Msg::ExpectedValue)));
}

// Checks the syntax of one whole value and leaves the cursor after it. Nesting is kept in a
// BitStack and not in recursive calls, so deep input does not use up the call stack. For {"a":[1]}
// the object and then the array are pushed, 1 is skipped, and the inner loop pops twice and
// returns with the stack empty.
Result<void> Reader::skip_value() {
    BitStack stack;
    const bool counted = opts_.count_skipped;
    auto open = [&](bool object) -> Result<void> {
        ++cur_;
        // depth_ itself does not change during a skip, so the levels opened here are added to it.
        // With max_depth 10 and depth_ 3, seven more levels are accepted. If count_skipped is off,
        // skipped nesting has no limit.
        if (counted && depth_ + stack.size() >= opts_.max_depth)
            return std::unexpected(error_at(offset(), text(Msg::RecursionLimit)));
        stack.push(object);
        return {};
    };
    // Reads a key and its colon; cur_ is at the opening quote.
    auto key = [&]() -> Result<void> {
        if (auto s = skip_string(); !s) return s;
        skip_ws();
        if (cur_ == end_) return std::unexpected(error(Msg::EofObject));
        if (*cur_ != ':') return std::unexpected(error_at(offset() + 1, text(Msg::ExpectedColon)));
        ++cur_;
        return {};
    };

    for (;;) {
        // A value starts here.
        skip_ws();
        if (cur_ == end_) return std::unexpected(error(Msg::EofValue));
        char c = *cur_;
        if (c == '{') {
            if (auto o = open(true); !o) return o;
            skip_ws();
            if (cur_ == end_) return std::unexpected(error(Msg::EofObject));
            if (*cur_ == '}') {
                ++cur_;
                stack.pop();
            } else if (*cur_ == '"') {
                if (auto k = key(); !k) return k;
                continue;
            } else {
                return std::unexpected(error_at(offset() + 1, text(Msg::KeyMustBeString)));
            }
        } else if (c == '[') {
            if (auto o = open(false); !o) return o;
            skip_ws();
            if (cur_ == end_) return std::unexpected(error(Msg::EofList));
            if (*cur_ == ']') {
                ++cur_;
                stack.pop();
            } else {
                continue;
            }
        } else {
            if (auto s = skip_scalar(); !s) return s;
        }
        // After a value: close containers or move on to the next member or element.
        for (;;) {
            // An empty stack means that the value the skip began with is complete, be it a scalar
            // or a container. This comes before skip_ws, so space after the value is left alone.
            if (stack.size() == 0) return {};
            skip_ws();
            bool object = stack.top_is_object();
            if (cur_ == end_) return std::unexpected(error(object ? Msg::EofObject : Msg::EofList));
            char d = *cur_;
            if (d == (object ? '}' : ']')) {
                ++cur_;
                stack.pop();
                continue;
            }
            if (d != ',')
                return std::unexpected(error_at(
                    offset() + 1, text(object ? Msg::ExpectedObjectCommaOrEnd : Msg::ExpectedListCommaOrEnd)));
            ++cur_;
            skip_ws();
            if (cur_ == end_) return std::unexpected(error(Msg::EofValue));
            if (*cur_ == (object ? '}' : ']')) return std::unexpected(error_at(offset() + 1, text(Msg::TrailingComma)));
            if (object) {
                if (*cur_ != '"') return std::unexpected(error_at(offset() + 1, text(Msg::KeyMustBeString)));
                if (auto k = key(); !k) return k;
            }
            break;
        }
    }
}

Result<void> Reader::read_null(const Name& what) {
    if (peek() != Kind::Null) return std::unexpected(invalid_type(what));
    return expect_ident("null");
}

// The value is taken from the first letter before expect_ident moves the cursor, and the rest of
// the word is then checked against it.
Result<bool> Reader::read_bool(const Name& what) {
    if (peek() != Kind::Bool) return std::unexpected(invalid_type(what));
    bool v = *cur_ == 't';
    KELVRA_TRY(expect_ident(v ? "true" : "false"));
    return v;
}

// The view may point into str_buf_, so use or copy it before the next string is read or skipped.
// Keys have their own buffer and are not disturbed.
Result<std::string_view> Reader::read_string(const Name& what) {
    if (peek() != Kind::String) return std::unexpected(invalid_type(what));
    return scan_string(str_buf_);
}

Result<void> Reader::read_string(std::string& out, const Name& what) {
    if (peek() != Kind::String) return std::unexpected(invalid_type(what));
    // Escaped text is decoded straight into `out`; plain text is one copy.
    std::string_view s = KELVRA_TRY(scan_string(out));
    // Equal pointers mean that the text was decoded into out and is already in place. Otherwise
    // the view points into the JSON text and still has to be copied.
    if (s.data() != out.data()) out.assign(s);
    return {};
}

Result<std::string_view> Reader::read_number_text(const Name& what) {
    if (peek() != Kind::Number) return std::unexpected(invalid_type(what));
    auto start = KELVRA_TRY(scan_number());
    return std::string_view(begin_ + start, static_cast<size_t>(cur_ - (begin_ + start)));
}

// The literal is already known to be valid, so from_chars can fail just on range. 1e39 is then an
// error, while 1e-60 becomes zero.
Result<float> Reader::read_f32(const Name& what) {
    std::string_view lit = KELVRA_TRY(read_number_text(what));
    const char* first = lit.data();
    const char* last = first + lit.size();
    float v = 0.0f;
    auto r = std::from_chars(first, last, v);
    if (r.ec == std::errc()) return v;
    // Out of range: too large for f32 is an error, too small rounds to zero.
    if (detail::magnitude_at_least_one(lit)) return std::unexpected(error(Msg::NumberOutOfRange));
    // Keeps the sign of a value that was too small, so -1e-60 gives -0.0f.
    return lit[0] == '-' ? -0.0f : 0.0f;
}

// Splits the sign from the digits and leaves the range check to the caller, which must look at
// fits before using magnitude. "-42" gives negative and 42. A literal with a point or exponent is
// refused even if its value is whole, such as 1e2.
Result<Reader::IntLiteral> Reader::read_int_literal(const Name& what) {
    std::string_view lit = KELVRA_TRY(read_number_text(what));
    if (lit.find_first_of(".eE") != std::string_view::npos)
        return std::unexpected(error(fmt::format(fmt::runtime(fmt_text::kInvalidType),
                                                 fmt::format(fmt::runtime(found::kFloat), lit), what.str())));
    IntLiteral out;
    out.start = static_cast<size_t>(lit.data() - begin_);
    std::string_view digits = lit;
    if (digits[0] == '-') {
        out.negative = true;
        digits.remove_prefix(1);
    }
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), out.magnitude);
    out.fits = r.ec == std::errc();
    return out;
}

// Takes the literal as the bytes from lit.start to the cursor, so it must be called before
// anything else is read.
Error Reader::int_out_of_range(const IntLiteral& lit, const Name& what) const {
    std::string_view literal(begin_ + lit.start, offset() - lit.start);
    return error(fmt::format(fmt::runtime(fmt_text::kInvalidValue), fmt::format(fmt::runtime(found::kInteger), literal),
                             what.str()));
}

}  // namespace kelvra::json
