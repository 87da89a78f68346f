#pragma once
// Where actions are kept: the three trigger lists of an input, and the binding lists of keyboard
// shortcuts and MIDI controls.
//
// JSON: Triggers is {"on_live": [...], "on_off": [...], "on_end": [...]}, every member optional when
// read and all three always written; a binding list is an array of [name, action] pairs.

#include <string>
#include <vector>

#include "model/actions.hpp"
#include "kelvra/json/json.hpp"

namespace kelvra_1::engine::actions {

// Actions run when the engine reports that the input went on air, went off air, or reached its end (a
// file that does not loop, a finished playlist).
struct Triggers {
    std::vector<Action> on_live;
    std::vector<Action> on_off;
    std::vector<Action> on_end;
    bool operator==(const Triggers&) const = default;
};

// One binding: a key name ("Ctrl+K") or a MIDI binding name, and the action it runs. Stored as the
// two-element array ["Ctrl+K", "Cut"].
struct Binding {
    std::string name;
    Action action;
    bool operator==(const Binding&) const = default;
};

using Bindings = std::vector<Binding>;

// Triggers { on_live: [Cut], on_off: [], on_end: [] }
void debug_write(std::string& out, const Triggers& triggers);
// ("Ctrl+K", Cut)
void debug_write(std::string& out, const Binding& binding);

}  // namespace kelvra_1::engine::actions

namespace kelvra::json {

template <>
struct Record<kelvra_1::engine::actions::Triggers> {
    using T = kelvra_1::engine::actions::Triggers;
    static constexpr std::string_view name = "struct Triggers";
    static constexpr auto fields = std::tuple{field("on_live", &T::on_live, defaulted),
                                              field("on_off", &T::on_off, defaulted),
                                              field("on_end", &T::on_end, defaulted)};
};

// Only the pair form: a pair with other than two elements is an error.
template <>
struct Codec<kelvra_1::engine::actions::Binding> {
    static Result<void> read(Reader& r, kelvra_1::engine::actions::Binding& out) {
        return read_tuple(r, out.name, out.action);
    }
    static Result<void> write(Writer& w, const kelvra_1::engine::actions::Binding& v) {
        return write_tuple(w, v.name, v.action);
    }
};

}  // namespace kelvra::json
