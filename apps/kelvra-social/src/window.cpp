/*
 * Connects App to the window runtime: messages go to App::update, while view, title and timers are
 * read from a const App.
 */
#include "window.hpp"

#include "kelvra/ui/chrome.hpp"

namespace kelvra_4 {

kelvra_ui::Functions<App, Message> window_functions() {
    kelvra_ui::Functions<App, Message> f;
    f.update = [](App& app, const Message& m) { return app.update(m); };
    f.view = [](const App& app, kelvra_ui::WindowId) { return app.view_app(); };
    f.title = [](const App& app, kelvra_ui::WindowId) { return app.title(); };
    f.timers = [](const App& app) { return app.subscription(); };
    f.theme = kelvra_ui::theme();
    // Must follow the theme assignment, which would overwrite the size.
    f.theme.text_size = 16;
    return f;
}

kelvra_ui::WindowSettings window_settings() { return kelvra_ui::WindowSettings{.width = 1400, .height = 880}; }

}  // namespace kelvra_4
