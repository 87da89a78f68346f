#pragma once
// Load client for the signalling server over loopback: many rooms of one host and eight guests join
// at once, relay signals both ways in every room, close, then short connect→join→chat→close sessions
// churn. Shared by the load bench (big, against the real program) and a small ctest run.
//
// Every phase is bounded by the run's time limit; what did not happen in time counts as lost.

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
    long fds_before = 0;       // server's open descriptors before any client
    long fds_after_churn = 0;  // ... once every client has closed (after the server ended them)
    std::string first_failure;

    bool nothing_lost() const {
        return !timed_out && failures == 0 && joins_answered == joins_expected &&
               signals_relayed == signals_expected && churn_done == churn_expected;
    }
};

Result run(const Options& options);

// Round trips of a text message the size of the relayed signals through a plain Beast WebSocket echo server in this
// process, in milliseconds: the baseline the relay hop is compared with.
std::vector<double> echo_round_trips(int rounds);

// Open descriptors and resident memory of a process (Linux /proc); -1 when unreadable.
long open_fds(pid_t pid);
long rss_kb(pid_t pid);

double percentile(std::vector<double> values, double p);

}  // namespace kelvra_call_signal::load
