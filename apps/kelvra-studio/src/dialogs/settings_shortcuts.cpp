// The settings dialog's Shortcuts and MIDI tab: every bindable action with the keys and MIDI controls
// bound to it, Learn and clear. It shows the studio's current lists, not the draft: learning and
// clearing are saved at once.

#include <fmt/format.h>

#include "dialogs/dialogs.hpp"
#include "kelvra/i18n/i18n.hpp"

namespace kelvra_1::dialogs {

namespace {

using kelvra_i18n::t;
using kelvra_i18n::tf;
using kelvra_ui::Align;
using kelvra_ui::Button;
using kelvra_ui::ButtonStyle;
using kelvra_ui::Column;
using kelvra_ui::Fill;
using kelvra_ui::FillPortion;
using kelvra_ui::keyed;
using kelvra_ui::Msg;
using kelvra_ui::Text;

// Builds one row from values worked out by the caller. `bound` is the joined text from
// bindings_text, and its being empty is what tells the row that nothing is bound.
Element action_row(std::size_t index, const Action& action, std::string bound, bool learning) {
    // Must be read before the next statement, which may move `bound` away and leave its content
    // unspecified.
    const bool has_bindings = !bound.empty();
    // While this action is learning, the prompt takes the place of the bindings and turns orange;
    // the bindings text is then left unused.
    Text bindings{.content = learning ? t("studio.shortcuts.press") : std::move(bound),
                  .size = 12,
                  .color = learning ? view::kOrange : view::kGrey,
                  .width = FillPortion(3),
                  .elide = true};
    // Stays empty when nothing is bound, so the clear button has no message to send. It is still
    // set while learning if older bindings exist.
    std::optional<Msg> clear;
    if (has_bindings) clear = Msg(Message{msg::ClearShortcuts{action}});
    return keyed(fmt::format("shortcut-{}", index),
                 reading_row({Text{.content = action.label(), .size = 12, .width = FillPortion(3), .elide = true},
                              keyed("bindings", std::move(bindings)),
                              keyed("learn", view::active_style(Button{.content = Text{.content = t("studio.shortcuts.learn"),
                                                                                       .size = 11},
                                                                       .on_press = Msg(Message{msg::LearnShortcut{action}}),
                                                                       .padding = {5, 10}},
                                                                learning ? std::optional(view::kOrange) : std::nullopt)),
                              keyed("clear", Button{.content = Text{.content = "✕", .size = 11},
                                                    .on_press = std::move(clear),
                                                    .style = ButtonStyle::Text,
                                                    .padding = {5, 10}})},
                             6, Align::Center, Fill));
}

}  // namespace

// Joins the names bound to `action`, shortcuts first and then MIDI, each in list order: "F1" and
// "Pad 3" give "F1 · Pad 3". No match gives an empty string, which action_row relies on. Looping
// over the two addresses copies neither list, but needs both to have the same type.
std::string bindings_text(const settings::AppSettings& settings, const Action& action) {
    std::string out;
    for (const auto* list : {&settings.shortcuts, &settings.midi})
        for (const auto& b : *list)
            if (b.action == action) {
                // Added only in front of a second or later name, so the text never starts or ends
                // with a separator.
                if (!out.empty()) out += " · ";
                out += b.name;
            }
    return out;
}

// Makes a row for each catalogue entry, bound or not, and marks as learning the row whose action
// equals s.learning. The bindings text is collected anew on each call, so a change to the lists
// shows at the next build.
Element settings_shortcuts(const Studio& s) {
    const auto& catalogue = Action::catalogue();
    Column rows{.spacing = 4, .width = Fill};
    rows.children.reserve(catalogue.size());
    // Keyed by place in the catalogue: learning one row leaves the others' widgets and the scroll alone.
    for (std::size_t i = 0; i < catalogue.size(); ++i)
        rows.children.push_back(action_row(i, catalogue[i], bindings_text(s.settings, catalogue[i]),
                                           s.learning == catalogue[i]));
    // Only the rows sit inside the scrollable, which has a fixed height, so the hint and the last
    // MIDI message stay in view above it. A dash stands in until a message has arrived.
    return Column{.children = {label("studio.shortcuts.hint"),
                               keyed("last-midi", Text{.content = tf("studio.shortcuts.last_midi",
                                                                     {{"msg", s.last_midi.value_or("—")}}),
                                                       .size = 11,
                                                       .color = view::kGrey,
                                                       .width = Fill}),
                               keyed("shortcut-list", kelvra_ui::Scrollable{.content = std::move(rows),
                                                                            .scrollbar_width = 10,
                                                                            .width = Fill,
                                                                            .height = kelvra_ui::Fixed(420)})},
                  .spacing = 8,
                  .width = Fill};
}

}  // namespace kelvra_1::dialogs
