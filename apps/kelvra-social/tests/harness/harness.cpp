/*
 * Boots a real app, opens its window and lets a test act on both. A message given to send passes
 * through a wrapped update that records it before the app's own handler runs, while comment skips
 * messages and pushes straight into the locked state. Work that needs the event loop proceeds
 * while run_for spins one.
 */
#include "harness.hpp"

#include <QEventLoop>
#include <QTimer>

#include "window.hpp"

namespace kelvra_4::testing {

namespace {

kelvra_ui::Functions<App, Message> logged(std::vector<Message>& log) {
    auto f = window_functions();
    // The log is held by reference, so it must outlive the ui; the class declares log before ui_,
    // which makes it built first and destroyed last.
    f.update = [&log, inner = std::move(f.update)](App& app, const Message& m) {
        log.push_back(m);
        return inner(app, m);
    };
    return f;
}

App booted(App::Options options) {
    auto app = App::boot(std::move(options));
    if (!app) {
        std::fprintf(stderr, "social harness: %s\n", app.error().text().c_str());
        std::abort();
    }
    return std::move(*app);
}

}  // namespace

Harness::Harness(App::Options options)
    : ui_(booted(std::move(options)), logged(log)), window_(kelvra_ui::WindowId::unique()) {
    ui_.open_window(window_, window_settings());
}

QWidget* Harness::window() const { return const_cast<Harness*>(this)->ui_.runtime().window_widget(window_); }

QWidget* Harness::widget(std::string_view key) const {
    return const_cast<Harness*>(this)->ui_.runtime().widget_by_key(window_, key);
}

void Harness::send(Message m) { ui_.send(std::move(m)); }

std::optional<std::uint64_t> Harness::comment(model::Platform platform, std::string author, std::string text) {
    model::Incoming in;
    // Numbered ids (harness-0, harness-1) keep intake from dropping later comments as repeats.
    in.id = "harness-" + std::to_string(next_++);
    in.author = std::move(author);
    in.text = std::move(text);
    return app().state->lock()->push(platform, std::move(in));
}

void Harness::run_for(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool Harness::shot(const std::filesystem::path& png) const {
    QWidget* w = window();
    return w && w->grab().save(QString::fromStdString(png.string()));
}

}  // namespace kelvra_4::testing
