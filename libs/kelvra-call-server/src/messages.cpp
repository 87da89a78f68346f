/*
 * Turns signalling messages into JSON text and back, with the accepted shapes taken from one set
 * of compile-time tables. Reading runs from deserialize through read_message, which parks field
 * values and their faults in a Parsed, to build, which moves the fields of the chosen kind into
 * the variant. Messages and the records nested in them may arrive as objects or as positional
 * arrays, but are written as objects. Writing walks the same record tables, so a field added there
 * is both read and written, provided its type is one that the readers and the write_member
 * overloads handle.
 */
#include "kelvra/call_signal/messages.hpp"

#include <array>
#include <span>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "kelvra/core/try.hpp"
#include "kelvra/json/codec.hpp"
#include "kelvra/json/reader.hpp"
#include "kelvra/json/writer.hpp"

// The signalling records, described once for reading and writing.
template <>
struct kelvra::json::Record<kelvra_call_signal::SlotToken> {
    using T = kelvra_call_signal::SlotToken;
    // This text goes word for word into the length faults of the array form, so changing it
    // changes the error text.
    static constexpr std::string_view name = "struct SlotToken";
    // The order here is both the order of writing and the order of the elements in the array form,
    // so swapping two entries changes what a positional record means.
    static constexpr auto fields = std::tuple{field("slot", &T::slot), field("token", &T::token)};
};
template <>
struct kelvra::json::Record<kelvra_call_signal::IceServer> {
    using T = kelvra_call_signal::IceServer;
    static constexpr std::string_view name = "struct IceServer";
    static constexpr auto fields =
        std::tuple{field("urls", &T::urls), field("username", &T::username), field("credential", &T::credential)};
};

// The messages: one table of kinds per direction (its names are the "type" tags) and a record per
// kind with fields, in the order they are written.
#define KELVRA_SIGNAL_RECORD(Type, Name, ...)                       \
    template <>                                                     \
    struct kelvra::json::Record<kelvra_call_signal::Type> {         \
        using T = kelvra_call_signal::Type;                         \
        static constexpr std::string_view name = Name;              \
        static constexpr auto fields = std::tuple{__VA_ARGS__};     \
    }

KELVRA_SIGNAL_RECORD(ClientMessage::HostJoin, "struct variant ClientMessage::host-join", field("room", &T::room),
                     field("secret", &T::secret), field("slots", &T::slots), field("ice_servers", &T::ice_servers));
// In array form the values follow the tag in this order: guest-join, then room, slot, token and
// name. Reordering the fields breaks positional input, while the object form goes on working.
KELVRA_SIGNAL_RECORD(ClientMessage::GuestJoin, "struct variant ClientMessage::guest-join", field("room", &T::room),
                     field("slot", &T::slot), field("token", &T::token), field("name", &T::name));
KELVRA_SIGNAL_RECORD(ClientMessage::Signal, "struct variant ClientMessage::signal", field("slot", &T::slot),
                     field("payload", &T::payload));
// A kick without "reject" only kicks.
KELVRA_SIGNAL_RECORD(ClientMessage::Kick, "struct variant ClientMessage::kick", field("slot", &T::slot),
                     field("reject", &T::reject, false));
KELVRA_SIGNAL_RECORD(ClientMessage::Chat, "struct variant ClientMessage::chat", field("slot", &T::slot),
                     field("text", &T::text));

// Kinds that carry nothing but their tag, such as host-ready, get no record. They are listed only
// in the Union table below.
KELVRA_SIGNAL_RECORD(ServerMessage::GuestReady, "struct variant ServerMessage::guest-ready",
                     field("ice_servers", &T::ice_servers), field("host_online", &T::host_online));
KELVRA_SIGNAL_RECORD(ServerMessage::GuestJoined, "struct variant ServerMessage::guest-joined", field("slot", &T::slot),
                     field("name", &T::name));
KELVRA_SIGNAL_RECORD(ServerMessage::GuestLeft, "struct variant ServerMessage::guest-left", field("slot", &T::slot));
KELVRA_SIGNAL_RECORD(ServerMessage::Signal, "struct variant ServerMessage::signal", field("slot", &T::slot),
                     field("payload", &T::payload));
KELVRA_SIGNAL_RECORD(ServerMessage::Chat, "struct variant ServerMessage::chat", field("slot", &T::slot),
                     field("text", &T::text));
KELVRA_SIGNAL_RECORD(ServerMessage::Error, "struct variant ServerMessage::error", field("code", &T::code));

#undef KELVRA_SIGNAL_RECORD

template <>
struct kelvra::json::Union<kelvra_call_signal::ClientMessage::Kind> {
    static constexpr std::string_view name = "ClientMessage";
    static constexpr std::array variants{struct_variant("host-join"), struct_variant("guest-join"),
                                         struct_variant("signal"), struct_variant("kick"), struct_variant("chat")};
};
template <>
struct kelvra::json::Union<kelvra_call_signal::ServerMessage::Kind> {
    static constexpr std::string_view name = "ServerMessage";
    // The index rule of the client table holds here too, so a new kind needs its entry at the same
    // position as its alternative in the variant.
    static constexpr std::array variants{
        unit_variant("host-ready"), struct_variant("guest-ready"), struct_variant("guest-joined"),
        struct_variant("guest-left"), unit_variant("host-online"),  unit_variant("host-left"),
        unit_variant("kicked"),       unit_variant("rejected"),     struct_variant("signal"),
        struct_variant("chat"),       struct_variant("error")};
};

namespace kelvra_call_signal {

namespace json = kelvra::json;
using json::Kind;
using json::Reader;
using kelvra::Result;

namespace {

// ---------------------------------------------------------------- reading
//
// Syntax faults end a read at once (the Result's error). A value of the wrong shape is consumed
// whole and only described in `fault`: whether it matters is known once the tag is, since a member
// that is no field of the message's kind is ignored whatever its value.

// Arrays and objects on level 128 (the message being level 1) make the text bad; skipped values count.
constexpr json::ReadOptions kReadOptions{.max_depth = 127, .count_skipped = true};

std::string_view found_name(Kind k) {
    switch (k) {
        case Kind::Null: return "null";
        case Kind::Bool: return "a boolean";
        case Kind::Number: return "a number";
        case Kind::String: return "a string";
        case Kind::Array: return "a sequence";
        case Kind::Object: return "a map";
        // Kind::End lands here, where the text stops before a value.
        default: return "no value";
    }
}

// Keeps the first fault and drops later ones, so the report names the earliest problem met. An
// empty string stands for "no fault", so the text passed in must not be empty.
void note(std::string& fault, std::string text) {
    if (fault.empty()) fault = std::move(text);
}

// Skipping the value leaves the reader at what follows it, so the rest of the message can still be
// read. A slot sent as "3" in quotes gives "invalid type: a string, expected a slot number for
// `slot`". The Result fails only when the skip itself does.
Result<void> mismatch(Reader& r, Kind k, std::string_view field, std::string_view want, std::string& fault) {
    note(fault, fmt::format("invalid type: {}, expected {} for `{}`", found_name(k), want, field));
    return r.skip_value();
}

Result<void> read_text(Reader& r, std::string_view field, std::string& out, std::string& fault) {
    Kind k = r.peek();
    if (k != Kind::String) return mismatch(r, k, field, "a string", fault);
    return r.read_string(out, field);
}

// A slot is a plain run of digits from 0 to 255: no sign, fraction or exponent, even when whole.
Result<void> read_slot(Reader& r, std::string_view field, std::uint8_t& out, std::string& fault) {
    Kind k = r.peek();
    if (k != Kind::Number) return mismatch(r, k, field, "a slot number", fault);
    // Taken as text rather than converted, so that 3.0 and 1e2 can be told from plain digits and
    // refused.
    std::string_view lit = KELVRA_TRY(r.read_number_text(field));
    unsigned v = 0;
    // Three digits are enough for 255. A longer literal still runs through the loop, where v may
    // wrap, but ok is already false and stays so.
    bool ok = !lit.empty() && lit.size() <= 3;
    for (char c : lit) {
        if (c < '0' || c > '9') {
            ok = false;
            break;
        }
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    // 42 gives v = 4, then 4 * 10 + 2 = 42, and is accepted. 256 passes the digit test and fails
    // on range; 1e2 fails at the e.
    if (!ok || v > 255) {
        note(fault, fmt::format("invalid value: `{}`, expected a slot number 0 to 255 for `{}`", lit, field));
        // The number has already been consumed, so the read goes on as a success with the fault
        // noted, and `out` keeps the value it had.
        return {};
    }
    out = static_cast<std::uint8_t>(v);
    return {};
}

Result<void> read_bool(Reader& r, std::string_view field, bool& out, std::string& fault) {
    Kind k = r.peek();
    if (k != Kind::Bool) return mismatch(r, k, field, "a boolean", fault);
    out = KELVRA_TRY(r.read_bool(field));
    return {};
}

// Absent and null both mean none.
Result<void> read_optional_text(Reader& r, std::string_view field, std::optional<std::string>& out,
                                std::string& fault) {
    Kind k = r.peek();
    if (k == Kind::Null) {
        // Drops a value left by an earlier occurrence of the same key.
        out.reset();
        return r.read_null(field);
    }
    if (k != Kind::String) return mismatch(r, k, field, "a string or null", fault);
    // There must be a string inside the optional before *out can be handed to the reader.
    out.emplace();
    return r.read_string(*out, field);
}

Result<void> read_urls(Reader& r, std::vector<std::string>& out, std::string& fault) {
    Kind k = r.peek();
    if (k != Kind::Array) return mismatch(r, k, "urls", "a sequence of strings", fault);
    if (auto b = r.begin_array("urls"); !b) return b;
    for (;;) {
        if (!KELVRA_TRY(r.next_element())) return {};
        // The element is appended before it is read, so one of the wrong shape still leaves an
        // entry behind. The noted fault is what keeps such a list out of an accepted message.
        if (auto e = read_text(r, "urls", out.emplace_back(), fault); !e) return e;
    }
}

void duplicate(std::string& fault, std::string_view field) {
    note(fault, fmt::format(fmt::runtime(json::fmt_text::kDuplicateField), field));
}
void missing(std::string& fault, std::string_view field) {
    note(fault, fmt::format(fmt::runtime(json::fmt_text::kMissingField), field));
}

// Reads the rest of a positional record after its fields: more elements are a fault.
Result<void> end_positional(Reader& r, std::string_view what, size_t count, std::string& fault) {
    // Extra elements are counted to the end rather than refused at the first, so the fault can
    // give the full length: a SlotToken sent as four elements has count 2 and extra 2, and is
    // reported as length 4.
    size_t extra = 0;
    for (;;) {
        if (!KELVRA_TRY(r.next_element())) break;
        ++extra;
        if (auto s = r.skip_value(); !s) return s;
    }
    if (extra) note(fault, fmt::format("invalid length {}, expected {} with {} elements", count + extra, what, count));
    return {};
}

// ---------------------------------------------------------------- the two records
//
// Their fields come from the codec's record tables at the top of this file; each field's value is read
// here with its fault kept aside, as for the messages' own fields.

template <class T>
struct RecordShape;
template <>
struct RecordShape<SlotToken> {
    static constexpr std::string_view short_name = "SlotToken";
    // The message field that holds a list of these records; the fault names it when an element is
    // neither an object nor an array.
    static constexpr std::string_view list = "slots";
    static constexpr std::string_view expected = "a SlotToken";
};
template <>
struct RecordShape<IceServer> {
    static constexpr std::string_view short_name = "IceServer";
    static constexpr std::string_view list = "ice_servers";
    static constexpr std::string_view expected = "an IceServer";
};

using json::detail::field_count;
using json::detail::is_optional;

// Calls `f` on the record's fields in table order. The fold cannot be left early, so callers that
// want to stop keep a flag of their own and return at once from the remaining calls.
template <class T, class F>
void for_each_field(F&& f) {
    [&]<size_t... I>(std::index_sequence<I...>) {
        (f(std::get<I>(json::Record<T>::fields)), ...);
    }(std::make_index_sequence<field_count<T>>{});
}

// The overload is picked by the member's type. A new member type needs its own overload above the
// record templates, since their lookup at instantiation does not reach functions declared later in
// this unnamed namespace.
Result<void> read_member(Reader& r, std::string_view key, std::uint8_t& out, std::string& fault) {
    return read_slot(r, key, out, fault);
}
Result<void> read_member(Reader& r, std::string_view key, std::string& out, std::string& fault) {
    return read_text(r, key, out, fault);
}
Result<void> read_member(Reader& r, std::string_view key, std::optional<std::string>& out, std::string& fault) {
    return read_optional_text(r, key, out, fault);
}
Result<void> read_member(Reader& r, std::string_view, std::vector<std::string>& out, std::string& fault) {
    // read_urls appends, so without this a repeated key would join both lists.
    out.clear();
    return read_urls(r, out, fault);
}

// Object form: any order, unknown keys skipped; a repeated or missing field is a fault.
template <class T>
Result<void> read_record_object(Reader& r, T& out, std::string& fault) {
    KELVRA_TRY(r.begin_object(RecordShape<T>::short_name));
    std::array<int, field_count<T>> seen{};
    std::string_view key;
    while (KELVRA_TRY(r.next_key(key))) {
        Result<void> s;
        bool known = false;
        size_t i = 0;
        for_each_field<T>([&](const auto& f) {
            if (!known && f.key == key) {
                known = true;
                // `seen` counts by table index. A repeat is noted as a fault, yet its value is
                // still read below, because the reader has to get past it.
                if (++seen[i] > 1) duplicate(fault, f.key);
                s = read_member(r, f.key, out.*(f.member), fault);
            }
            // Advances on a match or not, so that i stays equal to the field's index in the table.
            ++i;
        });
        if (!known) s = r.skip_value();
        if (!s) return s;
    }
    size_t i = 0;
    for_each_field<T>([&](const auto& f) {
        // An absent optional field is no fault. Since note keeps the first fault, a badly shaped
        // value met earlier in the object hides a missing field.
        if (!seen[i++] && !is_optional<std::remove_cvref_t<decltype(out.*(f.member))>>) missing(fault, f.key);
    });
    return {};
}

// Array form: the fields in table order; trailing optional ones may be left off.
template <class T>
Result<void> read_record_array(Reader& r, T& out, std::string& fault) {
    KELVRA_TRY(r.begin_array(RecordShape<T>::short_name));
    constexpr size_t n = field_count<T>;
    size_t given = 0;
    bool ended = false;
    Result<void> s;
    for_each_field<T>([&](const auto& f) {
        // Once the array has closed or a syntax fault is held, the remaining fields pass by
        // without touching the reader.
        if (ended || !s) return;
        auto more = r.next_element();
        if (!more) {
            s = std::unexpected(std::move(more.error()));
            return;
        }
        if (!*more) {
            ended = true;
            // The array closed at this field, and the later ones are not checked. That is enough
            // only while optional fields stand last in the table: a required field after an
            // optional one could be left out unnoticed.
            if (!is_optional<std::remove_cvref_t<decltype(out.*(f.member))>>) {
                note(fault, fmt::format("invalid length {}, expected {} with {} elements", given,
                                        json::Record<T>::name, n));
            }
            return;
        }
        ++given;
        s = read_member(r, f.key, out.*(f.member), fault);
    });
    // With `ended` set the closing bracket is already behind the reader. Otherwise n fields were
    // read and end_positional still has to find the bracket or count what stands before it.
    if (!s || ended) return s;
    return end_positional(r, json::Record<T>::name, n, fault);
}

// The form is chosen per record, so an array record may sit inside an object message, and one list
// may mix both forms.
template <class T>
Result<void> read_record(Reader& r, T& out, std::string& fault) {
    Kind k = r.peek();
    if (k == Kind::Object) return read_record_object(r, out, fault);
    if (k == Kind::Array) return read_record_array(r, out, fault);
    return mismatch(r, k, RecordShape<T>::list, RecordShape<T>::expected, fault);
}

// `one` notes into the same `fault` as the list, so the first bad record speaks for the whole
// field, and the records after it are still read to find syntax faults.
template <typename T, typename ReadOne>
Result<void> read_list(Reader& r, std::string_view field, std::vector<T>& out, std::string& fault, ReadOne one) {
    Kind k = r.peek();
    if (k != Kind::Array) return mismatch(r, k, field, "a sequence", fault);
    if (auto b = r.begin_array(field); !b) return b;
    for (;;) {
        if (!KELVRA_TRY(r.next_element())) return {};
        if (auto s = one(r, out.emplace_back(), fault); !s) return s;
    }
}

// ---------------------------------------------------------------- the two protocols as tables
//
// Built from the kinds' record tables above: every field name of a direction once (a name means the
// same type in every kind that has it), and per kind the indices of its fields in writing order.

enum class FieldType : std::uint8_t { Text, Slot, Bool, Any, SlotTokens, IceServers };

// Chosen at compile time from the member's C++ type. A new type stops the build at the
// static_assert until it is handled here; it then also needs a FieldValue alternative, a case in
// read_field and a write_member overload.
template <class M>
constexpr FieldType type_of() {
    if constexpr (std::is_same_v<M, std::string>) return FieldType::Text;
    else if constexpr (std::is_same_v<M, std::uint8_t>) return FieldType::Slot;
    else if constexpr (std::is_same_v<M, bool>) return FieldType::Bool;
    else if constexpr (std::is_same_v<M, json::Value>) return FieldType::Any;
    else if constexpr (std::is_same_v<M, std::vector<SlotToken>>) return FieldType::SlotTokens;
    else {
        static_assert(std::is_same_v<M, std::vector<IceServer>>, "a field type the messages can read");
        return FieldType::IceServers;
    }
}

struct FieldSpec {
    std::string_view name;
    FieldType type = FieldType::Text;
};

// host-join and guest-join use all four. A kind with a fifth field stops the build in make_tables
// until this is raised.
inline constexpr std::size_t kMaxKindFields = 4;

// A kind without fields keeps count and required at 0. For kick they are 2 and 1, because "reject"
// has a default.
struct KindSpec {
    std::string_view tag;
    std::array<std::int8_t, kMaxKindFields> fields{};  // indices into the field table, in writing order
    std::uint8_t count = 0;                             // number of fields
    std::uint8_t required = 0;                          // the fields past this one have defaults
};

using FieldValue = std::variant<std::monostate, std::string, std::uint8_t, bool, json::Value,
                                std::vector<SlotToken>, std::vector<IceServer>>;

// What has been read of one field: how often it came, with the fault and value of its first
// occurrence. A value still holding monostate was not read.
struct FieldState {
    int count = 0;
    std::string fault;
    FieldValue value;
};

// A view of one direction's Tables without their sizes in the type. The spans own nothing, so the
// tables must outlive it, as the constants at namespace scope below do.
struct Protocol {
    std::span<const FieldSpec> fields;
    std::span<const KindSpec> kinds;
    std::span<const std::string_view> tags;
};

template <class V, std::size_t Kinds = std::variant_size_v<V>>
struct Tables {
    // Enough for the case where no two kinds share a field name: 5 client kinds give 20 places, 11
    // server kinds give 44. Indices are stored as int8_t, so they must stay within 127.
    static constexpr std::size_t kMaxFields = Kinds * kMaxKindFields;
    std::array<FieldSpec, kMaxFields> fields{};
    std::size_t field_count = 0;
    std::array<KindSpec, Kinds> kinds{};
    std::array<std::string_view, Kinds> tags{};

    // Returns the index of `name`, adding it on first sight. For the client, host-join takes 0 to
    // 3; guest-join then finds room at 0 and adds slot, token and name as 4, 5 and 6; chat finds
    // slot at 4.
    constexpr std::int8_t place(std::string_view name, FieldType type) {
        for (std::size_t i = 0; i < field_count; ++i) {
            if (fields[i].name == name) {
                // The tables are built at compile time, so this throw stops the build. One name
                // with two types could not be read, since a value may come before the tag that
                // would tell which type is meant.
                if (fields[i].type != type) throw "one field name, two types";
                return static_cast<std::int8_t>(i);
            }
        }
        fields[field_count] = {name, type};
        return static_cast<std::int8_t>(field_count++);
    }
};

template <class V>
constexpr Tables<V> make_tables() {
    using Union = json::Union<V>;
    Tables<V> t;
    [&]<std::size_t... K>(std::index_sequence<K...>) {
        auto kind = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
            using Alt = std::variant_alternative_t<I, V>;
            KindSpec& spec = t.kinds[I];
            spec.tag = Union::variants[I].name;
            t.tags[I] = spec.tag;
            if constexpr (json::RecordType<Alt>) {
                constexpr std::size_t n = field_count<Alt>;
                static_assert(n <= kMaxKindFields);
                // The fold runs left to right, so names get their indices in writing order and
                // spec.fields[F] belongs to field F of the record. build relies on that match.
                [&]<std::size_t... F>(std::index_sequence<F...>) {
                    ((spec.fields[F] = t.place(std::get<F>(json::Record<Alt>::fields).key,
                                               type_of<typename json::detail::field_info_at<Alt, F>::member>())),
                     ...);
                }(std::make_index_sequence<n>{});
                spec.count = static_cast<std::uint8_t>(n);
                spec.required = static_cast<std::uint8_t>(json::detail::record_meta<Alt>::min);
            }
        };
        (kind(std::integral_constant<std::size_t, K>{}), ...);
    }(std::make_index_sequence<std::variant_size_v<V>>{});
    return t;
}

constexpr auto kClientTables = make_tables<ClientMessage::Kind>();
constexpr auto kServerTables = make_tables<ServerMessage::Kind>();

template <class T>
constexpr Protocol protocol_of(const T& t) {
    return {std::span<const FieldSpec>(t.fields.data(), t.field_count), t.kinds, t.tags};
}
constexpr Protocol kClient = protocol_of(kClientTables);
constexpr Protocol kServer = protocol_of(kServerTables);

// `fields` shares its indices with Protocol::fields, so N must be that table's length. In the
// object form, entries foreign to the message's kind may be filled too.
template <size_t N>
struct Parsed {
    size_t kind = 0;
    std::array<FieldState, N> fields;
};

// Puts an empty value of the field's type in place and lets the reader fill it. A Result without
// error says only that the syntax was good; whether the value is usable stands in st.fault.
Result<void> read_field(Reader& r, const FieldSpec& spec, FieldState& st) {
    std::string& fault = st.fault;
    switch (spec.type) {
        case FieldType::Text: return read_text(r, spec.name, st.value.emplace<std::string>(), fault);
        case FieldType::Slot: return read_slot(r, spec.name, st.value.emplace<std::uint8_t>(), fault);
        case FieldType::Bool: return read_bool(r, spec.name, st.value.emplace<bool>(), fault);
        // A value of any shape is accepted, so there is no fault to note; a syntax error still
        // ends the read.
        case FieldType::Any: return json::Value::read(r, st.value.emplace<json::Value>());
        case FieldType::SlotTokens:
            return read_list(r, spec.name, st.value.emplace<std::vector<SlotToken>>(), fault, read_record<SlotToken>);
        case FieldType::IceServers:
            return read_list(r, spec.name, st.value.emplace<std::vector<IceServer>>(), fault, read_record<IceServer>);
    }
    return {};
}

// A bad tag ends the read at once, unlike a bad field, because no kind can be chosen without it.
// The index returned serves for the tags, the kinds and the variant's alternatives alike.
Result<size_t> read_tag(Reader& r, const Protocol& p) {
    Kind k = r.peek();
    if (k != Kind::String) {
        return std::unexpected(r.error(fmt::format("invalid type: {}, expected a string for `type`", found_name(k))));
    }
    std::string_view tag = KELVRA_TRY(r.read_string("type"));
    for (size_t i = 0; i < p.tags.size(); ++i) {
        if (tag == p.tags[i]) return i;
    }
    return std::unexpected(r.unknown_variant(tag, p.tags.data(), p.tags.size(), r.offset()));
}

template <size_t N>
Result<Parsed<N>> read_message(std::string_view text, const Protocol& p) {
    Reader r = KELVRA_TRY(Reader::open(text, kReadOptions));
    Parsed<N> out;
    Kind k = r.peek();
    if (k == Kind::Object) {
        // In the object form the tag may stand anywhere, so fields are stored as they come and
        // judged after the closing brace, when the kind is known.
        KELVRA_TRY(r.begin_object("message"));
        bool have_tag = false;
        std::string_view key;
        for (;;) {
            if (!KELVRA_TRY(r.next_key(key))) break;
            if (key == "type") {
                // "type" is not in the field table, so the counts kept there would not notice a
                // repeat.
                if (have_tag) return kelvra::failf(fmt::runtime(json::fmt_text::kDuplicateField), "type");
                out.kind = KELVRA_TRY(read_tag(r, p));
                have_tag = true;
                continue;
            }
            size_t f = 0;
            while (f < N && p.fields[f].name != key) ++f;
            Result<void> s;
            // No kind of this direction has a field of that name.
            if (f == N) {
                s = r.skip_value();
            } else if (++out.fields[f].count == 1) {
                s = read_field(r, p.fields[f], out.fields[f]);
            } else {
                // A repeat is read into a throwaway state, so the first value and fault stay as
                // they were. Whether the repeat matters depends on the kind and is decided below
                // through the count.
                FieldState scratch;
                s = read_field(r, p.fields[f], scratch);
            }
            if (!s) return std::unexpected(std::move(s.error()));
        }
        // Comes before the fields are judged, so a syntax fault outranks a missing, repeated or
        // badly shaped field.
        KELVRA_TRY(r.finish());
        if (!have_tag) return kelvra::failf(fmt::runtime(json::fmt_text::kMissingField), "type");
        const KindSpec& kind = p.kinds[out.kind];
        // Only the kind's own fields are judged, in writing order. A host-join that also carries
        // "slot": 300 passes, as slot is not among its fields; a chat with the same slot is
        // refused with the fault noted for it.
        for (size_t i = 0; i < kind.count; ++i) {
            const FieldSpec& spec = p.fields[kind.fields[i]];
            const FieldState& st = out.fields[kind.fields[i]];
            if (st.count == 0 && i < kind.required) {
                return kelvra::failf(fmt::runtime(json::fmt_text::kMissingField), spec.name);
            }
            if (st.count > 1) return kelvra::failf(fmt::runtime(json::fmt_text::kDuplicateField), spec.name);
            if (!st.fault.empty()) return kelvra::fail(st.fault);
        }
        return out;
    }
    if (k == Kind::Array) {
        KELVRA_TRY(r.begin_array("message"));
        bool more = KELVRA_TRY(r.next_element());
        if (!more) return kelvra::fail("invalid length 0, expected a tag and the fields of its kind");
        // Here the tag comes first and the kind is known before its fields, so a field's fault can
        // end the read at once instead of waiting for the end.
        out.kind = KELVRA_TRY(read_tag(r, p));
        const KindSpec& kind = p.kinds[out.kind];
        size_t given = 0;
        bool ended = false;
        for (; given < kind.count; ++given) {
            more = KELVRA_TRY(r.next_element());
            if (!more) {
                ended = true;
                break;
            }
            FieldState& st = out.fields[kind.fields[given]];
            st.count = 1;
            KELVRA_TRY(read_field(r, p.fields[kind.fields[given]], st));
            if (!st.fault.empty()) return kelvra::fail(st.fault);
        }
        // All fields were given, so the reader still stands inside the array and the next step
        // must find its end. With `ended` set it has been found already.
        if (!ended) {
            more = KELVRA_TRY(r.next_element());
            if (more) {
                return kelvra::failf("invalid length, expected {} with at most {} fields", kind.tag, kind.count);
            }
        }
        // ["kick", 3] stops with given = 1, which meets kick's required 1, and "reject" becomes
        // false. ["signal", 3] also has given = 1 but needs 2, and is refused.
        if (given < kind.required) {
            return kelvra::failf("invalid length {}, expected {} with {} fields", given, kind.tag, kind.required);
        }
        KELVRA_TRY(r.finish());
        return out;
    }
    // The text ran out before a value began, which is reported as an early end rather than a wrong
    // type.
    if (k == Kind::End) return std::unexpected(r.error(json::Msg::EofValue));
    return std::unexpected(r.error(fmt::format("invalid type: {}, expected a message", found_name(k))));
}

// Moves the value out, so a Parsed can be built from once. A field that was not read gives T{},
// not the default written in the record table; the two must agree, as they do for "reject" with
// false.
template <typename T, typename S>
T take(S& st) {
    if (auto* v = std::get_if<T>(&st.value)) return std::move(*v);
    return T{};
}

// The message of the kind read, its fields taken from where the reader left them.
template <class V, std::size_t N>
V build(const auto& tables, Parsed<N>& parsed) {
    // parsed.kind comes from read_tag, which returns an index into the tags, one per alternative,
    // so it is in range. dispatch_index makes it a constant, as in_place_index and std::get need.
    return json::detail::dispatch_index<std::variant_size_v<V>>(parsed.kind, [&](auto I) -> V {
        using Alt = std::variant_alternative_t<I, V>;
        V out{std::in_place_index<I>};
        if constexpr (json::RecordType<Alt>) {
            auto& alt = std::get<I>(out);
            // `tables` must be those the message was read with, since spec.fields[F] tells where
            // the reader left field F. For a client chat, slot comes from entry 4 and text from
            // entry 9.
            const KindSpec& spec = tables.kinds[I];
            [&]<std::size_t... F>(std::index_sequence<F...>) {
                ((alt.*(std::get<F>(json::Record<Alt>::fields).member) =
                      take<typename json::detail::field_info_at<Alt, F>::member>(parsed.fields[spec.fields[F]])),
                 ...);
            }(std::make_index_sequence<field_count<Alt>>{});
        }
        return out;
    });
}

// ---------------------------------------------------------------- writing

void write_ice_list(json::Writer& w, const std::vector<IceServer>& list) {
    w.begin_array();
    for (const auto& s : list) s.write(w);
    w.end_array();
}

// Payloads come from the strict reader or from the program's own session texts; one holding text that
// is not UTF-8 goes as null rather than as a message no peer could read.
void write_payload(json::Writer& w, const json::Value& payload) {
    if (!payload.write(w)) w.null();
}

// Leaves the object open; write_message adds the fields and closes it.
void open_message(json::Writer& w, std::string_view tag) {
    w.begin_object();
    w.key("type");
    w.string(tag);
}

// As with read_member, a new field type needs its overload above the templates that call it.
void write_member(json::Writer& w, std::string_view key, std::uint8_t v) {
    w.key(key);
    w.integer(static_cast<unsigned>(v));
}
void write_member(json::Writer& w, std::string_view key, const std::string& v) {
    w.key(key);
    w.string(v);
}
// An absent optional field is left out, not written as null.
void write_member(json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
    if (v) write_member(w, key, *v);
}
void write_member(json::Writer& w, std::string_view key, const std::vector<std::string>& v) {
    w.key(key);
    w.begin_array();
    for (const auto& x : v) w.string(x);
    w.end_array();
}

// Without this overload a bool would convert to std::uint8_t and go out as a number, which
// read_bool refuses.
void write_member(json::Writer& w, std::string_view key, bool v) {
    w.key(key);
    w.boolean(v);
}
void write_member(json::Writer& w, std::string_view key, const json::Value& v) {
    w.key(key);
    write_payload(w, v);
}
void write_member(json::Writer& w, std::string_view key, const std::vector<SlotToken>& v) {
    w.key(key);
    w.begin_array();
    for (const auto& s : v) s.write(w);
    w.end_array();
}
void write_member(json::Writer& w, std::string_view key, const std::vector<IceServer>& v) {
    w.key(key);
    write_ice_list(w, v);
}

// "type" first, then the kind's fields in table order.
template <class V>
void write_message(json::Writer& w, const V& kind) {
    std::visit(
        [&](const auto& m) {
            using Alt = std::decay_t<decltype(m)>;
            open_message(w, json::Union<V>::variants[kind.index()].name);
            if constexpr (json::RecordType<Alt>) {
                // Fields with defaults are written as well, so a kick carries "reject" even when
                // it is false.
                for_each_field<Alt>([&](const auto& f) { write_member(w, f.key, m.*(f.member)); });
            }
        },
        kind);
    w.end_object();
}

// Records go out as objects, even those that were read from an array. An empty optional member
// leaves no key, which read_record_object takes as none.
template <class T>
void write_record(json::Writer& w, const T& v) {
    w.begin_object();
    for_each_field<T>([&](const auto& f) { write_member(w, f.key, v.*(f.member)); });
    w.end_object();
}

}  // namespace

// The list overloads of write_member reach the records through this method, so a record looks the
// same alone and inside a message.
void SlotToken::write(json::Writer& w) const { write_record(w, *this); }

std::string SlotToken::serialize() const {
    std::string out;
    json::Writer w(out);
    write(w);
    return out;
}

void IceServer::write(json::Writer& w) const { write_record(w, *this); }

std::string IceServer::serialize() const {
    std::string out;
    json::Writer w(out);
    write(w);
    return out;
}

Result<ClientMessage> ClientMessage::deserialize(std::string_view text) {
    // The size and the protocol must come from the same tables: read_message searches N entries of
    // the protocol's field list, and a larger N would run past its end.
    auto parsed = KELVRA_TRY(read_message<kClientTables.field_count>(text, kClient));
    return ClientMessage{build<Kind>(kClientTables, parsed)};
}

std::string ClientMessage::serialize() const {
    std::string out;
    json::Writer w(out);
    write_message(w, kind);
    return out;
}

Result<ServerMessage> ServerMessage::deserialize(std::string_view text) {
    auto parsed = KELVRA_TRY(read_message<kServerTables.field_count>(text, kServer));
    return ServerMessage{build<Kind>(kServerTables, parsed)};
}

void ServerMessage::serialize_into(std::string& out) const {
    // The writer works on the caller's string, and nothing here empties it first.
    json::Writer w(out);
    write_message(w, kind);
}

std::string ServerMessage::serialize() const {
    std::string out;
    serialize_into(out);
    return out;
}

}  // namespace kelvra_call_signal
