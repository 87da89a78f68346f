#pragma once
// A generic JSON value for payloads whose shape is decided later (protocol relays): numbers keep
// their exact source text, object keys are kept sorted by bytes, a repeated key keeps its last value.

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelvra/core/error.hpp"

namespace kelvra::json {

class Reader;
class Writer;

class Value {
public:
    // A number as its JSON literal (for example "1e3", "-0", "12345678901234567890").
    struct Number {
        std::string text;
        bool operator==(const Number&) const = default;
    };
    using Array = std::vector<Value>;
    using Object = std::map<std::string, Value, std::less<>>;
    using Data = std::variant<std::nullptr_t, bool, Number, std::string, Array, Object>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : data_(b) {}
    Value(std::string s) : data_(std::move(s)) {}
    Value(std::string_view s) : data_(std::string(s)) {}
    Value(const char* s) : data_(std::string(s)) {}
    Value(Array a) : data_(std::move(a)) {}
    Value(Object o) : data_(std::move(o)) {}
    template <std::integral I>
        requires(!std::same_as<I, bool>)
    Value(I v) : data_(Number{std::to_string(v)}) {}
    // Shortest round-trip text of the f32; not finite becomes null.
    static Value from_f32(float v);
    // Fails unless `literal` is one valid JSON number.
    static Result<Value> from_number_text(std::string_view literal);

    bool is_null() const { return std::holds_alternative<std::nullptr_t>(data_); }
    bool is_bool() const { return std::holds_alternative<bool>(data_); }
    bool is_number() const { return std::holds_alternative<Number>(data_); }
    bool is_string() const { return std::holds_alternative<std::string>(data_); }
    bool is_array() const { return std::holds_alternative<Array>(data_); }
    bool is_object() const { return std::holds_alternative<Object>(data_); }

    const bool* as_bool() const { return std::get_if<bool>(&data_); }
    const Number* as_number() const { return std::get_if<Number>(&data_); }
    const std::string* as_string() const { return std::get_if<std::string>(&data_); }
    const Array* as_array() const { return std::get_if<Array>(&data_); }
    Array* as_array() { return std::get_if<Array>(&data_); }
    const Object* as_object() const { return std::get_if<Object>(&data_); }
    Object* as_object() { return std::get_if<Object>(&data_); }

    // Integer literals within range only; any literal as f64, too small ones as zero and too large
    // ones as nothing.
    std::optional<int64_t> as_i64() const;
    std::optional<uint64_t> as_u64() const;
    std::optional<double> as_f64() const;

    // Member of an object, or nullptr.
    const Value* find(std::string_view key) const;

    const Data& data() const { return data_; }
    Data& data() { return data_; }

    bool operator==(const Value&) const = default;

    // Reading counts nesting like every other read value.
    static Result<void> read(Reader& r, Value& out);
    // Writes nothing and fails with "string contains invalid UTF-8 characters" when a text or a key
    // anywhere inside is not UTF-8, so what is written always reads back.
    Result<void> write(Writer& w) const;

private:
    Data data_;
};

}  // namespace kelvra::json
