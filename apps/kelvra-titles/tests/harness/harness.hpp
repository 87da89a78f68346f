#pragma once
// The real titles window for tests, offscreen or on a display: messages go in as if a control sent them,
// open file dialogs are answered with given paths, and the window is saved as a picture. Every message
// the window handles is logged, so a test can see exactly what a click sent.

#include <QWidget>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "kelvra/ui/runtime.hpp"

namespace kelvra_5::testing {

class Harness {
public:
    // Needs the toolkit's application object to exist already. The live feed listens on `feed_port`:
    // by default any free port, so harnesses run side by side.
    explicit Harness(std::optional<std::uint16_t> feed_port = 0);
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    App& app() { return ui_.state(); }
    kelvra_ui::App<App, Message>& ui() { return ui_; }
    QWidget* window() const;
    // The widget of the element with this key, or null.
    QWidget* widget(std::string_view key) const;

    void send(Message m);
    // Runs the event loop for `ms` milliseconds (timers, jobs and repaints included).
    void run_for(int ms);
    // Answers the open file dialog: accepts with the path, or cancels without one. False when none is open.
    bool answer_dialog(const std::optional<std::filesystem::path>& path);
    bool dialog_open() const;
    // The window as drawn now.
    bool shot(const std::filesystem::path& png) const;

    // Every message handled so far, oldest first.
    std::vector<Message> log;

private:
    kelvra_ui::App<App, Message> ui_;
    kelvra_ui::WindowId window_;
};

}  // namespace kelvra_5::testing
