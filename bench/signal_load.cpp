// The real kelvra-call-server under the load of many calls starting at once, over loopback: rooms of
// one host and eight guests all join together; then, once a second in every room (rooms spread over
// the second), all eight guests send their host a candidate together and the host answers each guest.
// The same load then runs against a plain Beast WebSocket forwarder (this program again, started with
// --anchor) that passes each message between the same two sockets, and our relay hop is set against
// its hop from the same run. Afterwards short sessions churn and the time from SIGINT to exit is taken.
//
//   bench_signal_load [--rooms N] [--guests N] [--rounds N] [--threads N] [--churn N] [--limit SECONDS]
// Other arguments (the bench command passes Google Benchmark's) are ignored.

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <sys/resource.h>

#include "kelvra/core/process.hpp"
#include "kelvra/testing/ports.hpp"
#include "load.hpp"

namespace load = kelvra_call_signal::load;
using clock_type = std::chrono::steady_clock;

namespace {

std::atomic<bool> g_stop{false};

void raise_open_files() {
    // This process holds every client socket at the peak.
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
}

struct Served {
    load::Result r;
    double stop_ms = 0;
    bool stopped_cleanly = false;
};

// Starts `argv` as the server, runs the load against it and stops it with SIGINT.
std::optional<Served> against(const std::vector<std::string>& argv, load::Options o) {
    auto child = kelvra::process::spawn(argv);
    if (!child) {
        fmt::print(stderr, "cannot start {}: {}\n", argv[0], child.error().text());
        return std::nullopt;
    }
    if (!kelvra::testing::wait_listening(o.port)) {
        fmt::print(stderr, "{} did not start listening\n", argv[0]);
        return std::nullopt;
    }
    o.server_pid = child->pid();
    Served s;
    s.r = load::run(o);
    auto sigint_at = clock_type::now();
    kill(child->pid(), SIGINT);
    auto finished = child->wait(std::chrono::seconds(10));
    s.stop_ms = std::chrono::duration<double, std::milli>(clock_type::now() - sigint_at).count();
    s.stopped_cleanly = finished.ok();
    return s;
}

double ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

void report(const char* name, const load::Result& r) {
    fmt::print("{}\n", name);
    fmt::print("  joins answered             {}/{}\n", r.joins_answered, r.joins_expected);
    fmt::print("  signals relayed            {}/{}\n", r.signals_relayed, r.signals_expected);
    fmt::print("  join ms                    p50 {:.3f}  p99 {:.3f}\n", load::percentile(r.join_ms, 50),
               load::percentile(r.join_ms, 99));
    fmt::print("  relay hop ms               p50 {:.3f}  p99 {:.3f}  max {:.3f}\n", load::percentile(r.hop_ms, 50),
               load::percentile(r.hop_ms, 99), load::percentile(r.hop_ms, 100));
    const double conns = static_cast<double>(r.connections);
    fmt::print("  RSS per connection         {:.1f} KiB ({} KiB idle, {} KiB at peak, {} connections)\n",
               conns > 0 ? static_cast<double>(r.rss_peak_kb - r.rss_before_kb) / conns : 0.0, r.rss_before_kb,
               r.rss_peak_kb, r.connections);
    fmt::print("  server CPU while relaying  {:.1f}% of one core ({:.2f} s over {:.1f} s)\n",
               100.0 * ratio(r.server_cpu_s, r.relay_s), r.server_cpu_s, r.relay_s);
    if (r.timed_out) fmt::print("  the run did not finish within its time limit\n");
    if (!r.first_failure.empty()) fmt::print("  first failure: {}\n", r.first_failure);
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    raise_open_files();
    if (argc == 3 && std::string(argv[1]) == "--anchor") {
        std::signal(SIGINT, [](int) { g_stop = true; });
        std::signal(SIGTERM, [](int) { g_stop = true; });
        const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        return load::serve_anchor(static_cast<std::uint16_t>(std::atoi(argv[2])), threads, g_stop);
    }

    load::Options o;
    o.rooms = 1000;
    o.guests = 8;
    o.rounds = 10;
    o.client_threads = 8;
    o.churn = 400;
    o.limit = std::chrono::seconds(300);
    for (int i = 1; i + 1 < argc; ++i) {
        std::string a = argv[i];
        if (a == "--rooms") o.rooms = std::atoi(argv[++i]);
        else if (a == "--guests") o.guests = std::atoi(argv[++i]);
        else if (a == "--rounds") o.rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--threads") o.client_threads = std::max(1, std::atoi(argv[++i]));
        else if (a == "--churn") o.churn = std::atoi(argv[++i]);
        else if (a == "--limit") o.limit = std::chrono::seconds(std::atoi(argv[++i]));
    }

    o.port = kelvra::testing::free_port();
    auto ours = against({KELVRA_CALL_SERVER, "--listen", fmt::format("127.0.0.1:{}", o.port)}, o);
    if (!ours) return 1;

    load::Options a = o;
    a.churn = 0;
    a.port = kelvra::testing::free_port();
    const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto anchor = against({self, "--anchor", std::to_string(a.port)}, a);
    if (!anchor) return 1;

    const auto& r = ours->r;
    fmt::print("rooms {} x (1 host + {} guests) joining at once, {} paced rounds, {} client threads\n", o.rooms,
               o.guests, o.rounds, o.client_threads);
    report("kelvra-call-server", r);
    fmt::print("  churn sessions             {}/{}\n", r.churn_done, r.churn_expected);
    fmt::print("  open fds                   {} before, {} after churn\n", r.fds_before, r.fds_after_churn);
    fmt::print("  SIGINT to exit ms          {:.1f}\n", ours->stop_ms);
    report("anchor (plain Beast forwarder)", anchor->r);

    const double p99 = load::percentile(r.hop_ms, 99), anchor_p99 = load::percentile(anchor->r.hop_ms, 99);
    const double per_conn =
        r.connections > 0 ? static_cast<double>(r.rss_peak_kb - r.rss_before_kb) / static_cast<double>(r.connections)
                          : 0.0;
    fmt::print("relay hop p99 / anchor p99   {:.2f}  (p50 {:.2f})\n", ratio(p99, anchor_p99),
               ratio(load::percentile(r.hop_ms, 50), load::percentile(anchor->r.hop_ms, 50)));
    fmt::print("targets: nothing lost {}, p99 < 5 ms {}, p99 <= 1.5x anchor {}, <= 20 KiB per connection {}\n",
               r.nothing_lost() ? "yes" : "NO", p99 < 5.0 ? "yes" : "NO", p99 <= 1.5 * anchor_p99 ? "yes" : "NO",
               per_conn <= 20.0 ? "yes" : "NO");
    const bool ok = r.nothing_lost() && anchor->r.nothing_lost() && r.fds_after_churn <= r.fds_before &&
                    ours->stopped_cleanly;
    return ok ? 0 : 1;
}
