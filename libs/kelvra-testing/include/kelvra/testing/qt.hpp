#pragma once
// Window tests: one toolkit application per test program, on the offscreen platform.
#include <QWidget>

namespace kelvra::testing {

// Makes the application on first use, with QT_QPA_PLATFORM=offscreen.
void ensure_gui();
// Shows the window, makes it active and lets layouts settle.
bool activate(QWidget* window);
// Runs posted events, deferred deletions included.
void settle();

}  // namespace kelvra::testing
