// social-harness: runs the real social window (offscreen when QT_QPA_PLATFORM=offscreen, else on
// $DISPLAY) through a list of steps given as arguments, for tests and for people to look at:
//   comments:N (N sample comments from several platforms) | tab:N | language:CODE | wait:MS | shot:FILE
//   | op:NAME:I (a moderation op on the feed's comment at position I, 0 newest) | edit:I (opens the
//   editor on queue row I) | auto:0|1 | where:KEY (prints "KEY x y width height" of that element's
//   widget in window pixels on stdout) | port (prints "port P", the server's port)
// The settings are read from the usual place; the server listens on any free port.
// Exits 0 when every step could be carried out, 1 at the first that could not (with a line saying which).

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "harness.hpp"
#include "kelvra/core/log.hpp"
#include "kelvra/i18n/i18n.hpp"

using namespace kelvra_4;

namespace {

const std::pair<model::Platform, std::pair<const char*, const char*>> kSamples[] = {
    {model::Platform::Twitch, {"Ann Lee", "What a goal! Can you show the replay again?"}},
    {model::Platform::YouTube, {"Bob", "Greetings from Lisbon 👋"}},
    {model::Platform::Kick, {"carla_k", "Is the second half starting soon?"}},
    {model::Platform::Irc, {"dan", "The sound is a little quiet on my side."}},
    {model::Platform::Bluesky, {"Eve Ng", "Loving this stream, thank you all"}},
    {model::Platform::Facebook, {"Farid", "مرحبا من القاهرة"}},
};

bool step(testing::Harness& h, const std::string& s) {
    const auto colon = s.find(':');
    const std::string verb = s.substr(0, colon);
    const std::string arg = colon == std::string::npos ? std::string() : s.substr(colon + 1);
    if (verb == "comments") {
        const int n = std::stoi(arg);
        for (int i = 0; i < n; ++i) {
            const auto& [platform, sample] = kSamples[i % std::size(kSamples)];
            h.comment(platform, sample.first, sample.second);
        }
    } else if (verb == "tab") h.send(msg::ShowTab{static_cast<Tab>(std::stoi(arg))});
    else if (verb == "language") {
        const auto row = kelvra_i18n::language(arg);
        if (!row) return false;
        h.send(msg::Language{kelvra_ui::language::Pick{row->code}});
    } else if (verb == "wait") h.run_for(std::stoi(arg));
    else if (verb == "shot") return h.shot(arg);
    else if (verb == "op") {
        const auto second = arg.find(':');
        const std::string op = arg.substr(0, second);
        const std::size_t index = std::stoul(arg.substr(second + 1));
        h.send(msg::Tick{});
        if (index >= h.app().feed.size()) return false;
        h.send(msg::Op{op, h.app().feed[index].id});
    } else if (verb == "edit") {
        const std::size_t index = std::stoul(arg);
        if (index >= h.app().queue.size()) return false;
        h.send(msg::StartEdit{h.app().queue[index].id});
    } else if (verb == "auto") h.send(msg::AutoToggle{arg == "1"});
    else if (verb == "where") {
        QWidget* w = h.widget(arg);
        if (!w) return false;
        const QPoint at = w->mapTo(h.window(), QPoint(0, 0));
        std::printf("%s %d %d %d %d\n", arg.c_str(), at.x(), at.y(), w->width(), w->height());
        std::fflush(stdout);
    } else if (verb == "port") {
        std::printf("port %u\n", unsigned(h.app().port().value_or(0)));
        std::fflush(stdout);
    } else return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    kelvra::log::init_from_env();
    kelvra_ui::Gui gui(argc, argv);
    App::Options options;
    options.port = 0;
    testing::Harness h(options);
    h.run_for(300);
    for (int i = 1; i < argc; ++i) {
        bool ok = false;
        try {
            ok = step(h, argv[i]);
        } catch (const std::exception&) {
        }
        if (!ok) {
            std::fprintf(stderr, "social-harness: step %s failed\n", argv[i]);
            std::quick_exit(1);
        }
        h.run_for(50);
    }
    h.app().shut_down();
    std::quick_exit(0);
}
