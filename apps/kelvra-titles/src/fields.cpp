// Field values kept in line with the template, and the colour-code texts of the inspector.

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "dialogs.hpp"
#include "handlers.hpp"
#include "numbers.hpp"
#include "kelvra/core/unicode.hpp"
#include "kelvra/media/template/clock_state.hpp"

namespace kelvra_5 {

namespace {
// reset_hex asks for these targets one after the other; a target missing here would get no text
// when the selection changes.
constexpr edit::ColorTarget kTargets[] = {edit::ColorTarget::Fill, edit::ColorTarget::Outline,
                                          edit::ColorTarget::Shadow, edit::ColorTarget::Gradient,
                                          edit::ColorTarget::Border};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
}  // namespace

// Drops the values whose name is no longer a field, fills missing ones with the template's
// defaults, then gives clock fields that still have none a fresh state. A value whose name is
// still a field is left as it is, so text typed for play-out outlives edits to the template.
void App::sync_values() {
    const auto fields = template_.field_kinds();
    std::set<std::string> names;
    for (const auto& f : fields) names.insert(f.name);
    std::erase_if(values, [&](const auto& kv) { return !names.contains(kv.first); });
    // try_emplace does nothing for a name already present, so a default only fills a gap.
    for (auto& [name, text] : template_.default_values()) values.try_emplace(name, std::move(text));
    const std::int32_t tz = utc_offset_minutes();
    for (const auto& name : template_.clock_fields()) {
        if (values.contains(name)) continue;
        tmpl::ClockState fresh;
        fresh.tz = tz;
        values.emplace(name, fresh.to_value());
    }
}

// Reads the clock's state from its text in `values`, applies one command and writes the text back;
// a missing or unreadable value starts from a default state. `elapsed` holds finished runs only,
// the current one being counted from `running_since`: Start at 10000 and Stop at 14000 add 4000.
void App::clock_now(const std::string& name, const ClockCommand& command) {
    const std::int64_t now = clocks.wall_ms();
    tmpl::ClockState state;
    if (auto it = values.find(name); it != values.end())
        if (auto read = tmpl::ClockState::from_value(it->second)) state = *read;
    // Set again on every command, so a stored clock picks up a changed UTC offset.
    state.tz = utc_offset_minutes();
    std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, clock_command::Start>) {
                // Start on a running clock changes nothing; a new stamp would lose the time run so
                // far.
                if (!state.running_since) state.running_since = now;
            } else if constexpr (std::is_same_v<C, clock_command::Stop>) {
                if (state.running_since) {
                    // If the wall clock was set back during the run, the run adds nothing instead
                    // of a negative time, but it still ends.
                    if (now > *state.running_since)
                        state.elapsed = numbers::add(state.elapsed, numbers::sub(now, *state.running_since));
                    state.running_since.reset();
                }
            } else if constexpr (std::is_same_v<C, clock_command::Reset>) {
                state.elapsed = 0;
                // A running clock goes on running after a reset, counting from zero again.
                if (state.running_since) state.running_since = now;
            } else {
                state.duration = c.ms < 1 ? 0 : c.ms;
            }
        },
        command);
    values[name] = state.to_value();
}

// With no layer selected the map stays empty, and a target the layer has no colour for gets no
// entry. Alpha is left out of the text: {16, 20, 32, 220} reads "#101420".
void App::reset_hex() {
    hex.clear();
    const tmpl::Layer* layer = selected_layer();
    if (!layer) return;
    for (edit::ColorTarget target : kTargets)
        if (auto c = edit::color_of(*layer, target)) hex[target] = fmt::format("#{:02x}{:02x}{:02x}", (*c)[0], (*c)[1], (*c)[2]);
}

namespace handlers {

// No undo step and no change of `dirty`: values are play-out data, not part of the template.
Task on(App& app, const msg::FieldValue& m) {
    app.values[m.field] = m.text;
    return {};
}

// Counters on air (a score, a lap): anything that is not a whole number counts as 0.
Task on(App& app, const msg::StepValue& m) {
    // A step of 0 is the reset: the field becomes "0" whatever it held.
    std::int64_t next = 0;
    if (m.step != 0) {
        const auto it = app.values.find(m.field);
        next = numbers::add(it == app.values.end() ? 0 : numbers::read_whole(it->second), m.step);
    }
    app.values[m.field] = std::to_string(next);
    return {};
}

Task on(App&, const msg::BrowseFieldImage& m) {
    // The field name is copied into the callback, because the answer arrives after this handler
    // has returned.
    return dialogs::picture([field = m.field](std::optional<std::filesystem::path> path) {
        return Message{msg::FieldImagePicked{field, std::move(path)}};
    });
}

Task on(App& app, const msg::FieldImagePicked& m) {
    if (m.path) app.values[m.field] = kelvra::unicode::lossy(m.path->native());
    return {};
}

Task on(App& app, const msg::ClockCommand& m) {
    app.clock_now(m.field, m.command);
    return {};
}

Task on(App& app, const msg::HexColor& m) {
    std::string_view code = kelvra::unicode::trim(m.text);
    while (code.starts_with('#')) code.remove_prefix(1);
    // Only a full six-digit code reaches the layer: " #ff8000" gives 255, 128, 0, while "#ff8"
    // changes nothing but the box.
    const bool six_digits = code.size() == 6 && std::ranges::all_of(code, is_hex);
    if (six_digits && app.selected_layer()) {
        if (auto current = edit::color_of(*app.selected_layer(), m.target)) {
            const unsigned long rgb = std::stoul(std::string(code), nullptr, 16);
            // The casts keep the low eight bits of each shift; alpha comes from the present
            // colour, since the code has none.
            const tmpl::Color c{std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb), (*current)[3]};
            const edit::Edit e = edit::Color{m.target, c};
            // Must come before the edit, as it snapshots the template. Further codes for the same
            // layer join this undo step.
            app.continuous_checkpoint(*app.selected, e.index());
            edit::apply(*app.selected_layer(), e);
        }
    }
    // The box keeps what is being typed, incomplete codes included.
    app.hex[m.target] = m.text;
    return {};
}

}  // namespace handlers

}  // namespace kelvra_5
