// The input editor's Sound tab: the buses the input feeds and its sound processing. Each control sends
// the shown record with its one field changed, taken as given: no rounding, no clamping.

#include <fmt/format.h>

#include "dialogs/dialogs.hpp"
#include "kelvra/i18n/i18n.hpp"

namespace kelvra_1::dialogs {

namespace {

using kelvra_i18n::t;
using kelvra_ui::Button;
using kelvra_ui::Column;
using kelvra_ui::Fill;
using kelvra_ui::keyed;
using kelvra_ui::Msg;
using kelvra_ui::Row;
using kelvra_ui::Text;
using engine::audio::AudioFx;
namespace ef = edit_field;

// Turns one AudioFx record and a byte of bus bits into a column of buttons, sliders and
// checkboxes. The helpers take a record and a small setter, keep a copy of the record in their
// callback, and on a change run the setter on a fresh copy and pass it to sound(), which wraps it
// as an EditChanged message. The bus buttons carry a ready-made message with the new byte instead.
// Nothing is stored here, so a change shows once the column is built again from the new record.
Message sound(AudioFx fx) { return msg::EditChanged{ef::AudioFx{std::move(fx)}}; }

// The text comes apart from the value, so each caller picks its own format and unit. The setter is
// a plain function pointer: only lambdas that catch nothing can be passed.
Element fx_slider(const AudioFx& fx, std::string key, std::string_view label_key, std::string text, float min,
                  float max, float step, float value, void (*set)(AudioFx&, float)) {
    // The record is caught by value because the callback runs after this call has returned, when
    // the reference may no longer hold.
    return slider_row(std::move(key), label_key, std::move(text), min, max, step, value, [fx, set](float v) {
        // The caught record is const inside the lambda, so the setter needs a copy. Each step of a
        // drag starts again from the record as drawn.
        AudioFx next = fx;
        set(next, v);
        return sound(std::move(next));
    });
}

// The checkbox counterpart of fx_slider, with the same rule for the setter and the same caught
// copy.
Element switch_box(const AudioFx& fx, std::string key, std::string_view label_key, bool checked,
                   void (*set)(AudioFx&, bool)) {
    return keyed(std::move(key), kelvra_ui::Checkbox{.label = t(label_key),
                                                     .checked = checked,
                                                     .on_toggle = [fx, set](bool on) -> Msg {
                                                         AudioFx next = fx;
                                                         set(next, on);
                                                         return sound(std::move(next));
                                                     }});
}

// Asking for Fill keeps reading_row from adding its spacer in right-to-left languages, which would
// take room from the three elements.
Element three(Element a, Element b, Element c) {
    return reading_row({std::move(a), std::move(b), std::move(c)}, 10, kelvra_ui::Align::Start, Fill);
}

// The sign is printed for positive values too: 3 gives "+3.0", -2.5 gives "-2.5" and 0 gives
// "+0.0".
std::string signed1(float v) { return fmt::format("{:+.1f}", v); }
// Rounds the text only: -42.4 reads "-42 dB" while the record keeps its fraction.
std::string whole_db(float v) { return fmt::format("{:.0f} dB", v); }

}  // namespace

// Bit i of buses belongs to the letter at position i, counted from the lowest bit: the value 5
// (binary 101) lights M and B.
Element edit_sound(const AudioFx& fx, std::uint8_t buses) {
    using F = AudioFx;
    // The order here is the bit order, so moving a letter would tie it to another bus.
    static constexpr std::string_view kLetters[] = {"M", "A", "B", "C", "D", "E", "F", "G"};
    kelvra_ui::Children bus_row;
    // Eight turns, one for each letter and each bit of the byte; the three must stay in step.
    for (unsigned i = 0; i < 8; ++i) {
        const bool on = (buses >> i) & 1u;
        // The message is fixed when the button is built. XOR flips this button's bit and leaves
        // the others: with buses at 5, A sends 7 and M sends 4. Switching off the last lit bus
        // sends 0. The cast is needed because the XOR yields an unsigned int, which braces would
        // refuse to narrow to a byte.
        bus_row.push_back(
            keyed(fmt::format("sound-bus-{}", i),
                  view::active_style(Button{.content = Text{.content = std::string(kLetters[i]), .size = 12},
                                            .on_press = Msg(Message{msg::EditChanged{ef::Buses{
                                                static_cast<std::uint8_t>(buses ^ (1u << i))}}}),
                                            .padding = {4, 9}},
                                     on ? std::optional(view::kBlue) : std::nullopt)));
    }
    // The sliders below a checkbox stay in the column and keep sending when it is off, so levels
    // can be set before the processing is switched on.
    return Column{
        .children =
            {label("studio.sound.buses"),
             keyed("sound-buses", reading_row(std::move(bus_row), 4)),
             fx_slider(fx, "sound-gain", "studio.sound.gain", fmt::format("{:+.1f} dB", fx.gain_db), -20, 20, 0.5f,
                       fx.gain_db, [](F& f, float v) { f.gain_db = v; }),
             switch_box(fx, "sound-eq", "studio.sound.eq", fx.eq, [](F& f, bool on) { f.eq = on; }),
             three(fx_slider(fx, "sound-low", "studio.sound.low", signed1(fx.low_db), -15, 15, 0.5f, fx.low_db,
                             [](F& f, float v) { f.low_db = v; }),
                   fx_slider(fx, "sound-mid", "studio.sound.mid", signed1(fx.mid_db), -15, 15, 0.5f, fx.mid_db,
                             [](F& f, float v) { f.mid_db = v; }),
                   fx_slider(fx, "sound-high", "studio.sound.high", signed1(fx.high_db), -15, 15, 0.5f, fx.high_db,
                             [](F& f, float v) { f.high_db = v; })),
             switch_box(fx, "sound-gate", "studio.sound.gate", fx.gate, [](F& f, bool on) { f.gate = on; }),
             fx_slider(fx, "sound-gate-level", "studio.sound.gate_level", whole_db(fx.gate_db), -80, -10, 1,
                       fx.gate_db, [](F& f, float v) { f.gate_db = v; }),
             switch_box(fx, "sound-compressor", "studio.sound.compressor", fx.compressor,
                        [](F& f, bool on) { f.compressor = on; }),
             three(fx_slider(fx, "sound-threshold", "studio.sound.threshold", whole_db(fx.comp_threshold_db), -50, 0,
                             1, fx.comp_threshold_db, [](F& f, float v) { f.comp_threshold_db = v; }),
                   fx_slider(fx, "sound-ratio", "studio.sound.ratio", fmt::format("{:.1f}:1", fx.comp_ratio), 1, 20,
                             0.5f, fx.comp_ratio, [](F& f, float v) { f.comp_ratio = v; }),
                   fx_slider(fx, "sound-makeup", "studio.sound.makeup", signed1(fx.comp_makeup_db), 0, 20, 0.5f,
                             fx.comp_makeup_db, [](F& f, float v) { f.comp_makeup_db = v; })),
             fx_slider(fx, "sound-delay", "studio.sound.delay", fmt::format("{:.0f} ms", fx.delay_ms), 0, 1000, 5,
                       fx.delay_ms, [](F& f, float v) { f.delay_ms = v; }),
             hint("studio.sound.delay_hint")},
        .spacing = 8,
        .width = Fill};
}

}  // namespace kelvra_1::dialogs
