// Runs inside a namespace made for it (see CMakeLists.txt): KELVRA_CALL_LAN names the bridge address a
// guest on the network would reach, or "none" where the namespace has nothing but loopback.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "call/config.hpp"

namespace {

using namespace kelvra_2::call;

TEST(CallLocalAddresses, TheInviteBaseNamesTheLanAddressOrLocalhost) {
    const char* expect = std::getenv("KELVRA_CALL_LAN");
    if (!expect) GTEST_SKIP() << "runs only inside its namespace";
    const std::string host = std::string(expect) == "none" ? "localhost" : expect;
    CallConfig c = CallConfig::defaults();
    c.port = 9443;
    EXPECT_EQ(c.invite_base(), "https://" + host + ":9443/");
    EXPECT_EQ(c.invite_link(7), "https://" + host + ":9443/?r=" + c.room + "&s=7&t=" + c.tokens[7]);
    // The host's own client stays on the loopback listener whatever the network.
    EXPECT_EQ(c.signal_url(), "ws://127.0.0.1:9444/ws");
}

}  // namespace
