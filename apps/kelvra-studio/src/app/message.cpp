/*
 * Builds the debug text of messages and payload values, and holds the name tables of the payload
 * enumerations. debug_text hands a value to text_of, which lets the debug_write overloads append
 * to one string; variants and records call each other down to plain values, enumerations and the
 * shown wrappers, where masking happens. An overload must be declared ahead of the templates that
 * call it, since lookup from inside them does not find later ones in this unnamed namespace.
 * first_chars stands apart and cuts UTF-8 text.
 */
#include "app/message.hpp"

#include <fmt/format.h>

#include "kelvra/json/debug_text.hpp"
#include "model/source_debug.hpp"

namespace kelvra_1 {

namespace {

// The enumerator's value is the index, so a table must list its names in declaration order,
// starting at zero. A value past the end gives "?" instead of a read outside the array: with three
// names, 2 gives the last one and 3 gives "?".
template <class E, std::size_t N>
std::string_view enum_name(E v, const std::array<std::string_view, N>& names) {
    const auto i = static_cast<std::size_t>(v);
    return i < N ? names[i] : std::string_view("?");
}

constexpr std::array<std::string_view, 5> kSettingsTabNames{"Video", "Outputs", "Stingers", "Remote", "Shortcuts"};
constexpr std::array<std::string_view, 3> kExtraNames{"LiveLan", "VirtualCamera", "Ndi"};
constexpr std::array<std::string_view, 8> kAddKindNames{"Camera", "Microphone", "Stream",       "Color",
                                                        "Title",  "DataTitle",  "TemplateLive", "Browser"};
constexpr std::array<std::string_view, 5> kEditTabNames{"General", "Picture", "Sound", "Layers", "Triggers"};
constexpr std::array<std::string_view, 2> kOutWindowNames{"Program", "MultiView"};
constexpr std::array<std::string_view, 4> kSidePanelNames{"Mixer", "Buses", "Scopes", "Alerts"};
constexpr std::array<std::string_view, 3> kTriggerWhenNames{"Live", "Off", "End"};

using kelvra::debug::debug_write;
using engine::debug_write;

// The value is not read at all, so neither its content nor its length shows, and an empty secret
// prints the same.
void debug_write(std::string& out, shown::Secret) { out += "\"***\""; }
void debug_write(std::string& out, shown::Url u) { kelvra::debug::debug_write(out, engine::redact_url(u.value)); }
void debug_write(std::string& out, SettingsTab v) { out += name(v); }
void debug_write(std::string& out, Extra v) { out += name(v); }
void debug_write(std::string& out, AddKind v) { out += name(v); }
void debug_write(std::string& out, EditTab v) { out += name(v); }
void debug_write(std::string& out, OutWindow v) { out += name(v); }
void debug_write(std::string& out, SidePanel v) { out += name(v); }
void debug_write(std::string& out, TriggerWhen v) { out += name(v); }
void debug_write(std::string& out, kelvra_media::input::TitleLayout v) { out += kelvra_media::input::name(v); }
void debug_write(std::string& out, kelvra_media::output::Encoder v) {
    out += enum_name(v, kelvra_media::output::encoder_names);
}
void debug_write(std::string& out, kelvra_media::output::Container v) {
    out += enum_name(v, kelvra_media::output::container_names);
}
void debug_write(std::string& out, const kelvra_ui::WindowId& w) { out += fmt::format("Id({})", w.value); }

void debug_write(std::string& out, const kelvra_ui::Modifiers& m) {
    kelvra::debug::Fields(out, "Modifiers")
        .field("shift", m.shift)
        .field("control", m.control)
        .field("alt", m.alt)
        .field("logo", m.logo)
        .finish();
}

void debug_write(std::string& out, const kelvra_ui::KeyEvent& e) {
    kelvra::debug::Fields(out, e.kind == kelvra_ui::KeyKind::Press ? "KeyPressed" : "KeyReleased")
        .field("named", e.named)
        .field("character", e.character)
        .field("text", e.text)
        .field_with("modifiers", [&](std::string& o) { debug_write(o, e.modifiers); })
        .field("repeat", e.repeat)
        .finish();
}

void debug_write(std::string& out, const kelvra_ui::LanguageMessage& m) {
    namespace lm = kelvra_ui::language;
    std::visit(
        [&out](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            // The last branch takes whatever alternative is left and reads its code member, so a
            // new alternative without one stops the build here.
            if constexpr (std::is_same_v<T, lm::Toggle>) out += "Toggle";
            else if constexpr (std::is_same_v<T, lm::Close>) out += "Close";
            else if constexpr (std::is_same_v<T, lm::Query>) kelvra::debug::debug_write_tuple(out, "Query", v.text);
            else kelvra::debug::debug_write_tuple(out, "Pick", v.code);
        },
        m);
}

// The structs of message.hpp meet this through their name and fields(). Enumerations do not, so a
// new one used as a payload needs its own overload above.
template <class T>
concept Record = requires(const T& v) {
    { T::name } -> std::convertible_to<std::string_view>;
    v.fields();
};

// Records can hold variants and variants hold records, so one of the two overloads has to be
// declared before the other is defined.
template <Record T>
void debug_write(std::string& out, const T& v);

template <class... Ts>
    requires(Record<Ts> && ...)
void debug_write(std::string& out, const std::variant<Ts...>& v) {
    // The variant adds no text of its own; nesting shows as EditChanged(Title(Headline("News"))).
    std::visit([&out](const auto& x) { debug_write(out, x); }, v);
}

template <Record T>
void debug_write(std::string& out, const T& v) {
    out += T::name;
    const auto fields = v.fields();
    // A record without fields prints its bare name, such as Cut, without empty brackets.
    if constexpr (std::tuple_size_v<decltype(fields)> > 0) {
        out += '(';
        bool first = true;
        // The comma fold runs left to right, so fields print in tuple order, and the flag leaves
        // out the separator before the first: MoveInput(4, -1).
        std::apply(
            [&](const auto&... f) {
                ((out += first ? "" : ", ", first = false, debug_write(out, f)), ...);
            },
            fields);
        out += ')';
    }
}

template <class V>
std::string text_of(const V& v) {
    std::string out;
    debug_write(out, v);
    return out;
}

}  // namespace

std::string_view name(SettingsTab v) { return enum_name(v, kSettingsTabNames); }
std::string_view name(Extra v) { return enum_name(v, kExtraNames); }
std::string_view name(AddKind v) { return enum_name(v, kAddKindNames); }
std::string_view name(EditTab v) { return enum_name(v, kEditTabNames); }
std::string_view name(OutWindow v) { return enum_name(v, kOutWindowNames); }
std::string_view name(SidePanel v) { return enum_name(v, kSidePanelNames); }
std::string_view name(TriggerWhen v) { return enum_name(v, kTriggerWhenNames); }

std::string debug_text(const Message& m) { return text_of(m.variant()); }
std::string debug_text(const TitleField& f) { return text_of(f); }
std::string debug_text(const SettingsField& f) { return text_of(f); }
std::string debug_text(const DestinationField& f) { return text_of(f); }
std::string debug_text(const EditField& f) { return text_of(f); }

// A text with no more than count characters comes back whole. For "héllo" and 2, bytes 0 and 1
// start characters, byte 2 continues one and byte 3 starts a third, so the loop stops at 3 and
// "hé" is returned.
std::string first_chars(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t seen = 0; i < text.size(); ++i) {
        // Every byte that does not continue a sequence starts a character.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // Stopping at the start of the next character, not at the last one counted, keeps the
            // continuation bytes of that last one.
            if (seen == count) break;
            ++seen;
        }
    }
    return std::string(text.substr(0, i));
}

}  // namespace kelvra_1
