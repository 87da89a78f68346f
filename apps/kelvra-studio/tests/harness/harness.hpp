#pragma once
// The real studio window for tests, offscreen or on a display: start-up as the program does it,
// messages sent as if a control sent them, every handled message logged, and the windows as pictures.

#include <QWidget>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "app/window.hpp"

namespace kelvra_1::testing {

class Harness {
public:
    // Needs the toolkit's application object to exist already.
    explicit Harness(Studio::Boot boot = {});
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    Studio& studio() { return ui_->state(); }
    kelvra_ui::App<Studio, Message>& ui() { return *ui_; }
    kelvra_ui::WindowId main() const { return main_; }
    QWidget* window(kelvra_ui::WindowId id) const;
    QWidget* widget(std::string_view key) const;

    void send(Message m);
    // Runs the event loop for `ms` milliseconds (ticks, jobs and repaints included).
    void run_for(int ms);
    bool shot(kelvra_ui::WindowId id, const std::filesystem::path& png) const;
    // Answers the open file dialog: accepts with the path, or cancels without one. False when none is open.
    bool answer_dialog(const std::optional<std::filesystem::path>& path);
    bool dialog_open() const;

    // Every message handled so far, oldest first.
    std::vector<Message> log;

private:
    std::unique_ptr<kelvra_ui::App<Studio, Message>> ui_;
    kelvra_ui::WindowId main_;
};

}  // namespace kelvra_1::testing
