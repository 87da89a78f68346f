// Template files: open, save and save as, each through a non-blocking dialog whose answer is a message.

#include "dialogs.hpp"
#include "handlers.hpp"
#include "kelvra/core/unicode.hpp"
#include "kelvra/i18n/i18n.hpp"

namespace kelvra_5::handlers {

namespace fs = std::filesystem;

Task on(App&, const msg::Open&) {
    return dialogs::open_template([](std::optional<fs::path> p) { return Message{msg::OpenPicked{std::move(p)}}; });
}

Task on(App& app, const msg::OpenPicked& m) {
    if (!m.path) return {};
    auto loaded = tmpl::Template::load(*m.path);
    // A file that does not load leaves the open template, its path and its values as they were.
    if (!loaded) {
        app.notify(loaded.error().text());
        return {};
    }
    app.set_template(std::move(*loaded), *m.path);
    return {};
}

Task on(App& app, const msg::Save&) {
    // A template that has no file yet takes the dialog route; otherwise the known path is written
    // without asking.
    if (!app.path) return app.handle(Message{msg::SaveAs{}});
    return app.handle(Message{msg::SaveTo{app.path}});
}

Task on(App& app, const msg::SaveAs&) {
    return dialogs::save_template(app.template_.name,
                                  [](std::optional<fs::path> p) { return Message{msg::SaveTo{std::move(p)}}; });
}

// Save, SaveAs and LibrarySave all end here, and an empty path means the dialog was cancelled.
// `dirty` and `path` change only after the write has succeeded, so a failed save keeps the
// template marked as changed and tied to its former file.
Task on(App& app, const msg::SaveTo& m) {
    if (!m.path) return {};
    fs::path target = *m.path;
    // A typed extension stays; a bare name becomes a template file.
    if (!target.has_extension()) target += ".kvtitle";
    if (auto saved = app.template_.save(target); !saved) {
        app.notify(saved.error().text());
        return {};
    }
    app.dirty = false;
    app.notify(kelvra_i18n::tf("titles.saved", {{"path", kelvra::unicode::lossy(target.native())}}));
    app.path = target;
    // A save into the library folder starts a new scan, so that the list shows the file.
    if (tmpl::same_path(target.parent_path(), app.settings.library_dir()))
        return Task::send(Message{msg::LibraryScan{}});
    return {};
}

}  // namespace kelvra_5::handlers
