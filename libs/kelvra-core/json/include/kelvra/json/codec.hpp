#pragma once
// The descriptor layer: records, enumerations and tagged unions describe themselves once (a field
// table, a name table) and are read and written generically.
//
//   struct Anim { AnimKind kind = AnimKind::None; float duration = 0.5f; float delay = 0.0f; };
//   template <> struct kelvra::json::Record<Anim> {
//       static constexpr std::string_view name = "struct Anim";
//       static constexpr auto fields = std::tuple{
//           field("kind", &Anim::kind, defaulted),     // keeps the record's own initializer
//           field("duration", &Anim::duration, 0.5f),  // an explicit default
//           field("delay", &Anim::delay, defaulted)};
//       // optional: static constexpr bool array_form = false;
//   };
//   template <> struct kelvra::json::Enum<AnimKind> {
//       static constexpr std::array<std::string_view, 2> names{"None", "Fade"};  // enumerators 0..N-1
//   };
//   template <> struct kelvra::json::Union<LayerKind> {   // a std::variant, or a type derived from one
//       static constexpr std::string_view name = "LayerKind";
//       static constexpr std::array variants{struct_variant("Text"), unit_variant("Blank")};
//   };
//
// Tables whose defaults are not compile-time values are declared `static inline const auto fields`.
//
// A field without a default is required, except a std::optional member, which is none when absent.
// Records read from an object (any order, unknown keys skipped, a repeated key fails at its second
// occurrence, the first missing required field in table order reported at the closing brace) or
// from an array of the values in table order (trailing fields with defaults may be left off).
// Every record is written as an object with all its fields in table order.
//
// std::pair and std::tuple are arrays of exactly their size; a record kept as such an array (a binding
// ["Ctrl+K", "Cut"]) reads and writes its members with read_tuple and write_tuple.
//
// Anything else can take part by specializing Codec<T> with
//   static Result<void> read(Reader&, T& out);   // replaces `out` entirely
//   static Result<void> write(Writer&, const T&);

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "kelvra/core/error.hpp"
#include "kelvra/json/messages.hpp"
#include "kelvra/json/reader.hpp"
#include "kelvra/json/value.hpp"
#include "kelvra/json/writer.hpp"

namespace kelvra::json {

// ---------------------------------------------------------------- customization points

template <class T>
struct Record;
template <class T>
struct Enum;
template <class T>
struct Union;
template <class T>
struct Codec;

struct required_t {};
struct defaulted_t {};
inline constexpr defaulted_t defaulted{};

template <class T, class M, class D>
struct Field {
    std::string_view key;
    M T::*member;
    D fallback;  // required_t, defaulted_t or the value an absent key takes
};

template <class T, class M>
constexpr Field<T, M, required_t> field(std::string_view key, M T::*member) {
    return {key, member, {}};
}
template <class T, class M>
constexpr Field<T, M, defaulted_t> field(std::string_view key, M T::*member, defaulted_t) {
    return {key, member, {}};
}
template <class T, class M, class V>
    requires(!std::same_as<std::remove_cvref_t<V>, defaulted_t> && std::constructible_from<M, V>)
constexpr Field<T, M, M> field(std::string_view key, M T::*member, V&& fallback) {
    return {key, member, M(std::forward<V>(fallback))};
}

enum class VariantForm : uint8_t { Unit, Struct, Newtype };
struct VariantInfo {
    std::string_view name;
    VariantForm form;
};
// Written as the bare name; the alternative is an empty struct.
constexpr VariantInfo unit_variant(std::string_view name) { return {name, VariantForm::Unit}; }
// Written as {"Name": {fields}}; the alternative has a Record, named "struct variant U::Name" here.
constexpr VariantInfo struct_variant(std::string_view name) { return {name, VariantForm::Struct}; }
// Written as {"Name": value}; the alternative is read and written by its own codec.
constexpr VariantInfo newtype_variant(std::string_view name) { return {name, VariantForm::Newtype}; }

template <class T>
concept RecordType = requires {
    { Record<T>::name } -> std::convertible_to<std::string_view>;
    Record<T>::fields;
};
template <class T>
concept EnumType = std::is_enum_v<T> && requires { Enum<T>::names; };
template <class T>
concept UnionType = requires {
    { Union<T>::name } -> std::convertible_to<std::string_view>;
    Union<T>::variants;
};

// ---------------------------------------------------------------- entry points

// Reads the value at the reader's cursor into `out` (replacing it).
template <class T>
Result<void> read_value(Reader& r, T& out) {
    return Codec<T>::read(r, out);
}
// Writes one value at the writer's current place (after a key, as an element or as the document).
template <class T>
Result<void> write_value(Writer& w, const T& v) {
    return Codec<T>::write(w, v);
}

// One whole document: UTF-8 checked, exactly one value, then only white space.
template <class T>
Result<T> read(std::string_view text, ReadOptions options = {}) {
    auto reader = Reader::open(text, options);
    if (!reader) return std::unexpected(std::move(reader.error()));
    T out{};
    if (auto r = Codec<T>::read(*reader, out); !r) return std::unexpected(std::move(r.error()));
    if (auto r = reader->finish(); !r) return std::unexpected(std::move(r.error()));
    return out;
}

template <class T>
Result<void> write_to(std::string& out, const T& v, Layout layout, unsigned indent_base = 0) {
    Writer w(out, layout, indent_base);
    return Codec<T>::write(w, v);
}
template <class T>
Result<std::string> write_compact(const T& v) {
    std::string out;
    out.reserve(128);
    if (auto r = write_to(out, v, Layout::Compact); !r) return std::unexpected(std::move(r.error()));
    return out;
}
// `indent_base`: levels already open where this text is placed; the first line is not indented.
template <class T>
Result<std::string> write_pretty(const T& v, unsigned indent_base = 0) {
    std::string out;
    out.reserve(256);
    if (auto r = write_to(out, v, Layout::Pretty, indent_base); !r) return std::unexpected(std::move(r.error()));
    return out;
}

// ---------------------------------------------------------------- details

namespace detail {

Result<void> check_utf8_key(std::string_view key);

template <class>
inline constexpr bool is_optional = false;
template <class X>
inline constexpr bool is_optional<std::optional<X>> = true;

template <class F>
struct field_info;
template <class T, class M, class D>
struct field_info<Field<T, M, D>> {
    using member = M;
    static constexpr bool required = std::is_same_v<D, required_t> && !is_optional<M>;
    static constexpr bool absent_is_none = std::is_same_v<D, required_t> && is_optional<M>;
    static constexpr bool explicit_default = !std::is_same_v<D, required_t> && !std::is_same_v<D, defaulted_t>;
};

template <class T>
using fields_t = std::remove_cvref_t<decltype(Record<T>::fields)>;
template <class T>
inline constexpr size_t field_count = std::tuple_size_v<fields_t<T>>;
template <class T, size_t I>
using field_info_at = field_info<std::tuple_element_t<I, fields_t<T>>>;

template <class T, size_t... I>
constexpr uint64_t required_mask(std::index_sequence<I...>) {
    return ((field_info_at<T, I>::required ? (uint64_t{1} << I) : 0) | ... | 0);
}
template <class T, size_t... I>
constexpr size_t min_elements(std::index_sequence<I...>) {
    size_t n = 0;
    ((n = field_info_at<T, I>::required ? I + 1 : n), ...);
    return n;
}
template <class T, size_t... I>
constexpr bool any_defaulted(std::index_sequence<I...>) {
    return (!field_info_at<T, I>::required || ...);
}

template <class T>
struct record_meta {
    static constexpr size_t count = field_count<T>;
    static_assert(count <= 64, "a record holds at most 64 fields");
    using seq = std::make_index_sequence<count>;
    static constexpr uint64_t required = required_mask<T>(seq{});
    static constexpr size_t min = min_elements<T>(seq{});
    static constexpr bool reset_first = any_defaulted<T>(seq{});
    static constexpr bool array_form = [] {
        if constexpr (requires { Record<T>::array_form; }) return static_cast<bool>(Record<T>::array_form);
        else return true;
    }();
};

template <class T, size_t... I>
int find_field(std::string_view key, std::index_sequence<I...>) {
    int found = -1;
    (void)((std::get<I>(Record<T>::fields).key == key ? (found = static_cast<int>(I), true) : false) || ...);
    return found;
}

template <class T, size_t I>
Result<void> read_field(Reader& r, T& out) {
    const auto& f = std::get<I>(Record<T>::fields);
    return Codec<typename field_info_at<T, I>::member>::read(r, out.*(f.member));
}

template <class T, size_t... I>
Result<void> read_field_at(size_t idx, Reader& r, T& out, std::index_sequence<I...>) {
    Result<void> res;
    (void)((idx == I ? (res = read_field<T, I>(r, out), true) : false) || ...);
    return res;
}

// Gives absent fields their value: none for optionals, the explicit default, or (defaulted) the
// record's own initializer, already in place.
template <class T, size_t... I>
void apply_absent(T& out, uint64_t seen, std::index_sequence<I...>) {
    auto one = [&]<size_t J>(std::integral_constant<size_t, J>) {
        using info = field_info_at<T, J>;
        if (seen >> J & 1) return;
        const auto& f = std::get<J>(Record<T>::fields);
        if constexpr (info::absent_is_none) (out.*(f.member)).reset();
        else if constexpr (info::explicit_default) out.*(f.member) = f.fallback;
    };
    (one(std::integral_constant<size_t, I>{}), ...);
}

std::string missing_field_message(std::string_view key);
std::string duplicate_field_message(std::string_view key);

template <class T>
Result<void> read_record_object(Reader& r, T& out, const Name& name) {
    using meta = record_meta<T>;
    if (auto b = r.begin_object(name); !b) return b;
    uint64_t seen = 0;
    std::string_view key;
    for (;;) {
        auto more = r.next_key(key);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        int idx = find_field<T>(key, typename meta::seq{});
        if (idx < 0) {
            if (auto s = r.skip_value(); !s) return s;
            continue;
        }
        if (seen >> idx & 1) return std::unexpected(r.error_at(r.key_end(), duplicate_field_message(key)));
        seen |= uint64_t{1} << idx;
        if (auto f = read_field_at(static_cast<size_t>(idx), r, out, typename meta::seq{}); !f) return f;
    }
    if (uint64_t missing = meta::required & ~seen) {
        std::string_view key_name;
        size_t first = static_cast<size_t>(std::countr_zero(missing));
        [&]<size_t... I>(std::index_sequence<I...>) {
            (void)((first == I ? (key_name = std::get<I>(Record<T>::fields).key, true) : false) || ...);
        }(typename meta::seq{});
        return std::unexpected(r.error(missing_field_message(key_name)));
    }
    apply_absent(out, seen, typename meta::seq{});
    return {};
}

template <class T>
Result<void> read_record_array(Reader& r, T& out, const Name& name) {
    using meta = record_meta<T>;
    if (auto b = r.begin_array(name); !b) return b;
    for (size_t i = 0; i < meta::count; ++i) {
        auto more = r.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) {
            if (i < meta::min) return std::unexpected(r.invalid_length(i, name, meta::count));
            apply_absent(out, (uint64_t{1} << i) - 1, typename meta::seq{});
            return {};
        }
        if (auto f = read_field_at(i, r, out, typename meta::seq{}); !f) return f;
    }
    auto more = r.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (*more) {
        // Count what is there so the message says how long the array really is.
        size_t total = meta::count;
        while (true) {
            if (auto s = r.skip_value(); !s) return s;
            ++total;
            auto again = r.next_element();
            if (!again) return std::unexpected(std::move(again.error()));
            if (!*again) break;
        }
        return std::unexpected(r.invalid_length(total, name, meta::count));
    }
    return {};
}

template <class T>
Result<void> write_record_fields(Writer& w, const T& v) {
    Result<void> res;
    [&]<size_t... I>(std::index_sequence<I...>) {
        (void)(([&] {
             const auto& f = std::get<I>(Record<T>::fields);
             w.key(f.key);
             res = Codec<typename field_info_at<T, I>::member>::write(w, v.*(f.member));
             return res.has_value();
         }()) &&
         ...);
    }(typename record_meta<T>::seq{});
    return res;
}

template <class... Ts>
std::variant<Ts...>& as_variant(std::variant<Ts...>& v) {
    return v;
}
template <class... Ts>
const std::variant<Ts...>& as_variant(const std::variant<Ts...>& v) {
    return v;
}
template <class U>
using variant_of = std::remove_cvref_t<decltype(as_variant(std::declval<U&>()))>;

template <size_t N, class F, size_t... I>
decltype(auto) dispatch_index(size_t idx, F&& f, std::index_sequence<I...>) {
    using R = decltype(f(std::integral_constant<size_t, 0>{}));
    R res{};
    (void)((idx == I ? (res = f(std::integral_constant<size_t, I>{}), true) : false) || ...);
    return res;
}
template <size_t N, class F>
decltype(auto) dispatch_index(size_t idx, F&& f) {
    return dispatch_index<N>(idx, std::forward<F>(f), std::make_index_sequence<N>{});
}

template <size_t N>
int find_name(const std::array<std::string_view, N>& names, std::string_view s) {
    for (size_t i = 0; i < N; ++i)
        if (names[i] == s) return static_cast<int>(i);
    return -1;
}

Error unit_variant_for(Reader& r, VariantForm form);
// After the variant's value: the one-key object must close here; otherwise count its keys.
Result<void> close_single_key(Reader& r);
// A unit body: null only.
Result<void> read_unit_body(Reader& r);
// The place of an enumeration or union held something that is neither a string nor an object.
Error not_a_variant(Reader& r);

template <class U>
struct union_meta {
    using V = variant_of<U>;
    static constexpr auto& infos = Union<U>::variants;
    static constexpr size_t count = std::variant_size_v<V>;
    static_assert(std::size(Union<U>::variants) == count, "one variant entry per alternative, in order");
    static constexpr std::array<std::string_view, count> names = [] {
        std::array<std::string_view, count> n{};
        for (size_t i = 0; i < count; ++i) n[i] = infos[i].name;
        return n;
    }();
};

template <class U, size_t I>
Result<void> read_union_body(Reader& r, U& out) {
    using meta = union_meta<U>;
    using Alt = std::variant_alternative_t<I, typename meta::V>;
    constexpr VariantInfo info = meta::infos[I];
    auto& alt = as_variant(out).template emplace<I>();
    if constexpr (info.form == VariantForm::Unit) {
        static_assert(std::is_empty_v<Alt>, "a unit variant is an empty struct");
        (void)alt;
        return read_unit_body(r);
    } else if constexpr (info.form == VariantForm::Struct) {
        static_assert(RecordType<Alt>, "a struct variant needs a Record");
        Name name("struct variant ", Union<U>::name, "::", info.name);
        if (r.peek() == Kind::Object) return read_record_object(r, alt, name);
        if (record_meta<Alt>::array_form && r.peek() == Kind::Array) return read_record_array(r, alt, name);
        return std::unexpected(r.invalid_type(name));
    } else {
        return Codec<Alt>::read(r, alt);
    }
}

}  // namespace detail

// Reads a record in object or array form, named `name` in errors.
template <RecordType T>
Result<void> read_record(Reader& r, T& out, const Name& name) {
    using meta = detail::record_meta<T>;
    if constexpr (meta::reset_first) out = T{};
    Kind k = r.peek();
    if (k == Kind::Object) return detail::read_record_object(r, out, name);
    if constexpr (meta::array_form)
        if (k == Kind::Array) return detail::read_record_array(r, out, name);
    return std::unexpected(r.invalid_type(name));
}

// ---------------------------------------------------------------- codecs

template <RecordType T>
struct Codec<T> {
    static Result<void> read(Reader& r, T& out) { return read_record(r, out, Name(Record<T>::name)); }
    static Result<void> write(Writer& w, const T& v) {
        w.begin_object();
        if (auto res = detail::write_record_fields(w, v); !res) return res;
        w.end_object();
        return {};
    }
};

template <EnumType E>
struct Codec<E> {
    static constexpr auto& names = Enum<E>::names;
    static constexpr size_t count = std::size(Enum<E>::names);

    static Result<void> read(Reader& r, E& out) {
        Kind k = r.peek();
        if (k == Kind::String) {
            auto s = r.read_string(Name(expect::kVariantIdentifier));
            if (!s) return std::unexpected(std::move(s.error()));
            return set(r, out, *s, r.offset());
        }
        if (k != Kind::Object) return std::unexpected(detail::not_a_variant(r));
        if (auto b = r.begin_object(Name(expect::kSingleKeyMap)); !b) return b;
        std::string_view key;
        auto more = r.next_key(key);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return std::unexpected(r.invalid_length(0, Name(expect::kSingleKeyMap)));
        if (auto s = set(r, out, key, r.key_end()); !s) return s;
        if (auto u = detail::read_unit_body(r); !u) return u;
        return detail::close_single_key(r);
    }
    static Result<void> write(Writer& w, const E& v) {
        auto idx = static_cast<size_t>(static_cast<std::underlying_type_t<E>>(v));
        if (idx < count) w.string(names[idx]);
        else w.null();
        return {};
    }

private:
    static Result<void> set(Reader& r, E& out, std::string_view name, size_t end) {
        for (size_t i = 0; i < count; ++i) {
            if (names[i] == name) {
                out = static_cast<E>(i);
                return {};
            }
        }
        return std::unexpected(r.unknown_variant(name, std::data(names), count, end));
    }
};

template <UnionType U>
struct Codec<U> {
    using meta = detail::union_meta<U>;

    static Result<void> read(Reader& r, U& out) {
        Kind k = r.peek();
        if (k == Kind::String) {
            auto s = r.read_string(Name(expect::kVariantIdentifier));
            if (!s) return std::unexpected(std::move(s.error()));
            int idx = detail::find_name(meta::names, *s);
            if (idx < 0) return std::unexpected(r.unknown_variant(*s, meta::names.data(), meta::count, r.offset()));
            if (meta::infos[idx].form != VariantForm::Unit)
                return std::unexpected(detail::unit_variant_for(r, meta::infos[idx].form));
            return detail::dispatch_index<meta::count>(static_cast<size_t>(idx), [&](auto I) -> Result<void> {
                if constexpr (meta::infos[I].form == VariantForm::Unit) detail::as_variant(out).template emplace<I>();
                return {};
            });
        }
        if (k != Kind::Object) return std::unexpected(detail::not_a_variant(r));
        if (auto b = r.begin_object(Name(expect::kSingleKeyMap)); !b) return b;
        std::string_view key;
        auto more = r.next_key(key);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return std::unexpected(r.invalid_length(0, Name(expect::kSingleKeyMap)));
        int idx = detail::find_name(meta::names, key);
        if (idx < 0) return std::unexpected(r.unknown_variant(key, meta::names.data(), meta::count, r.key_end()));
        auto body = detail::dispatch_index<meta::count>(
            static_cast<size_t>(idx), [&](auto I) -> Result<void> { return detail::read_union_body<U, I>(r, out); });
        if (!body) return body;
        return detail::close_single_key(r);
    }

    static Result<void> write(Writer& w, const U& v) {
        const auto& var = detail::as_variant(v);
        if (var.valueless_by_exception()) {
            w.null();
            return {};
        }
        return detail::dispatch_index<meta::count>(var.index(), [&](auto I) -> Result<void> {
            constexpr VariantInfo info = meta::infos[I];
            const auto& alt = std::get<I>(var);
            if constexpr (info.form == VariantForm::Unit) {
                (void)alt;
                w.string(info.name);
                return {};
            } else {
                w.begin_object();
                w.key(info.name);
                Result<void> res;
                if constexpr (info.form == VariantForm::Struct) {
                    w.begin_object();
                    res = detail::write_record_fields(w, alt);
                    if (res) w.end_object();
                } else {
                    res = Codec<std::remove_cvref_t<decltype(alt)>>::write(w, alt);
                }
                if (res) w.end_object();
                return res;
            }
        });
    }
};

template <>
struct Codec<bool> {
    static Result<void> read(Reader& r, bool& out) {
        auto v = r.read_bool(Name(expect::kBool));
        if (!v) return std::unexpected(std::move(v.error()));
        out = *v;
        return {};
    }
    static Result<void> write(Writer& w, bool v) {
        w.boolean(v);
        return {};
    }
};

template <std::integral I>
    requires(!std::same_as<I, bool>)
struct Codec<I> {
    static Result<void> read(Reader& r, I& out) {
        auto v = r.read_int<I>();
        if (!v) return std::unexpected(std::move(v.error()));
        out = *v;
        return {};
    }
    static Result<void> write(Writer& w, I v) {
        w.integer(v);
        return {};
    }
};

template <>
struct Codec<float> {
    static Result<void> read(Reader& r, float& out) {
        auto v = r.read_f32(Name(expect::kF32));
        if (!v) return std::unexpected(std::move(v.error()));
        out = *v;
        return {};
    }
    static Result<void> write(Writer& w, float v) {
        w.f32(v);
        return {};
    }
};

template <>
struct Codec<std::string> {
    static Result<void> read(Reader& r, std::string& out) { return r.read_string(out, Name(expect::kString)); }
    // Refuses text that is not UTF-8: the file written would not read back.
    static Result<void> write(Writer& w, const std::string& v);
};

template <>
struct Codec<std::filesystem::path> {
    static Result<void> read(Reader& r, std::filesystem::path& out);
    // Fails with "path contains invalid UTF-8 characters" for a path that is not UTF-8.
    static Result<void> write(Writer& w, const std::filesystem::path& v);
};

template <>
struct Codec<Value> {
    static Result<void> read(Reader& r, Value& out) { return Value::read(r, out); }
    static Result<void> write(Writer& w, const Value& v) { return v.write(w); }
};

// null is none.
template <class X>
struct Codec<std::optional<X>> {
    static Result<void> read(Reader& r, std::optional<X>& out) {
        if (r.peek() == Kind::Null) {
            out.reset();
            return r.read_null(Name(expect::kUnit));
        }
        return Codec<X>::read(r, out.emplace());
    }
    static Result<void> write(Writer& w, const std::optional<X>& v) {
        if (!v) {
            w.null();
            return {};
        }
        return Codec<X>::write(w, *v);
    }
};

template <class X, class A>
struct Codec<std::vector<X, A>> {
    static Result<void> read(Reader& r, std::vector<X, A>& out) {
        out.clear();
        if (auto b = r.begin_array(Name(expect::kSequence)); !b) return b;
        for (;;) {
            auto more = r.next_element();
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) return {};
            if (auto e = Codec<X>::read(r, out.emplace_back()); !e) return e;
        }
    }
    static Result<void> write(Writer& w, const std::vector<X, A>& v) {
        w.begin_array();
        for (const auto& x : v)
            if (auto e = Codec<X>::write(w, x); !e) return e;
        w.end_array();
        return {};
    }
};

namespace detail {
template <size_t N>
inline constexpr auto kDigits = [] {
    std::array<char, 21> buf{};
    size_t n = N, len = 0;
    char tmp[21]{};
    do {
        tmp[len++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n);
    for (size_t i = 0; i < len; ++i) buf[i] = tmp[len - 1 - i];
    return std::pair{buf, len};
}();
template <size_t N>
constexpr std::string_view digits() {
    return {kDigits<N>.first.data(), kDigits<N>.second};
}
}  // namespace detail

// An array of exactly one element per part, read into the parts in order. Any other length fails with
// "invalid length N, expected a tuple of size M" just after the array's end.
template <class... Ts>
Result<void> read_tuple(Reader& r, Ts&... parts) {
    constexpr size_t size = sizeof...(Ts);
    const Name what("a tuple of size ", detail::digits<size>());
    if (auto b = r.begin_array(what); !b) return b;
    size_t count = 0;
    Result<void> res;
    auto one = [&]<class T>(T& part) {
        auto more = r.next_element();
        if (!more) res = std::unexpected(std::move(more.error()));
        else if (!*more) res = std::unexpected(r.invalid_length(count, what));
        else res = Codec<T>::read(r, part);
        ++count;
        return res.has_value();
    };
    if (!(one(parts) && ...)) return res;
    auto more = r.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    // Read on only to say how long the array really is.
    do {
        if (auto s = r.skip_value(); !s) return s;
        ++count;
        more = r.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
    } while (*more);
    return std::unexpected(r.invalid_length(count, what));
}

template <class... Ts>
Result<void> write_tuple(Writer& w, const Ts&... parts) {
    w.begin_array();
    Result<void> res;
    (void)((res = Codec<Ts>::write(w, parts), res.has_value()) && ...);
    if (!res) return res;
    w.end_array();
    return {};
}

template <class A, class B>
struct Codec<std::pair<A, B>> {
    static Result<void> read(Reader& r, std::pair<A, B>& out) { return read_tuple(r, out.first, out.second); }
    static Result<void> write(Writer& w, const std::pair<A, B>& v) { return write_tuple(w, v.first, v.second); }
};

template <class... Ts>
struct Codec<std::tuple<Ts...>> {
    static Result<void> read(Reader& r, std::tuple<Ts...>& out) {
        return std::apply([&](Ts&... parts) { return read_tuple(r, parts...); }, out);
    }
    static Result<void> write(Writer& w, const std::tuple<Ts...>& v) {
        return std::apply([&](const Ts&... parts) { return write_tuple(w, parts...); }, v);
    }
};

// Fixed-length arrays: colours (3 or 4 u8), offsets (2 f32).
template <class X, size_t N>
struct Codec<std::array<X, N>> {
    static Result<void> read(Reader& r, std::array<X, N>& out) {
        constexpr std::string_view unit = N == 1 ? " element" : " elements";
        const Name type_name("an array with ", detail::digits<N>(), unit);
        if (auto b = r.begin_array(type_name); !b) return b;
        size_t i = 0;
        for (;; ++i) {
            auto more = r.next_element();
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) break;
            if (i >= N) {
                if (auto s = r.skip_value(); !s) return s;
                continue;
            }
            if (auto e = Codec<X>::read(r, out[i]); !e) return e;
        }
        if (i != N) return std::unexpected(r.invalid_length(i, Name(expect::kArray), N));
        return {};
    }
    static Result<void> write(Writer& w, const std::array<X, N>& v) {
        w.begin_array();
        for (const auto& x : v)
            if (auto e = Codec<X>::write(w, x); !e) return e;
        w.end_array();
        return {};
    }
};

namespace detail {
template <class M>
Result<void> read_string_map(Reader& r, M& out) {
    using V = typename M::mapped_type;
    out.clear();
    if (auto b = r.begin_object(Name(expect::kMap)); !b) return b;
    std::string_view key;
    for (;;) {
        auto more = r.next_key(key);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return {};
        // A repeated key keeps its last value.
        auto [it, inserted] = out.try_emplace(std::string(key));
        if (!inserted) it->second = V{};
        if (auto e = Codec<V>::read(r, it->second); !e) return e;
    }
}
}  // namespace detail

// Keys are written in byte order, whatever the container.
template <class V, class C, class A>
struct Codec<std::map<std::string, V, C, A>> {
    static Result<void> read(Reader& r, std::map<std::string, V, C, A>& out) { return detail::read_string_map(r, out); }
    static Result<void> write(Writer& w, const std::map<std::string, V, C, A>& v) {
        static_assert(std::is_same_v<C, std::less<std::string>> || std::is_same_v<C, std::less<>>,
                      "maps are written in byte order of their keys");
        w.begin_object();
        for (const auto& [k, x] : v) {
            if (auto e = detail::check_utf8_key(k); !e) return e;
            w.key(k);
            if (auto e = Codec<V>::write(w, x); !e) return e;
        }
        w.end_object();
        return {};
    }
};

template <class V, class H, class E, class A>
struct Codec<std::unordered_map<std::string, V, H, E, A>> {
    static Result<void> read(Reader& r, std::unordered_map<std::string, V, H, E, A>& out) {
        return detail::read_string_map(r, out);
    }
    static Result<void> write(Writer& w, const std::unordered_map<std::string, V, H, E, A>& v) {
        std::vector<const typename std::unordered_map<std::string, V, H, E, A>::value_type*> sorted;
        sorted.reserve(v.size());
        for (const auto& kv : v) sorted.push_back(&kv);
        std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
        w.begin_object();
        for (const auto* kv : sorted) {
            if (auto e = detail::check_utf8_key(kv->first); !e) return e;
            w.key(kv->first);
            if (auto e = Codec<V>::write(w, kv->second); !e) return e;
        }
        w.end_object();
        return {};
    }
};

}  // namespace kelvra::json
