/*
 * Builds the JSON payloads the host sends and picks single fields out of those it receives. The
 * readers test presence and type before taking a value, so malformed input gives an empty result
 * or a default. They do not look at "kind" themselves; the caller picks the reader by it.
 */
#include "call/payloads.hpp"

#include <utility>

namespace kelvra_2::call::payload {

namespace {

Value object(Value::Object members) { return Value(std::move(members)); }

}  // namespace

Value offer(std::string sdp) { return object({{"kind", "offer"}, {"sdp", std::move(sdp)}}); }

Value ice(std::string candidate, std::uint32_t line_index) {
    return object({{"candidate", std::move(candidate)}, {"kind", "ice"}, {"sdpMLineIndex", line_index}});
}

Value state(bool admitted, const std::optional<std::string>& name, bool talkback) {
    return object({{"admitted", admitted},
                   {"kind", "state"},
                   {"name", name ? Value(*name) : Value(nullptr)},
                   {"talkback", talkback}});
}

// Computed from the enumerator's number: 0, 1 and 2 give 360, 720 and 1080, so reordering Quality
// changes the heights.
std::uint32_t quality_height(Quality q) { return 360u * (static_cast<std::uint32_t>(q) + 1); }

std::uint32_t quality_max_bitrate(Quality q) {
    switch (q) {
        case Quality::Low: return 600'000;
        case Quality::Standard: return 2'500'000;
        case Quality::High: return 6'000'000;
    }
    // Reached only by a value outside the enumerators, which gets the Standard rate.
    return 2'500'000;
}

Value quality(Quality q) {
    return object({{"height", quality_height(q)}, {"kind", "quality"}, {"maxBitrate", quality_max_bitrate(q)}});
}

Value mute() { return object({{"kind", "mute"}}); }

std::optional<std::string_view> kind(const Value& payload) {
    const Value* k = payload.find("kind");
    if (!payload.is_object() || !k || !k->is_string()) return std::nullopt;
    return std::string_view(*k->as_string());
}

std::optional<Candidate> read_ice(const Value& payload) {
    const Value* c = payload.find("candidate");
    if (!c || !c->is_string() || c->as_string()->empty()) return std::nullopt;
    Candidate out{0, *c->as_string()};
    if (const Value* i = payload.find("sdpMLineIndex")) {
        // A missing or unusable index keeps 0; 4294967297 is cut to 1.
        if (auto n = i->as_u64()) out.line_index = static_cast<std::uint32_t>(*n);
    }
    return out;
}

std::optional<std::string> read_answer(const Value& payload) {
    const Value* s = payload.find("sdp");
    if (!s || !s->is_string()) return std::nullopt;
    return *s->as_string();
}

bool read_screen(const Value& payload) {
    const Value* s = payload.find("screen");
    // The first as_bool asks whether there is a boolean, the second reads it; the first alone
    // would take a stored false for true.
    return s && s->as_bool() && *s->as_bool();
}

}  // namespace kelvra_2::call::payload
