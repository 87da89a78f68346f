// Writes settings states PATH through a settings writer, one after another, until it is killed.
//   kelvra_settings_writer_helper PATH FIRST
// States are numbered from FIRST + 1. Ends on its own when its parent goes away or after 60 s, so a
// crashed test leaves nothing running.
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "kelvra/core/settings_writer.hpp"
#include "settings_state.hpp"

int main(int argc, char** argv) {
    if (argc != 3) return 64;
    const pid_t parent = ::getppid();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    kelvra::files::SettingsWriter writer(argv[1], {.mode = 0600, .dir_mode = 0700}, std::chrono::milliseconds(0));
    for (std::uint64_t n = std::strtoull(argv[2], nullptr, 10) + 1;; ++n) {
        if (::getppid() != parent || std::chrono::steady_clock::now() > until) return 1;
        writer.save(kelvra_test::settings_state(n));
        if (!writer.flush()) return 2;
    }
}
