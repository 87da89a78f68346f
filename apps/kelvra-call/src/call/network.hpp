#pragma once
// One start of the call program's network: in Local mode the embedded signalling server (a fresh hub on
// HTTPS at 0.0.0.0:port and plain HTTP at 127.0.0.1:port+1), then in both modes the host's signalling
// client. Its own thread ("call-net") does everything that may wait: waiting until the listeners of
// earlier starts have closed, binding, and after a halt taking the client and listeners down. Halting
// returns at once.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "call/engine.hpp"
#include "kelvra/call_signal/hub.hpp"
#include "kelvra/call_signal/serve.hpp"

namespace kelvra_2::call {

class SignalClient;

// A Local port leaves room for the plain listener next to it; 0 and 65535 do not.
bool local_port_usable(std::uint16_t port);

class Network {
public:
    // Starts the network's thread. `previous`: networks halted before this start; in Local mode the
    // listeners bind only after they have ended, in Relay mode they are let go without waiting.
    Network(std::shared_ptr<Shared> shared, boost::asio::io_context& ioc, CallConfig snapshot,
            std::vector<std::shared_ptr<Network>> previous);
    // Halts, then joins the thread (bounded: every wait in it is).
    ~Network();
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    // Ends the hub's connections, stops the listeners and tells the thread to take the client down.
    // Returns at once; safe more than once.
    void halt();
    // The thread has finished: client gone, listeners closed.
    bool finished() const { return finished_; }
    // The embedded hub; none in Relay mode.
    const std::shared_ptr<kelvra_call_signal::Hub>& hub() const { return hub_; }

private:
    void run();
    bool wait_halted();

    std::shared_ptr<Shared> shared_;
    boost::asio::io_context& ioc_;
    const CallConfig snapshot_;
    std::vector<std::shared_ptr<Network>> previous_;
    std::shared_ptr<kelvra_call_signal::Hub> hub_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool halted_ = false;
    std::vector<std::shared_ptr<kelvra_call_signal::Listener>> listeners_;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

}  // namespace kelvra_2::call
