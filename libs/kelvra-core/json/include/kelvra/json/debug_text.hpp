#pragma once
// Debug texts for the log: a program logs the messages it handles with the debug text of what they
// carry. Floats are written in the codec's shortest form, so a logged value reads like the stored one.
//
//   a record        InputConfig { name: "Cam 1", volume: 1.0, layers: [], submix: None }
//   one value       Preview(3)
//   an enumeration  TopLeft
//   texts, paths    quoted, with \" \\ \n \r \t and \u{..} escapes
//   optional        None or Some(value)
//   lists, arrays   [a, b]; string maps {"key": "value"}
//
// A type takes part by declaring `void debug_write(std::string&, const T&)` in its own namespace;
// `kelvra::debug::text(value)` gives the whole text. Nothing here may print a secret: records holding one
// redact it in their own debug_write.

#include <array>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra::debug {

void debug_write(std::string& out, bool v);
void debug_write(std::string& out, float v);
void debug_write(std::string& out, std::string_view text);
void debug_write(std::string& out, const std::string& text);
void debug_write(std::string& out, const char* text);
// Bytes that are not UTF-8 show as U+FFFD.
void debug_write(std::string& out, const std::filesystem::path& path);

template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
void debug_write(std::string& out, I v) {
    out += std::to_string(v);
}

template <class T>
void debug_write(std::string& out, const std::optional<T>& v);
template <class T, class A>
void debug_write(std::string& out, const std::vector<T, A>& v);
template <class T, std::size_t N>
void debug_write(std::string& out, const std::array<T, N>& v);
template <class V, class C, class A>
void debug_write(std::string& out, const std::map<std::string, V, C, A>& v);

template <class T>
void debug_write(std::string& out, const std::optional<T>& v) {
    if (!v) {
        out += "None";
        return;
    }
    out += "Some(";
    debug_write(out, *v);
    out += ')';
}

template <class Range>
void debug_write_list(std::string& out, const Range& items) {
    out += '[';
    bool first = true;
    for (const auto& x : items) {
        if (!first) out += ", ";
        first = false;
        debug_write(out, x);
    }
    out += ']';
}

template <class T, class A>
void debug_write(std::string& out, const std::vector<T, A>& v) {
    debug_write_list(out, v);
}

template <class T, std::size_t N>
void debug_write(std::string& out, const std::array<T, N>& v) {
    debug_write_list(out, v);
}

template <class V, class C, class A>
void debug_write(std::string& out, const std::map<std::string, V, C, A>& v) {
    out += '{';
    bool first = true;
    for (const auto& [k, x] : v) {
        if (!first) out += ", ";
        first = false;
        debug_write(out, std::string_view(k));
        out += ": ";
        debug_write(out, x);
    }
    out += '}';
}

// A record: the type name, then ` { name: value, ... }` when it has fields.
class Fields {
public:
    Fields(std::string& out, std::string_view type_name) : out_(out) { out_ += type_name; }

    template <class T>
    Fields& field(std::string_view name, const T& value) {
        start(name);
        debug_write(out_, value);
        return *this;
    }
    // For a value whose text is made by hand (a redacted one, say).
    template <class F>
    Fields& field_with(std::string_view name, F&& write) {
        start(name);
        write(out_);
        return *this;
    }
    void finish() {
        if (!first_) out_ += " }";
    }

private:
    void start(std::string_view name) {
        out_ += first_ ? " { " : ", ";
        first_ = false;
        out_ += name;
        out_ += ": ";
    }

    std::string& out_;
    bool first_ = true;
};

// A variant holding one value: `Name(value)`.
template <class T>
void debug_write_tuple(std::string& out, std::string_view name, const T& value) {
    out += name;
    out += '(';
    debug_write(out, value);
    out += ')';
}

template <class T>
std::string text(const T& value) {
    std::string out;
    debug_write(out, value);
    return out;
}

}  // namespace kelvra::debug
