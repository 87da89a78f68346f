// The window: the language menu over a stack of the main column and the open dialog; the main column
// is the top bar with the capture summary, the body's three panels and the footer.

#include <algorithm>
#include <type_traits>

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
using kelvra_i18n::t;
using kelvra_i18n::tf;

namespace {

Element output_group(const app::App& app, std::size_t ch, const std::vector<replay::OutputInfo>& outputs) {
    const std::string name = ch == 0 ? "A" : "B";
    const std::string& address = ch == 0 ? app.saved.output_url : app.saved.output_url_b;
    const auto id = app.output_ids[ch];
    Children items{label(app.saved.two_channels ? tf("replay.output_channel", {{"name", name}}) : t("replay.output"), 12,
                         colour::muted),
                   keyed("output-url-" + name,
                         TextInput{.id = "output-url-" + name,
                                   .value = address,
                                   .placeholder = "srt://:9200?mode=listener",
                                   .on_input = [ch](std::string text) { return Msg(app::Message{app::msg::OutputUrl{ch, std::move(text)}}); },
                                   .size = 12,
                                   .width = Fixed(200)}),
                   keyed("output-toggle-" + name,
                         Button{.content = label(t(id ? "replay.output_stop" : "replay.output_start"), 12),
                                .on_press = app::Message{app::msg::ToggleOutput{ch}},
                                .style = id ? ButtonStyle::Danger : ButtonStyle::Primary})};
    const auto listed = id ? std::ranges::find(outputs, *id, &replay::OutputInfo::id) : outputs.end();
    if (listed != outputs.end()) {
        namespace out = kelvra_media::output;
        Element status = std::visit(
            [](const auto& s) -> Element {
                using S = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<S, out::Running>) return label("\u25cf " + t("replay.output_on"), 12, colour::red);
                else if constexpr (std::is_same_v<S, out::Failed>) return label(s.text, 12, colour::red);
                else return label("\u2026", 12);
            },
            listed->status);
        items.push_back(keyed("output-status-" + name, std::move(status)));
    }
    if (auto copy = app::studio_address(address)) {
        items.push_back(hint(keyed("output-copy-" + name, Button{.content = label(t("replay.copy"), 11),
                                                                 .on_press = app::Message{app::msg::Copy{*copy}},
                                                                 .style = ButtonStyle::Text}),
                             tf("replay.studio_hint", {{"url", *copy}})));
    }
    Row row = dir_row(std::move(items));
    row.spacing = 8;
    row.align_y = Align::Center;
    return keyed("output-" + name, std::move(row));
}

}  // namespace

Element footer(const app::App& app) {
    const auto outputs = app.engine.outputs();
    Children items{output_group(app, 0, outputs), Space{.width = Fixed(12)}};
    if (app.saved.two_channels) {
        items.push_back(output_group(app, 1, outputs));
        items.push_back(Space{.width = Fixed(12)});
    }
    items.push_back(keyed("footer-space", horizontal_space()));
    if (app.notice) items.push_back(keyed("notice", label(app.notice->text, 12)));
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
