// kelvra-titles: one window for designing title templates and taking them on air.

#include <signal.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "kelvra/core/log.hpp"
#include "kelvra/ui/display.hpp"
#include "window.hpp"

namespace {

// SIGINT and SIGTERM end the program as closing its window does. They are blocked in every thread and
// taken here, so the window's thread learns of them through its own event queue.
std::jthread signal_watcher(sigset_t signals, kelvra_ui::App<kelvra_5::App, kelvra_5::Message>& app) {
    return std::jthread([signals, &app](std::stop_token stop) {
        pthread_setname_np(pthread_self(), "titles-signals");
        const timespec wait{0, 200'000'000};
        while (!stop.stop_requested()) {
            if (sigtimedwait(&signals, nullptr, &wait) < 0) continue;
            kelvra::log::get("kelvra_5")->info("stopping on a signal");
            QMetaObject::invokeMethod(QCoreApplication::instance(), [&app] { app.perform(kelvra_ui::Task::exit()); },
                                      Qt::QueuedConnection);
            return;
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    kelvra::log::init_from_env();
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    if (auto problem = kelvra_ui::display_problem()) {
        std::fprintf(stderr, "Error: %s\n", problem->c_str());
        return 1;
    }

    kelvra_ui::Gui gui(argc, argv);
    auto [state, start] = kelvra_5::App::new_();
    kelvra_ui::App<kelvra_5::App, kelvra_5::Message> app(std::move(state), kelvra_5::window_functions());
    app.open_window(kelvra_ui::WindowId::unique(), kelvra_5::window_settings());
    app.perform(std::move(start));

    std::jthread watcher = signal_watcher(signals, app);
    const int code = app.exec();
    watcher.request_stop();
    watcher.join();

    // Settings are written when they change, so nothing is pending here. Jobs still running (a scan, an
    // export) are abandoned with the process rather than waited for.
    std::fflush(nullptr);
    std::quick_exit(code);
}
