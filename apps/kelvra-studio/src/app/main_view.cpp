// The main window (top bar, error banner, monitors, input area), the output windows and the titles.

#include <fmt/format.h>

#include "app/studio.hpp"
#include "app/views.hpp"
#include "dialogs/dialogs.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/ui/chrome.hpp"
#include "view/helpers.hpp"

namespace kelvra_1 {

namespace {

using kelvra_i18n::t;
using kelvra_ui::Align;
using kelvra_ui::Button;
using kelvra_ui::ButtonStyle;
using kelvra_ui::Color;
using kelvra_ui::Column;
using kelvra_ui::Container;
using kelvra_ui::Element;
using kelvra_ui::Fill;
using kelvra_ui::FillPortion;
using kelvra_ui::Fixed;
using kelvra_ui::keyed;
using kelvra_ui::Row;
using kelvra_ui::Text;
using view::kBlack;
using view::kGreen;
using view::kGrey;
using view::kRed;
using view::kWhite;

// Both sides of the square tile that adds an input.
constexpr float kAddTile = 150;

// A flat text button for the top bar. The colour is optional, and just the alerts button passes
// one.
Element bar_button(std::string label, Message m, std::optional<Color> color = std::nullopt) {
    return Button{
        .content = Text{.content = std::move(label), .size = 13, .color = color},
        .on_press = kelvra_ui::Msg(std::move(m)),
        .style = ButtonStyle::Text,
        .padding = {5, 10},
    };
}

// Builds the middle of the top bar. The alerts and remote items come and go, so each item has a
// key of its own that does not depend on its place in the row.
Element top_middle(const Studio& s) {
    const auto& video = s.engine.shared()->video;
    kelvra_ui::Children items;
    // Size and the "p" figure come from the engine's video settings; the other two come from the
    // running statistics. They are rounded, so 49.96 fps and 3.24 ms show as 50 and 3.2, which
    // makes a gap between the set and the reached rate easy to see.
    items.push_back(keyed("status", Text{.content = fmt::format("{}×{} {}p · {:.0f} fps · {:.1f} ms", video.width,
                                                                video.height, video.fps, s.stats.fps, s.stats.tick_ms),
                                         .size = 12,
                                         .color = kGrey}));
    // Shown only while there are alerts, with their number; a press asks for the side panel on its
    // alerts page.
    if (!s.alerts.empty())
        items.push_back(keyed("alerts", bar_button(fmt::format("⚠ {}", s.alerts.size()),
                                                   msg::SidePanel{SidePanel::Alerts}, view::kOrange)));
    if (auto url = s.remote_url()) {
        // The tooltip never shows the password: only the address before its query.
        const std::string shown = url->substr(0, url->find('?'));
        // The press copies the full address, query included, so the copied text can be longer than
        // the one in the tooltip. With no '?' the two are equal: find gives npos and substr then
        // keeps everything.
        items.push_back(keyed("remote", view::tip(bar_button("📱 " + t("studio.remote.short"), msg::CopyText{*url}),
                                                  kelvra_i18n::tf("studio.remote.tip", {{"url", shown}}))));
    }
    // This and the next item ask for an output window. Once such a window is listed in windows,
    // Studio::view draws it with output_window.
    items.push_back(keyed("window-program",
                          view::tip(bar_button("🖥 " + t("studio.program"), msg::OpenWindow{OutWindow::Program}),
                                    t("studio.window.tip"))));
    items.push_back(keyed("window-multiview", bar_button("▦ MultiView", msg::OpenWindow{OutWindow::MultiView})));
    items.push_back(keyed("project-open", bar_button(t("studio.project.open"), msg::OpenProject{})));
    items.push_back(keyed("project-save", bar_button(t("studio.project.save"), msg::SaveProject{})));
    items.push_back(keyed("settings", bar_button("⚙ " + t("studio.settings.title"), msg::OpenSettings{})));
    Row r = kelvra_ui::dir_row(std::move(items));
    r.spacing = 6;
    r.align_y = Align::Center;
    return r;
}

// The text fills the row, which leaves the dismiss button at the end. view_app shows the banner
// for as long as the error is set, so it goes away when the handler of DismissError clears it.
Element banner(const std::string& text) {
    Row r{.children = {Text{.content = "⚠ " + text, .size = 14, .color = kWhite, .width = Fill},
                       keyed("dismiss-error", Button{.content = Text{.content = "✕", .color = kWhite},
                                                     .on_press = kelvra_ui::Msg(Message{msg::DismissError{}}),
                                                     .style = ButtonStyle::Text,
                                                     .padding = {5, 10}})},
          .align_y = Align::Center,
          .width = Fill};
    return keyed("error-banner", Container{.content = std::move(r),
                                           .padding = {8, 14},
                                           .width = Fill,
                                           .style = {.background = view::kBanner}});
}

// Has the same fixed width and height whatever the language, so only the label inside changes with
// the translation.
Element add_tile() {
    return keyed("add-input", Button{.content = Column{.children = {Text{.content = "+", .size = 40},
                                                                    Text{.content = t("studio.add_input"), .size = 13}},
                                                       .spacing = 4,
                                                       .align_x = Align::Center,
                                                       .width = Fill},
                                     .on_press = kelvra_ui::Msg(Message{msg::OpenAddInput{}}),
                                     .style = ButtonStyle::Secondary,
                                     .padding = {5, 10},
                                     .width = Fixed(kAddTile),
                                     .height = Fixed(kAddTile)});
}

// The tiles come in the order of the inputs and the add tile is put last, so with no inputs it is
// the one thing shown here.
Element input_area(const Studio& s) {
    kelvra_ui::Children tiles = input_tiles(s);
    tiles.push_back(add_tile());
    Element flow = kelvra_ui::dir_wrap(std::move(tiles), 8, 8);
    // The flow fills the width and scrolls only up and down: tiles that do not fit in a row wrap
    // to the next one, and rows that do not fit are reached by scrolling.
    Element scroll = kelvra_ui::Scrollable{.content = Container{.content = std::move(flow), .padding = 4, .width = Fill},
                                           .direction = kelvra_ui::ScrollDirection::Vertical,
                                           .scrollbar_width = 10,
                                           .width = Fill,
                                           .height = Fill};
    return keyed("input-area", Container{.content = std::move(scroll),
                                         .width = Fill,
                                         .height = Fill,
                                         .style = kelvra_ui::panel(kelvra_ui::theme())});
}

// Draws a window that shows only the output, with no controls. Until the window has tiles, a grey
// placeholder stands in their place.
Element output_window(kelvra_ui::WindowId id, const OutWin& w) {
    Element content;
    if (w.tiles.empty()) {
        content = Text{.content = w.kind == OutWindow::Program ? "…" : "MultiView",
                       .color = kGrey,
                       .align_x = Align::Center,
                       .align_y = Align::Center,
                       .width = Fill,
                       .height = Fill};
    } else {
        content = view::tiles_canvas(w.tiles, w.aspect);
    }
    // The mouse area lies around both contents, so a double click switches full screen even before
    // the first tiles arrive. The message carries this window's id, as several output windows can
    // be open.
    return kelvra_ui::MouseArea{
        .content = Container{.content = std::move(content),
                             .width = Fill,
                             .height = Fill,
                             .style = {.background = kBlack}},
        .on_double_click = kelvra_ui::Msg(Message{msg::ToggleFullscreen{id}}),
    };
}

}  // namespace

// One framed picture with its label, used for both preview and program; the colour given is used
// for the label and the border alike. Both monitors ask for the same share of the width, so they
// stay equal on either side of the transition panel.
Element monitor(std::string label, const std::optional<kelvra_ui::ImageHandle>& image, Color color) {
    // Without an image an empty space fills the frame, so the layout is the same before and after
    // the first picture. Contain keeps the picture's shape and lets the black background show at
    // the edges. Both branches are wrapped in Element because the conditional operator needs one
    // common type.
    Element picture = image ? Element(kelvra_ui::Image{.handle = *image,
                                                       .fit = kelvra_ui::ContentFit::Contain,
                                                       .width = Fill,
                                                       .height = Fill})
                            : Element(kelvra_ui::Space{.width = Fill, .height = Fill});
    return Column{.children = {Text{.content = std::move(label), .size = 13, .color = color},
                               keyed("frame", Container{.content = std::move(picture),
                                                        .padding = 3,
                                                        .width = Fill,
                                                        .height = Fill,
                                                        .align_x = Align::Center,
                                                        .align_y = Align::Center,
                                                        .style = {.background = kBlack,
                                                                  .border_color = color,
                                                                  .border_width = 2,
                                                                  .radius = 4}})},
                  .spacing = 4,
                  .width = FillPortion(5),
                  .height = Fill};
}

// Stacks the main window from top to bottom, then lays the dialog and the language menu over it.
// It is const and only reads the state: what the user does comes back as messages.
Element Studio::view_app() const {
    Column main{.spacing = 8, .width = Fill, .height = Fill};
    main.children.push_back(kelvra_ui::top_bar(fmt::format("({})", t("studio.product")), top_middle(*this),
                                               kelvra_ui::LanguageMenu::button<Message>()));
    // The banner is part of the column, so it takes its height from the monitors and inputs below
    // and covers nothing.
    if (error) main.children.push_back(banner(*error));

    Row monitors = kelvra_ui::dir_row({keyed("preview", monitor(t("studio.preview"), preview_image, kGreen)),
                                       keyed("transition-panel", transition_panel(*this)),
                                       keyed("program", monitor(t("studio.program"), program_image, kRed))});
    monitors.spacing = 10;
    monitors.width = Fill;
    monitors.height = Fill;
    // The monitors take 5 parts and the inputs 4 parts of the height the other rows leave: of 900
    // units, 500 and 400. The two shares must be changed with each other in mind.
    main.children.push_back(keyed("monitors", Container{.content = std::move(monitors),
                                                        .padding = {0, 10},
                                                        .width = Fill,
                                                        .height = FillPortion(5)}));

    Row input_row = kelvra_ui::dir_row(
        {input_area(*this), keyed("side-panel", side_panel(*this))});
    input_row.spacing = 10;
    input_row.width = Fill;
    input_row.height = Fill;
    main.children.push_back(keyed("inputs", Container{.content = std::move(input_row),
                                                      .padding = {0, 10},
                                                      .width = Fill,
                                                      .height = FillPortion(4)}));
    main.children.push_back(bottom_bar(*this));

    // Children of the stack are drawn in order, so the main column must come first and the dialog
    // after it.
    kelvra_ui::Stack root{.children = {Container{.content = std::move(main), .width = Fill, .height = Fill}},
                          .width = Fill,
                          .height = Fill};
    // The same dialog field makes on_key hold back the bindings and built-in keys, so what is
    // drawn on top is also what Escape closes.
    if (dialog) root.children.push_back(dialogs::dialog_layer(*this, *dialog));
    // The menu gets the finished stack, dialog included, while its button sits in the top bar.
    return language_menu.overlay<Message>(std::move(root));
}

// The windows map holds the output windows only. An id that is not in it is taken for the main
// window, so an output window must be entered there before it is drawn.
Element Studio::view(kelvra_ui::WindowId window) const {
    if (auto it = windows.find(window); it != windows.end()) return output_window(window, it->second);
    return view_app();
}

// Uses the same lookup as view, so a window's title and content agree.
std::string Studio::title(kelvra_ui::WindowId window) const {
    const std::string product = t("studio.product");
    if (auto it = windows.find(window); it != windows.end()) {
        // MultiView is a fixed word here, as on its button and placeholder, while the program
        // window's name is translated.
        if (it->second.kind == OutWindow::MultiView) return fmt::format("Kelvra ({}) — MultiView", product);
        return fmt::format("Kelvra ({}) — {}", product, t("studio.program"));
    }
    return fmt::format("Kelvra ({})", product);
}

}  // namespace kelvra_1
