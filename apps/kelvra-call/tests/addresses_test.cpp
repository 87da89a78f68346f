// Addresses derived from the settings: the host's signalling address, the ICE list, the invite base
// and the invite links.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "call/config.hpp"
#include "kelvra/call_signal/helpers.hpp"

namespace {

using namespace kelvra_2::call;

CallConfig relay(std::string url) {
    CallConfig c = CallConfig::defaults();
    c.mode = ServerMode::Relay;
    c.relay_url = std::move(url);
    return c;
}

TEST(CallAddresses, RelayBaseAndSignallingAddress) {
    struct Case {
        const char* relay_url;
        const char* base;
        const char* signal;
    };
    const Case cases[] = {
        {"192.0.2.10:8090", "https://192.0.2.10:8090/", "wss://192.0.2.10:8090/ws"},
        {"http://192.0.2.10:8090", "http://192.0.2.10:8090/", "ws://192.0.2.10:8090/ws"},
        {"  https://192.0.2.10/call/ \t", "https://192.0.2.10/call/", "wss://192.0.2.10/call/ws"},
        {"wss://192.0.2.10", "wss://192.0.2.10/", "wss://192.0.2.10/ws"},
        {"", "https://", "wss://ws"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relay_url);
        auto config = relay(c.relay_url);
        EXPECT_EQ(config.invite_base(), c.base);
        EXPECT_EQ(config.signal_url(), c.signal);
    }
}

TEST(CallAddresses, LocalSignallingIsThePlainLoopbackListener) {
    CallConfig c = CallConfig::defaults();
    c.port = 8443;
    EXPECT_EQ(c.signal_url(), "ws://127.0.0.1:8444/ws");
    const auto base = c.invite_base();
    // Whatever network this machine has, the base is an https address on the configured port.
    EXPECT_TRUE(base.starts_with("https://")) << base;
    EXPECT_TRUE(base.ends_with(":8443/")) << base;
    if (!lan_ip()) {
        EXPECT_EQ(base, "https://localhost:8443/");
    }
}

TEST(CallAddresses, IceServersAreStunThenTurnWhenSet) {
    CallConfig c = CallConfig::defaults();
    const auto stun = kelvra_call_signal::default_ice_servers();
    ASSERT_EQ(stun.size(), 1u);

    c.turn_url = "   ";
    c.turn_user = "u";
    c.turn_pass = "p";
    EXPECT_EQ(c.ice_servers(), stun);

    c.turn_url = " turn:turn.example.net:3478 ";
    c.turn_user = "";
    c.turn_pass = "";
    auto servers = c.ice_servers();
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0], stun[0]);
    EXPECT_EQ(servers[1].urls, std::vector<std::string>{"turn:turn.example.net:3478"});
    // Present even when empty: the browser then sends an empty user name rather than none.
    ASSERT_TRUE(servers[1].username);
    ASSERT_TRUE(servers[1].credential);
    EXPECT_EQ(*servers[1].username, "");
    EXPECT_EQ(*servers[1].credential, "");

    c.turn_user = " me ";
    c.turn_pass = " pw ";
    servers = c.ice_servers();
    EXPECT_EQ(*servers[1].username, " me ");
    EXPECT_EQ(*servers[1].credential, " pw ");
}

TEST(CallAddresses, InviteLinksCountSlotsFromZeroAndEncodeHandEditedValues) {
    auto c = relay("https://relay.example.net/");
    c.room = "0123456789ab";
    for (std::uint8_t slot = 0; slot < kSlots; ++slot) c.tokens[slot] = "00112233445566" + std::to_string(10 + slot);
    EXPECT_EQ(c.invite_link(0), "https://relay.example.net/?r=0123456789ab&s=0&t=0011223344556610");
    EXPECT_EQ(c.invite_link(7), "https://relay.example.net/?r=0123456789ab&s=7&t=0011223344556617");

    // A room or token typed into the file by hand cannot break the query apart.
    c.room = "a&b c";
    c.tokens[3] = "x#y=z";
    EXPECT_EQ(c.invite_link(3), "https://relay.example.net/?r=a%26b%20c&s=3&t=x%23y%3Dz");
}

}  // namespace
