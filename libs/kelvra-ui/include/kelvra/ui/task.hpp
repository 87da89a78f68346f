#pragma once
// What `update` asks the runtime to do after it returns: a list of effects, carried out in order.

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <string>
#include <variant>
#include <vector>

#include "kelvra/ui/element.hpp"
#include "kelvra/ui/msg.hpp"

namespace kelvra_ui {

struct WindowId {
    uint64_t value = 0;
    // A fresh id, never handed out before in this process.
    static WindowId unique();
    auto operator<=>(const WindowId&) const = default;
};

struct WindowSettings {
    int width = 1024, height = 768;
    int min_width = 0, min_height = 0;
    bool resizable = true;
    // true: the window closes itself when the user asks and the program hears `on_closed`;
    // false: the program hears `on_close_requested` and closes it with a task.
    bool exit_on_close_request = true;
    // true: Tab and Shift+Tab reach the program's key handler instead of moving the keyboard focus.
    bool wants_tab = false;
};

enum class KeyKind : uint8_t { Press, Release };

// A key that no widget took. `named` holds the name of a named key (Enter, Escape, Tab, Space, Backspace,
// Delete, Insert, Home, End, PageUp, PageDown, ArrowUp, ArrowDown, ArrowLeft, ArrowRight, F1..F24,
// Shift, Control, Alt, Super); `character` the key's character without Shift applied; both empty for a
// key that cannot be named. `text` is what the key types with the modifiers held.
struct KeyEvent {
    KeyKind kind = KeyKind::Press;
    std::string named;
    std::string character;
    std::string text;
    Modifiers modifiers{};
    bool repeat = false;
    WindowId window{};
    bool operator==(const KeyEvent&) const = default;
};

// A periodic message. The runtime keeps one precise timer per distinct timer the program asks for, for as
// long as the program keeps asking for an equal one (same period, equal message) after each update.
struct Timer {
    int period_ms = 33;
    Msg message;
    bool operator==(const Timer&) const = default;
};

enum class FileDialogMode : uint8_t { OpenFile, OpenFiles, SaveFile, PickFolder };

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
    bool operator==(const FileFilter&) const = default;
};

namespace effect {

struct Send {
    Msg message;
    bool operator==(const Send&) const = default;
};
// Runs on a short-lived thread; its one result comes back as a message on the window's thread. The
// stop token is raised when the runtime ends; a job that outlives the runtime's grace has its result
// dropped.
struct Job {
    std::function<Msg(std::stop_token)> run;
};
struct FocusWidget {
    std::string id;
    bool operator==(const FocusWidget&) const = default;
};
// Shown without blocking; `on_result` gets the chosen paths, none when cancelled.
struct FileDialog {
    FileDialogMode mode = FileDialogMode::OpenFile;
    std::string title;
    std::vector<FileFilter> filters;
    std::string directory;
    std::string file_name;
    std::function<Msg(std::vector<std::string>)> on_result;
};
struct WriteClipboard {
    std::string text;
    bool operator==(const WriteClipboard&) const = default;
};
// The clipboard's text comes back as one message: none when it holds no text.
struct ReadClipboard {
    std::function<Msg(std::optional<std::string>)> on_result;
};
struct OpenWindow {
    WindowId id;
    WindowSettings settings;
    std::optional<Msg> on_opened;
};
struct CloseWindow {
    WindowId id;
    bool operator==(const CloseWindow&) const = default;
};
struct FocusWindow {
    WindowId id;
    bool operator==(const FocusWindow&) const = default;
};
struct SetFullscreen {
    WindowId id;
    bool fullscreen = true;
    bool operator==(const SetFullscreen&) const = default;
};
struct Exit {
    bool operator==(const Exit&) const = default;
};

}  // namespace effect

using Effect = std::variant<effect::Send, effect::Job, effect::FocusWidget, effect::FileDialog,
                            effect::WriteClipboard, effect::ReadClipboard, effect::OpenWindow, effect::CloseWindow, effect::FocusWindow,
                            effect::SetFullscreen, effect::Exit>;

struct Task {
    std::vector<Effect> effects;

    Task() = default;
    template <class E>
        requires is_alternative<std::decay_t<E>, Effect>::value
    Task(E&& e) {  // NOLINT: implicit
        effects.emplace_back(std::forward<E>(e));
    }

    static Task none() { return {}; }
    static Task send(Msg m) { return Task(effect::Send{std::move(m)}); }
    static Task focus(std::string widget_id) { return Task(effect::FocusWidget{std::move(widget_id)}); }
    static Task clipboard(std::string text) { return Task(effect::WriteClipboard{std::move(text)}); }
    // `on_result` gets the clipboard's text, or none, and returns the program's message.
    template <class F>
    static Task read_clipboard(F on_result) {
        return Task(effect::ReadClipboard{[f = std::move(on_result)](std::optional<std::string> text) -> Msg {
            return Msg(f(std::move(text)));
        }});
    }
    static Task exit() { return Task(effect::Exit{}); }
    static Task close_window(WindowId id) { return Task(effect::CloseWindow{id}); }
    static Task open_window(WindowId id, WindowSettings s, std::optional<Msg> on_opened = {}) {
        return Task(effect::OpenWindow{id, s, std::move(on_opened)});
    }
    // A background job: `run` executes on another thread and returns the program's message. It may take
    // a std::stop_token, raised when the program ends, to cut a long wait short.
    template <class F>
    static Task job(F run) {
        return Task(effect::Job{[run = std::move(run)](std::stop_token stop) mutable -> Msg {
            if constexpr (std::is_invocable_v<F&, std::stop_token>)
                return Msg(run(std::move(stop)));
            else
                return Msg(run());
        }});
    }
    template <class F>
    static Task file_dialog(effect::FileDialog d, F on_result) {
        d.on_result = [f = std::move(on_result)](std::vector<std::string> paths) -> Msg {
            return Msg(f(std::move(paths)));
        };
        return Task(std::move(d));
    }
    static Task batch(std::vector<Task> tasks) {
        Task t;
        for (auto& x : tasks)
            for (auto& e : x.effects) t.effects.push_back(std::move(e));
        return t;
    }

    bool empty() const { return effects.empty(); }
    // Every effect of kind E, in order.
    template <class E>
    std::vector<const E*> all() const {
        std::vector<const E*> out;
        for (auto& e : effects)
            if (auto* p = std::get_if<E>(&e)) out.push_back(p);
        return out;
    }
};

}  // namespace kelvra_ui
