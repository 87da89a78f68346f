#pragma once
// The live feed: the title on air as one JSON document at GET /api/title/current on 127.0.0.1:8089,
// which the studio's live-template inputs poll. One worker thread serves it; it only ever copies `Live`.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "kelvra/core/error.hpp"
#include "live.hpp"

namespace kelvra_5::feed {

// Fixed, so the studio finds the feed without being told; not a setting.
inline constexpr std::uint16_t kPort = 8089;
inline constexpr std::string_view kPath = "/api/title/current";

// "http://127.0.0.1:8089/api/title/current", as the play-out panel shows and copies it.
std::string address();

// The compact document: template, values, visible, shown_at_ms, hidden_at_ms, in this order.
kelvra::Result<std::string> document(const Live& live);

// The feed's listener and its worker thread. Dropping it stops serving and joins the worker.
class Server {
public:
    // Binds 127.0.0.1:`port` on the calling thread, so a port in use is known at once, then serves on a
    // worker thread of its own. Port 0 takes a free one (tests). The error is the system's text.
    static kelvra::Result<std::unique_ptr<Server>> start(std::shared_ptr<SharedLive> live, std::uint16_t port);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const;

    struct Impl;

private:
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelvra_5::feed
