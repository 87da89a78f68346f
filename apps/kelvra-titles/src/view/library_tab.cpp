/*
 * Builds the library panel as a fresh element tree from the state it is given and changes nothing
 * itself. The folder's path and a row of commands come first, then a scrolling list with one
 * button per library item. A press on a command or an item comes back as a message, and the panel
 * looks different only once it is built again from a changed state.
 */
#include <fmt/format.h>

#include "kelvra/core/unicode.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/ui/chrome.hpp"
#include "view/panels.hpp"
#include "view/widgets.hpp"

namespace kelvra_5::view {

using namespace kelvra_ui;
using kelvra_i18n::t;

namespace {

// An item without a thumbnail still gets a button: a caption centred in a box 60 high stands in
// for the picture.
Element item_button(const App& app, const LibraryItem& item) {
    Element picture = item.thumbnail
                          ? Element(Image{.handle = *item.thumbnail, .width = Fill})
                          : Element(Container{.content = label(t("titles.library_broken")),
                                              .width = Fill,
                                              .height = Fixed(60),
                                              .align_x = Align::Center,
                                              .align_y = Align::Center});
    // The test for a path comes first because a title not bound to a file has none to dereference.
    const bool bound = app.path && tmpl::same_path(*app.path, item.path);
    // The key is made from the path, not from the shown name, so two files with the same name are
    // still told apart.
    return keyed(kelvra::unicode::lossy(item.path.native()),
                 Button{.content = Column{.children = {std::move(picture), Text{.content = item.name, .size = 11}},
                                          .spacing = 4,
                                          .width = Fill},
                        .on_press = Msg(Message{msg::LibraryOpen{item.path}}),
                        .style = bound ? ButtonStyle::Primary : ButtonStyle::Secondary,
                        .padding = Padding(4),
                        .width = Fill});
}

}  // namespace

Element library_tab(const App& app) {
    Row commands = dir_row({keyed("library-save", small_button(t("titles.library_save"), msg::LibrarySave{})),
                            keyed("library-folder", small_button(t("titles.library_folder"), msg::LibraryFolder{})),
                            small_button("\u27F3", msg::LibraryScan{})});
    commands.spacing = 4;
    Children column{note(kelvra::unicode::lossy(app.settings.library_dir().native())), std::move(commands)};
    // The note depends on the list being empty, so a scan that runs while items are listed shows
    // no loading text.
    if (app.library_items.empty())
        column.push_back(keyed("library-note",
                               note(t(app.library_loading ? "titles.loading" : "titles.library_empty"))));
    Children items;
    for (const LibraryItem& item : app.library_items) items.push_back(item_button(app, item));
    column.push_back(keyed("library-items", Scrollable{.content = Column{.children = std::move(items), .spacing = 6,
                                                                          .width = Fill},
                                                        .width = Fill,
                                                        .height = Fill}));
    return keyed("library", Column{.children = std::move(column), .spacing = 8, .width = Fill, .height = Fill});
}

}  // namespace kelvra_5::view
