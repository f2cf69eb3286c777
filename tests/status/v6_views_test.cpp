// IPv6 address views against the kernel of the test's own namespace:
// addresses made with `ip` (lifetimes stand for stateless addresses,
// nodad/optimistic/deprecated for the states), compared with what `ip`
// reports.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "status/kernel_tables.hpp"
#include "status/v6_internal.hpp"
#include "status_env.hpp"
#include "tarmel.h"

using namespace status_test;

namespace {

// The helpers bring both sides to one form, "address/prefix" text, so that what `ip` prints and
// what the library reports can be compared as sets, without relying on the order of either.
class V6Views : public StatusEnv {
protected:
    // Waits (bounded) until `ip` lists the text for dev.
    static bool wait_for(const std::string &dev, const std::string &text)
    {
        // At most 100 looks with 100 ms between them, so about ten seconds plus the run time of
        // `ip`. The first hit returns at once.
        for (int i = 0; i < 100; ++i) {
            if (sh_out("ip -6 addr show dev " + dev).find(text) != std::string::npos) {
                return true;
            }
            usleep(100 * 1000);
        }
        return false;
    }

    // The kernel-made link-local address, once the kernel lists it.
    static std::string link_local(const std::string &dev)
    {
        // The kernel creates this address some time after the link comes up, so reading it without
        // the wait could miss it. A timeout gives an empty string, which no listed address equals.
        if (!wait_for(dev, "fe80:")) {
            return "";
        }
        for (const auto &a : ip_addresses(dev)) {
            if (a.rfind("fe80:", 0) == 0) {
                return a;
            }
        }
        return "";
    }

    // Keeps the addresses with a limited lifetime; `ip` leaves permanent ones out under "dynamic".
    // In its one-line output "2: eth0 inet6 2001:db8::5/64 ..." the fourth field is the address
    // with its prefix.
    static std::set<std::string> dynamic_addresses(const std::string &dev)
    {
        std::set<std::string> out;
        std::string text = sh_out("ip -6 -o addr show dev " + dev + " dynamic | awk '{print $4}'");
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            std::string line = text.substr(start, end - start);
            if (!line.empty()) {
                out.insert(line);
            }
            // Without a final newline end is npos. The line above then takes the rest of the text,
            // and start must jump to the size here, because npos + 1 wraps to 0 and would begin
            // the scan again.
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return out;
    }

    std::vector<TARMEL_V6ADDR> active(uint32_t id = 1)
    {
        TARMEL_V6ADDR list[TARMEL_V6_ACTIVE_MAX];
        std::memset(list, 0, sizeof list);
        uint8_t count = 99;
        // EXPECT and not ASSERT, because a googletest ASSERT returns without a value and this
        // helper returns a vector.
        EXPECT_EQ(murb_tarmel_ifconfv6_getactive(id, &count, list), 0u);
        // A count above the array's capacity gives an empty vector instead of a read past its end,
        // so the caller's size check fails cleanly.
        return std::vector<TARMEL_V6ADDR>(list, list + (count <= TARMEL_V6_ACTIVE_MAX ? count : 0));
    }
};

TARMEL_V6ADDR v6_static_entry(const TARMEL_V6STATIC &s)
{
    return tarmel::status::view_entry(&s);
}

} // namespace

// No interface is brought up here: the static view comes from the configuration alone. That is why
// u8Status is 0 for an address the kernel does not hold, while the active view reports 1 for the
// same address until it is added.
TEST_F(V6Views, StaticViewFromTheSection)
{
    TARMEL_V6STATIC s;
    ASSERT_EQ(murb_tarmel_ifconfv6_getstatic(1, &s), 0u);
    TARMEL_V6ADDR a = v6_static_entry(s);
    EXPECT_STREQ(a.szAddr, "2001:db8:10::41");
    EXPECT_EQ(a.PrefL, 64);
    EXPECT_EQ(a.AddrEna, LAN_TRUE);
    EXPECT_EQ(a.u8Status, 0);
    EXPECT_EQ(a.u16Scope, 0);
    EXPECT_EQ(a.u8Source, 2);
    EXPECT_STREQ(s.szGW, "2001:db8:10::1");
    EXPECT_STREQ(s.szDNS1, "2001:db8:10::2");
    EXPECT_STREQ(s.szDNS2, "::");
    EXPECT_EQ(s.AutoConf, 0x20);
    EXPECT_EQ(s.u8Enabled, LAN_TRUE);

    // The scope follows from the address: fe80 gives 0x20, fec0 gives 0x40, and the global address
    // above gave 0. Status 1 marks the unspecified address "::", whether it was configured or put
    // in place of a refused text.
    struct Case {
        const char *addr;
        const char *want;
        uint16_t scope;
        uint8_t status;
    } cases[] = {
        {"fe80::41", "fe80::41", 0x20, 0}, {"fec0::41", "fec0::41", 0x40, 0},
        {"::", "::", 0, 1},                {"ff02::1", "::", 0, 1}, // refused by the validator
    };
    for (const Case &c : cases) {
        set_config_key("ifconfig-1", "ifconfig_v6_addr1", c.addr);
        ASSERT_EQ(murb_tarmel_ifconfv6_getstatic(1, &s), 0u);
        a = v6_static_entry(s);
        EXPECT_STREQ(a.szAddr, c.want) << c.addr;
        EXPECT_EQ(a.u16Scope, c.scope) << c.addr;
        EXPECT_EQ(a.u8Status, c.status) << c.addr;
    }
    // A disabled static address is still a successful read, told only by the two flags. An
    // interface without a usable ID and a null result pointer are errors, each with its own code.
    ASSERT_EQ(murb_tarmel_ifconfv6_getstatic(2, &s), 0u);
    EXPECT_EQ(v6_static_entry(s).AddrEna, LAN_FALSE);
    EXPECT_EQ(s.u8Enabled, LAN_FALSE);
    EXPECT_EQ(murb_tarmel_ifconfv6_getstatic(4, &s), TARMEL_E_INVALID_IFID);
    EXPECT_EQ(murb_tarmel_ifconfv6_getstatic(1, nullptr), TARMEL_E_INVALID_ARG);
}

TEST_F(V6Views, InterfaceWithOnlyItsLinkLocalAddress)
{
    ASSERT_TRUE(up("eth0"));
    const std::string ll = link_local("eth0");
    ASSERT_FALSE(ll.empty());

    // Starts at 99 so that the 0 expected below must have been written by the call.
    uint8_t n = 99;
    ASSERT_EQ(murb_tarmel_ifconfv6_getstatelessnum(1, &n), 0u);
    EXPECT_EQ(n, 0);
    // No stateless address: a stated count of 0 matches, a negative one not.
    struct CountCase {
        int32_t stated;
        const char *printed;
    } counts[] = {{0, ""}, {-1, "Number of stateless IP doesn't match!\n"}};
    // A wrong count is reported only on standard output while the return value stays 0, so the
    // output has to be captured. A null array is accepted for the counts 0 and -1, in contrast to
    // a stated count of 2, which is refused in ArgumentsAndMissingRecords.
    for (const CountCase &c : counts) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(murb_tarmel_ifconfv6_getallstateless(1, c.stated, nullptr), 0u);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.stated;
    }

    TARMEL_V6DHCP d;
    // The 0x11 pattern shows which fields the call writes when there is no DHCPv6 address: the
    // address becomes "::" and the status 1, but the source keeps the pattern.
    std::memset(&d, 0x11, sizeof d);
    ASSERT_EQ(murb_tarmel_ifconfv6_getdhcp(1, &d), 0u);
    TARMEL_V6ADDR da = tarmel::status::view_entry(&d);
    EXPECT_STREQ(da.szAddr, "::");
    EXPECT_EQ(da.u8Status, 1);
    EXPECT_EQ(da.u8Source, 0x11); // left as the caller passed it

    // The configured static address first (not on the interface yet), the
    // link-local address last.
    auto list = active();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list[0].szAddr, "2001:db8:10::41");
    EXPECT_EQ(list[0].u8Status, 1);
    EXPECT_EQ(entry_key(list[1].szAddr, list[1].PrefL), ll);
    EXPECT_EQ(list[1].u8Source, 1);
    EXPECT_EQ(list[1].u16Scope, 0x20);

    // Once the kernel holds the static address it is in use.
    ASSERT_TRUE(sh("ip -6 addr add 2001:db8:10::41/64 dev eth0 nodad"));
    list = active();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].u8Status, 0);
    EXPECT_EQ(list[0].u8Source, 2);

    // Static address disabled in the record in force: not listed first.
    live(1).ifIPv6.AutoConf = 0;
    // The address is still on the interface, yet the list shrinks to one entry: it is not reported
    // under another source either, and the link-local address moves from index 1 to index 0.
    list = active();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(entry_key(list[0].szAddr, list[0].PrefL), ll);
}

// One address for each state: ::5 is in use (0), ::6 is deprecated (4) and ::7 is optimistic (2).
// All three have lifetimes, which sets them apart from the permanent 2001:db8:20::9.
TEST_F(V6Views, StatelessAddressesAndTheirStates)
{
    // The kernel honours the optimistic flag of an address only where optimistic_dad is on, so
    // this has to come before the addresses are added. The many probes set next keep the detection
    // from finishing, which would clear the flag.
    ASSERT_TRUE(sh("sysctl -qw net.ipv6.conf.eth0.optimistic_dad=1"));
    ASSERT_TRUE(sh("sysctl -qw net.ipv6.conf.eth0.dad_transmits=50")); // optimistic for the whole test
    ASSERT_TRUE(up("eth0", true));
    ASSERT_TRUE(sh("ip -6 addr add 2001:db8::5/64 dev eth0 valid_lft 3600 preferred_lft 1800 nodad"));
    // A preferred lifetime of 0 with a valid lifetime left makes the address deprecated at once,
    // with no waiting in the test.
    ASSERT_TRUE(sh("ip -6 addr add 2001:db8::6/64 dev eth0 valid_lft 3600 preferred_lft 0 nodad"));
    ASSERT_TRUE(sh("ip -6 addr add 2001:db8::7/64 dev eth0 valid_lft 3600 preferred_lft 1800 optimistic"));
    ASSERT_TRUE(sh("ip -6 addr add 2001:db8:20::9/64 dev eth0 nodad")); // permanent: not stateless
    // Waits for the flag and not just the address, since the status 2 expected below depends on
    // it.
    ASSERT_TRUE(wait_for("eth0", "2001:db8::7/64 scope global optimistic"));
    const auto want = dynamic_addresses("eth0");
    ASSERT_EQ(want.size(), 3u);

    uint8_t n = 0;
    ASSERT_EQ(murb_tarmel_ifconfv6_getstatelessnum(1, &n), 0u);
    EXPECT_EQ(n, want.size());

    // Exactly as many entries as addresses, the one case in which nothing is printed.
    TARMEL_V6ADDR all[3];
    testing::internal::CaptureStdout();
    ASSERT_EQ(murb_tarmel_ifconfv6_getallstateless(1, 3, all), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    std::set<std::string> got;
    for (const auto &e : all) {
        got.insert(entry_key(e.szAddr, e.PrefL));
        EXPECT_EQ(e.u8Source, 3);
        EXPECT_EQ(e.u16Scope, 0);
        const uint8_t status = std::string(e.szAddr) == "2001:db8::6" ? 4 : std::string(e.szAddr) == "2001:db8::7" ? 2 : 0;
        EXPECT_EQ(e.u8Status, status) << e.szAddr;
    }
    EXPECT_EQ(got, want);

    // Fewer entries than addresses: the entries given are filled, and the
    // mismatch is printed.
    TARMEL_V6ADDR two[2];
    testing::internal::CaptureStdout();
    ASSERT_EQ(murb_tarmel_ifconfv6_getallstateless(1, 2, two), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Number of stateless IP doesn't match!\n");
    // With 2 stated and 3 present, which address is left out is not fixed. The test therefore asks
    // only that the last slot given holds one of the three.
    EXPECT_EQ(want.count(entry_key(two[1].szAddr, two[1].PrefL)), 1u);
    testing::internal::CaptureStdout();
    // A stated 0 matched on the interface without stateless addresses; here three exist, so the
    // same arguments print the mismatch.
    ASSERT_EQ(murb_tarmel_ifconfv6_getallstateless(1, 0, nullptr), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Number of stateless IP doesn't match!\n");

    // The view is not cleared first, so the "::" and status 1 in slot 3, just after the three
    // addresses, must come from the call itself.
    TARMEL_V6STATELESS view;
    ASSERT_EQ(murb_tarmel_ifconfv6_getstateless(1, &view), 0u);
    got.clear();
    for (int i = 0; i < 3; ++i) {
        got.insert(entry_key(view.v6Addr[i].szAddr, view.v6Addr[i].PrefL));
    }
    EXPECT_EQ(got, want);
    EXPECT_STREQ(view.v6Addr[3].szAddr, "::");
    EXPECT_EQ(view.v6Addr[3].u8Status, 1);

    // The active view orders the flag tests differently: deprecated first.
    for (const auto &e : active()) {
        if (std::string(e.szAddr) == "2001:db8::6") {
            EXPECT_EQ(e.u8Status, 4);
        }
        if (std::string(e.szAddr) == "2001:db8::7") {
            EXPECT_EQ(e.u8Status, 2);
        }
    }
}

// The bits are the kernel's address flags: 0x04 optimistic, 0x08 failed duplicate detection, 0x20
// deprecated, 0x40 tentative. Several can be set together, so the order of the tests decides the
// status. The stateless view asks for optimistic, then duplicate, then deprecated; the active view
// asks for deprecated, then optimistic, then duplicate.
TEST_F(V6Views, FlagToStatusMapping)
{
    using tarmel::status::active_status;
    using tarmel::status::stateless_status;
    // optimistic | duplicate | deprecated together
    EXPECT_EQ(stateless_status(0x2c), 2);
    EXPECT_EQ(active_status(0x2c), 4);
    // 0x28 is duplicate with deprecated: without the optimistic bit, duplicate wins in the
    // stateless order.
    EXPECT_EQ(stateless_status(0x28), 3);
    EXPECT_EQ(active_status(0x0c), 2);
    // 0x48 is tentative with duplicate, so the failed detection decides and the tentative bit
    // changes nothing.
    EXPECT_EQ(active_status(0x48), 3);
    EXPECT_EQ(stateless_status(0x40), 0); // tentative alone: in use
}

TEST_F(V6Views, DefaultRoutersOtherThanTheStaticGateway)
{
    ASSERT_TRUE(up("eth0"));
    // Different metrics keep the two defaults as separate routes.
    ASSERT_TRUE(sh("ip -6 route add default via fe80::1 dev eth0 metric 100"));
    ASSERT_TRUE(sh("ip -6 route add default via fe80::2 dev eth0 metric 200"));
    TARMEL_V6STATELESS view;
    ASSERT_EQ(murb_tarmel_ifconfv6_getstateless(1, &view), 0u);
    // Compared as a set, so neither router is tied to a slot by its metric.
    EXPECT_EQ((std::set<std::string>{view.szRouter[0], view.szRouter[1]}),
              (std::set<std::string>{"fe80::1", "fe80::2"}));

    // One of them the configured static gateway: only the other is reported.
    set_config_key("ifconfig-1", "ifconfig_v6_gateway", "fe80::1");
    ASSERT_EQ(murb_tarmel_ifconfv6_getstateless(1, &view), 0u);
    // Both routes are still in the kernel; the view drops the one that equals the configured
    // gateway. The other moves up to slot 0, leaving no gap, and the free slot reads "::".
    EXPECT_STREQ(view.szRouter[0], "fe80::2");
    EXPECT_STREQ(view.szRouter[1], "::");
}

// Interface 3 is eth1, whose name is the beginning of "eth10". A comparison of only the first
// characters would count 1 + 3 = 4 stateless addresses instead of 1.
TEST_F(V6Views, PrefixOfAnotherDeviceNameIsAnotherDevice)
{
    ASSERT_TRUE(sh("ip link add eth10 type veth peer name eth10p"));
    ASSERT_TRUE(up("eth1"));
    ASSERT_TRUE(up("eth10"));
    ASSERT_TRUE(sh("ip -6 addr add 2001:db8:1::5/64 dev eth1 valid_lft 3600 preferred_lft 1800 nodad"));
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(sh("ip -6 addr add 2001:db8:10::" + std::to_string(i) +
                       "/64 dev eth10 valid_lft 3600 preferred_lft 1800 nodad"));
    }
    // A permanent address that is not the static one counts as a DHCPv6 address. If eth10 were
    // taken for eth1, it would show up in the getdhcp result at the end.
    ASSERT_TRUE(sh("ip -6 addr add 2001:db8:11::1/64 dev eth10 nodad"));
    uint8_t n = 0;
    ASSERT_EQ(murb_tarmel_ifconfv6_getstatelessnum(3, &n), 0u);
    EXPECT_EQ(n, 1);
    std::set<std::string> got;
    for (const auto &e : active(3)) {
        got.insert(entry_key(e.szAddr, e.PrefL));
    }
    EXPECT_EQ(got, ip_addresses("eth1"));
    TARMEL_V6DHCP d;
    ASSERT_EQ(murb_tarmel_ifconfv6_getdhcp(3, &d), 0u);
    EXPECT_STREQ(tarmel::status::view_entry(&d).szAddr, "::");
}

TEST_F(V6Views, ThirtyAddressesOnOneInterface)
{
    ASSERT_TRUE(up("eth0"));
    for (int i = 1; i <= 30; ++i) {
        // The decimal digits are read as hexadecimal groups, so 10 gives ::10, which is 0x10. The
        // 30 addresses still differ from each other.
        ASSERT_TRUE(sh("ip -6 addr add 2001:db8::" + std::to_string(i) +
                       "/64 dev eth0 valid_lft 3600 preferred_lft 1800 nodad"));
    }
    ASSERT_TRUE(sh("ip -6 addr add 2001:db8:10::41/64 dev eth0 nodad"));  // the static address
    ASSERT_TRUE(sh("ip -6 addr add 2001:db8:20::9/64 dev eth0 nodad"));   // a DHCPv6 address
    ASSERT_TRUE(sh("ip -6 addr add 2001:db8:20::10/64 dev eth0 nodad"));  // a second one: not taken
    uint8_t n = 0;
    ASSERT_EQ(murb_tarmel_ifconfv6_getstatelessnum(1, &n), 0u);
    EXPECT_EQ(n, 30);

    std::vector<TARMEL_V6ADDR> all(30);
    // This call has no limit at the 18 entries of the active list: it fills all 30 when the caller
    // gives the room.
    ASSERT_EQ(murb_tarmel_ifconfv6_getallstateless(1, 30, all.data()), 0u);
    std::set<std::string> got;
    for (const auto &e : all) {
        got.insert(entry_key(e.szAddr, e.PrefL));
    }
    EXPECT_EQ(got, dynamic_addresses("eth0"));

    TARMEL_V6STATELESS view;
    ASSERT_EQ(murb_tarmel_ifconfv6_getstateless(1, &view), 0u);
    for (const auto &e : view.v6Addr) {
        EXPECT_EQ(e.u8Source, 3);
    }

    // Static first, 18 stateless, one DHCPv6 address, link-local last.
    auto list = active();
    // 1 static + 18 stateless + 1 DHCPv6 + 1 link-local = 21. The other 12 stateless addresses are
    // left out without an error, and they do not push out the entries that follow them.
    ASSERT_EQ(list.size(), 21u);
    EXPECT_STREQ(list[0].szAddr, "2001:db8:10::41");
    EXPECT_EQ(list[0].u8Status, 0);
    int stateless = 0, dhcp = 0;
    // Indexes 1 to 19 are the 19 entries between the first and the last. The sums 18 and 1 account
    // for each of them without fixing where the DHCPv6 address stands.
    for (size_t i = 1; i < 20; ++i) {
        stateless += list[i].u8Source == 3;
        dhcp += list[i].u8Source == 4;
    }
    EXPECT_EQ(stateless, 18);
    EXPECT_EQ(dhcp, 1);
    EXPECT_EQ(list[20].u8Source, 1);
    EXPECT_EQ(entry_key(list[20].szAddr, list[20].PrefL), link_local("eth0"));
}

// The address comes from the kernel and the other values from the lease file. Of the three
// addresses added, one is the configured static one and one has a lifetime, which leaves
// 2001:db8:20::9 as the DHCPv6 address.
TEST_F(V6Views, DhcpAddressAndLease)
{
    ASSERT_TRUE(up("eth0"));
    ASSERT_TRUE(sh("ip -6 addr add 2001:db8:10::41/64 dev eth0 nodad"));
    ASSERT_TRUE(sh("ip -6 addr add 2001:db8::5/64 dev eth0 valid_lft 3600 preferred_lft 1800 nodad"));
    ASSERT_TRUE(sh("ip -6 addr add 2001:db8:20::9/64 dev eth0 nodad"));
    install_fixture("status/v6_dhcpinfo_full", "/tmp/eth0_v6_dhcpinfo");

    TARMEL_V6DHCP d;
    std::memset(&d, 0, sizeof d);
    ASSERT_EQ(murb_tarmel_ifconfv6_getdhcp(1, &d), 0u);
    TARMEL_V6ADDR a = tarmel::status::view_entry(&d);
    EXPECT_STREQ(a.szAddr, "2001:db8:20::9");
    EXPECT_EQ(a.PrefL, 64);
    EXPECT_EQ(a.u8Source, 4);
    EXPECT_EQ(a.u8Status, 0);
    EXPECT_EQ(a.AddrEna, 0);
    EXPECT_STREQ(d.szDomain, "v6.example.net");
    EXPECT_STREQ(d.szDNS1, "2001:db8::53");
    // The servers keep their positions: an empty second slot reads "::" and the third does not
    // move up, unlike the routers of the stateless view.
    EXPECT_STREQ(d.szDNS2, "::");
    EXPECT_STREQ(d.szDNS3, "2001:db8::54");
    EXPECT_STREQ(d.szDUID, "DUID-LLT"); // from the record in force

    install_fixture("status/v6_dhcpinfo_short", "/tmp/eth0_v6_dhcpinfo");
    // d still holds the values of the full lease, so the "::" and the empty DUID below show that
    // the call overwrites what an earlier read left.
    ASSERT_EQ(murb_tarmel_ifconfv6_getdhcp(1, &d), 0u);
    EXPECT_STREQ(d.szDNS1, "2001:db8::53");
    EXPECT_STREQ(d.szDNS3, "::");
    EXPECT_STREQ(d.szDUID, ""); // the lease ended before the last server

    // The DUID the client used, when the lease names it.
    write_file("/tmp/eth0_v6_dhcpinfo", read_file(std::string(TARMEL_FIXTURE_DIR) + "/status/v6_dhcpinfo_full") +
                                            "duid = 00:01:00:01:2a:3b:4c:5d:00:c0:a8:1a:2b:3c\n");
    ASSERT_EQ(murb_tarmel_ifconfv6_getdhcp(1, &d), 0u);
    EXPECT_STREQ(d.szDUID, "00:01:00:01:2a:3b:4c:5d:00:c0:a8:1a:2b:3c");
}

// The configured address has prefix 64. With 48 on the interface the address is the same but the
// pair is not, so it falls through to the DHCPv6 view.
TEST_F(V6Views, StaticAddressWithAnotherPrefixIsNotStatic)
{
    ASSERT_TRUE(up("eth0"));
    ASSERT_TRUE(sh("ip -6 addr add 2001:db8:10::41/48 dev eth0 nodad"));
    TARMEL_V6DHCP d;
    ASSERT_EQ(murb_tarmel_ifconfv6_getdhcp(1, &d), 0u);
    TARMEL_V6ADDR a = tarmel::status::view_entry(&d);
    EXPECT_STREQ(a.szAddr, "2001:db8:10::41");
    EXPECT_EQ(a.PrefL, 48);
}

TEST_F(V6Views, DuplicateAddressOfADhcpAddress)
{
    ASSERT_TRUE(up("eth0", true));
    // The peer has to hold the address, without a detection of its own, before eth0 asks for it.
    // Otherwise eth0 could finish its probes unanswered and keep the address as valid.
    ASSERT_TRUE(sh("sysctl -qw net.ipv6.conf.eth0p.accept_dad=0"));
    ASSERT_TRUE(sh("ip -6 addr add 2001:db8:20::9/64 dev eth0p nodad"));
    // No nodad here, since the detection must run and fail. The kernel keeps a permanent address
    // after the failure and marks it, so it can still be listed.
    ASSERT_TRUE(sh("ip -6 addr add 2001:db8:20::9/64 dev eth0"));
    ASSERT_TRUE(wait_for("eth0", "dadfailed"));
    for (const auto &e : active()) {
        if (std::string(e.szAddr) == "2001:db8:20::9") {
            EXPECT_EQ(e.u8Source, 4);
            EXPECT_EQ(e.u8Status, 3);
            // Leaves the test once the entry is found, so that the failure after the loop is
            // reached only when the address is missing.
            return;
        }
    }
    ADD_FAILURE() << "the address with the failed detection is not listed";
}

TEST_F(V6Views, ArgumentsAndMissingRecords)
{
    uint8_t n;
    TARMEL_V6ADDR list[TARMEL_V6_ACTIVE_MAX];
    TARMEL_V6STATELESS view;
    TARMEL_V6DHCP d;
    EXPECT_EQ(murb_tarmel_ifconfv6_getstatelessnum(0, &n), TARMEL_E_INVALID_IFID);
    EXPECT_EQ(murb_tarmel_ifconfv6_getactive(5, &n, list), TARMEL_E_INVALID_IFID);
    EXPECT_EQ(murb_tarmel_ifconfv6_getactive(1, nullptr, list), TARMEL_E_INVALID_ARG);
    EXPECT_EQ(murb_tarmel_ifconfv6_getstateless(1, nullptr), TARMEL_E_INVALID_ARG);
    // A null array is refused as soon as the stated count asks for entries.
    EXPECT_EQ(murb_tarmel_ifconfv6_getallstateless(1, 2, nullptr), TARMEL_E_INVALID_ARG);
    // Interface 4 has no configuration ID in this mode.
    EXPECT_EQ(murb_tarmel_ifconfv6_getstatelessnum(4, &n), TARMEL_E_INVALID_IFID);
    // The same interface gives different codes: the count needs a configuration ID, while these
    // two calls fail on the record in force.
    EXPECT_EQ(murb_tarmel_ifconfv6_getdhcp(4, &d), TARMEL_E_LIVE_RECORD);
    EXPECT_EQ(murb_tarmel_ifconfv6_getactive(4, &n, list), TARMEL_E_LIVE_RECORD);
    // A hop limit has eight bits, so 300 is out of range. This one key makes the whole section
    // unusable, even for calls that do not report it, whereas a refused static address was only
    // replaced by "::".
    set_config_key("ifconfig-1", "ifconfig_v6_hop_limit", "300");
    EXPECT_EQ(murb_tarmel_ifconfv6_getstatelessnum(1, &n), TARMEL_E_SECTION_UNUSABLE);
    EXPECT_EQ(murb_tarmel_ifconfv6_getstateless(1, &view), TARMEL_E_SECTION_UNUSABLE);
}

// Plain TEST, as these functions work on texts and records and need no interface.
TEST(V6AddressTexts, SameAddressCompressAndDuplicates)
{
    TARMEL_V6ADDR a, b;
    std::memset(&a, 0, sizeof a);
    std::memset(&b, 0, sizeof b);
    std::snprintf(a.szAddr, sizeof a.szAddr, "%s", "2001:db8::0:1");
    std::snprintf(b.szAddr, sizeof b.szAddr, "%s", "2001:DB8::1");
    a.PrefL = b.PrefL = 64;
    // 7 is neither of the two results, so the 0 below must have been written. The spellings differ
    // in case and in a written-out zero group, which means the addresses are compared by value.
    int32_t result = 7;
    EXPECT_EQ(is_static_addr(&a, &b, &result), 1);
    EXPECT_EQ(result, 0);
    b.PrefL = 48;
    EXPECT_EQ(is_static_addr(&a, &b, &result), 0);
    EXPECT_EQ(result, -1);
    std::memset(b.szAddr, 'f', sizeof b.szAddr); // no terminating NUL
    // The prefixes are equal again, so only the unterminated text can make the answer 0.
    b.PrefL = 64;
    EXPECT_EQ(is_static_addr(&a, &b, &result), 0);

    char text[46] = "2001:0db8:0000:0000:0000:0000:0000:0001";
    // Works in place and returns 1 on success. A text that is no address is left as it was, and
    // null gives 0.
    EXPECT_EQ(murb_tarmel_ifconfv6_addr_compress(text), 1);
    EXPECT_STREQ(text, "2001:db8::1");
    char bad[46] = "2001:db8::g";
    EXPECT_EQ(murb_tarmel_ifconfv6_addr_compress(bad), 0);
    EXPECT_STREQ(bad, "2001:db8::g");
    EXPECT_EQ(murb_tarmel_ifconfv6_addr_compress(nullptr), 0);

    TARMEL_IFCONF first, second;
    uint16_t size = sizeof first;
    ASSERT_EQ(murb_tarmel_ifconfdatainit(&first, &size), 0u);
    ASSERT_EQ(murb_tarmel_ifconfdatainit(&second, &size), 0u);
    std::snprintf(first.ifIPv6_static.szAddr, 46, "%s", "2001:db8::1");
    std::snprintf(second.ifIPv6_dhcp.szAddr, 46, "%s", "2001:db8::0:1");
    // Compares the static address of the first record with the DHCPv6 address of the second, by
    // value again.
    EXPECT_EQ(tarmel_ifconfv6_dhcp_dup_detect(&first, &second), 1);
    std::snprintf(second.ifIPv6_static.szAddr, 46, "%s", "2001:db8:0::1");
    EXPECT_EQ(tarmel_ifconfv6_dhcp_dup_detect(&first, &second), 1);
    std::snprintf(second.ifIPv6_dhcp.szAddr, 46, "%s", "2001:db8::2");
    // The two static addresses are still equal here, but only the DHCPv6 address of the second
    // record counts, and that is now ::2.
    EXPECT_EQ(tarmel_ifconfv6_dhcp_dup_detect(&first, &second), 0);
    std::snprintf(first.ifIPv6_static.szAddr, 46, "%s", "::");
    std::snprintf(second.ifIPv6_dhcp.szAddr, 46, "%s", "0::0");
    EXPECT_EQ(tarmel_ifconfv6_dhcp_dup_detect(&first, &second), 0); // "::" never a duplicate
    // A control character in front makes the text unreadable as an address, which counts as no
    // duplicate.
    second.ifIPv6_dhcp.szAddr[0] = 27;
    EXPECT_EQ(tarmel_ifconfv6_dhcp_dup_detect(&first, &second), 0);
}
