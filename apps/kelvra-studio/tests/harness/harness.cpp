/*
 * Boots a Studio, wraps its update function so each message is copied into log before it is
 * handled, and gives both to the App that the other methods work through. Windows and widgets are
 * looked up in the App's runtime, while file dialogs are found among Qt's visible top-level
 * widgets. Events are processed while run_for spins its local loop.
 */
#include "harness/harness.hpp"

#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <stdexcept>

namespace kelvra_1::testing {

namespace {

// The wrapper keeps a reference to log, so that vector must outlive the App; Harness declares log
// before ui_, so it is destroyed after it.
kelvra_ui::Functions<Studio, Message> logged(std::vector<Message>& log) {
    auto f = window_functions();
    f.update = [&log, inner = std::move(f.update)](Studio& s, const Message& m) {
        log.push_back(m);
        return inner(s, m);
    };
    return f;
}

QFileDialog* open_dialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
    return nullptr;
}

}  // namespace

Harness::Harness(Studio::Boot boot) {
    auto made = Studio::new_(std::move(boot));
    if (!made) throw std::runtime_error(made.error().text());
    // Read here because the next line moves the state out of made.
    main_ = *made->first.main_window;
    ui_ = std::make_unique<kelvra_ui::App<Studio, Message>>(std::move(made->first), logged(log));
    ui_->perform(std::move(made->second));
}

QWidget* Harness::window(kelvra_ui::WindowId id) const { return ui_->runtime().window_widget(id); }

QWidget* Harness::widget(std::string_view key) const { return ui_->runtime().widget_by_key(main_, key); }

void Harness::send(Message m) { ui_->send(std::move(m)); }

void Harness::run_for(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool Harness::shot(kelvra_ui::WindowId id, const std::filesystem::path& png) const {
    QWidget* w = window(id);
    return w && w->grab().save(QString::fromStdString(png.string()));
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
    // accept is protected in QFileDialog, so it is called by name through the meta-object.
    QMetaObject::invokeMethod(d, "accept");
    return true;
}

}  // namespace kelvra_1::testing
