// The moderation link with the local-network switch on, inside a network namespace of its own: with a
// bridge and a default route it names the bridge's address, with nothing but loopback 127.0.0.1.

#include <cstdlib>

#include <gtest/gtest.h>

#include "app/app.hpp"

namespace kelvra_4 {
namespace {

TEST(SocialLink, TheLocalNetworkLinkNamesThisMachinesAddress) {
    const char* expect = std::getenv("KELVRA_LINK_EXPECT");
    ASSERT_TRUE(expect);
    App app;
    app.saved.lan = true;
    app.saved.port = 8088;
    app.saved.web_key = "a+b&c#d";
    EXPECT_EQ(app.moderation_link(), fmt::format("http://{}:8088/moderate?key=a%2Bb%26c%23d", expect));
}

}  // namespace
}  // namespace kelvra_4
