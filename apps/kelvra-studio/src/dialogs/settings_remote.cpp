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

// Wraps one field edit in the message the handlers below return. The widgets write nothing to the
// draft themselves, so an edit shows only once the message has been handled and the tab is built
// again.
Message changed(SettingsField f) { return msg::SettingsChanged{std::move(f)}; }

}  // namespace

// Builds the name and address rows from the studio's own URL. With no "?" in it, find gives npos
// and substr keeps the whole text. "base//?k=1" is cut to "base//", then the loop strips it to
// "base", so each suffix below can begin with its own single slash.
std::vector<std::pair<std::string, std::string>> remote_addresses(std::string_view url) {
    // The key travels as a query: everything from the first "?" goes, so no row carries it.
    std::string_view base = url.substr(0, url.find('?'));
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    // An empty URL, or one made only of slashes, leaves this empty, and the rows are then bare
    // paths such as "/telestrator".
    const std::string b(base);
    return {{t("studio.remote.controller"), b + "/"},
            {t("studio.remote.telestrator"), b + "/telestrator"},
            {"LiveLAN", b + "/livelan"},
            {"API", b + "/api?Function=Cut"}};
}

namespace {

// Needs a dialog whose draft is set, since it is dereferenced at once. The fields come from the
// draft, while the address rows come from `url`, which the caller takes from the studio.
Element remote_tab(const dialog::Settings& d, const std::optional<std::string>& url) {
    const settings::RemoteSettings& remote = d.draft->remote;
    Column c{.spacing = 8, .width = Fill};
    c.children.push_back(hint("studio.remote.hint"));
    c.children.push_back(keyed("remote-enabled", kelvra_ui::Checkbox{.label = t("studio.remote.enable"),
                                                                     .checked = remote.enabled,
                                                                     .on_toggle = [](bool on) -> Msg {
                                                                         return changed(sf::RemoteEnabled{on});
                                                                     }}));
    // The field shows d.port_text, the text as typed, rather than a number taken from the draft's
    // remote settings, so an empty or half-typed port can stay in view.
    c.children.push_back(reading_row({Text{.content = t("studio.remote.port"), .size = 12},
                                      keyed("remote-port", kelvra_ui::TextInput{.id = "remote-port",
                                                                                .value = d.port_text,
                                                                                .placeholder = "8090",
                                                                                .on_input = [](std::string text) -> Msg {
                                                                                    // The port leaves here as text, with no parsing or
                                                                                    // range check, so whoever handles the message must
                                                                                    // cope with input that is no number.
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
    // Without a URL there is nothing to open or copy, so both the address rows and the closing
    // hint are left out.
    if (url) {
        const auto rows = remote_addresses(*url);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto& [name, address] = rows[i];
            // The row index sets the outer keys apart, as "address" and "copy" are the same in
            // each row. The address may be drawn shortened, but the button's message holds the
            // full string.
            c.children.push_back(keyed(
                fmt::format("remote-address-{}", i),
                reading_row({Text{.content = name, .size = 12, .width = kelvra_ui::Fixed(140)},
                             keyed("address", Text{.content = address,
                                                   .size = 12,
                                                   .font = kelvra_ui::Font::Monospace,
                                                   .width = Fill,
                                                   .elide = true}),
                             keyed("copy", kelvra_ui::Button{.content = Text{.content = t("studio.copy"), .size = 11},
                                                             .on_press = Msg(Message{msg::CopyText{address}}),
                                                             .style = kelvra_ui::ButtonStyle::Text,
                                                             .padding = {5, 10}})},
                            0, Align::Center, Fill)));
        }
        c.children.push_back(hint("studio.remote.streamdeck"));
    }
    return c;
}

}  // namespace

// Hands over only the URL from the studio, so the tab itself depends on nothing but the dialog's
// state and that optional value.
Element settings_remote(const Studio& s, const dialog::Settings& d) { return remote_tab(d, s.remote_url()); }

}  // namespace kelvra_1::dialogs
