// Address helpers the tools judge gateways with.
#include <gtest/gtest.h>

#include "values.hpp"

using namespace toolcommon;

// Most rows change one value of the usable first row, so a failing row points to the rule that
// broke.
TEST(ToolAddresses, GatewayIsAnotherHostOfTheInterfacesSubnet)
{
    struct Case {
        const char *addr, *gw, *mask;
        bool usable;
    };
    const Case cases[] = {
        {"192.168.10.41", "192.168.10.1", "255.255.255.0", true},
        {"192.168.10.41", "192.168.10.41", "255.255.255.0", false}, // the interface itself
        {"192.168.10.41", "192.168.11.1", "255.255.255.0", false},  // off the subnet
        {"192.168.10.41", "192.168.11.1", "255.255.254.0", true},
        {"192.168.10.41", "192.168.10.0", "255.255.255.0", false},   // network address
        {"192.168.10.41", "192.168.10.255", "255.255.255.0", false}, // broadcast address
        {"10.0.0.0", "10.0.0.1", "255.255.255.254", true},           // /31 has no network or broadcast
        {"0.0.0.0", "192.168.10.1", "255.255.255.0", false},          // no address
        {"", "192.168.10.1", "255.255.255.0", false},
        {"192.168.10.41", "192.168.10.1", "255.0.255.0", false},      // not a netmask
        {"192.168.10.41", "192.168.10.x", "255.255.255.0", false},
        {"192.168.10.41", "127.0.0.1", "0.0.0.0", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(v4_gateway_usable(c.addr, c.gw, c.mask), c.usable) << c.addr << " gw " << c.gw << " mask " << c.mask;
    }
}

TEST(ToolAddresses, SubnetsAreComparedUnderValidNetmasksOnly)
{
    EXPECT_TRUE(same_subnet("10.1.2.3", "10.1.200.4", "255.255.0.0"));
    EXPECT_FALSE(same_subnet("10.1.2.3", "10.2.2.3", "255.255.0.0"));
    EXPECT_TRUE(same_subnet("10.1.2.3", "10.1.2.3", "255.255.255.255"));
    // Even identical addresses do not match here, because the one bits of the mask are not
    // contiguous.
    EXPECT_FALSE(same_subnet("10.1.2.3", "10.1.2.3", "255.0.255.0"));
    EXPECT_FALSE(same_subnet("10.1.2.3", "fe80::1", "255.0.0.0"));
    EXPECT_FALSE(same_subnet("10.1.2.3", "", "255.0.0.0"));
    // Round trip through both helpers for prefixes 1 to 32; the cast is there because prefix_of
    // returns a signed value, with -1 for text that is no netmask.
    for (uint32_t p = 1; p <= 32; ++p) {
        EXPECT_EQ(prefix_of(netmask_of_prefix(p)), static_cast<int>(p)) << p;
    }
    EXPECT_EQ(prefix_of("255.0.255.0"), -1);
    EXPECT_EQ(prefix_of("255.255.255"), -1);
}
