/*
 * Runs the real titles window from test code by wrapping its update function, so each message is
 * recorded before the app handles it. The constructor swaps in the state from App::new_, opens the
 * window and only then performs the start task. After that, send passes messages to the app, and
 * run_for turns the event loop so timers and jobs can make progress.
 */
#include "harness.hpp"

#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>

#include "window.hpp"

namespace kelvra_5::testing {

namespace {

kelvra_ui::Functions<App, Message> logged(std::vector<Message>& log) {
    auto f = window_functions();
    // The closure keeps a reference to the log, so the log must outlive it; Harness declares log
    // ahead of ui_ for this reason.
    f.update = [&log, inner = std::move(f.update)](App& app, const Message& m) {
        log.push_back(m);
        return inner(app, m);
    };
    return f;
}

QFileDialog* open_dialog() {
    // Hidden dialogs can still be listed as top-level widgets, so only a visible one counts as
    // open.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
    return nullptr;
}

}  // namespace

Harness::Harness(std::optional<std::uint16_t> feed_port)
    : ui_(App{}, logged(log)), window_(kelvra_ui::WindowId::unique()) {
    auto [state, start] = App::new_({}, feed_port);
    ui_.state() = std::move(state);
    ui_.open_window(window_, window_settings());
    ui_.perform(std::move(start));
}

QWidget* Harness::window() const { return const_cast<Harness*>(this)->ui_.runtime().window_widget(window_); }

QWidget* Harness::widget(std::string_view key) const {
    return const_cast<Harness*>(this)->ui_.runtime().widget_by_key(window_, key);
}

void Harness::send(Message m) { ui_.send(std::move(m)); }

void Harness::run_for(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool Harness::dialog_open() const { return open_dialog() != nullptr; }

bool Harness::answer_dialog(const std::optional<std::filesystem::path>& path) {
    QFileDialog* d = open_dialog();
    if (!d) return false;
    if (!path) {
        d->reject();
        return true;
    }
    // Typed into the dialog's own name field, as a user would: selectFile leaves a focused field alone.
    const QString name = QString::fromStdString(path->string());
    if (auto* field = d->findChild<QLineEdit*>("fileNameEdit")) field->setText(name);
    else d->selectFile(name);
    static_cast<QDialog*>(d)->accept();  // QFileDialog hides it; the dialog checks the path itself
    return true;
}

bool Harness::shot(const std::filesystem::path& png) const {
    QWidget* w = window();
    return w && w->grab().save(QString::fromStdString(png.string()));
}

}  // namespace kelvra_5::testing
