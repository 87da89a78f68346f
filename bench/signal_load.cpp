// Load on the real kelvra-call-server over loopback: rooms of one host and eight guests join at once,
// relay signals both ways, close, then connect→join→chat→close sessions churn; then the time from
// SIGINT to exit. Prints figures; the relay hop is set against a plain Beast WebSocket echo round trip
// measured in the same run (both cross loopback twice).
//
//   bench_signal_load [--rooms N] [--guests N] [--churn N] [--limit SECONDS]
// Other arguments (the bench command passes Google Benchmark's) are ignored.

#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>
#include <sys/resource.h>

#include "kelvra/core/process.hpp"
#include "kelvra/testing/ports.hpp"
#include "load.hpp"

namespace asio = boost::asio;
namespace load = kelvra_call_signal::load;
using clock_type = std::chrono::steady_clock;

int main(int argc, char** argv) {
    load::Options o;
    for (int i = 1; i + 1 < argc; ++i) {
        std::string a = argv[i];
        if (a == "--rooms") o.rooms = std::atoi(argv[++i]);
        else if (a == "--guests") o.guests = std::atoi(argv[++i]);
        else if (a == "--churn") o.churn = std::atoi(argv[++i]);
        else if (a == "--limit") o.limit = std::chrono::seconds(std::atoi(argv[++i]));
    }
    std::signal(SIGPIPE, SIG_IGN);
    // This process holds every client socket at the peak.
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }

    o.port = kelvra::testing::free_port();
    auto child = kelvra::process::spawn({KELVRA_CALL_SERVER, "--listen", fmt::format("127.0.0.1:{}", o.port)});
    if (!child) {
        fmt::print(stderr, "cannot start the server: {}\n", child.error().text());
        return 1;
    }
    if (!kelvra::testing::wait_listening(o.port)) {
        fmt::print(stderr, "the server did not start listening\n");
        return 1;
    }
    o.server_pid = child->pid();
    auto r = load::run(o);

    auto sigint_at = clock_type::now();
    kill(child->pid(), SIGINT);
    auto finished = child->wait(std::chrono::seconds(10));
    double stop_ms = std::chrono::duration<double, std::milli>(clock_type::now() - sigint_at).count();

    auto echo = load::echo_round_trips(2000);
    double hop50 = load::percentile(r.hop_ms, 50), hop99 = load::percentile(r.hop_ms, 99);
    double echo50 = load::percentile(echo, 50), echo99 = load::percentile(echo, 99);
    long conns = static_cast<long>(r.connections);

    fmt::print("rooms {} x (1 host + {} guests), churn {}\n", o.rooms, o.guests, o.churn);
    fmt::print("connections at peak        {}\n", r.connections);
    fmt::print("joins answered             {}/{}\n", r.joins_answered, r.joins_expected);
    fmt::print("signals relayed            {}/{}\n", r.signals_relayed, r.signals_expected);
    fmt::print("churn sessions             {}/{}\n", r.churn_done, r.churn_expected);
    fmt::print("join latency ms            p50 {:.3f}  p99 {:.3f}\n", load::percentile(r.join_ms, 50),
               load::percentile(r.join_ms, 99));
    fmt::print("relay hop ms               p50 {:.3f}  p99 {:.3f}\n", hop50, hop99);
    fmt::print("echo round trip ms         p50 {:.3f}  p99 {:.3f}\n", echo50, echo99);
    fmt::print("hop / echo                 p50 {:.2f}  p99 {:.2f}\n", echo50 > 0 ? hop50 / echo50 : 0.0,
               echo99 > 0 ? hop99 / echo99 : 0.0);
    fmt::print("server RSS per connection  {:.1f} KiB ({} KiB idle, {} KiB at peak)\n",
               conns > 0 ? static_cast<double>(r.rss_peak_kb - r.rss_before_kb) / static_cast<double>(conns) : 0.0,
               r.rss_before_kb, r.rss_peak_kb);
    fmt::print("server open fds            {} before, {} after churn\n", r.fds_before, r.fds_after_churn);
    fmt::print("SIGINT to exit ms          {:.1f} (exit {})\n", stop_ms,
               finished.outcome == kelvra::process::Outcome::Exited ? std::to_string(finished.code) : "abnormal");
    if (!r.first_failure.empty()) fmt::print("first failure: {}\n", r.first_failure);
    bool ok = r.nothing_lost() && r.fds_after_churn <= r.fds_before && finished.ok();
    if (r.timed_out) fmt::print("the run did not finish within {} s\n", o.limit.count());
    return ok ? 0 : 1;
}
