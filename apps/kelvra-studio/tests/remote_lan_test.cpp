// Run inside a network namespace made for it (see CMakeLists.txt); KELVRA_LAN_EXPECT says which.
#include <cstdlib>

#include <gtest/gtest.h>

#include "remote/remote.hpp"

namespace {

TEST(RemoteLanIp, IsTheAddressOfTheRouteOutOrNothing) {
    const char* expect = std::getenv("KELVRA_LAN_EXPECT");
    if (!expect) GTEST_SKIP() << "runs only inside its namespace";
    auto ip = kelvra_1::remote::lan_ip();
    if (std::string_view(expect) == "none") {
        EXPECT_FALSE(ip) << *ip;
    } else {
        ASSERT_TRUE(ip);
        EXPECT_EQ(*ip, expect);
    }
}

}  // namespace
