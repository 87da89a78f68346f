#include "kelvra/testing/jack.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <jack/jack.h>

#include "kelvra/core/try.hpp"

namespace kelvra::testing {

namespace {

using namespace std::chrono_literals;

std::string fresh_name() {
    static std::atomic<int> counter{0};
    return fmt::format("kelvra-test-{}-{}", ::getpid(), counter++);
}

bool exited(pid_t pid) {
    siginfo_t info{};
    // WNOWAIT leaves the child to be reaped by its owner.
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

bool accepts_clients() {
    jack_status_t status{};
    jack_client_t* client = jack_client_open("kelvra-test-probe", JackNoStartServer, &status);
    if (!client) return false;
    jack_client_close(client);
    return true;
}

}  // namespace

std::string unused_jack_server_name() { return fresh_name(); }

kelvra::Result<std::unique_ptr<JackServer>> JackServer::start() {
    if (!kelvra::process::find_program("jackd")) return kelvra::fail("jackd is not installed");
    std::string name = fresh_name();
    // Synchronous, with a long client time-out: on a loaded machine a slow client holds the cycle back
    // instead of missing it, which would lose the MIDI events of that cycle.
    auto child = KELVRA_TRY(kelvra::process::spawn(
        {"jackd", "-n", name, "--no-realtime", "--sync", "-t", "10000", "-d", "dummy"},
        {.env = {"JACK_NO_AUDIO_RESERVATION=1"}}));
    ::setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    // The probe's complaints while the server comes up are expected.
    jack_set_error_function([](const char*) {});
    std::unique_ptr<JackServer> server(new JackServer(std::move(child), name));
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!accepts_clients()) {
        if (exited(server->child_.pid())) return kelvra::failf("jackd -n {} -d dummy exited at start", name);
        if (std::chrono::steady_clock::now() > deadline)
            return kelvra::failf("jackd -n {} -d dummy accepted no client within 10 s", name);
        std::this_thread::sleep_for(50ms);
    }
    return server;
}

JackServer::~JackServer() {
    // SIGTERM lets the server remove its sockets and semaphores; SIGKILL follows if it hangs.
    if (child_.running()) ::kill(child_.pid(), SIGTERM);
    child_.wait(5s);
    ::unsetenv("JACK_DEFAULT_SERVER");
}

}  // namespace kelvra::testing
