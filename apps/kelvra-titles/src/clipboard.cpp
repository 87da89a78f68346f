// The layer clipboard: a copied layer goes to the system clipboard as its JSON text and stays here as
// an internal copy; pastes and duplicates end in one insertion.

#include "handlers.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/media/template/json.hpp"

namespace kelvra_5 {

void App::paste_layer(tmpl::Layer layer) {
    layer.bounds.x += 20;
    layer.bounds.y += 20;
    layer.name = kelvra_i18n::tf("titles.layer.copy_name", {{"name", layer.name}});
    checkpoint();
    template_.layers.push_back(std::move(layer));
    selected = template_.layers.size() - 1;
    sync_values();
    reset_hex();
    right_tab = 0;
}

namespace handlers {

Task on(App& app, const msg::Copy&) {
    const tmpl::Layer* layer = app.selected_layer();
    if (!layer) return {};
    auto text = tmpl::to_compact_json(*layer);
    app.clipboard = *layer;
    app.notify(kelvra_i18n::t("titles.copied"));
    return Task::clipboard(text ? *text : std::string());
}

// The answer comes later as PasteText; the template may have changed by then.
Task on(App&, const msg::Paste&) {
    return Task::read_clipboard([](std::optional<std::string> text) { return Message{msg::PasteText{std::move(text)}}; });
}

Task on(App& app, const msg::PasteText& m) {
    // Text that is not exactly one layer falls back to the internal copy, silently.
    if (m.text)
        if (auto layer = tmpl::layer_from_json(*m.text)) {
            app.paste_layer(std::move(*layer));
            return {};
        }
    if (app.clipboard) app.paste_layer(*app.clipboard);
    return {};
}

Task on(App& app, const msg::Duplicate&) {
    if (const tmpl::Layer* layer = app.selected_layer()) app.paste_layer(*layer);
    return {};
}

}  // namespace handlers

}  // namespace kelvra_5
