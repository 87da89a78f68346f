// The on-air panel: status, preview, hide, next and pin, auto-advance, and the approved queue with its
// inline editor.

#include <algorithm>

#include "app/app.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/ui/chrome.hpp"
#include "view/widgets.hpp"

namespace kelvra_4 {

using namespace kelvra_ui;
using kelvra_i18n::t;
using kelvra_i18n::tf;
using view::label;

// One row of the queue: number, avatar, content and buttons. Only the content depends on
// `editing`; the buttons stay in place while the text is being edited.
Element App::queue_row(std::size_t index, const model::Comment& c) const {
    Element content;
    // The editor opens in the row whose comment id matches, so it stays with its comment when the
    // queue is reordered. The field shows the draft in `editing->text`, not `c.text`, and
    // submitting it sends the same SaveEdit as the button.
    if (editing && editing->id == c.id) {
        Row buttons = dir_row({keyed("edit-cancel", view::small_button(t("common.cancel"), msg::CancelEdit{}, ButtonStyle::Secondary, 11)),
                               keyed("edit-save", view::small_button(t("social.save"), msg::SaveEdit{}, ButtonStyle::Primary, 11))});
        buttons.spacing = 4;
        content = Column{.children = {keyed("edit-field",
                                            TextInput{.id = "social-edit",
                                                      .value = editing->text,
                                                      .on_input = [](std::string s) { return Msg(Message{msg::EditText{std::move(s)}}); },
                                                      .on_submit = Msg(Message{msg::SaveEdit{}}),
                                                      .size = 12}),
                                      std::move(buttons)},
                         .spacing = 4,
                         .width = Fill};
    } else {
        Row who = dir_row({view::badge(c.platform), label(c.author, 12)});
        who.spacing = 4;
        content = Column{.children = {std::move(who), Text{.content = c.text, .size = 12, .line_height = 1.3f, .width = Fill, .wrap = true}},
                         .spacing = 2,
                         .width = Fill};
    }
    // The operations carry the comment's id rather than its place in the queue, so a press still
    // names the same comment if the order has changed by the time it is handled.
    Row buttons = dir_row({keyed("q-air", view::small_button("▶", msg::Op{"air", c.id}, ButtonStyle::Primary, 11)),
                           keyed("q-up", view::small_button("↑", msg::Op{"up", c.id}, ButtonStyle::Secondary, 11)),
                           keyed("q-edit", view::small_button("✎", msg::StartEdit{c.id}, ButtonStyle::Secondary, 11)),
                           keyed("q-remove", view::small_button("✕", msg::Op{"unqueue", c.id}, ButtonStyle::Text, 11))});
    buttons.spacing = 2;
    // `index` counts from zero and serves the visible number alone: index 0 is drawn as 1.
    Row whole = dir_row({label(std::to_string(index + 1), 12, view::kMuted), avatar(c, 26), std::move(content), std::move(buttons)});
    whole.spacing = 6;
    whole.width = Fill;
    // Keyed by comment id, so the key moves with the comment; a key made from `index` would pass
    // to another comment after a move or a removal.
    return keyed(std::to_string(c.id),
                 Container{.content = std::move(whole), .padding = Padding(6), .width = Fill, .style = view::card()});
}

// Builds the whole panel from the current state without changing it. Each control reports back
// through a message, and the next build shows the outcome.
Element App::air_panel() const {
    // `on_air` has to be tested first, because its id is read in the second half. The result also
    // picks the look of the pin button below.
    const bool aired_pinned = on_air && pinned.contains(on_air->id);
    Element status = !on_air ? label(t("social.nothing_on_air"), 14, view::kMuted)
                     : aired_pinned ? label(fmt::format("● {} · 📌", t("social.on_air")), 14, view::kOnAir)
                                    : label(fmt::format("● {}", t("social.on_air")), 14, view::kOnAir);

    // With no preview picture an empty Space fills the box. The box has a fixed height of 216, so
    // the controls below do not jump when a picture appears or goes.
    Element picture = Space{};
    if (preview) picture = Image{.handle = *preview, .fit = ContentFit::ScaleDown};
    Element preview_box = keyed("preview", Container{.content = std::move(picture), .width = Fill, .height = Fixed(216)});

    // Hide and next concern no particular comment and pass 0 where the other operations pass a
    // comment id.
    Children controls{keyed("hide", view::small_button(t("social.hide"), msg::Op{"hide", 0}, ButtonStyle::Secondary, 13)),
                      keyed("next", view::small_button(fmt::format("{} ▶", t("social.next")), msg::Op{"next", 0},
                                                       ButtonStyle::Primary, 0))};
    // Offered only while a comment is on air, since its id goes into the message. Pin and unpin
    // send the same "pin" operation under the same key; the caption and the style are all that
    // differ.
    if (on_air)
        controls.push_back(keyed("pin-air", aired_pinned ? view::small_button(t("social.unpin"), msg::Op{"pin", on_air->id}, ButtonStyle::Warning, 13)
                                                         : view::small_button(t("social.pin"), msg::Op{"pin", on_air->id}, ButtonStyle::Secondary, 13)));
    Row control_row = dir_row(std::move(controls));
    control_row.spacing = 6;

    // The saved seconds are clamped for the slider alone, to keep its value between its own ends.
    // The label beside it prints the setting as stored: 45 puts the handle at 30 and reads "45 s".
    const float secs = static_cast<float>(std::clamp<std::uint32_t>(saved.auto_secs, 3, 30));
    Row slider_row = dir_row({keyed("auto-secs", Slider{.min = 3,
                                                        .max = 30,
                                                        .step = 1,
                                                        .value = secs,
                                                        .on_change = [](float v) {
                                                            // Converting a negative float to an unsigned integer
                                                            // is undefined, so zero and below become 0 before
                                                            // the cast. A positive value loses its fraction: 7.9
                                                            // gives 7.
                                                            return Msg(Message{msg::AutoSecs{v <= 0 ? 0u : static_cast<std::uint32_t>(v)}});
                                                        },
                                                        .width = Fill,
                                                        .height = Fixed(16)}),
                              label(fmt::format("{} s", saved.auto_secs), 12)});
    slider_row.spacing = 6;
    slider_row.width = Fill;
    Element auto_column = Column{
        .children = {keyed("auto", Checkbox{.label = t("social.auto"),
                                            .checked = auto_,
                                            .on_toggle = [](bool on) { return Msg(Message{msg::AutoToggle{on}}); },
                                            .size = 16}),
                     std::move(slider_row),
                     keyed("repeat", Checkbox{.label = t("social.repeat"),
                                              .checked = saved.repeat,
                                              .on_toggle = [](bool on) { return Msg(Message{msg::Repeat{on}}); },
                                              .size = 12})},
        .spacing = 4,
        .width = Fill};

    Row header = dir_row({label(tf("social.queue", {{"n", std::to_string(queue.size())}}), 14), horizontal_space(),
                          keyed("export-queue", view::small_button(t("social.export_csv"), msg::Export{ExportList::Queue},
                                                                   ButtonStyle::Text, 11))});
    header.align_y = Align::Center;
    header.width = Fill;

    Children rows;
    // The rows follow the order of `queue`, and the loop index becomes the number shown in each.
    for (std::size_t i = 0; i < queue.size(); ++i) rows.push_back(queue_row(i, queue[i]));
    Element list = keyed("queue-list", Scrollable{.content = Column{.children = std::move(rows), .spacing = 6,
                                                                    .padding = Padding(0, 12, 0, 0), .width = Fill},
                                                  .scrollbar_width = 10,
                                                  .width = Fill,
                                                  .height = Fill});
    Element hint = Text{.content = t("social.how_to_air"), .size = 11, .line_height = 1.3f, .color = view::kMuted,
                        .width = Fill, .wrap = true};
    // This panel is 400 wide whatever the window's size. Inside it the queue list has Fill height,
    // so it takes the space left by the parts above and below.
    return view::panel(Column{.children = {keyed("air-status", std::move(status)), std::move(preview_box), std::move(control_row),
                                           std::move(auto_column), std::move(header), std::move(list), std::move(hint)},
                              .spacing = 8,
                              .width = Fill,
                              .height = Fill},
                       Fixed(400));
}

}  // namespace kelvra_4
