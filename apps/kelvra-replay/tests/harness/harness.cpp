/*
 * Boots the real app with its normal window functions, with update wrapped so that each message is
 * recorded before it is handled. The tests send messages through it, let the event loop run so
 * that their effects happen, then look up widgets or save a picture.
 */
#include "harness.hpp"

#include <QEventLoop>
#include <QTimer>

#include "app/window.hpp"

namespace kelvra_3::testing {

namespace {

kelvra_ui::Functions<app::App, app::Message> logged(std::vector<app::Message>& log) {
    auto f = app::window_functions();
    f.update = [&log, inner = std::move(f.update)](app::App& a, const app::Message& m) {
        log.push_back(m);
        return inner(a, m);
    };
    return f;
}

}  // namespace

// log is declared before ui_, so it exists when the wrapper takes its reference and outlives ui_.
Harness::Harness(app::App::Options options)
    : ui_(app::App::boot(std::move(options)), logged(log)), window_(kelvra_ui::WindowId::unique()) {
    ui_.open_window(window_, app::window_settings());
}

QWidget* Harness::window() const { return const_cast<Harness*>(this)->ui_.runtime().window_widget(window_); }

QWidget* Harness::widget(std::string_view key) const {
    return const_cast<Harness*>(this)->ui_.runtime().widget_by_key(window_, key);
}

void Harness::send(app::Message m) { ui_.send(std::move(m)); }

void Harness::run_for(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool Harness::shot(const std::filesystem::path& png) const {
    QWidget* w = window();
    // Without a window the result is false, the same as for a picture that could not be written.
    return w && w->grab().save(QString::fromStdString(png.string()));
}

}  // namespace kelvra_3::testing
