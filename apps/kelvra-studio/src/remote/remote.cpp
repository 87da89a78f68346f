/*
 * Holds the state that the studio and the request handlers share, and the password check on it.
 * Actions travel one way, from any copy of the sender through a locked queue to whoever calls
 * take(), while the state and password sit in slots that copies of `Remote` point to.
 */
#include "remote/remote.hpp"

#include <algorithm>

#include "kelvra/core/platform.hpp"
#include "kelvra/core/random.hpp"
#include "kelvra/net/lan.hpp"

namespace kelvra_1::remote {

ActionInbox::ActionInbox() : queue_(std::make_shared<kelvra::Locked<std::vector<Action>>>()) {}

std::function<void(Action)> ActionInbox::sender() const {
    return [weak = std::weak_ptr(queue_)](Action action) {
        // The temporary guard holds the queue's lock until the push is done.
        if (auto queue = weak.lock()) queue->lock()->push_back(std::move(action));
    };
}

std::vector<Action> ActionInbox::take() {
    std::vector<Action> out;
    // Swapping keeps the lock only for a moment, so senders don't wait while the actions are
    // carried out.
    out.swap(*queue_->lock());
    return out;
}

Remote Remote::new_(std::function<void(Action)> send, std::filesystem::path livelan, engine::Frames frames,
                    std::string password) {
    return Remote{
        .send = std::move(send),
        .livelan = std::move(livelan),
        .frames = std::move(frames),
        .state = std::make_shared<Slot>("{}"),
        .password = std::make_shared<Slot>(std::move(password)),
    };
}

bool authorised(Slot& password, const QueryMap& query, const boost::beast::http::fields& headers) {
    // Copied so that the lock is released before comparing; a password changed meanwhile counts
    // from the next request.
    const std::string expected = *password.lock();
    if (expected.empty()) return true;
    if (auto key = query.find("key"); key != query.end() && kelvra::random::equal_ct(key->second, expected)) {
        return true;
    }
    auto header = headers.find("x-kelvra-key");
    if (header == headers.end()) return false;
    const std::string_view value = header->value();
    // A password with a character such as "é" can therefore only be given through `key`.
    const bool visible = std::all_of(value.begin(), value.end(), [](char c) {
        return c == '\t' || (static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) <= 126);
    });
    return visible && kelvra::random::equal_ct(value, expected);
}

kelvra::Result<std::filesystem::path> livelan_dir() {
    auto temp = kelvra::platform::user_temp_dir();
    if (!temp) return std::unexpected(temp.error());
    return *temp / "kelvra-livelan";
}

std::optional<std::string> lan_ip() { return kelvra::net::lan_ip(); }

}  // namespace kelvra_1::remote
