// replay-harness: runs the real replay window (offscreen when QT_QPA_PLATFORM=offscreen, else on
// $DISPLAY) through a list of steps given as arguments, for tests and for people to look at:
//   language:CODE | menu (opens or closes the language menu) | query:TEXT (the menu's search) | open-add | wait:MS | shot:FILE | notice:TEXT
//   | where:KEY (prints "KEY x y width height" of that element's widget, in window pixels, on stdout)
// It reads the settings file of $HOME like the program. Exits 0 when every step could be carried out,
// 1 at the first that could not (with a line saying which).

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "harness.hpp"
#include "kelvra/core/log.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/media/gst/init.hpp"

using namespace kelvra_3;

namespace {

bool step(testing::Harness& h, const std::string& s) {
    const auto colon = s.find(':');
    const std::string verb = s.substr(0, colon);
    const std::string arg = colon == std::string::npos ? std::string() : s.substr(colon + 1);
    if (verb == "language") {
        const auto row = kelvra_i18n::language(arg);
        if (!row) return false;
        h.send(app::msg::Language{kelvra_ui::language::Pick{row->code}});
    } else if (verb == "menu") {
        h.send(app::msg::Language{kelvra_ui::language::Toggle{}});
    } else if (verb == "query") {
        h.send(app::msg::Language{kelvra_ui::language::Query{arg}});
    } else if (verb == "open-add") {
        h.send(app::msg::OpenAdd{});
    } else if (verb == "notice") {
        h.app().notify(arg);
        h.send(app::msg::Tick{});
    } else if (verb == "wait") {
        h.run_for(std::stoi(arg));
    } else if (verb == "shot") {
        return h.shot(arg);
    } else if (verb == "where") {
        QWidget* w = h.widget(arg);
        if (!w) return false;
        const QPoint at = w->mapTo(h.window(), QPoint(0, 0));
        std::printf("%s %d %d %d %d\n", arg.c_str(), at.x(), at.y(), w->width(), w->height());
        std::fflush(stdout);
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    kelvra::log::init_from_env();
    (void)kelvra_media::ensure_gst();
    kelvra_ui::Gui gui(argc, argv);
    bool ok = true;
    {
        testing::Harness h;
        h.run_for(300);
        for (int i = 1; i < argc && ok; ++i) {
            try {
                ok = step(h, argv[i]);
            } catch (const std::exception&) {
                ok = false;
            }
            if (!ok) std::fprintf(stderr, "replay-harness: step %s failed\n", argv[i]);
            h.run_for(50);
        }
    }
    std::fflush(nullptr);
    std::quick_exit(ok ? 0 : 1);
}
