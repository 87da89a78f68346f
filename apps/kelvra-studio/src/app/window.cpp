/*
 * Connects Studio to the window runtime and runs it until it ends. window_functions() forwards
 * drawing, timers and window events to the state, the events as messages for update().
 * run_window() checks the display, boots the state, hands it to the App and starts a thread that
 * turns SIGINT or SIGTERM into a quit message. The signals must be blocked before other threads
 * start, since a new thread inherits the mask of its creator.
 */
#include "app/window.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <thread>

#include "kelvra/core/log.hpp"
#include "kelvra/ui/chrome.hpp"
#include "kelvra/ui/display.hpp"

namespace kelvra_1 {

namespace {

sigset_t quit_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

// SIGINT and SIGTERM are blocked in every thread and taken here; the quit reaches the window's thread
// through the runtime's queue, which its 33 ms tick drains.
std::jthread signal_watcher(sigset_t signals, std::shared_ptr<kelvra_ui::MessageQueue> queue) {
    // The thread holds its own copy of the signal set and its own share of the queue, as it
    // outlives this call.
    return std::jthread([signals, queue = std::move(queue)](std::stop_token stop) {
        pthread_setname_np(pthread_self(), "studio-signals");
        const timespec wait{0, 200'000'000};
        while (!stop.stop_requested()) {
            // A negative result is usually just the 200 ms running out; the loop then looks at the
            // stop request again. Without the timeout a normal exit would wait for a signal.
            if (sigtimedwait(&signals, nullptr, &wait) < 0) continue;
            kelvra::log::get("kelvra_1")->info("stopping on a signal");
            queue->push(kelvra_ui::Msg(Message{msg::QuitConfirmed{}}));
            return;
        }
    });
}

}  // namespace

kelvra_ui::Functions<Studio, Message> window_functions() {
    kelvra_ui::Functions<Studio, Message> f;
    f.update = [](Studio& s, const Message& m) { return s.update(m); };
    f.view = [](const Studio& s, kelvra_ui::WindowId w) { return s.view(w); };
    f.title = [](const Studio& s, kelvra_ui::WindowId w) { return s.title(w); };
    f.timers = [](const Studio& s) { return s.subscription(); };
    f.on_key = [](const Studio&, const kelvra_ui::KeyEvent& e) -> std::optional<Message> { return msg::Key{e}; };
    f.on_close_requested = [](const Studio&, kelvra_ui::WindowId w) -> std::optional<Message> {
        return msg::CloseRequested{w};
    };
    f.on_closed = [](const Studio&, kelvra_ui::WindowId w) -> std::optional<Message> { return msg::WindowClosed{w}; };
    f.theme = kelvra_ui::theme();
    f.theme.text_size = 16;
    return f;
}

void block_quit_signals() {
    const sigset_t signals = quit_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

int run_window(int argc, char** argv) {
    // Blocking the same signals twice changes nothing, so this holds whether or not main has
    // already done it.
    block_quit_signals();
    const sigset_t signals = quit_signals();

    if (auto problem = kelvra_ui::display_problem()) {
        std::fprintf(stderr, "Error: %s\n", problem->c_str());
        return 1;
    }

    kelvra_ui::Gui gui(argc, argv);
    auto boot = Studio::new_();
    if (!boot) {
        std::fprintf(stderr, "Error: %s\n", boot.error().text().c_str());
        return 1;
    }
    auto [state, open] = std::move(*boot);
    int code = 0;
    {
        kelvra_ui::App<Studio, Message> app(std::move(state), window_functions());
        app.perform(std::move(open));
        // A signal that came during start-up is not lost: being blocked, it stays pending until
        // this thread takes it.
        std::jthread watcher = signal_watcher(signals, app.runtime().queue());
        code = app.exec();
        // The join may take up to about 200 ms, until the current wait ends, or no time if a
        // signal has already ended the thread.
        watcher.request_stop();
        watcher.join();
        // Leaving the block drops the engine: outputs finish, the mixer and every input stop.
    }
    return code;
}

}  // namespace kelvra_1
