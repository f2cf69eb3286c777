#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tarmel.h"

TEST(ParseRouteEntry, Cases)
{
    struct Case {
        const char *route;
        // 3 means that network and mask were written, 2 a /32 host without a mask, 1 the default
        // route and 0 a refusal, which may still leave the address in net. The length is cut to 8
        // bits: 288 - 256 = 32 gives 2, and 264 - 256 = 8 gives 255.0.0.0.
        int want;
        const char *net;
        const char *mask;
    } cases[] = {
        {"10.0.0.0/8", 3, "10.0.0.0", "255.0.0.0"},
        {"192.168.1.0/24", 3, "192.168.1.0", "255.255.255.0"},
        {"172.16.0.0/12", 3, "172.16.0.0", "255.240.0.0"},
        {"10.0.0.0/31", 3, "10.0.0.0", "255.255.255.254"},
        {"0.0.0.0/0", 3, "0.0.0.0", "0.0.0.0"},
        {"10.1.2.3/32", 2, "10.1.2.3", ""},
        {"1.2.3.4/288", 2, "1.2.3.4", ""},  // only the low 8 bits of the length count
        {"1.2.3.0/264", 3, "1.2.3.0", "255.0.0.0"},
        {"10.0.0.0/33", 0, "10.0.0.0", ""},
        {"10.0.0.0/-1", 0, "10.0.0.0", ""},
        {"10.0.0.0", 0, "10.0.0.0", ""},
        {"10.0.0.0/", 0, "10.0.0.0", ""},
        {"default", 1, "", ""},
        {"default/8", 1, "", ""},
        {"", 0, "", ""},
        {"///", 0, "", ""},
        {"/8", 0, "8", ""},          // leading slashes are skipped
        {"10.0.0.0//16", 3, "10.0.0.0", "255.255.0.0"},
        {"10.0.0.0/16/4", 3, "10.0.0.0", "255.255.0.0"},
    };
    for (const Case &c : cases) {
        char route[64];
        std::snprintf(route, sizeof route, "%s", c.route);
        char net[16];
        char mask[16];
        // Filled without a NUL, so an expected empty string passes only if the parser terminated
        // the buffer itself.
        std::memset(net, 'x', sizeof net);
        std::memset(mask, 'x', sizeof mask);
        testing::internal::CaptureStdout();
        int got = parse_route_entry(route, net, sizeof net, mask, sizeof mask);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(got, c.want) << c.route;
        EXPECT_STREQ(net, c.net) << c.route;
        EXPECT_STREQ(mask, c.mask) << c.route;
    }
}

TEST(ParseRouteEntry, PrintsTheMaskOnStandardOutput)
{
    char route[] = "10.0.0.0/8";
    char net[16];
    char mask[16];
    testing::internal::CaptureStdout();
    ASSERT_EQ(parse_route_entry(route, net, sizeof net, mask, sizeof mask), 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "u32netmask is ff000000\nsz_netmask is '255.0.0.0'\n");
}

TEST(ParseRouteEntry, OutputsAreBoundedByTheirSizes)
{
    char route[] = "192.168.100.0/24";
    char net[8];
    char mask[6];
    std::memset(net, 'x', sizeof net);
    std::memset(mask, 'x', sizeof mask);
    testing::internal::CaptureStdout();
    EXPECT_EQ(parse_route_entry(route, net, sizeof net, mask, sizeof mask), 3);
    testing::internal::GetCapturedStdout();
    // Seven characters and a NUL fill the 8 bytes of net, five and a NUL the 6 bytes of mask. The
    // result is still 3 although both texts are cut.
    EXPECT_STREQ(net, "192.168");
    EXPECT_STREQ(mask, "255.2");
}

TEST(ParseRouteEntry, NullArguments)
{
    char route[] = "10.0.0.0/8";
    char buf[16];
    // One pointer is null in each call while its size stays 16, so the size cannot be what causes
    // the refusal.
    EXPECT_EQ(parse_route_entry(nullptr, buf, sizeof buf, buf, sizeof buf), 0);
    EXPECT_EQ(parse_route_entry(route, nullptr, 16, buf, sizeof buf), 0);
    EXPECT_EQ(parse_route_entry(route, buf, sizeof buf, nullptr, 16), 0);
}
