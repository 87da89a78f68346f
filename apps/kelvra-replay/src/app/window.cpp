/*
 * Connects `App` to the window runtime through a table of callbacks that hold no state of their
 * own, and supplies the window's settings and the blocked quit signals.
 */
#include "app/window.hpp"

#include "kelvra/ui/chrome.hpp"

namespace kelvra_3::app {

kelvra_ui::Functions<App, Message> window_functions() {
    kelvra_ui::Functions<App, Message> f;
    f.update = [](App& app, const Message& m) { return app.update(m); };
    f.view = [](const App& app, kelvra_ui::WindowId) { return app.view_app(); };
    f.title = [](const App& app, kelvra_ui::WindowId) { return app.title(); };
    f.timers = [](const App& app) { return app.subscription(); };
    // Ignores the app and passes the key on unmapped; `update` maps it against the state it then
    // finds.
    f.on_key = [](const App&, const kelvra_ui::KeyEvent& e) -> std::optional<Message> { return msg::Key{e}; };
    f.on_release_anywhere = [](const App& app, kelvra_ui::WindowId) { return app.on_release_anywhere(); };
    f.theme = kelvra_ui::theme();
    f.theme.text_size = 16;
    return f;
}

kelvra_ui::WindowSettings window_settings() {
    return kelvra_ui::WindowSettings{.width = 1500, .height = 940, .wants_tab = true};
}

sigset_t block_quit_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Must run before other threads start, since only later ones inherit the mask.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

}  // namespace kelvra_3::app
