#pragma once
// Deterministic JSON writer: compact (no white space) or pretty (two spaces per level, ": " after
// keys, one member or element per line, "{}" and "[]" inline, no final line end).

#include <charconv>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvra::json {

enum class Layout : uint8_t { Compact, Pretty };

// Shortest text that reads back as the same f32; whole values keep ".0" (1920.0, -0.0); exponents
// are written without '+' or leading zeros (1e20, 1e-7). Not finite: "null". Returns the length.
size_t format_f32(float v, char (&buf)[32]);
std::string f32_text(float v);

class Writer {
public:
    // Appends to `out`. In the pretty layout, `indent_base` is the number of levels already open in an
    // enclosing document, so a value written here continues that document's indentation.
    explicit Writer(std::string& out, Layout layout = Layout::Compact, unsigned indent_base = 0)
        : out_(&out), pretty_(layout == Layout::Pretty), base_(indent_base) {}

    Layout layout() const { return pretty_ ? Layout::Pretty : Layout::Compact; }
    std::string& out() { return *out_; }

    void null();
    void boolean(bool v);
    void f32(float v);
    template <std::integral I>
        requires(!std::same_as<I, bool>)
    void integer(I v) {
        before_value();
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        out_->append(buf, r.ptr);
    }
    // Text is written as given; callers hold UTF-8.
    void string(std::string_view s);
    // A number literal that is already valid JSON, written as is.
    void raw_number(std::string_view literal);

    void begin_object();
    void key(std::string_view k);
    void end_object();
    void begin_array();
    void end_array();

    // Levels open in this writer (the base not counted).
    size_t depth() const { return stack_.size(); }

private:
    void before_value();
    void newline_indent(size_t levels);
    void quoted(std::string_view s);

    std::string* out_;
    bool pretty_;
    unsigned base_;
    // One byte per open level: 'a'/'o' while empty, 'A'/'O' once something was written.
    // Short documents stay within the string's inline buffer.
    std::string stack_;
    bool after_key_ = false;
};

}  // namespace kelvra::json
