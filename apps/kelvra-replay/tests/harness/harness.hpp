#pragma once
// The real replay window for tests, offscreen or on a display: the real App and engine, messages sent
// as if a control had sent them, and the window saved as a picture. Every message the window handles
// is logged, so a test can see exactly what a click or a key sent.

#include <QWidget>
#include <filesystem>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "kelvra/ui/runtime.hpp"

namespace kelvra_3::testing {

class Harness {
public:
    // Needs the toolkit's application object to exist already.
    explicit Harness(app::App::Options options = {});
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    app::App& app() { return ui_.state(); }
    kelvra_ui::App<app::App, app::Message>& ui() { return ui_; }
    kelvra_ui::WindowId window_id() const { return window_; }
    QWidget* window() const;
    // The widget of the element with this key, or null.
    QWidget* widget(std::string_view key) const;

    void send(app::Message m);
    // Runs the event loop for `ms` milliseconds (timers, jobs and repaints included).
    void run_for(int ms);
    // The window as drawn now.
    bool shot(const std::filesystem::path& png) const;

    // Every message handled so far, oldest first.
    std::vector<app::Message> log;

private:
    kelvra_ui::App<app::App, app::Message> ui_;
    kelvra_ui::WindowId window_;
};

}  // namespace kelvra_3::testing
