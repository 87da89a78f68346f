// kelvra-social: one window for moderating live comments and putting them on air.

#include <signal.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "kelvra/core/log.hpp"
#include "kelvra/ui/display.hpp"
#include "window.hpp"

namespace {

// SIGINT and SIGTERM end the program as closing its window does. They are blocked in every thread and
// taken here, so the window's thread learns of them through its own event queue.
std::jthread signal_watcher(sigset_t signals, kelvra_ui::App<kelvra_4::App, kelvra_4::Message>& app) {
    return std::jthread([signals, &app](std::stop_token stop) {
        pthread_setname_np(pthread_self(), "social-signals");
        const timespec wait{0, 200'000'000};
        while (!stop.stop_requested()) {
            if (sigtimedwait(&signals, nullptr, &wait) < 0) continue;
            kelvra::log::get("kelvra_4")->info("stopping on a signal");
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
    auto booted = kelvra_4::App::boot();
    if (!booted) {
        std::fprintf(stderr, "Error: %s\n", booted.error().text().c_str());
        return 1;
    }
    kelvra_ui::App<kelvra_4::App, kelvra_4::Message> app(std::move(*booted), kelvra_4::window_functions());
    app.open_window(kelvra_ui::WindowId::unique(), kelvra_4::window_settings());

    std::jthread watcher = signal_watcher(signals, app);
    const int code = app.exec();
    watcher.request_stop();
    watcher.join();

    // Every change was handed to the settings writer when it was made; what it still holds is written
    // now. Source tasks blocked on the network are abandoned with the process rather than waited for.
    app.state().shut_down();
    std::fflush(nullptr);
    std::quick_exit(code);
}
