// The Play out tab: what the operator fills in while a title is prepared or on air, one editor per
// field by its kind, then where the studio finds the feed. A pure function of the state.

#include <fmt/format.h>

#include <algorithm>

#include "app.hpp"
#include "feed/feed.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/media/template/clock.hpp"
#include "kelvra/ui/chrome.hpp"
#include "numbers.hpp"
#include "view/widgets.hpp"

namespace kelvra_5 {

using namespace kelvra_ui;
using kelvra_i18n::t;
using kelvra_i18n::tf;
using view::label;
using view::note;
using view::small_button;

namespace {

// The field's name travels with the command, so one message type serves however many clock fields
// a template has.
Msg clock_msg(const std::string& name, ClockCommand command) {
    return Msg(Message{msg::ClockCommand{name, std::move(command)}});
}

// The handler keeps its own copy of the name, because it runs after this function has returned and
// the reference may no longer be good. The text is passed on as typed; nothing is checked or
// trimmed here.
Element value_input(const std::string& name, const std::string& value, std::string placeholder, float size) {
    return keyed("value-" + name, TextInput{.value = value,
                                            .placeholder = std::move(placeholder),
                                            .on_input = [name](std::string text) {
                                                return Msg(Message{msg::FieldValue{name, std::move(text)}});
                                            },
                                            .size = size,
                                            .width = Fill});
}

Row centred_row(Children children, float spacing) {
    Row row = dir_row(std::move(children));
    row.spacing = spacing;
    row.align_y = Align::Center;
    row.width = Fill;
    return row;
}

// A text field; while it holds a whole number it counts with −1, +1 and 0 beside it. The input stays the
// row's first child either way, so typing keeps its focus when the buttons come or go.
Element text_editor(const std::string& name, const std::string& value) {
    Children row{value_input(name, value, "", 13)};
    if (numbers::whole_number(value)) {
        row.push_back(keyed("minus", small_button("\u22121", msg::StepValue{name, -1})));
        row.push_back(keyed("plus", small_button("+1", msg::StepValue{name, 1})));
        // As an addition, a step of 0 would do nothing, so it is free to mean the reset that the
        // tip names.
        row.push_back(keyed("zero", view::with_tip(small_button("0", msg::StepValue{name, 0}), t("titles.reset"))));
    }
    return keyed("field-" + name, centred_row(std::move(row), 4));
}

// The browse button sends just the field's name. A chosen file shows in the input once it has
// become the field's value and the view is built again.
Element image_editor(const std::string& name, const std::string& value) {
    return keyed("field-" + name, centred_row({value_input(name, value, "", 12),
                                               keyed("browse", small_button(t("titles.browse"), msg::BrowseFieldImage{name}))},
                                              4));
}

// The count-down's length as min:s boxes; each box reads its own text and keeps the other's value.
Element length_row(const std::string& name, std::int64_t length_ms) {
    // Whole minutes come first, and the seconds are what is left: 125,000 ms gives 2 minutes and
    // 125 - 120 = 5 seconds. Parts of a second are dropped, so 125,999 ms also shows as 2:05, and
    // an edit in either box then sends a length in whole seconds.
    const std::int64_t minutes = length_ms / 60'000;
    const std::int64_t seconds = length_ms / 1000 - 60 * minutes;
    // The boxes work in seconds and the command takes milliseconds, so 125 is sent as 125,000.
    // Both handlers hold a copy of this lambda, which is why it captures the name by value.
    auto set = [name](std::int64_t secs) { return clock_msg(name, clock_command::SetLength{numbers::mul(secs, 1000)}); };
    return keyed("length", centred_row({label(t("titles.clock.length")),
                                        keyed("minutes", TextInput{.value = std::to_string(minutes),
                                                                   .on_input = [set, seconds](std::string text) {
                                                                       // The minutes are not clamped here, unlike the
                                                                       // seconds below. The seconds are those shown when
                                                                       // this view was built.
                                                                       return set(numbers::length_of(numbers::read_whole(text), seconds));
                                                                   },
                                                                   .size = 12,
                                                                   .width = Fixed(56)}),
                                        Text{.content = ":", .size = 12},
                                        keyed("seconds", TextInput{.value = fmt::format("{:02}", seconds),
                                                                   .on_input = [set, minutes](std::string text) {
                                                                       // Clamping means that nothing carries over: 75 typed
                                                                       // here becomes 59 and leaves the minutes as they
                                                                       // were.
                                                                       const auto s = std::clamp<std::int64_t>(numbers::read_whole(text), 0, 59);
                                                                       return set(numbers::length_of(minutes, s));
                                                                   },
                                                                   .size = 12,
                                                                   .width = Fixed(44)})},
                                       4));
}

}  // namespace

// Joins two sources: the clock layer gives the format, mode, target and default length, and the
// field's value gives the running state. The text is shown in each mode, the buttons and the
// length boxes just where the mode has a use for them.
Element App::clock_controls(const std::string& name, const std::string& value) const {
    const tmpl::Clock* clock = nullptr;
    // The first clock layer tied to the field wins, so if two layers share a field, this editor
    // follows the settings of the earlier one.
    for (const tmpl::Layer& l : template_.layers)
        if (const auto* c = std::get_if<tmpl::Clock>(&l.kind); c && c->field == name) {
            clock = c;
            break;
        }
    // With no clock layer for the field, an empty space takes the editor's place under the same
    // key.
    if (!clock) return keyed("field-" + name, Space{});

    // An unreadable value shows as a stopped clock at the layer's length.
    const tmpl::ClockState state = tmpl::ClockState::from_value(value).value_or(tmpl::ClockState{});
    // The wall time is read once per build, so a running clock moves on here only when the view is
    // built again.
    Children col{keyed("clock-text", Text{.content = tmpl::clock_text(clock->format, clock->mode, clock->duration,
                                                                      clock->target, state, clocks.wall_ms()),
                                          .size = 22})};
    // Only these two modes count from a start, so the others have nothing to run or reset.
    if (clock->mode == tmpl::ClockMode::CountDown || clock->mode == tmpl::ClockMode::CountUp) {
        // A set start time is what marks a clock as running. The caption, message and colour of
        // the button all follow from this one flag, so they cannot disagree.
        const bool running = state.running_since.has_value();
        Element start_stop = Button{.content = Text{.content = t(running ? "titles.clock.stop" : "titles.clock.start"), .size = 12},
                                    .on_press = running ? clock_msg(name, clock_command::Stop{})
                                                        : clock_msg(name, clock_command::Start{}),
                                    .style = running ? ButtonStyle::Danger : ButtonStyle::Success,
                                    .padding = Padding(3, 10)};
        col.push_back(keyed("run", centred_row({keyed("start-stop", std::move(start_stop)),
                                                keyed("reset", small_button(t("titles.clock.reset"),
                                                                            msg::ClockCommand{name, clock_command::Reset{}}))},
                                               4)));
    }
    if (clock->mode == tmpl::ClockMode::CountDown) {
        // A length in the field's state goes before the layer's own. The state holds milliseconds
        // and the layer seconds: a layer length of 90.5 becomes 90,500, which the boxes show as
        // 1:30.
        const std::int64_t length = state.duration ? *state.duration : numbers::whole(double(clock->duration) * 1000.0);
        col.push_back(length_row(name, length));
    }
    return keyed("field-" + name, Column{.children = std::move(col), .spacing = 4, .width = Fill});
}

// The prefixes keep the keys apart: a field called "feed" gets "name-feed" and "field-feed", so it
// cannot clash with the "feed" row further down.
Element App::playout() const {
    const auto fields = template_.field_kinds();
    Children col;
    if (fields.empty()) col.push_back(keyed("no-fields", note(t("titles.no_fields"))));
    for (const tmpl::Field& f : fields) {
        // A field without a stored value is edited as empty text. The lookup uses find because
        // this method is const and must not add an entry.
        const auto it = values.find(f.name);
        const std::string value = it == values.end() ? std::string() : it->second;
        // The field's own name, as the template gives it: not translated.
        col.push_back(keyed("name-" + f.name, label(f.name)));
        // Each branch adds one element keyed "field-" and the name. There is no default branch, so
        // a new kind needs a case here, or its name would stand without an editor.
        switch (f.kind) {
            case tmpl::FieldKind::Text: col.push_back(text_editor(f.name, value)); break;
            case tmpl::FieldKind::Ticker:
                // A ticker gets the plain input with a hint, so it has no counting buttons even
                // when its text is a whole number.
                col.push_back(keyed("field-" + f.name, centred_row({value_input(f.name, value, t("titles.ticker_items_hint"), 13)}, 4)));
                break;
            case tmpl::FieldKind::Image: col.push_back(image_editor(f.name, value)); break;
            case tmpl::FieldKind::Clock: col.push_back(clock_controls(f.name, value)); break;
        }
    }
    col.push_back(Space{.height = Fixed(6)});
    col.push_back(keyed("studio-hint", note(t("titles.studio_hint"))));
    // The address is fetched once, so the text shown and the text copied are the same.
    const std::string address = feed::address();
    col.push_back(keyed("feed", centred_row({keyed("feed-address", Text{.content = address, .size = 11}),
                                             keyed("feed-copy", Button{.content = Text{.content = t("titles.copy"), .size = 11},
                                                                       .on_press = Msg(Message{msg::CopyText{address}}),
                                                                       .style = ButtonStyle::Text,
                                                                       .padding = Padding(5, 10)})},
                                            0)));
    col.push_back(keyed("shortcut", note(t("titles.shortcut_take"))));
    // The error comes last in the column, so it does not push the rows above it down when it
    // appears.
    if (server_error)
        col.push_back(keyed("feed-error", Text{.content = tf("titles.server_error", {{"error", *server_error}}),
                                               .size = 11,
                                               .color = view::kRed,
                                               .width = Fill,
                                               .wrap = true}));
    return Column{.children = std::move(col), .spacing = 8, .width = Fill};
}

}  // namespace kelvra_5
