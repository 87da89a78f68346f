/*
 * Writes trigger lists and single bindings as debug text.
 */
#include "model/triggers.hpp"

#include "kelvra/core/try.hpp"
#include "kelvra/json/debug_text.hpp"

namespace kelvra_1::engine::actions {

void debug_write(std::string& out, const Triggers& triggers) {
    kelvra::debug::Fields(out, "Triggers")
        .field("on_live", triggers.on_live)
        .field("on_off", triggers.on_off)
        .field("on_end", triggers.on_end)
        .finish();
}

void debug_write(std::string& out, const Binding& binding) {
    out += '(';
    // Qualified because argument-dependent lookup on a std::string does not reach kelvra::debug;
    // the action below is written by an unqualified call.
    kelvra::debug::debug_write(out, binding.name);
    out += ", ";
    debug_write(out, binding.action);
    out += ')';
}

}  // namespace kelvra_1::engine::actions
