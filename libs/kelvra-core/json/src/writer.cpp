/*
 * Turns a series of calls into JSON text appended to the string behind out_, with no document tree
 * in between. Each value method first calls before_value, which places the comma and, in pretty
 * mode, the line break and indent. stack_ holds one letter per open container, small while it is
 * empty and capital once something is in it. Inside an object a key call must come before each
 * value: it sets after_key_, which tells before_value to add nothing.
 */
#include "kelvra/json/writer.hpp"

#include <array>
#include <cmath>
#include <cstring>

namespace kelvra::json {

namespace {

// 0: written as is; otherwise the short escape letter, or 'u' for \u00xx.
constexpr std::array<char, 256> make_escapes() {
    std::array<char, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 'u';
    t['\b'] = 'b';
    t['\t'] = 't';
    t['\n'] = 'n';
    t['\f'] = 'f';
    t['\r'] = 'r';
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
}
constexpr auto kEscape = make_escapes();

constexpr std::string_view kSpaces = "                                                                ";

}  // namespace

size_t format_f32(float v, char (&buf)[32]) {
    // JSON has no NaN or infinity, so both become null.
    if (!std::isfinite(v)) {
        std::memcpy(buf, "null", 4);
        return 4;
    }
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    size_t n = static_cast<size_t>(r.ptr - buf);
    if (auto* e = static_cast<char*>(std::memchr(buf, 'e', n))) {
        // "1e+20" -> "1e20", "1e-07" -> "1e-7"
        char* src = e + 1;
        char* dst = e + 1;
        char* end = buf + n;
        if (*src == '+') ++src;
        else if (*src == '-') *dst++ = *src++;
        while (src + 1 < end && *src == '0') ++src;
        while (src < end) *dst++ = *src++;
        return static_cast<size_t>(dst - buf);
    }
    // Marks a whole number as a fraction: 3 comes out as 3.0. Text with an exponent has already
    // returned, so 1e20 stays as it is.
    if (!std::memchr(buf, '.', n)) {
        buf[n++] = '.';
        buf[n++] = '0';
    }
    return n;
}

std::string f32_text(float v) {
    char buf[32];
    return std::string(buf, format_f32(v, buf));
}

void Writer::newline_indent(size_t levels) {
    out_->push_back('\n');
    size_t n = levels * 2;
    while (n > 0) {
        size_t k = std::min(n, kSpaces.size());
        out_->append(kSpaces.data(), k);
        n -= k;
    }
}

void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (stack_.empty()) return;
    char& top = stack_.back();
    if (top == 'A') out_->push_back(',');
    top = 'A';
    if (pretty_) newline_indent(base_ + stack_.size());
}

void Writer::quoted(std::string_view s) {
    std::string& o = *out_;
    o.push_back('"');
    const char* p = s.data();
    const char* end = p + s.size();
    while (p < end) {
        // Copies the longest stretch without escapes in one append. Bytes from 0x80 up have no
        // entry in the table, so multi-byte UTF-8 passes unchanged; the cast keeps their index
        // from going negative where char is signed.
        const char* run = p;
        while (p < end && !kEscape[static_cast<unsigned char>(*p)]) ++p;
        o.append(run, p);
        if (p == end) break;
        char e = kEscape[static_cast<unsigned char>(*p)];
        if (e == 'u') {
            static constexpr char kHex[] = "0123456789abcdef";
            auto c = static_cast<unsigned char>(*p);
            char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
            o.append(esc, 6);
        } else {
            char esc[2] = {'\\', e};
            o.append(esc, 2);
        }
        ++p;
    }
    o.push_back('"');
}

void Writer::null() {
    before_value();
    out_->append("null");
}

void Writer::boolean(bool v) {
    before_value();
    out_->append(v ? "true" : "false");
}

void Writer::f32(float v) {
    before_value();
    char buf[32];
    out_->append(buf, format_f32(v, buf));
}

void Writer::string(std::string_view s) {
    before_value();
    quoted(s);
}

void Writer::raw_number(std::string_view literal) {
    before_value();
    out_->append(literal);
}

void Writer::begin_object() {
    before_value();
    out_->push_back('{');
    // Pushed after before_value, which must see the parent's letter and not this one.
    stack_.push_back('o');
}

void Writer::key(std::string_view k) {
    char& top = stack_.back();
    if (top == 'O') out_->push_back(',');
    top = 'O';
    if (pretty_) newline_indent(base_ + stack_.size());
    quoted(k);
    if (pretty_) out_->append(": ");
    else out_->push_back(':');
    after_key_ = true;
}

void Writer::end_object() {
    char top = stack_.back();
    stack_.pop_back();
    // The pop comes first, so the brace lines up with the parent level. An empty object stays {}
    // because its letter is still 'o'.
    if (pretty_ && top == 'O') newline_indent(base_ + stack_.size());
    out_->push_back('}');
}

void Writer::begin_array() {
    before_value();
    out_->push_back('[');
    stack_.push_back('a');
}

void Writer::end_array() {
    char top = stack_.back();
    stack_.pop_back();
    if (pretty_ && top == 'A') newline_indent(base_ + stack_.size());
    out_->push_back(']');
}

}  // namespace kelvra::json
