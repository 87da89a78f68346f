// The window: the language menu over a stack of the main column and the open dialog; the main column
// is the top bar with the capture summary, the body's three panels and the footer.

#include <fmt/format.h>

#include "kelvra/i18n/i18n.hpp"
#include "kelvra/ui/chrome.hpp"
#include "view/panels.hpp"
#include "view/widgets.hpp"

namespace kelvra_3::app {

using namespace kelvra_ui;
using kelvra_i18n::t;
using kelvra_i18n::tf;

namespace {

LanguageMenu::Wrap wrap_language() {
    return [](LanguageMessage m) { return Msg(language(std::move(m))); };
}

std::string summary(const replay::ReplaySettings& s) {
    const std::string buffer = s.disk ? tf("replay.disk_reach", {{"min", std::to_string(s.disk_minutes)}})
                                      : fmt::format("{} s", s.buffer_secs);
    return fmt::format("{}\u00d7{} {} fps \u00b7 {}", s.width, s.height, s.fps, buffer);
}

Element top(const App& app) {
    Element settings = keyed("open-settings", Button{.content = view::label("\u2699 " + t("replay.settings"), 13),
                                                     .on_press = Message{msg::OpenSettings{}},
                                                     .style = ButtonStyle::Text,
                                                     .padding = Padding(5, 10)});
    Row middle = dir_row({keyed("summary", view::label(summary(app.engine.settings()), 12, view::colour::muted)),
                          std::move(settings)});
    middle.spacing = 10;
    middle.align_y = Align::Center;
    return top_bar("(" + t("replay.product") + ")", std::move(middle), LanguageMenu::button(wrap_language()));
}

}  // namespace

Element App::view_app() const {
    Row body = dir_row({view::cameras_panel(*this), view::center_panel(*this), view::events_panel(*this)});
    body.spacing = 10;
    body.padding = Padding(10);
    body.width = Fill;
    body.height = Fill;
    Element main = Column{.children = {top(*this), keyed("body", std::move(body)), view::footer(*this)},
                          .width = Fill,
                          .height = Fill};
    Children layers{std::move(main)};
    if (dialog) layers.push_back(keyed("dialog-layer", view::dialog_layer(*this, *dialog)));
    return lang_menu.overlay(Stack{.children = std::move(layers), .width = Fill, .height = Fill}, wrap_language());
}

}  // namespace kelvra_3::app

namespace kelvra_3::view {

using namespace kelvra_ui;

Element footer(const app::App& app) {
    Children items;
    if (app.notice) items.push_back(keyed("notice", label(app.notice->text, 12)));
    items.insert(items.begin(), keyed("footer-space", horizontal_space()));
    Row row = dir_row(std::move(items));
    row.spacing = 8;
    row.align_y = Align::Center;
    row.width = Fill;
    return keyed("footer", Container{.content = std::move(row),
                                     .padding = Padding(6, 12, 6, 12),
                                     .width = Fill,
                                     .style = ContainerStyle{.background = Color::rgb8(15, 17, 21)}});
}

Element events_panel(const app::App&) {
    return keyed("events-panel", Container{.content = Space{}, .padding = Padding(10), .width = Fixed(340),
                                           .height = Fill, .style = panel(theme())});
}

Element dialog_layer(const app::App&, const app::Dialog&) {
    Element backdrop = MouseArea{.content = Container{.width = Fill, .height = Fill,
                                                      .style = ContainerStyle{.background = Color{0, 0, 0, 0.55f}}},
                                 .on_press = app::Message{app::msg::CloseDialog{}}};
    Element panel_box = Opaque{.content = Container{.content = Space{}, .padding = Padding(18), .width = Fixed(540),
                                                    .max_height = 820, .style = panel(theme())}};
    Element centre = Container{.content = std::move(panel_box), .width = Fill, .height = Fill,
                               .align_x = Align::Center, .align_y = Align::Center};
    return Stack{.children = {keyed("backdrop", std::move(backdrop)), std::move(centre)}, .width = Fill, .height = Fill};
}

}  // namespace kelvra_3::view
