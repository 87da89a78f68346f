// The dispatch of every message: the tick, the language menu, windows, the banner and the side panel.

#include "app/studio.hpp"

namespace kelvra_1 {

namespace {

using kelvra_ui::Task;
using kelvra_ui::WindowId;

inline constexpr int kOutWidth = 960;
inline constexpr int kOutHeight = 540;

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// Returns the first window of that kind. One is enough, because open_window does not open a second
// of the same kind.
std::optional<WindowId> window_of(const Studio& s, OutWindow kind) {
    for (const auto& [id, w] : s.windows)
        if (w.kind == kind) return id;
    return std::nullopt;
}

bool any_multiview(const Studio& s) {
    for (const auto& [id, w] : s.windows)
        if (w.kind == OutWindow::MultiView) return true;
    return false;
}

// Opens an output window, or brings the existing one of that kind to the front.
Task open_window(Studio& s, OutWindow kind) {
    if (auto open = window_of(s, kind)) return Task(kelvra_ui::effect::FocusWindow{*open});
    const WindowId id = WindowId::unique();
    // The window is entered in the map under its new id before the task that opens it is returned,
    // so a message about it already finds its kind.
    s.windows[id] = OutWin{.kind = kind};
    // Raised here and worked out again in WindowClosed, so the flag is set while a multiview
    // window is registered.
    if (kind == OutWindow::MultiView) s.engine.shared()->multiview_wanted = true;
    return Task::open_window(id, kelvra_ui::WindowSettings{.width = kOutWidth, .height = kOutHeight},
                             kelvra_ui::Msg(Message{msg::WindowOpened{id}}));
}

}  // namespace

// Handles what concerns the application and its windows itself, and passes every other message on
// to command.
Task Studio::update_inner(const Message& message) {
    return std::visit(
        Overloaded{
            [this](const msg::Tick&) { return tick(); },
            [this](const msg::Language& m) { return language_menu.update(m.message); },
            [](const msg::WindowOpened&) { return Task{}; },
            [](const msg::QuitConfirmed&) { return Task::exit(); },
            [this](const msg::CloseRequested& m) {
                // Other windows close without a question. Their entry in the map goes later, when
                // WindowClosed arrives.
                if (m.window != main_window) return Task::close_window(m.window);
                // With an output still active the main window stays open and a dialog asks first;
                // only QuitConfirmed then leaves the program.
                if (engine.is_any_output_active()) {
                    dialog = dialog::QuitConfirm{};
                    return Task{};
                }
                return Task::exit();
            },
            [this](const msg::WindowClosed& m) {
                if (m.window == main_window) return Task::exit();
                // The entry has to go before the flag is worked out, or the closing multiview
                // window would still be counted and keep the flag up.
                windows.erase(m.window);
                engine.shared()->multiview_wanted = any_multiview(*this);
                return Task{};
            },
            [this](const msg::OpenWindow& m) { return open_window(*this, m.window); },
            [this](const msg::ToggleFullscreen& m) {
                auto it = windows.find(m.window);
                // An id not in the map is ignored, so a late message for a closed window does
                // nothing.
                if (it == windows.end()) return Task{};
                it->second.fullscreen = !it->second.fullscreen;
                return Task(kelvra_ui::effect::SetFullscreen{m.window, it->second.fullscreen});
            },
            [this](const msg::DismissError&) {
                error.reset();
                // An error tied to an output is also noted as dismissed, before its id is cleared.
                // An error without an output is just removed.
                if (error_output) {
                    dismissed_failures.push_back(*error_output);
                    error_output.reset();
                }
                return Task{};
            },
            [this](const msg::SidePanel& m) {
                side_tab = m.tab;
                return Task{};
            },
            // The other messages act from the issues that build their controls.
            [&](const auto&) { return command(message).value_or(Task{}); },
        },
        message.variant());
}

}  // namespace kelvra_1
