// titles-harness: runs the real titles window (offscreen when QT_QPA_PLATFORM=offscreen, else on
// $DISPLAY) through a list of steps given as arguments, for tests and for people to look at:
//   take | preset:N | tab:N | zoom:F | library | language:CODE | wait:MS | shot:FILE | answer:PATH | cancel
//   | where:KEY (prints "KEY x y width height" of that element's widget, in window pixels, on stdout)
//   | feed (prints "feed PORT", the live feed's port, or "feed none")
//   | feed-error:TEXT (shows the panel as a feed that could not start would)
//   | data-url:URL (connects the data tab to the address) | select:N (selects layer N) | add-image (asks for a picture; answer it with answer:FILE) | clock-mode:N (the selected clock's mode, 0..3) | export-sequence (asks where to export the animation; answer it with answer:FOLDER)
//   | exported:MS (waits at most MS for the running export to end; fails if it has not)
// The live feed listens on any free port.
// Exits 0 when every step could be carried out, 1 at the first that could not (with a line saying which).

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "harness.hpp"
#include "kelvra/core/log.hpp"
#include "kelvra/i18n/i18n.hpp"

using namespace kelvra_5;

namespace {

bool step(testing::Harness& h, const std::string& s) {
    const auto colon = s.find(':');
    const std::string verb = s.substr(0, colon);
    const std::string arg = colon == std::string::npos ? std::string() : s.substr(colon + 1);
    if (verb == "take") h.send(msg::Take{});
    else if (verb == "preset") h.send(msg::LoadPreset{std::stoul(arg)});
    else if (verb == "tab") h.send(msg::ShowTab{static_cast<std::uint8_t>(std::stoul(arg))});
    else if (verb == "zoom") h.send(msg::EditorView{h.app().pan[0], h.app().pan[1], std::stof(arg)});
    else if (verb == "library") h.send(msg::ShowLibrary{true});
    else if (verb == "language") {
        const auto row = kelvra_i18n::language(arg);
        if (!row) return false;
        h.send(msg::Language{kelvra_ui::language::Pick{row->code}});
    } else if (verb == "wait") h.run_for(std::stoi(arg));
    else if (verb == "shot") return h.shot(arg);
    else if (verb == "answer") return h.answer_dialog(std::filesystem::path(arg));
    else if (verb == "cancel") return h.answer_dialog(std::nullopt);
    else if (verb == "feed") {
        if (h.app().runtime)
            std::printf("feed %u\n", unsigned(h.app().runtime->port()));
        else
            std::printf("feed none\n");
        std::fflush(stdout);
    }
    else if (verb == "select") h.send(msg::Select{std::stoul(arg)});
    else if (verb == "add-image") h.send(msg::AddImage{});
    else if (verb == "data-url") {
        h.send(msg::DataUrl{arg});
        h.send(msg::DataConnect{});
    }
    else if (verb == "clock-mode")
        h.send(msg::EditLayer{edit::Mode{static_cast<kelvra_media::tmpl::ClockMode>(std::stoul(arg))}});
    else if (verb == "export-sequence") h.send(msg::ExportSequence{});
    else if (verb == "exported") {
        for (int waited = 0; h.app().exporting; waited += 50) {
            if (waited >= std::stoi(arg)) return false;
            h.run_for(50);
        }
    }
    else if (verb == "feed-error") {
        h.app().server_error = arg;
        h.send(msg::ShowTab{h.app().right_tab});
    }
    else if (verb == "where") {
        QWidget* w = h.widget(arg);
        if (!w) return false;
        const QPoint at = w->mapTo(h.window(), QPoint(0, 0));
        std::printf("%s %d %d %d %d\n", arg.c_str(), at.x(), at.y(), w->width(), w->height());
        std::fflush(stdout);
    }
    else return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    kelvra::log::init_from_env();
    kelvra_ui::Gui gui(argc, argv);
    testing::Harness h;
    h.run_for(300);
    for (int i = 1; i < argc; ++i) {
        bool ok = false;
        try {
            ok = step(h, argv[i]);
        } catch (const std::exception&) {
        }
        if (!ok) {
            std::fprintf(stderr, "titles-harness: step %s failed\n", argv[i]);
            std::quick_exit(1);
        }
        h.run_for(50);
    }
    std::quick_exit(0);
}
