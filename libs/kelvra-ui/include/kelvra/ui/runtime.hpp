#pragma once
// The window runtime: one message loop on the window's thread. After each message it calls `update`,
// carries out the returned task, then calls `view` for every open window and patches that window's
// widgets to match. The program itself stays free of the toolkit.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvra/ui/element.hpp"
#include "kelvra/ui/msg.hpp"
#include "kelvra/ui/queue.hpp"
#include "kelvra/ui/task.hpp"
#include "kelvra/ui/theme.hpp"

class QWidget;
class QApplication;

namespace kelvra_ui {

// The toolkit's application object; exactly one per process, made before any runtime.
class Gui {
public:
    Gui(int& argc, char** argv);
    ~Gui();
    Gui(const Gui&) = delete;
    Gui& operator=(const Gui&) = delete;
    QApplication& app();

private:
    std::unique_ptr<QApplication> app_;
};

// A program with its message type erased; `App` below builds one from typed functions.
struct Program {
    std::function<Task(const Msg&)> update;
    std::function<Element(WindowId)> view;
    std::function<std::string(WindowId)> title;                  // optional
    std::function<std::vector<Timer>()> timers;                  // optional; asked after every update
    std::function<std::optional<Msg>(const KeyEvent&)> on_key;   // optional; keys no widget took
    std::function<std::optional<Msg>(WindowId)> on_close_requested;  // optional
    std::function<std::optional<Msg>(WindowId)> on_closed;           // optional
    // optional; the left mouse button was released anywhere in the window, whichever widget had the
    // press or takes the release (the end of a drag)
    std::function<std::optional<Msg>(WindowId)> on_release_anywhere;
    Theme theme;
    // How long the runtime's end waits for background jobs that were asked to stop.
    std::chrono::milliseconds job_grace{2000};
};

using MessageQueue = SharedQueue<Msg>;

class Runtime {
public:
    explicit Runtime(Program program);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Handles one message now (window thread only), then rebuilds every window.
    void dispatch(Msg message);
    // Carries out a task as if `update` had returned it.
    void perform(Task task);
    // A queue any thread may fill; every timer tick drains it, in order, before the tick's own message.
    std::shared_ptr<MessageQueue> queue() const;

    // Runs the message loop until the program exits or its last window closes.
    int exec();

    // Introspection for tests, screenshots and the demo.
    std::vector<WindowId> windows() const;
    QWidget* window_widget(WindowId id) const;
    // The widget mirroring the element with this key (searched depth-first), or null.
    QWidget* widget_by_key(WindowId id, std::string_view key) const;
    QWidget* widget_by_id(WindowId id, std::string_view widget_id) const;
    // How many times views were rebuilt and patched.
    uint64_t rebuilds() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Typed front end: the program's state, its message type and its functions.
template <class State, class Message>
struct Functions {
    std::function<Task(State&, const Message&)> update;
    std::function<Element(const State&, WindowId)> view;
    std::function<std::string(const State&, WindowId)> title;
    std::function<std::vector<Timer>(const State&)> timers;
    std::function<std::optional<Message>(const State&, const KeyEvent&)> on_key;
    std::function<std::optional<Message>(const State&, WindowId)> on_close_requested;
    std::function<std::optional<Message>(const State&, WindowId)> on_closed;
    std::function<std::optional<Message>(const State&, WindowId)> on_release_anywhere;
    Theme theme;
    std::chrono::milliseconds job_grace{2000};
};

void log_foreign_message(const Msg& m);

template <class State, class Message>
class App {
public:
    App(State initial, Functions<State, Message> f)
        : state_(std::make_shared<State>(std::move(initial))), runtime_(make_program(state_, std::move(f))) {}

    State& state() { return *state_; }
    const State& state() const { return *state_; }
    Runtime& runtime() { return runtime_; }

    void open_window(WindowId id, WindowSettings s, std::optional<Message> on_opened = {}) {
        std::optional<Msg> m;
        if (on_opened) m = Msg(*on_opened);
        runtime_.perform(Task::open_window(id, s, std::move(m)));
    }
    void send(Message m) { runtime_.dispatch(Msg(std::move(m))); }
    void perform(Task t) { runtime_.perform(std::move(t)); }
    int exec() { return runtime_.exec(); }

private:
    static Program make_program(std::shared_ptr<State> st, Functions<State, Message> f) {
        Program p;
        p.theme = f.theme;
        p.job_grace = f.job_grace;
        p.update = [st, u = std::move(f.update)](const Msg& m) -> Task {
            if (auto* mm = m.as<Message>()) return u(*st, *mm);
            log_foreign_message(m);
            return {};
        };
        p.view = [st, v = std::move(f.view)](WindowId w) { return v(*st, w); };
        auto opt = [](const std::optional<Message>& m) -> std::optional<Msg> {
            if (!m) return std::nullopt;
            return Msg(*m);
        };
        if (f.title) p.title = [st, t = std::move(f.title)](WindowId w) { return t(*st, w); };
        if (f.timers) p.timers = [st, t = std::move(f.timers)] { return t(*st); };
        if (f.on_key)
            p.on_key = [st, k = std::move(f.on_key), opt](const KeyEvent& e) { return opt(k(*st, e)); };
        if (f.on_close_requested)
            p.on_close_requested = [st, c = std::move(f.on_close_requested), opt](WindowId w) {
                return opt(c(*st, w));
            };
        if (f.on_closed)
            p.on_closed = [st, c = std::move(f.on_closed), opt](WindowId w) { return opt(c(*st, w)); };
        if (f.on_release_anywhere)
            p.on_release_anywhere = [st, r = std::move(f.on_release_anywhere), opt](WindowId w) {
                return opt(r(*st, w));
            };
        return p;
    }

    std::shared_ptr<State> state_;
    Runtime runtime_;
};

}  // namespace kelvra_ui
