// kelvra-replay: the instant-replay station's window.

#include <pthread.h>
#include <signal.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "app/window.hpp"
#include "kelvra/core/log.hpp"
#include "kelvra/media/gst/init.hpp"
#include "kelvra/media/input/devices.hpp"
#include "kelvra/ui/display.hpp"
#include "replay/jobs.hpp"

namespace {

// SIGINT and SIGTERM end the program as closing its window does: the loop ends, the engine finishes its
// outputs and recordings, the settings writer writes what is pending. They are blocked in every thread
// and taken here, so the window's thread learns of them through its own event queue.
std::jthread signal_watcher(sigset_t signals, kelvra_ui::Runtime& runtime) {
    return std::jthread([signals, &runtime](std::stop_token stop) {
        pthread_setname_np(pthread_self(), "replay-signals");
        const timespec wait{0, 200'000'000};
        while (!stop.stop_requested()) {
            if (sigtimedwait(&signals, nullptr, &wait) < 0) continue;
            kelvra::log::get("kelvra_3")->info("stopping on a signal");
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [&runtime] { runtime.perform(kelvra_ui::Task::exit()); },
                Qt::QueuedConnection);
            return;
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kelvra_3::app;
    // The window's signal thread takes SIGINT and SIGTERM; every thread started from here on, the
    // libraries' included, leaves them to it.
    const sigset_t signals = block_quit_signals();
    kelvra::log::init_from_env();
    if (auto gst = kelvra_media::ensure_gst(); !gst)
        std::fputs(fmt::format("GStreamer: {}\n", gst.error()).c_str(), stderr);
    kelvra_media::input::devices::init();

    if (auto problem = kelvra_ui::display_problem()) {
        std::fprintf(stderr, "Error: %s\n", problem->c_str());
        return 1;
    }

    int code = 0;
    {
        kelvra_ui::Gui gui(argc, argv);
        kelvra_ui::App<App, Message> app(App::boot(), window_functions());
        app.open_window(kelvra_ui::WindowId::unique(), window_settings());
        std::jthread watcher = signal_watcher(signals, app.runtime());
        code = app.exec();
        watcher.request_stop();
        watcher.join();
        // Leaving the block drops the engine (outputs finish their files, the clock stops, this run's
        // frame cache goes) and the settings writer, which writes what is still pending.
    }
    // Saves copied from the disk cache, stills and exports run on their own; let them finish their files.
    if (!kelvra_3::replay::jobs::wait_idle(std::chrono::seconds(5)))
        kelvra::log::get("kelvra_3")->warn("leaving with background work unfinished");
    std::fflush(nullptr);
    std::quick_exit(code);
}
