// The window body: the top bar with the copy links and the notice, then the main row of the sources
// column, the centre panel and the on-air panel, all under the language menu's overlay.

#include "app/app.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/ui/chrome.hpp"
#include "view/widgets.hpp"

namespace kelvra_4 {

using namespace kelvra_ui;
using kelvra_i18n::t;
using view::label;

namespace {

Element copy_button(const std::string& key, std::string link) {
    return keyed(std::string("copy-") + key,
                 Button{.content = label(fmt::format("{} ⧉", t(key)), 12),
                        .on_press = Msg(Message{msg::Copy{std::move(link)}}),
                        .style = ButtonStyle::Text,
                        .padding = Padding(5, 10)});
}

}  // namespace

Element App::view_app() const {
    Children middle;
    if (notice) middle.push_back(keyed("notice", label(notice->text, 12, view::kNotice)));
    middle.push_back(copy_button("social.copy_overlay", overlay_url()));
    middle.push_back(copy_button("social.copy_poll_overlay", poll_url()));
    middle.push_back(copy_button("social.copy_api", api_url()));
    Row links = dir_row(std::move(middle));
    links.spacing = 4;
    links.align_y = Align::Center;
    Element top = top_bar("(" + t("social.product") + ")", std::move(links), LanguageMenu::button(wrap_language));

    Row body = dir_row({keyed("sources-panel", sources_panel()), keyed("centre-panel", centre_panel()),
                        keyed("air-panel", air_panel())});
    body.spacing = 10;
    body.padding = Padding(10);
    body.width = Fill;
    body.height = Fill;
    Element content = Column{.children = {std::move(top), keyed("body", std::move(body))}, .width = Fill, .height = Fill};
    return language_menu.overlay(std::move(content), wrap_language);
}

}  // namespace kelvra_4
