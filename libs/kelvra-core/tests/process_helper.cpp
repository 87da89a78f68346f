// A child program for the process tests.
//   echo ARGS...        prints each argument on its own line
//   sleep SECS          sleeps
//   family SECS PIDFILE starts a grandchild that sleeps, writes both pids, then sleeps
//   both OUT ERR        prints OUT on stdout and ERR on stderr
//   exit CODE
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    std::string cmd = argv[1];
    if (cmd == "echo") {
        for (int i = 2; i < argc; ++i) std::printf("%s\n", argv[i]);
        return 0;
    }
    if (cmd == "sleep" && argc > 2) {
        ::sleep(static_cast<unsigned>(std::atoi(argv[2])));
        return 0;
    }
    if (cmd == "family" && argc > 3) {
        pid_t child = ::fork();
        if (child == 0) {
            ::sleep(static_cast<unsigned>(std::atoi(argv[2])));
            _exit(0);
        }
        FILE* f = std::fopen(argv[3], "w");
        std::fprintf(f, "%d %d\n", static_cast<int>(::getpid()), static_cast<int>(child));
        std::fclose(f);
        ::sleep(static_cast<unsigned>(std::atoi(argv[2])));
        return 0;
    }
    if (cmd == "both" && argc > 3) {
        std::printf("%s\n", argv[2]);
        std::fprintf(stderr, "%s\n", argv[3]);
        return 0;
    }
    if (cmd == "exit" && argc > 2) return std::atoi(argv[2]);
    return 64;
}
