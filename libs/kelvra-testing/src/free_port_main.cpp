// Prints a port the kernel just handed out, for tests written in shell.
//   kelvra_free_port [tcp|udp] [ADDRESS]    (tcp on 127.0.0.1 by default)
#include <cstdio>
#include <exception>
#include <string>

#include "kelvra/testing/ports.hpp"

int main(int argc, char** argv) {
    const std::string kind = argc > 1 ? argv[1] : "tcp";
    const std::string address = argc > 2 ? argv[2] : "127.0.0.1";
    if (kind != "tcp" && kind != "udp") {
        std::fprintf(stderr, "usage: kelvra_free_port [tcp|udp] [ADDRESS]\n");
        return 2;
    }
    try {
        const auto transport = kind == "udp" ? kelvra::testing::Transport::Udp : kelvra::testing::Transport::Tcp;
        std::printf("%u\n", static_cast<unsigned>(kelvra::testing::free_port(transport, address)));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
        return 1;
    }
    return 0;
}
