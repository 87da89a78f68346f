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
    kelvra::debug::debug_write(out, binding.name);
    out += ", ";
    debug_write(out, binding.action);
    out += ')';
}

}  // namespace kelvra_1::engine::actions

namespace kelvra::json {

namespace {
constexpr std::string_view kPair = "a tuple of size 2";
}

Result<void> Codec<kelvra_1::engine::actions::Binding>::read(Reader& r, kelvra_1::engine::actions::Binding& out) {
    const Name what(kPair);
    if (auto b = r.begin_array(what); !b) return b;
    size_t count = 0;
    for (;; ++count) {
        if (!KELVRA_TRY(r.next_element())) break;
        Result<void> got;
        if (count == 0) got = Codec<std::string>::read(r, out.name);
        else if (count == 1) got = Codec<kelvra_1::engine::actions::Action>::read(r, out.action);
        else got = r.skip_value();  // read on only to say how long the pair really is
        if (!got) return got;
    }
    if (count != 2) return std::unexpected(r.invalid_length(count, what));
    return {};
}

Result<void> Codec<kelvra_1::engine::actions::Binding>::write(Writer& w, const kelvra_1::engine::actions::Binding& v) {
    w.begin_array();
    if (auto e = Codec<std::string>::write(w, v.name); !e) return e;
    if (auto e = Codec<kelvra_1::engine::actions::Action>::write(w, v.action); !e) return e;
    w.end_array();
    return {};
}

}  // namespace kelvra::json
