#pragma once
// The remote-control server as the studio runs it: its own runtime, the action queue the tick drains,
// the state and password slots it shares with the server, and the port it was started on.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/studio.hpp"
#include "remote/remote.hpp"
#include "remote/runtime.hpp"
#include "remote/server.hpp"

namespace kelvra_1 {

struct RemoteCtx {
    std::unique_ptr<remote::Runtime> runtime;
    remote::ActionInbox actions;
    std::optional<remote::ServerHandle> server;
    std::shared_ptr<remote::Slot> state_document;
    std::shared_ptr<remote::Slot> shared_password;
    std::uint16_t server_port = 0;
    // The network address, asked again only every few seconds: the top bar shows it on every build.
    mutable std::optional<std::string> lan_ip;
    mutable std::optional<Instant> lan_checked;

    RemoteCtx() = default;
    RemoteCtx(const RemoteCtx&) = delete;
    RemoteCtx& operator=(const RemoteCtx&) = delete;
    // Stops the server, then the runtime's workers.
    ~RemoteCtx();
};

// The compact state document the server answers /api/state with.
std::string state_document(const Studio& s);

// The address of the remote pages for a host, port and password: "http://{host}:{port}/", with
// "?key=" and the percent-encoded password when there is one.
std::string remote_address(std::string_view host, std::uint16_t port, std::string_view password);

}  // namespace kelvra_1
