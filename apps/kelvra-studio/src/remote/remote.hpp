#pragma once
// The remote-control server lets phones, tablets and button panels on the network drive the studio.
// It never changes the mix itself: a control request becomes an `Action` queued for the studio's UI
// thread, which carries it out on its next tick like the matching button. Pictures are read, and
// telestrator strokes added, through the engine's `Frames` handle.
//
// The studio and the server share four things only: the action queue, the state slot (the studio
// writes the state document, the server copies it), the password slot (the studio writes it when
// settings are applied, the server reads it per request) and the frames handle. Each slot is locked
// only to copy or replace its text, and no handler holds two of these locks at once.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/beast/http/fields.hpp>

#include "engine/frames.hpp"
#include "kelvra/core/error.hpp"
#include "kelvra/core/locked.hpp"
#include "model/actions.hpp"

namespace kelvra_1::remote {

using Action = engine::actions::Action;
using Slot = kelvra::Locked<std::string>;
// Query parameters, percent-decoded, the last of a repeated name counting.
using QueryMap = std::map<std::string, std::string, std::less<>>;

// The receiving end of the action channel, drained on the studio's tick. Senders hold it weakly, so
// a send after the studio let go of it does nothing, and a send never blocks.
class ActionInbox {
public:
    ActionInbox();
    std::function<void(Action)> sender() const;
    // Every action queued so far, oldest first, leaving the queue empty.
    std::vector<Action> take();

private:
    std::shared_ptr<kelvra::Locked<std::vector<Action>>> queue_;
};

// What every request handler works with. Copies share the sender, the frames handle and both slots.
struct Remote {
    std::function<void(Action)> send;
    std::filesystem::path livelan;  // the LiveLAN folder, taken when the server starts
    engine::Frames frames;
    std::shared_ptr<Slot> state;     // the latest state document; "{}" until the first
    std::shared_ptr<Slot> password;  // empty: no password

    // Fresh slots: the state "{}" and the given password.
    static Remote new_(std::function<void(Action)> send, std::filesystem::path livelan, engine::Frames frames,
                       std::string password);
};

// The password check: no password, or a `key` parameter or an `x-kelvra-key` header (visible ASCII
// and tabs only) equal to it byte for byte. Compared in constant time.
bool authorised(Slot& password, const QueryMap& query, const boost::beast::http::fields& headers);

// The text a failed check answers with, as plain text under status 401.
inline constexpr std::string_view kPasswordRequired = "password required: add ?key=…";

// The folder LiveLAN's HLS output writes and the server reads: "kelvra-livelan" in the user's own
// temporary folder, which no other user can enter.
kelvra::Result<std::filesystem::path> livelan_dir();

// The IPv4 address other machines on the network reach this one under; none without a route out
// (a loopback answer counts as none).
std::optional<std::string> lan_ip();

}  // namespace kelvra_1::remote
