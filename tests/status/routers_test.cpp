// IPv6 routers and gateways against the kernel: routes and neighbours made
// with `ip`, compared with what `ip` reports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "emulation.hpp"
#include "status_env.hpp"
#include "tarmel.h"

using namespace status_test;

namespace {

// Builds routes and neighbours with `ip` in the test's network namespace, calls the library, and
// compares its answers with fixed texts or with what `ip` prints. SetUp() runs the base fixture
// first, whose records tie interface 1 to eth0 and interface 3 to eth1, and then brings eth0 up so
// that routes can be added through it. Router lists are read through dynamic(); the MAC and
// gateway lookups are called directly. MACs are turned into text by mac_text() so that they
// compare with the output of `ip`.
class Routers : public StatusEnv {
protected:
    void SetUp() override
    {
        StatusEnv::SetUp();
        ASSERT_TRUE(up("eth0"));
    }

    struct Result {
        uint32_t rc;
        uint8_t count;
        TARMEL_V6ROUTER slot[2];
    };
    Result dynamic(uint32_t id = 1)
    {
        Result r{};
        std::memset(r.slot, 0, sizeof r.slot);
        // The 99 is a count no test expects. An expected count of 0 therefore proves that the call
        // wrote it, which a zeroed start value would not.
        r.count = 99;
        r.rc = murb_tarmel_ifconfv6_get_dynamic_router(id, &r.count, r.slot);
        return r;
    }

    // The MAC `ip` reports for a neighbour, as "52:54:00:12:34:56".
    static std::string ip_neighbour_mac(const std::string &addr)
    {
        // A neighbour line reads "fe80::1 dev eth0 lladdr 52:54:00:12:34:56 PERMANENT", so the MAC
        // is the fifth word.
        std::string out = sh_out("ip -6 neigh show " + addr + " | awk '{print $5}'");
        return out.substr(0, out.find('\n'));
    }
};

// Reads six bytes from m. The text takes 6 * 2 digits, 5 colons and the NUL, which makes 18.
std::string mac_text(const uint8_t *m)
{
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return text;
}

} // namespace

TEST_F(Routers, RouterAdvertisedDefaultRoute)
{
    ASSERT_TRUE(sh("ip -6 route add default via fe80::1 dev eth0"));
    ASSERT_TRUE(sh("ip -6 neigh add fe80::1 lladdr 52:54:00:12:34:56 dev eth0 nud permanent"));
    // The text "fe80::10" begins with "fe80::1", so a lookup that matched only the start of a line
    // could return this MAC.
    ASSERT_TRUE(sh("ip -6 neigh add fe80::10 lladdr 52:54:00:12:34:99 dev eth0 nud permanent"));
    Result r = dynamic();
    ASSERT_EQ(r.rc, 0u);
    EXPECT_EQ(r.count, 1);
    EXPECT_STREQ(r.slot[0].szAddr, "fe80::1");
    EXPECT_EQ(mac_text(r.slot[0].au8MAC), ip_neighbour_mac("fe80::1"));
    EXPECT_EQ(mac_text(r.slot[0].au8MAC), "52:54:00:12:34:56"); // not fe80::10's
    EXPECT_EQ(r.slot[0].u16PrefixLen, 0);
    EXPECT_STREQ(r.slot[0].szPrefixValue, "::");

    // With a stateless address its on-link prefix follows the default route
    // and fills both slots.
    ASSERT_TRUE(sh("ip -6 addr add 2001:db8::5/64 dev eth0 valid_lft 3600 preferred_lft 1800 nodad"));
    // The kernel adds this on-link route by itself when the address is added. sh_out() ignores the
    // exit status, so an empty output is the only sign that the route is missing.
    ASSERT_NE(sh_out("ip -6 route show 2001:db8::/64 dev eth0"), "");
    r = dynamic();
    ASSERT_EQ(r.rc, 0u);
    EXPECT_EQ(r.count, 2);
    for (const auto &slot : r.slot) {
        EXPECT_STREQ(slot.szAddr, "2001:db8::");
        EXPECT_EQ(slot.u16PrefixLen, 64);
        EXPECT_STREQ(slot.szPrefixValue, "");
        EXPECT_EQ(mac_text(slot.au8MAC), "00:00:00:00:00:00");
    }
}

TEST_F(Routers, TwoOfThreeDefaultRouters)
{
    // Distinct metrics keep the three routes apart and give them an order, lowest first. The two
    // slots then hold fe80::1 and fe80::2, and fe80::3 is left out.
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(sh("ip -6 route add default via fe80::" + std::to_string(i) + " dev eth0 metric " +
                       std::to_string(i)));
    }
    Result r = dynamic();
    ASSERT_EQ(r.rc, 0u);
    EXPECT_EQ(r.count, 2);
    EXPECT_STREQ(r.slot[0].szAddr, "fe80::1");
    EXPECT_STREQ(r.slot[1].szAddr, "fe80::2");
}

TEST_F(Routers, RoutersOfAnotherDeviceAreNotTaken)
{
    // The name eth10 begins with eth1, so a match on the start of the device name would report
    // fe80::9 for interface 3.
    ASSERT_TRUE(sh("ip link add eth10 type veth peer name eth10p"));
    ASSERT_TRUE(up("eth1"));
    ASSERT_TRUE(up("eth10"));
    ASSERT_TRUE(sh("ip -6 route add default via fe80::9 dev eth10"));
    Result r = dynamic(3); // eth1
    ASSERT_EQ(r.rc, 0u);
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(dynamic(0).rc, TARMEL_E_INVALID_IFID);
    uint8_t n;
    EXPECT_EQ(murb_tarmel_ifconfv6_get_dynamic_router(1, &n, nullptr), TARMEL_E_INVALID_ARG);
}

TEST_F(Routers, RouterMacFromTheNeighbourTable)
{
    ASSERT_TRUE(sh("ip -6 neigh add fe80::1 lladdr 52:54:00:12:34:56 dev eth0 nud permanent"));
    ASSERT_TRUE(sh("ip -6 neigh add fe80::10 lladdr 52:54:00:12:34:99 dev eth0 nud permanent"));
    TARMEL_V6ROUTER e;
    std::memset(&e, 0, sizeof e);
    std::snprintf(e.szAddr, sizeof e.szAddr, "%s", "fe80::10");
    // The same entry is used for both lookups, fe80::10 first, so the second one has to replace
    // the MAC left by the first.
    ASSERT_EQ(update_router_mac(&e), 0);
    EXPECT_EQ(mac_text(e.au8MAC), "52:54:00:12:34:99");
    std::snprintf(e.szAddr, sizeof e.szAddr, "%s", "fe80::1");
    ASSERT_EQ(update_router_mac(&e), 0);
    EXPECT_EQ(mac_text(e.au8MAC), "52:54:00:12:34:56");

    // No neighbour: the MAC stays as it was.
    std::snprintf(e.szAddr, sizeof e.szAddr, "%s", "fe80::77");
    ASSERT_EQ(update_router_mac(&e), 0);
    EXPECT_EQ(mac_text(e.au8MAC), "52:54:00:12:34:56");

    // The longest address text still forms the whole lookup.
    const char *longest = "1234:5678:9abc:def0:1234:5678:255.255.255.255";
    ASSERT_TRUE(sh("ip -6 neigh add 1234:5678:9abc:def0:1234:5678:ffff:ffff lladdr 0:1:2:3:4:5 dev eth0 nud permanent"));
    std::snprintf(e.szAddr, sizeof e.szAddr, "%s", longest);
    ASSERT_EQ(update_router_mac(&e), 0);
    EXPECT_EQ(mac_text(e.au8MAC), "00:01:02:03:04:05");

    // The last text, ff02::1, is well-formed but multicast, and is refused like the malformed
    // ones.
    for (const char *bad : {"", "fe80::1; touch /tmp/owned", "not-an-address", "ff02::1"}) {
        std::snprintf(e.szAddr, sizeof e.szAddr, "%s", bad);
        EXPECT_EQ(update_router_mac(&e), -1) << bad;
    }
    // The file would exist if the text after the semicolon had reached a shell as a command.
    EXPECT_FALSE(file_exists("/tmp/owned"));
    EXPECT_EQ(update_router_mac(nullptr), -1);
}

TEST_F(Routers, NoIpProgram)
{
    TARMEL_SKIP_WITHOUT(Facility::SpawnWaitsForExec);
    // Only /usr/sbin lies under the sandbox's overlay; /sbin must lead there.
    ASSERT_TRUE(sh("rm -f /usr/sbin/ip"));
    // If `ip` can still be reached through /sbin after the removal, its absence cannot be tested
    // here.
    if (file_exists("/sbin/ip")) {
        GTEST_SKIP() << "/sbin is not /usr/sbin here";
    }
    TARMEL_V6ROUTER e;
    std::memset(&e, 0, sizeof e);
    std::snprintf(e.szAddr, sizeof e.szAddr, "%s", "fe80::1");
    testing::internal::CaptureStdout();
    EXPECT_EQ(update_router_mac(&e), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "popen() error!\n");
}

TEST_F(Routers, GatewayServingAnAddress)
{
    ASSERT_TRUE(sh("ip -6 route add default via fe80::1 dev eth0"));
    char gw[46] = "";
    EXPECT_EQ(murb_tarmel_getIPMappedGW(10, 64, "fe80::5", gw), 0u);
    EXPECT_STREQ(gw, "fe80::1");
    EXPECT_EQ(murb_tarmel_getIPMappedGW(10, 64, "2001:db8::5", gw), TARMEL_E_DEVICE_NOT_FOUND);
    EXPECT_EQ(murb_tarmel_getIPMappedGW(10, 64, "fe80::5::1", gw), TARMEL_E_KERNEL_TABLE);
    EXPECT_EQ(murb_tarmel_getIPMappedGW(10, 64, "fe80::5", nullptr), TARMEL_E_INVALID_ARG);

    ASSERT_TRUE(up("eth1"));
    ASSERT_TRUE(sh("ip addr add 192.168.1.20/24 dev eth1"));
    ASSERT_TRUE(sh("ip route add default via 192.168.1.1 dev eth1"));
    char gw4[16] = "";
    EXPECT_EQ(murb_tarmel_getIPMappedGW(2, 24, "192.168.1.20", gw4), 0u);
    EXPECT_STREQ(gw4, "192.168.1.1");
    EXPECT_EQ(murb_tarmel_getIPMappedGW(2, 24, "10.0.0.1", gw4), TARMEL_E_DEVICE_NOT_FOUND);
    // A prefix of 33 is longer than an IPv4 address and gives the same code as an address without
    // a match, whereas the malformed text on the next line gives TARMEL_E_KERNEL_TABLE.
    EXPECT_EQ(murb_tarmel_getIPMappedGW(2, 33, "192.168.1.20", gw4), TARMEL_E_DEVICE_NOT_FOUND);
    EXPECT_EQ(murb_tarmel_getIPMappedGW(2, 24, "192.168.1", gw4), TARMEL_E_KERNEL_TABLE);
}
