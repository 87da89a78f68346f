// kelvra-remote-harness: the remote-control server as the studio runs it, without the window, for
// tests that drive it over HTTP and from a browser. A 1280×720 engine at 30 fps with the studio's two
// start-up inputs (the muted test pattern, on program, and the colour), the server on 127.0.0.1, and a
// 33 ms tick that prints every action the server queues (one debug text per line on stdout) and
// writes the state document every 15th tick. SIGINT or SIGTERM ends it. With --livelan it switches
// LiveLAN on as the studio does at its default settings (1280×720, 30 fps, 6000 kbit/s).
//
//   kelvra-remote-harness [--listen PORT] [--password TEXT] [--livelan]
//
// It prints "listening on PORT" once the server is bound, or "bind failed" and exits 1; with
// --livelan it first prints "livelan DIR", or "livelan failed: TEXT" and exits 1.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/asio/ip/address_v4.hpp>
#include <fmt/format.h>

#include "engine/engine.hpp"
#include "kelvra/core/log.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/json/writer.hpp"
#include "kelvra/json/debug_text.hpp"
#include "remote/livelan.hpp"
#include "remote/remote.hpp"
#include "remote/runtime.hpp"
#include "remote/server.hpp"

namespace {

using namespace kelvra_1;

struct Args {
    std::uint16_t port = 0;
    std::string password;
    bool livelan = false;
};

std::optional<Args> parse(int argc, char** argv) {
    Args a;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--livelan") {
            a.livelan = true;
            continue;
        }
        if (i + 1 >= argc) return std::nullopt;
        if (arg == "--listen") {
            a.port = static_cast<std::uint16_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--password") {
            a.password = argv[++i];
        } else {
            return std::nullopt;
        }
    }
    return a;
}

bool active(const kelvra_media::output::OutputStatus& s) {
    return std::holds_alternative<kelvra_media::output::Starting>(s) ||
           std::holds_alternative<kelvra_media::output::Running>(s);
}

template <class Target>
bool any_active(const std::vector<engine::OutputInfo>& outputs) {
    for (const auto& o : outputs) {
        if (std::holds_alternative<Target>(o.target) && active(o.status)) return true;
    }
    return false;
}

void optional_id(kelvra::json::Writer& w, std::optional<std::uint64_t> id) {
    if (id) {
        w.integer(*id);
    } else {
        w.null();
    }
}

// The studio's state document, key for key.
std::string state_document(const engine::Engine& engine) {
    const auto mix = engine.mix();
    const auto inputs = engine.inputs();
    const auto outputs = engine.outputs();
    std::array<bool, engine::kSlots> stingers{};
    {
        auto slots = engine.shared()->stingers.lock();
        for (std::size_t i = 0; i < stingers.size(); ++i) stingers[i] = (*slots)[i].has_value();
    }
    std::string out;
    kelvra::json::Writer w(out);
    w.begin_object();
    w.key("fadeToBlack");
    w.boolean(mix.ftb);
    w.key("inputs");
    w.begin_array();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        w.begin_object();
        w.key("id");
        w.integer(inputs[i].id);
        w.key("muted");
        w.boolean(inputs[i].config.muted);
        w.key("name");
        w.string(inputs[i].config.name);
        w.key("number");
        w.integer(i + 1);
        w.end_object();
    }
    w.end_array();
    w.key("overlays");
    w.begin_array();
    for (const auto& o : mix.overlays) optional_id(w, o.active ? o.input : std::nullopt);
    w.end_array();
    w.key("preview");
    optional_id(w, mix.preview);
    w.key("program");
    optional_id(w, mix.program);
    w.key("recording");
    w.boolean(any_active<kelvra_media::output::Record>(outputs));
    w.key("stingers");
    w.begin_array();
    for (bool s : stingers) w.boolean(s);
    w.end_array();
    w.key("streaming");
    w.boolean(any_active<kelvra_media::output::Stream>(outputs));
    w.end_object();
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    auto args = parse(argc, argv);
    if (!args) {
        std::fprintf(stderr, "usage: kelvra-remote-harness [--listen PORT] [--password TEXT] [--livelan]\n");
        return 2;
    }
    // Taken by the tick below, never by a default handler; blocked before any thread starts.
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGINT);
    sigaddset(&quit, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &quit, nullptr);

    kelvra::log::init_from_env();
    kelvra_i18n::init("kelvra-1");
    auto engine = engine::Engine::new_(engine::VideoSettings{.width = 1280, .height = 720, .fps = 30});
    auto pattern = engine::InputConfig::new_(kelvra_i18n::t("studio.input.test_pattern"),
                                             engine::SourceKind(engine::SourceKind::TestPattern{}));
    pattern.muted = true;
    const auto first = engine.add_input(std::move(pattern));
    const auto second = engine.add_input(engine::InputConfig::new_(
        kelvra_i18n::t("studio.input.color"), engine::SourceKind(engine::SourceKind::Color{{0x14, 0x28, 0x5A, 0xFF}})));
    engine.set_preview(first);
    engine.transition(engine::TransitionKind::Cut, std::chrono::milliseconds(0));
    engine.set_preview(second);

    auto livelan = remote::livelan_dir();
    if (args->livelan) {
        auto started = livelan ? remote::start_livelan(engine, *livelan,
                                                       {.width = 1280, .height = 720, .fps = 30, .bitrate_kbps = 6000})
                               : kelvra::Result<std::uint64_t>(std::unexpected(livelan.error()));
        if (!started) {
            std::printf("livelan failed: %s\n", started.error().text().c_str());
            return 1;
        }
        std::printf("livelan %s\n", livelan->c_str());
        std::fflush(stdout);
    }

    auto runtime = remote::Runtime::create();
    if (!runtime) {
        std::fprintf(stderr, "%s\n", runtime.error().text().c_str());
        return 1;
    }
    remote::ActionInbox inbox;
    auto shared = remote::Remote::new_(inbox.sender(), livelan ? *livelan : std::filesystem::path(),
                                       engine.frames(), args->password);
    auto state = shared.state;
    auto handle = remote::start_on(**runtime, boost::asio::ip::address_v4::loopback(), args->port, std::move(shared));
    auto port = handle.port(std::chrono::seconds(10));
    if (!port) {
        std::printf("bind failed\n");
        return 1;
    }
    std::printf("listening on %u\n", static_cast<unsigned>(*port));
    std::fflush(stdout);

    const timespec tick{0, 33'000'000};
    for (std::uint64_t n = 0;; ++n) {
        for (const auto& action : inbox.take()) {
            std::string text;
            debug_write(text, action);
            std::printf("%s\n", text.c_str());
        }
        std::fflush(stdout);
        if (n % 15 == 0) *state->lock() = state_document(engine);
        if (sigtimedwait(&quit, nullptr, &tick) > 0) break;
    }
    handle.abort();
    return 0;
}
