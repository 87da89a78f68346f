#pragma once
// A JACK server of the test's own, for MIDI through real ports on machines without a sound card: the
// dummy driver, no real-time scheduling and a private server name, which this process's JACK clients
// reach through JACK_DEFAULT_SERVER. Dropping it ends the server so it removes its sockets.

#include <memory>
#include <string>

#include "kelvra/core/error.hpp"
#include "kelvra/core/process.hpp"

namespace kelvra::testing {

class JackServer {
public:
    // Starts jackd and waits until a client can connect; the error says why it could not.
    static kelvra::Result<std::unique_ptr<JackServer>> start();
    ~JackServer();

    const std::string& name() const { return name_; }

private:
    JackServer(kelvra::process::Child child, std::string name) : child_(std::move(child)), name_(std::move(name)) {}

    kelvra::process::Child child_;
    std::string name_;
};

// A JACK server name that no server uses: clients pointed at it find no server.
std::string unused_jack_server_name();

}  // namespace kelvra::testing
