/*
 * Gives widget tests one shared offscreen GUI, created on first use, and helpers that bring a
 * window to the front and let pending events run out.
 */
#include "kelvra/testing/qt.hpp"

#include <QApplication>
#include <QTest>
#include <cstdlib>

#include "kelvra/ui/runtime.hpp"

namespace kelvra::testing {

void ensure_gui() {
    static kelvra_ui::Gui* gui = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Qt needs argc and argv for the application's whole life, so they are static.
        static int argc = 1;
        static char name[] = "kelvra_tests";
        static char* argv[] = {name, nullptr};
        // Lives until the process ends; tests share it.
        return new kelvra_ui::Gui(argc, argv);
    }();
    (void)gui;
}

bool activate(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
    const bool ok = QTest::qWaitForWindowActive(window);
    settle();
    return ok;
}

void settle() {
    // Handling events can post new ones, hence several rounds. Deferred deletes are sent
    // explicitly because processEvents may leave them waiting.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace kelvra::testing
