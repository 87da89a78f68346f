// The library messages: scans on a background job, opening and saving library files, and the folder.

#include <system_error>

#include "background.hpp"
#include "dialogs.hpp"
#include "handlers.hpp"

namespace kelvra_5::handlers {

namespace fs = std::filesystem;

Task on(App& app, const msg::LibraryScan&) {
    app.library_loading = true;
    return background::run([folder = app.settings.library_dir()] { return library::scan(folder); },
                           [](std::vector<library::Entry> entries) {
                               return Message{msg::LibraryScanned{std::move(entries)}};
                           },
                           std::vector<library::Entry>{});
}

Task on(App& app, const msg::LibraryScanned& m) {
    // Scans are not serialised: whichever answer arrives last is what the list shows.
    app.library_loading = false;
    app.library_items.clear();
    for (const library::Entry& e : m.entries) {
        LibraryItem item{.name = e.name, .path = e.path, .thumbnail = std::nullopt};
        if (e.thumbnail)
            item.thumbnail = kelvra_ui::ImageHandle::from_rgba(e.thumbnail->width, e.thumbnail->height,
                                                               std::vector<std::uint8_t>(e.thumbnail->data.begin(),
                                                                                         e.thumbnail->data.end()));
        app.library_items.push_back(std::move(item));
    }
    return {};
}

Task on(App& app, const msg::LibraryOpen& m) { return on(app, msg::OpenPicked{m.path}); }

Task on(App& app, const msg::LibrarySave&) {
    const fs::path folder = app.settings.library_dir();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        app.notify(ec.message());
        return {};
    }
    // A template opened from the library goes back over its own file, even after a rename.
    const bool own = app.path && tmpl::same_path(app.path->parent_path(), folder);
    const fs::path target = own ? *app.path : library::free_path(folder, app.template_.name);
    return app.handle(Message{msg::SaveTo{target}});
}

Task on(App& app, const msg::LibraryFolder&) {
    return dialogs::library_folder(app.settings.library_dir(), [](std::optional<fs::path> p) {
        return Message{msg::LibraryFolderPicked{std::move(p)}};
    });
}

Task on(App& app, const msg::LibraryFolderPicked& m) {
    if (!m.folder) return {};
    app.settings.library = *m.folder;
    app.settings.save();
    return Task::send(Message{msg::LibraryScan{}});
}

}  // namespace kelvra_5::handlers
