/*
 * Holds a JSON value as a tree, reads it from a Reader and writes it to a Writer. Numbers keep
 * their literal text and are converted when an as_ method asks, so reading loses no digits and one
 * number can be tried as several types. Reading and writing both recurse through arrays and
 * objects. Writing first checks the strings and keys of the whole tree, then makes a second pass
 * for the output.
 */
#include "kelvra/json/value.hpp"

#include <algorithm>
#include <charconv>

#include "kelvra/core/try.hpp"
#include "kelvra/json/messages.hpp"
#include "kelvra/json/reader.hpp"
#include "kelvra/json/writer.hpp"
#include "number.hpp"
#include "utf8.hpp"

namespace kelvra::json {

// JSON has no form for NaN or infinity, so these give a default Value. Others are stored as text
// in f32_text's form, not as a widened double.
Value Value::from_f32(float v) {
    if (!std::isfinite(v)) return Value();
    Value out;
    out.data_ = Number{f32_text(v)};
    return out;
}

// Uses the reader for the grammar check, and finish refuses anything but white space after the
// number: "12 " is stored as "12", while "1 2" fails.
Result<Value> Value::from_number_text(std::string_view literal) {
    auto r = KELVRA_TRY(Reader::open(literal));
    auto lit = KELVRA_TRY(r.read_number_text(Name("a number")));
    KELVRA_TRY(r.finish());
    Value out;
    out.data_ = Number{std::string(lit)};
    return out;
}

namespace {
bool is_integer_literal(std::string_view t) { return t.find_first_of(".eE") == std::string_view::npos; }
}  // namespace

// Empty for other kinds, for values outside the range, and for literals with a point or exponent,
// even whole ones such as 1e3.
std::optional<int64_t> Value::as_i64() const {
    const Number* n = as_number();
    if (!n || !is_integer_literal(n->text)) return std::nullopt;
    int64_t v = 0;
    auto r = std::from_chars(n->text.data(), n->text.data() + n->text.size(), v);
    if (r.ec != std::errc() || r.ptr != n->text.data() + n->text.size()) return std::nullopt;
    return v;
}

std::optional<uint64_t> Value::as_u64() const {
    const Number* n = as_number();
    if (!n || !is_integer_literal(n->text)) return std::nullopt;
    std::string_view t = n->text;
    // from_chars takes no minus sign for an unsigned type, so negative zero needs its own case.
    // "-5" fails in the call below and gives no value.
    if (t == "-0") return 0;
    uint64_t v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
    return v;
}

// The nearest double, so long integers may lose digits. 1e400 has no value, while -1e-400 gives
// -0.0.
std::optional<double> Value::as_f64() const {
    const Number* n = as_number();
    if (!n) return std::nullopt;
    double v = 0;
    auto r = std::from_chars(n->text.data(), n->text.data() + n->text.size(), v);
    if (r.ec == std::errc()) return v;
    // Out of range: too large has no value, too small rounds to zero.
    if (detail::magnitude_at_least_one(n->text)) return std::nullopt;
    return n->text[0] == '-' ? -0.0 : 0.0;
}

// Null means either that this is no object or that the key is absent. A member whose value is null
// still gives a pointer, which refers into this value's own storage.
const Value* Value::find(std::string_view key) const {
    const Object* o = as_object();
    if (!o) return nullptr;
    auto it = o->find(key);
    return it == o->end() ? nullptr : &it->second;
}

// Recursion is bounded by the reader, whose begin_array and begin_object fail at the depth limit.
// Strings, arrays and objects are built in a local and moved into out once complete, so a failure
// inside one does not leave out half filled.
Result<void> Value::read(Reader& r, Value& out) {
    switch (r.peek()) {
        case Kind::Null: {
            out.data_ = nullptr;
            return r.read_null(Name(expect::kAnyValue));
        }
        case Kind::Bool: {
            out.data_ = KELVRA_TRY(r.read_bool(Name(expect::kAnyValue)));
            return {};
        }
        case Kind::Number: {
            out.data_ = Number{std::string(KELVRA_TRY(r.read_number_text(Name(expect::kAnyValue))))};
            return {};
        }
        case Kind::String: {
            std::string s;
            if (auto e = r.read_string(s, Name(expect::kAnyValue)); !e) return e;
            out.data_ = std::move(s);
            return {};
        }
        case Kind::Array: {
            Array a;
            if (auto b = r.begin_array(Name(expect::kAnyValue)); !b) return b;
            for (;;) {
                if (!KELVRA_TRY(r.next_element())) break;
                if (auto e = read(r, a.emplace_back()); !e) return e;
            }
            out.data_ = std::move(a);
            return {};
        }
        case Kind::Object: {
            Object o;
            if (auto b = r.begin_object(Name(expect::kAnyValue)); !b) return b;
            std::string_view key;
            for (;;) {
                if (!KELVRA_TRY(r.next_key(key))) break;
                // The key is copied before the value is read, because a nested object may
                // overwrite the buffer that the view points into.
                auto [it, inserted] = o.try_emplace(std::string(key));
                if (!inserted) it->second = Value();  // the last repeat wins
                if (auto e = read(r, it->second); !e) return e;
            }
            out.data_ = std::move(o);
            return {};
        }
        default: return std::unexpected(r.invalid_type(Name(expect::kAnyValue)));
    }
}

namespace {

// Checked over the whole value before anything is written: a failure halfway would leave the writer
// with a cut-off document.
bool all_utf8(const Value& value) {
    return std::visit(
        [](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return detail::valid_utf8(v);
            } else if constexpr (std::is_same_v<T, Value::Array>) {
                return std::all_of(v.begin(), v.end(), [](const Value& x) { return all_utf8(x); });
            } else if constexpr (std::is_same_v<T, Value::Object>) {
                return std::all_of(v.begin(), v.end(),
                                   [](const auto& kv) { return detail::valid_utf8(kv.first) && all_utf8(kv.second); });
            } else {
                return true;
            }
        },
        value.data());
}

// Relies on all_utf8 having passed, and has no way to report a failure. Numbers are handed over as
// their stored text, with no conversion on the way.
void write_checked(const Value& value, Writer& w) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
                w.null();
            } else if constexpr (std::is_same_v<T, bool>) {
                w.boolean(v);
            } else if constexpr (std::is_same_v<T, Value::Number>) {
                w.raw_number(v.text);
            } else if constexpr (std::is_same_v<T, std::string>) {
                w.string(v);
            } else if constexpr (std::is_same_v<T, Value::Array>) {
                w.begin_array();
                for (const auto& x : v) write_checked(x, w);
                w.end_array();
            } else {
                w.begin_object();
                for (const auto& [k, x] : v) {
                    w.key(k);
                    write_checked(x, w);
                }
                w.end_object();
            }
        },
        value.data());
}

}  // namespace

Result<void> Value::write(Writer& w) const {
    if (!all_utf8(*this)) return fail(std::string(text(Msg::StringNotUtf8)));
    write_checked(*this, w);
    return {};
}

}  // namespace kelvra::json
