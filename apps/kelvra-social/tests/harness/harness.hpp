#pragma once
// The real social window for tests, offscreen or on a display: messages go in as if a control sent them,
// comments are fed into the state as a source would, and the window is saved as a picture. Every
// message the window handles is logged.

#include <QWidget>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "kelvra/ui/runtime.hpp"

namespace kelvra_4::testing {

class Harness {
public:
    // Needs the toolkit's application object to exist already.
    explicit Harness(App::Options options);
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    App& app() { return ui_.state(); }
    kelvra_ui::App<App, Message>& ui() { return ui_; }
    QWidget* window() const;
    // The widget of the element with this key, or null.
    QWidget* widget(std::string_view key) const;

    void send(Message m);
    // Offers a comment to intake as a source would; its id, none when intake dropped it.
    std::optional<std::uint64_t> comment(model::Platform platform, std::string author, std::string text);
    // Runs the event loop for `ms` milliseconds (timers, jobs and repaints included).
    void run_for(int ms);
    // The window as drawn now.
    bool shot(const std::filesystem::path& png) const;

    std::vector<Message> log;

private:
    kelvra_ui::App<App, Message> ui_;
    kelvra_ui::WindowId window_;
    int next_ = 0;
};

}  // namespace kelvra_4::testing
