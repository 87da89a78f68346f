// The settings dialog's Remote control tab: the draft's switch, port and password.

#include <fmt/format.h>

#include "dialogs/dialogs.hpp"
#include "kelvra/i18n/i18n.hpp"

namespace kelvra_1::dialogs {

namespace {

using kelvra_i18n::t;
using kelvra_ui::Align;
using kelvra_ui::Column;
using kelvra_ui::Fill;
using kelvra_ui::keyed;
using kelvra_ui::Msg;
using kelvra_ui::Text;
namespace sf = settings_field;

Message changed(SettingsField f) { return msg::SettingsChanged{std::move(f)}; }

}  // namespace

Element settings_remote(const Studio&, const dialog::Settings& d) {
    const settings::RemoteSettings& remote = d.draft->remote;
    Column c{.spacing = 8, .width = Fill};
    c.children.push_back(hint("studio.remote.hint"));
    c.children.push_back(keyed("remote-enabled", kelvra_ui::Checkbox{.label = t("studio.remote.enable"),
                                                                     .checked = remote.enabled,
                                                                     .on_toggle = [](bool on) -> Msg {
                                                                         return changed(sf::RemoteEnabled{on});
                                                                     }}));
    c.children.push_back(reading_row({Text{.content = t("studio.remote.port"), .size = 12},
                                      keyed("remote-port", kelvra_ui::TextInput{.id = "remote-port",
                                                                                .value = std::to_string(remote.port),
                                                                                .placeholder = "8090",
                                                                                .on_input = [](std::string text) -> Msg {
                                                                                    return changed(sf::RemotePort{std::move(text)});
                                                                                },
                                                                                .width = kelvra_ui::Fixed(100)})},
                                     8, Align::Center));
    // Drawn as dots: the password is never shown in clear.
    c.children.push_back(keyed("remote-password", kelvra_ui::TextInput{.id = "remote-password",
                                                                       .value = remote.password,
                                                                       .placeholder = t("studio.remote.password"),
                                                                       .on_input = [](std::string text) -> Msg {
                                                                           return changed(sf::RemotePassword{std::move(text)});
                                                                       },
                                                                       .secure = true,
                                                                       .width = Fill}));
    return c;
}

}  // namespace kelvra_1::dialogs
