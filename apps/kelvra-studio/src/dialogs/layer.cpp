// The dialog layer over the main window, the quit confirmation and the pieces every dialog shares.

#include <fmt/format.h>

#include "dialogs/dialogs.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/media/input/devices.hpp"
#include "kelvra/ui/chrome.hpp"

namespace kelvra_1::dialogs {

namespace {

using kelvra_i18n::t;
using kelvra_ui::Align;
using kelvra_ui::Button;
using kelvra_ui::ButtonStyle;
using kelvra_ui::Column;
using kelvra_ui::Container;
using kelvra_ui::Fill;
using kelvra_ui::Fixed;
using kelvra_ui::keyed;
using kelvra_ui::Msg;
using kelvra_ui::Row;
using kelvra_ui::Text;

// Lays an open dialog over the window as a stack: a dimming backdrop, then a centred card with a
// title row and a scrolling body. The kind of dialog held in the variant settles the title, the
// card's width and the body through three separate visits. Each visit names every kind, so a new
// one will not compile until all three handle it. The other functions build small shared pieces,
// of which reading_row takes care of the language's direction. No state is kept here; presses
// leave as messages.
constexpr float kMaxCardHeight = 820;

// Joins several lambdas into one object for std::visit. The using line brings their call operators
// into one overload set; without it a call would be ambiguous between the bases.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// An Edit without a config and a Settings without a draft get an empty column, so the card still
// opens with its title and close button. The test on the draft must stay, since settings_body
// dereferences it unchecked. The empty columns are wrapped in Element because both sides of the
// choice, and all the lambdas, have to give the same type.
Element body_of(const Studio& s, const Dialog& d) {
    return std::visit(Overloaded{
                          [](const dialog::AddInput& a) {
                              // The devices are asked for at each build, so the list is as fresh
                              // as the last redraw.
                              return add_input_body(a, kelvra_media::input::devices::ready());
                          },
                          [](const dialog::QuitConfirm&) { return quit_body(); },
                          [&](const dialog::Edit& e) { return e.config ? edit_body(s, e) : Element(Column{}); },
                          [&](const dialog::Stream&) { return stream_body(s); },
                          [&](const dialog::Settings& d) { return d.draft ? settings_body(s, d) : Element(Column{}); },
                      },
                      d);
}

// The filling space between title and button takes up the free width and so pushes the two apart.
Element title_row(std::string_view key) {
    return Row{.children = {Text{.content = t(key), .size = 18, .line_height = 1.3f},
                            kelvra_ui::Space{.width = Fill},
                            keyed("dialog-close", Button{.content = Text{.content = "✕"},
                                                         .on_press = Msg(Message{msg::CloseDialog{}}),
                                                         .style = ButtonStyle::Text,
                                                         .padding = {5, 10}})},
               .align_y = Align::Center,
               .width = Fill};
}

}  // namespace

// Gives a translation key, not the text. The views point at string literals, so they stay valid
// after the call.
std::string_view title_key(const Dialog& d) {
    return std::visit(Overloaded{
                          [](const dialog::AddInput&) { return std::string_view("studio.add_input"); },
                          [](const dialog::Edit&) { return std::string_view("studio.edit_input"); },
                          [](const dialog::Stream&) { return std::string_view("studio.stream.settings"); },
                          [](const dialog::Settings&) { return std::string_view("studio.settings.title"); },
                          [](const dialog::QuitConfirm&) { return std::string_view("studio.quit.title"); },
                      },
                      d);
}

// Every branch returns a float, as std::visit needs one common type. dialog_layer uses the result
// as a fixed width.
float card_width(const Dialog& d) {
    return std::visit(Overloaded{
                          [](const dialog::AddInput&) { return 640.0f; },
                          [](const dialog::Edit&) { return 640.0f; },
                          [](const dialog::Stream&) { return 680.0f; },
                          [](const dialog::Settings&) { return 700.0f; },
                          [](const dialog::QuitConfirm&) { return 420.0f; },
                      },
                      d);
}

// The body and the title row depend on the same dialog value, so both must be built from one state
// of it.
Element dialog_layer(const Studio& s, const Dialog& d) {
    // Fills the window with black at 0.55 opacity. A press on it sends the same CloseDialog as the
    // button in the title row.
    Element backdrop = keyed("dialog-backdrop",
                             kelvra_ui::MouseArea{
                                 .content = Container{.content = kelvra_ui::Space{},
                                                      .width = Fill,
                                                      .height = Fill,
                                                      .style = {.background = kelvra_ui::Color::rgba8(0, 0, 0, 0.55f)}},
                                 .on_press = Msg(Message{msg::CloseDialog{}}),
                             });
    // Only the body scrolls. The title row stays outside, so the close button remains in reach
    // however long the content is.
    Element body = keyed("dialog-body", kelvra_ui::Scrollable{.content = body_of(s, d),
                                                              .direction = kelvra_ui::ScrollDirection::Vertical,
                                                              .scrollbar_width = 10,
                                                              .width = Fill});
    // The width is fixed for each kind of dialog, while the height is only capped, so a short
    // dialog such as the quit question need not take up 820.
    Element card = keyed("dialog-card", Container{.content = Column{.children = {title_row(title_key(d)), std::move(body)},
                                                                    .spacing = 14,
                                                                    .width = Fill},
                                                  .padding = 18,
                                                  .width = Fixed(card_width(d)),
                                                  .max_height = kMaxCardHeight,
                                                  .style = kelvra_ui::panel(kelvra_ui::theme())});
    // This container spans the window on top of the backdrop. Opaque wraps just the card, so that
    // a press on the card's empty parts does not count as one on the backdrop, while a press
    // beside the card still can.
    Element centred = Container{.content = kelvra_ui::Opaque{.content = std::move(card)},
                                .width = Fill,
                                .height = Fill,
                                .align_x = Align::Center,
                                .align_y = Align::Center};
    // The order is the stacking order: the backdrop comes first so that the card lies over it.
    return keyed("dialog-layer",
                 kelvra_ui::Stack{.children = {std::move(backdrop), std::move(centred)}, .width = Fill, .height = Fill});
}

// Cancel sends CloseDialog, as the title row and the backdrop do. QuitConfirmed leaves from the
// confirm button alone.
Element quit_body() {
    auto button = [](std::string_view key, ButtonStyle style, Message m) {
        return Button{.content = Text{.content = t(key)}, .on_press = Msg(std::move(m)), .style = style, .padding = {5, 10}};
    };
    return Column{.children = {Text{.content = t("studio.quit.body"), .width = Fill, .wrap = true},
                               Row{.children = {kelvra_ui::Space{.width = Fill},
                                                keyed("quit-cancel", button("common.cancel", ButtonStyle::Secondary,
                                                                            msg::CloseDialog{})),
                                                keyed("quit-confirm", button("studio.quit.confirm", ButtonStyle::Danger,
                                                                             msg::QuitConfirmed{}))},
                                   .spacing = 8,
                                   .width = Fill}},
                  .spacing = 16,
                  .width = Fill};
}

// Across the width, so a right-to-left text starts at the right edge.
Element label(std::string_view key) { return Text{.content = t(key), .size = 12, .color = view::kGrey, .width = Fill}; }

// Lays children out in the reading direction. Callers pass them in reading order and must not turn
// them round themselves, as dir_row sees to that.
kelvra_ui::Row reading_row(kelvra_ui::Children children, float spacing, Align align_y, kelvra_ui::Length width) {
    // A row as wide as its content starts where reading starts: at the right edge when mirrored.
    if (width == kelvra_ui::Shrink && kelvra_i18n::current_language().rtl) {
        // The spacer is added last in reading order and before dir_row, so in a mirrored row it
        // takes the free room on the left. It needs a row wider than its content, hence the change
        // to Fill. Callers that pass Fill already skip this step.
        children.push_back(kelvra_ui::Space{.width = Fill});
        width = Fill;
    }
    Row r = kelvra_ui::dir_row(std::move(children));
    r.spacing = spacing;
    r.align_y = align_y;
    r.width = width;
    return r;
}

// Unlike label, this text wraps, so it suits whole sentences.
Element hint(std::string_view key) {
    return Text{.content = t(key), .size = 12, .color = view::kGrey, .width = Fill, .wrap = true};
}

// The caller works out whether the tab is current; an empty colour leaves the plain look. The
// current tab's button keeps its message and sends it again when pressed.
Element tab_button_look(bool current, std::string_view key, Message m) {
    return view::active_style(Button{.content = Text{.content = t(key), .size = 13, .line_height = 1.3f},
                                     .on_press = Msg(std::move(m)),
                                     .padding = {5, 10}},
                              current ? std::optional(view::kBlue) : std::nullopt);
}

}  // namespace kelvra_1::dialogs
