#pragma once
// Load client for the signalling server over loopback: many rooms of one host and eight guests join
// at once, relay signals both ways in every room, close, then short connect→join→chat→close sessions
// churn. Shared by the load bench (big, against the real program) and a small ctest run. The bench also
// runs the same load against `serve_anchor`, a plain forwarder, to have a baseline from the same run.
//
// Every phase is bounded by the run's time limit; what did not happen in time counts as lost.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kelvra_call_signal::load {

struct Options {
    std::uint16_t port = 0;
    int rooms = 200;
    int guests = 8;                // per room, 1..8
    int churn = 400;               // host+guest sessions after the rooms have closed
    int churn_parallel = 16;
    int client_threads = 4;
    std::chrono::seconds limit{120};
    // The process whose descriptors and memory are measured (the server).
    pid_t server_pid = 0;
    // Called while every room is full, before any is closed.
    std::function<void()> at_peak;
    // The relay phase as calls start: every guest of a room signals the host at once, then the host
    // answers each guest (otherwise one signal at a time each way).
    bool burst = false;
    // When above zero, the relay phase is this many paced rounds instead: once per `pace` in every
    // room (rooms spread evenly over the period), all guests signal their host together and the host
    // then answers each guest.
    int rounds = 0;
    std::chrono::milliseconds pace{1000};
};

struct Result {
    std::size_t connections = 0;  // open at the peak
    std::size_t joins_expected = 0, joins_answered = 0;
    std::size_t signals_expected = 0, signals_relayed = 0;
    std::size_t churn_expected = 0, churn_done = 0;
    std::size_t failures = 0;  // connections that broke or saw an unexpected message
    bool timed_out = false;
    std::vector<double> join_ms;  // send of a join to its answer
    std::vector<double> hop_ms;   // send of a signal to its arrival at the other end
    long rss_before_kb = 0, rss_peak_kb = 0;
    double relay_s = 0;       // wall time of the relay phase
    double server_cpu_s = 0;  // the server's user and system time during it
    long fds_before = 0;       // server's open descriptors before any client
    long fds_after_churn = 0;  // ... once every client has closed (after the server ended them)
    std::string first_failure;

    bool nothing_lost() const {
        return !timed_out && failures == 0 && joins_answered == joins_expected &&
               signals_relayed == signals_expected && churn_done == churn_expected;
    }
};

Result run(const Options& options);

// Open descriptors and resident memory of a process (Linux /proc); -1 when unreadable.
long open_fds(pid_t pid);
long rss_kb(pid_t pid);
// User plus system time a process has used, in seconds; -1 when unreadable.
double cpu_seconds(pid_t pid);

// The relay-shaped baseline: a plain Beast WebSocket forwarder on 127.0.0.1:`port` with `threads`
// threads. It answers joins the way the load client expects and passes every signal unchanged between
// the same two sockets (a guest's to its room's host, the host's to the guest its "slot" names), one
// write per message. Serves until `stop` is set; returns nonzero when it cannot listen.
int serve_anchor(std::uint16_t port, int threads, const std::atomic<bool>& stop);

double percentile(std::vector<double> values, double p);

}  // namespace kelvra_call_signal::load
