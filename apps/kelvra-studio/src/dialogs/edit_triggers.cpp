// The input editor's Triggers tab: the actions run when the input goes on air, leaves the air and
// ends, and the box in which the next one is prepared.

#include <algorithm>

#include <fmt/format.h>

#include "dialogs/dialogs.hpp"
#include "kelvra/i18n/i18n.hpp"

namespace kelvra_1::dialogs {

namespace {

using kelvra_i18n::t;
using kelvra_ui::Align;
using kelvra_ui::Button;
using kelvra_ui::ButtonStyle;
using kelvra_ui::Column;
using kelvra_ui::Container;
using kelvra_ui::Fill;
using kelvra_ui::keyed;
using kelvra_ui::Msg;
using kelvra_ui::Row;
using kelvra_ui::Text;
namespace ef = edit_field;

// Draws one list of actions for each of three moments, then a box that prepares a further one. A
// remove button names its entry by moment and position. The box works on a draft handed in from
// outside: choosing a moment or an action sends back a whole new draft, and the add button sends
// TriggerAdd without data, so its handler has to take the action from the draft it holds. The
// table of moments gives both the lists and the moment buttons their texts.
struct Moment {
    TriggerWhen when;
    // A translation key, looked up each time the tab is drawn.
    std::string_view key;
};
// The order matters: edit_triggers picks entries 0, 1 and 2 by number for on_live, on_off and
// on_end. A swap here would put a list under the wrong heading and make its remove buttons name
// the wrong moment.
constexpr Moment kMoments[] = {{TriggerWhen::Live, "studio.trigger.on_live"},
                               {TriggerWhen::Off, "studio.trigger.on_off"},
                               {TriggerWhen::End, "studio.trigger.on_end"}};

// With no actions only the heading is left.
Element list(const Moment& m, const std::vector<Action>& actions) {
    Column c{.spacing = 4, .width = Fill};
    c.children.push_back(Text{.content = t(m.key), .size = 13, .width = Fill});
    for (std::size_t i = 0; i < actions.size(); ++i) {
        // The key holds the position, as does the TriggerRemove message. Positions shift after a
        // removal: once entry 0 is gone, the former entry 1 is drawn under key 0. An index
        // therefore fits only the list it was drawn from.
        const std::string key = fmt::format("trigger-{}-{}", name(m.when), i);
        c.children.push_back(
            keyed(key, reading_row({Text{.content = actions[i].label(), .size = 12, .width = Fill},
                                    keyed(key + "-remove",
                                          Button{.content = Text{.content = "✕", .size = 11},
                                                 .on_press = Msg(Message{msg::EditChanged{ef::TriggerRemove{m.when, i}}}),
                                                 .style = ButtonStyle::Text,
                                                 .padding = {5, 10}})},
                                   0, Align::Center, Fill)));
    }
    return keyed(fmt::format("trigger-list-{}", name(m.when)), std::move(c));
}

// Draws the draft as it stands. The moment buttons and the pick list each replace one half of it
// and send the other half along unchanged.
Element add_box(const dialog::TriggerDraft& draft) {
    const auto& catalogue = Action::catalogue();
    // Without an action the draft's moment is not used and Live is marked instead.
    const TriggerWhen shown = draft.action ? draft.when : TriggerWhen::Live;
    kelvra_ui::Children moments;
    // A TriggerDraft message needs an action, so a moment pressed before one is chosen brings
    // ToggleRecord along: pressing the Off button on an empty draft sends Off with ToggleRecord.
    for (const auto& m : kMoments)
        moments.push_back(keyed(
            fmt::format("trigger-moment-{}", name(m.when)),
            view::active_style(
                Button{.content = Text{.content = t(m.key), .size = 11},
                       .on_press = Msg(Message{msg::EditChanged{ef::TriggerDraft{
                           m.when, draft.action.value_or(Action(Action::ToggleRecord{}))}}}),
                       .padding = {5, 10}},
                m.when == shown ? std::optional(view::kBlue) : std::nullopt)));

    // The labels keep the catalogue's order, so a position in the pick list is also a position in
    // the catalogue.
    std::vector<std::string> labels;
    labels.reserve(catalogue.size());
    for (const auto& a : catalogue) labels.push_back(a.label());
    kelvra_ui::PickList pick{.options = std::move(labels),
                             .placeholder = t("studio.trigger.choose"),
                             // By position in the catalogue: two actions may share a label in a translation.
                             .on_select = [shown](std::size_t i) -> Msg {
                                 // Asks for the catalogue again, since the local name is gone by
                                 // the time the callback runs. An index past the end gives an
                                 // empty Msg.
                                 const auto& all = Action::catalogue();
                                 if (i >= all.size()) return {};
                                 return Message{msg::EditChanged{ef::TriggerDraft{shown, all[i]}}};
                             },
                             .text_size = 12};
    // An action found in the catalogue is marked by its position, so one equal to the fourth entry
    // sets selected to 3. One that is not found has no position, and its label is shown as plain
    // text instead.
    if (draft.action) {
        if (auto it = std::ranges::find(catalogue, *draft.action); it != catalogue.end())
            pick.selected = static_cast<std::size_t>(it - catalogue.begin());
        else
            pick.selection_text = draft.action->label();
    }
    // Stays empty until the draft has an action, so the add button has no message to send before
    // that.
    std::optional<Msg> add;
    if (draft.action) add = Msg(Message{msg::EditChanged{ef::TriggerAdd{}}});
    return keyed("trigger-box",
                 Container{.content = Column{.children = {keyed("trigger-moments",
                                                                kelvra_ui::dir_wrap(std::move(moments), 4, 4)),
                                                          reading_row({keyed("trigger-action", std::move(pick)),
                                                                       keyed("trigger-add",
                                                                             Button{.content = Text{.content = t("common.add")},
                                                                                    .on_press = std::move(add),
                                                                                    .style = ButtonStyle::Primary,
                                                                                    .padding = {5, 10}})},
                                                                      6, Align::Center)},
                                             .spacing = 6,
                                             .width = Fill},
                           .padding = 8,
                           .width = Fill,
                           .style = {.background = kCardColor}});
}

}  // namespace

// Each list is paired with its moment by hand; the number given to kMoments must fit the vector
// beside it.
Element edit_triggers(const engine::actions::Triggers& triggers, const dialog::TriggerDraft& draft) {
    return Column{.children = {keyed("trigger-hint", hint("studio.trigger.hint")),
                               list(kMoments[0], triggers.on_live),
                               list(kMoments[1], triggers.on_off),
                               list(kMoments[2], triggers.on_end),
                               add_box(draft)},
                  .spacing = 10,
                  .width = Fill};
}

}  // namespace kelvra_1::dialogs
