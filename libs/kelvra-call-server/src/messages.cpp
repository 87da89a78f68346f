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
    static constexpr std::string_view name = "struct SlotToken";
    static constexpr auto fields = std::tuple{field("slot", &T::slot), field("token", &T::token)};
};
template <>
struct kelvra::json::Record<kelvra_call_signal::IceServer> {
    using T = kelvra_call_signal::IceServer;
    static constexpr std::string_view name = "struct IceServer";
    static constexpr auto fields =
        std::tuple{field("urls", &T::urls), field("username", &T::username), field("credential", &T::credential)};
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
        default: return "no value";
    }
}

void note(std::string& fault, std::string text) {
    if (fault.empty()) fault = std::move(text);
}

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
    std::string_view lit = KELVRA_TRY(r.read_number_text(field));
    unsigned v = 0;
    bool ok = !lit.empty() && lit.size() <= 3;
    for (char c : lit) {
        if (c < '0' || c > '9') {
            ok = false;
            break;
        }
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (!ok || v > 255) {
        note(fault, fmt::format("invalid value: `{}`, expected a slot number 0 to 255 for `{}`", lit, field));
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
        out.reset();
        return r.read_null(field);
    }
    if (k != Kind::String) return mismatch(r, k, field, "a string or null", fault);
    out.emplace();
    return r.read_string(*out, field);
}

Result<void> read_urls(Reader& r, std::vector<std::string>& out, std::string& fault) {
    Kind k = r.peek();
    if (k != Kind::Array) return mismatch(r, k, "urls", "a sequence of strings", fault);
    if (auto b = r.begin_array("urls"); !b) return b;
    for (;;) {
        if (!KELVRA_TRY(r.next_element())) return {};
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

template <class T, class F>
void for_each_field(F&& f) {
    [&]<size_t... I>(std::index_sequence<I...>) {
        (f(std::get<I>(json::Record<T>::fields)), ...);
    }(std::make_index_sequence<field_count<T>>{});
}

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
                if (++seen[i] > 1) duplicate(fault, f.key);
                s = read_member(r, f.key, out.*(f.member), fault);
            }
            ++i;
        });
        if (!known) s = r.skip_value();
        if (!s) return s;
    }
    size_t i = 0;
    for_each_field<T>([&](const auto& f) {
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
        if (ended || !s) return;
        auto more = r.next_element();
        if (!more) {
            s = std::unexpected(std::move(more.error()));
            return;
        }
        if (!*more) {
            ended = true;
            if (!is_optional<std::remove_cvref_t<decltype(out.*(f.member))>>) {
                note(fault, fmt::format("invalid length {}, expected {} with {} elements", given,
                                        json::Record<T>::name, n));
            }
            return;
        }
        ++given;
        s = read_member(r, f.key, out.*(f.member), fault);
    });
    if (!s || ended) return s;
    return end_positional(r, json::Record<T>::name, n, fault);
}

template <class T>
Result<void> read_record(Reader& r, T& out, std::string& fault) {
    Kind k = r.peek();
    if (k == Kind::Object) return read_record_object(r, out, fault);
    if (k == Kind::Array) return read_record_array(r, out, fault);
    return mismatch(r, k, RecordShape<T>::list, RecordShape<T>::expected, fault);
}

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

enum class FieldType : std::uint8_t { Text, Slot, Bool, Any, SlotTokens, IceServers };

struct FieldSpec {
    std::string_view name;
    FieldType type;
};

struct KindSpec {
    std::string_view tag;
    std::array<std::int8_t, 4> fields;  // indices into the field table, in writing order
    std::uint8_t count;                 // number of fields
    std::uint8_t required;              // the fields past this one have defaults
};

using FieldValue = std::variant<std::monostate, std::string, std::uint8_t, bool, json::Value,
                                std::vector<SlotToken>, std::vector<IceServer>>;

struct FieldState {
    int count = 0;
    std::string fault;
    FieldValue value;
};

struct Protocol {
    std::span<const FieldSpec> fields;
    std::span<const KindSpec> kinds;
    std::span<const std::string_view> tags;
};

// Client fields: 0 room, 1 secret, 2 slots, 3 ice_servers, 4 slot, 5 token, 6 name, 7 payload,
// 8 reject, 9 text.
constexpr FieldSpec kClientFields[] = {
    {"room", FieldType::Text},          {"secret", FieldType::Text}, {"slots", FieldType::SlotTokens},
    {"ice_servers", FieldType::IceServers}, {"slot", FieldType::Slot}, {"token", FieldType::Text},
    {"name", FieldType::Text},          {"payload", FieldType::Any}, {"reject", FieldType::Bool},
    {"text", FieldType::Text},
};
constexpr KindSpec kClientKinds[] = {
    {"host-join", {0, 1, 2, 3}, 4, 4},
    {"guest-join", {0, 4, 5, 6}, 4, 4},
    {"signal", {4, 7, -1, -1}, 2, 2},
    {"kick", {4, 8, -1, -1}, 2, 1},
    {"chat", {4, 9, -1, -1}, 2, 2},
};
constexpr std::string_view kClientTags[] = {"host-join", "guest-join", "signal", "kick", "chat"};

// Server fields: 0 ice_servers, 1 host_online, 2 slot, 3 name, 4 payload, 5 text, 6 code.
constexpr FieldSpec kServerFields[] = {
    {"ice_servers", FieldType::IceServers}, {"host_online", FieldType::Bool}, {"slot", FieldType::Slot},
    {"name", FieldType::Text},              {"payload", FieldType::Any},      {"text", FieldType::Text},
    {"code", FieldType::Text},
};
constexpr KindSpec kServerKinds[] = {
    {"host-ready", {-1, -1, -1, -1}, 0, 0},  {"guest-ready", {0, 1, -1, -1}, 2, 2},
    {"guest-joined", {2, 3, -1, -1}, 2, 2}, {"guest-left", {2, -1, -1, -1}, 1, 1},
    {"host-online", {-1, -1, -1, -1}, 0, 0}, {"host-left", {-1, -1, -1, -1}, 0, 0},
    {"kicked", {-1, -1, -1, -1}, 0, 0},      {"rejected", {-1, -1, -1, -1}, 0, 0},
    {"signal", {2, 4, -1, -1}, 2, 2},        {"chat", {2, 5, -1, -1}, 2, 2},
    {"error", {6, -1, -1, -1}, 1, 1},
};
constexpr std::string_view kServerTags[] = {"host-ready", "guest-ready", "guest-joined", "guest-left",
                                            "host-online", "host-left",  "kicked",       "rejected",
                                            "signal",      "chat",       "error"};

constexpr Protocol kClient{kClientFields, kClientKinds, kClientTags};
constexpr Protocol kServer{kServerFields, kServerKinds, kServerTags};

template <size_t N>
struct Parsed {
    size_t kind = 0;
    std::array<FieldState, N> fields;
};

Result<void> read_field(Reader& r, const FieldSpec& spec, FieldState& st) {
    std::string& fault = st.fault;
    switch (spec.type) {
        case FieldType::Text: return read_text(r, spec.name, st.value.emplace<std::string>(), fault);
        case FieldType::Slot: return read_slot(r, spec.name, st.value.emplace<std::uint8_t>(), fault);
        case FieldType::Bool: return read_bool(r, spec.name, st.value.emplace<bool>(), fault);
        case FieldType::Any: return json::Value::read(r, st.value.emplace<json::Value>());
        case FieldType::SlotTokens:
            return read_list(r, spec.name, st.value.emplace<std::vector<SlotToken>>(), fault, read_record<SlotToken>);
        case FieldType::IceServers:
            return read_list(r, spec.name, st.value.emplace<std::vector<IceServer>>(), fault, read_record<IceServer>);
    }
    return {};
}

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
        KELVRA_TRY(r.begin_object("message"));
        bool have_tag = false;
        std::string_view key;
        for (;;) {
            if (!KELVRA_TRY(r.next_key(key))) break;
            if (key == "type") {
                if (have_tag) return kelvra::failf(fmt::runtime(json::fmt_text::kDuplicateField), "type");
                out.kind = KELVRA_TRY(read_tag(r, p));
                have_tag = true;
                continue;
            }
            size_t f = 0;
            while (f < N && p.fields[f].name != key) ++f;
            Result<void> s;
            if (f == N) {
                s = r.skip_value();
            } else if (++out.fields[f].count == 1) {
                s = read_field(r, p.fields[f], out.fields[f]);
            } else {
                FieldState scratch;
                s = read_field(r, p.fields[f], scratch);
            }
            if (!s) return std::unexpected(std::move(s.error()));
        }
        KELVRA_TRY(r.finish());
        if (!have_tag) return kelvra::failf(fmt::runtime(json::fmt_text::kMissingField), "type");
        const KindSpec& kind = p.kinds[out.kind];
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
        if (!ended) {
            more = KELVRA_TRY(r.next_element());
            if (more) {
                return kelvra::failf("invalid length, expected {} with at most {} fields", kind.tag, kind.count);
            }
        }
        if (given < kind.required) {
            return kelvra::failf("invalid length {}, expected {} with {} fields", given, kind.tag, kind.required);
        }
        KELVRA_TRY(r.finish());
        return out;
    }
    if (k == Kind::End) return std::unexpected(r.error(json::Msg::EofValue));
    return std::unexpected(r.error(fmt::format("invalid type: {}, expected a message", found_name(k))));
}

template <typename T, typename S>
T take(S& st) {
    if (auto* v = std::get_if<T>(&st.value)) return std::move(*v);
    return T{};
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

void open_message(json::Writer& w, std::string_view tag) {
    w.begin_object();
    w.key("type");
    w.string(tag);
}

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

template <class T>
void write_record(json::Writer& w, const T& v) {
    w.begin_object();
    for_each_field<T>([&](const auto& f) { write_member(w, f.key, v.*(f.member)); });
    w.end_object();
}

}  // namespace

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
    auto parsed = KELVRA_TRY(read_message<std::size(kClientFields)>(text, kClient));
    auto& f = parsed.fields;
    switch (parsed.kind) {
        case 0:
            return ClientMessage{HostJoin{take<std::string>(f[0]), take<std::string>(f[1]),
                                          take<std::vector<SlotToken>>(f[2]), take<std::vector<IceServer>>(f[3])}};
        case 1:
            return ClientMessage{GuestJoin{take<std::string>(f[0]), take<std::uint8_t>(f[4]),
                                           take<std::string>(f[5]), take<std::string>(f[6])}};
        case 2: {
            ClientMessage out{Signal{take<std::uint8_t>(f[4]), {}}};
            std::swap(std::get<Signal>(out.kind).payload, std::get<json::Value>(f[7].value));
            return out;
        }
        case 3: return ClientMessage{Kick{take<std::uint8_t>(f[4]), take<bool>(f[8])}};
        default: return ClientMessage{Chat{take<std::uint8_t>(f[4]), take<std::string>(f[9])}};
    }
}

std::string ClientMessage::serialize() const {
    std::string out;
    json::Writer w(out);
    std::visit(
        [&](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, HostJoin>) {
                open_message(w, "host-join");
                w.key("room");
                w.string(m.room);
                w.key("secret");
                w.string(m.secret);
                w.key("slots");
                w.begin_array();
                for (const auto& s : m.slots) s.write(w);
                w.end_array();
                w.key("ice_servers");
                write_ice_list(w, m.ice_servers);
            } else if constexpr (std::is_same_v<T, GuestJoin>) {
                open_message(w, "guest-join");
                w.key("room");
                w.string(m.room);
                w.key("slot");
                w.integer(static_cast<unsigned>(m.slot));
                w.key("token");
                w.string(m.token);
                w.key("name");
                w.string(m.name);
            } else if constexpr (std::is_same_v<T, Signal>) {
                open_message(w, "signal");
                w.key("slot");
                w.integer(static_cast<unsigned>(m.slot));
                w.key("payload");
                write_payload(w, m.payload);
            } else if constexpr (std::is_same_v<T, Kick>) {
                open_message(w, "kick");
                w.key("slot");
                w.integer(static_cast<unsigned>(m.slot));
                w.key("reject");
                w.boolean(m.reject);
            } else {
                open_message(w, "chat");
                w.key("slot");
                w.integer(static_cast<unsigned>(m.slot));
                w.key("text");
                w.string(m.text);
            }
        },
        kind);
    w.end_object();
    return out;
}

Result<ServerMessage> ServerMessage::deserialize(std::string_view text) {
    auto parsed = KELVRA_TRY(read_message<std::size(kServerFields)>(text, kServer));
    auto& f = parsed.fields;
    switch (parsed.kind) {
        case 0: return ServerMessage{HostReady{}};
        case 1: return ServerMessage{GuestReady{take<std::vector<IceServer>>(f[0]), take<bool>(f[1])}};
        case 2: return ServerMessage{GuestJoined{take<std::uint8_t>(f[2]), take<std::string>(f[3])}};
        case 3: return ServerMessage{GuestLeft{take<std::uint8_t>(f[2])}};
        case 4: return ServerMessage{HostOnline{}};
        case 5: return ServerMessage{HostLeft{}};
        case 6: return ServerMessage{Kicked{}};
        case 7: return ServerMessage{Rejected{}};
        case 8: {
            ServerMessage out{Signal{take<std::uint8_t>(f[2]), {}}};
            std::swap(std::get<Signal>(out.kind).payload, std::get<json::Value>(f[4].value));
            return out;
        }
        case 9: return ServerMessage{Chat{take<std::uint8_t>(f[2]), take<std::string>(f[5])}};
        default: return ServerMessage{Error{take<std::string>(f[6])}};
    }
}

void ServerMessage::serialize_into(std::string& out) const {
    json::Writer w(out);
    open_message(w, kServerTags[kind.index()]);
    std::visit(
        [&](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, GuestReady>) {
                w.key("ice_servers");
                write_ice_list(w, m.ice_servers);
                w.key("host_online");
                w.boolean(m.host_online);
            } else if constexpr (std::is_same_v<T, GuestJoined>) {
                w.key("slot");
                w.integer(static_cast<unsigned>(m.slot));
                w.key("name");
                w.string(m.name);
            } else if constexpr (std::is_same_v<T, GuestLeft>) {
                w.key("slot");
                w.integer(static_cast<unsigned>(m.slot));
            } else if constexpr (std::is_same_v<T, Signal>) {
                w.key("slot");
                w.integer(static_cast<unsigned>(m.slot));
                w.key("payload");
                write_payload(w, m.payload);
            } else if constexpr (std::is_same_v<T, Chat>) {
                w.key("slot");
                w.integer(static_cast<unsigned>(m.slot));
                w.key("text");
                w.string(m.text);
            } else if constexpr (std::is_same_v<T, Error>) {
                w.key("code");
                w.string(m.code);
            }
        },
        kind);
    w.end_object();
}

std::string ServerMessage::serialize() const {
    std::string out;
    serialize_into(out);
    return out;
}

}  // namespace kelvra_call_signal
