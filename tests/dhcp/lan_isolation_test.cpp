// A stranger on the secondary LAN (eth1, interface 3: DHCPv4, DHCPv6 and
// router advertisements, as in the demo configuration) against the
// management LAN on eth0 (interface 1: 192.168.10.41/24, 2001:db8:10::41/64,
// gateway 192.168.10.1). What it offers that overlaps another interface is
// refused with an outcome, and replies from eth0's addresses leave by eth0
// whatever eth1 learns. The rest of what a rogue server sends is judged as a
// request is: IPv4 addresses in IPv6 form by the IPv4 rules, names udhcpc
// replaced dropped, a lease "for ever" capped, a router off the link refused.
#include <signal.h>

#include <cstdlib>
#include <optional>

#include "../e2e/status_reader.hpp"
#include "dhcp_fixture.hpp"
#include "emulation.hpp"

using namespace tarmel_test;

namespace {

constexpr int LEASE_WAIT_MS = 30000;

std::optional<StatusOutcome> last_refused_lease(const std::string &status, int ifid)
{
    std::optional<StatusOutcome> last;
    for (const StatusOutcome &o : status_outcomes(status)) {
        if (o.kind == "lease" && o.result == "refused" && o.ifid == ifid) {
            last = o;
        }
    }
    return last;
}

// The hook as udhcpc runs it for eth1.
int hook4(const std::string &values, const char *event = "renew")
{
    return run("env -i interface=eth1 serverid=10.66.0.1 " + values + " /run/tarmel/tarmeld-dhcp-hook " + event);
}

// The hook as dhclient -6 runs it for eth1.
int hook6(const std::string &values)
{
    return run("env -i reason=BOUND6 interface=eth1 new_max_life=600 " + values + " /run/tarmel/tarmeld-dhcp-hook");
}

} // namespace

class LanIsolation : public DhcpTest {
protected:
    // The daemon's own clients on eth1 wait (stopped) while the test hands
    // the hook what a rogue server would send.
    void hold_clients(const char *name)
    {
        ASSERT_TRUE(wait_until([&] { return !client_pids(name, "eth1").empty(); }, LEASE_WAIT_MS)) << log_text();
        for (pid_t p : client_pids(name, "eth1")) {
            ASSERT_EQ(kill(p, SIGSTOP), 0);
            held_.push_back(p);
        }
    }
    void TearDown() override
    {
        for (pid_t p : held_) {
            kill(p, SIGCONT);
        }
        DhcpTest::TearDown();
    }
    static void expect_management_lan_intact(const char *when)
    {
        SCOPED_TRACE(when);
        EXPECT_NE(kernel("ip -4 addr show dev eth0").find("inet 192.168.10.41/24"), std::string::npos);
        EXPECT_EQ(kernel("ip -4 addr show dev eth1").find("192.168.10."), std::string::npos)
            << kernel("ip -4 addr show dev eth1");
        EXPECT_EQ(kernel("ip -4 route show dev eth1").find("192.168.10."), std::string::npos)
            << kernel("ip -4 route");
        EXPECT_NE(kernel("ip -4 route get 192.168.10.99 from 192.168.10.41").find("dev eth0"), std::string::npos)
            << kernel("ip -4 route get 192.168.10.99 from 192.168.10.41");
    }

    std::vector<pid_t> held_;
};

// A real server on eth1 leases an address inside eth0's subnet, with a
// netmask more specific than eth0's: it would take the management LAN.
TEST_F(LanIsolation, LeaseOverlappingAnotherInterfaceIsRefused)
{
    Dnsmasq server("eth1", "192.168.10", Dnsmasq::V6::None, {"--dhcp-option-force=1,255.255.255.128"});
    ASSERT_TRUE(wait_until([] { return last_refused_lease(status_text(), 3).has_value(); }, LEASE_WAIT_MS))
        << log_text();
    const std::optional<StatusOutcome> o = last_refused_lease(status_text(), 3);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->code, "0x5001b") << o->line;
    EXPECT_NE(o->reason.find("interface 1 has 192.168.10.41/24"), std::string::npos) << o->line;
    EXPECT_NE(log_text().find("eth1: DHCP lease from 192.168.10.1 refused: address '192.168.10."), std::string::npos)
        << log_text();
    expect_management_lan_intact("after the rogue lease");
    EXPECT_FALSE(file_exists("/tmp/eth1_dhcpinfo")) << read_file("/tmp/eth1_dhcpinfo");
}

// What the hook is handed for eth1, renewal after renewal: each refused
// one leaves the lease in force (10.66.0.9/24) and its file as they are.
TEST_F(LanIsolation, RenewalsJudgedAsARequestIsAndAgainstTheOtherInterfaces)
{
    hold_clients("udhcpc");
    const std::string good = "subnet=255.255.255.0 router=10.66.0.1 dns=10.66.0.2 lease=600 ";
    ASSERT_EQ(hook4(good + "ip=10.66.0.9", "bound"), 0);
    ASSERT_NE(kernel("ip -4 addr show dev eth1").find("inet 10.66.0.9/24"), std::string::npos) << log_text();
    const std::string lease_file = read_file("/tmp/eth1_dhcpinfo");
    struct Case {
        std::string values;
        const char *refused;
    } cases[] = {
        {"ip=192.168.10.100 subnet=255.255.255.128 router=192.168.10.1", "address '192.168.10.100/25"},
        {"ip=192.168.10.7 subnet=255.255.255.0", "address '192.168.10.7/24"},
        {"ip=192.168.0.7 subnet=255.255.0.0", "address '192.168.0.7/16"},
        {"ip=169.254.0.50 subnet=255.255.0.0", "address '169.254.0.50/16 (interface 2 has 169.254.0.17/24)"},
        // A router off the leased subnet: refused whole, as in a request.
        {"ip=10.66.0.9 subnet=255.255.255.0 router=10.67.0.1", "router '10.67.0.1': must be an address of the"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.values);
        const size_t before = count_log_containing("refused: ", 0x10);
        EXPECT_EQ(hook4(c.values + " lease=600"), 0);
        EXPECT_GT(count_log_containing("refused: ", 0x10), before) << log_text();
        EXPECT_NE(log_text().find(std::string("eth1: DHCP lease from 10.66.0.1 refused: ") + c.refused),
                  std::string::npos)
            << log_text();
        const std::string a = kernel("ip -4 addr show dev eth1");
        EXPECT_NE(a.find("inet 10.66.0.9/24"), std::string::npos) << a;
        EXPECT_EQ(a.find("inet 192.168."), std::string::npos) << a;
        EXPECT_EQ(a.find("inet 169.254."), std::string::npos) << a;
        EXPECT_EQ(read_file("/tmp/eth1_dhcpinfo"), lease_file) << "the file of the lease in force stays";
        const std::optional<StatusOutcome> o = last_refused_lease(status_text(), 3);
        ASSERT_TRUE(o);
        EXPECT_NE(o->reason.find(c.refused), std::string::npos) << o->line;
        expect_management_lan_intact(c.refused);
    }

    // Names udhcpc replaced by "bad" are no names: dropped, and said so.
    ASSERT_EQ(hook4(good + "ip=10.66.0.9 hostname=bad domain=bad"), 0);
    TARMEL_V4DHCP v {};
    ASSERT_EQ(murb_tarmel_ifconfv4_getdhcp(3, &v), 0u);
    EXPECT_STREQ(v.szHostname, "");
    EXPECT_STREQ(v.szDomain, "");
    EXPECT_EQ(read_file("/etc/resolv.conf").find("bad"), std::string::npos) << read_file("/etc/resolv.conf");
    EXPECT_NE(log_text().find("eth1: DHCP domain not taken: domain 'bad': must be a name as the server sent it (the "
                              "server sent an unusable name"),
              std::string::npos)
        << log_text();

    // A lease "for ever" is one of a week in the kernel.
    ASSERT_EQ(hook4("ip=10.66.0.9 subnet=255.255.255.0 router=10.66.0.1 lease=4294967295"), 0);
    const std::string a = kernel("ip -4 addr show dev eth1");
    EXPECT_EQ(a.find("valid_lft forever"), std::string::npos) << a;
    const size_t at = a.find("valid_lft ");
    ASSERT_NE(at, std::string::npos) << a;
    EXPECT_LE(std::atol(a.c_str() + at + 10), 604800L) << a;
    EXPECT_GT(std::atol(a.c_str() + at + 10), 604000L) << a;
    EXPECT_NE(read_file("/tmp/eth1_dhcpinfo").find("lease = 604800"), std::string::npos)
        << read_file("/tmp/eth1_dhcpinfo");
}

// DHCPv6 on eth1: eth0's own address, or IPv4 addresses in IPv6 form.
TEST_F(LanIsolation, Dhcpv6AddressesOfAnotherInterfaceOrInIpv4FormAreRefused)
{
    hold_clients("dhclient");
    ASSERT_EQ(hook6("new_ip6_address=2001:db8:20::9 new_ip6_prefixlen=128 new_dhcp6_name_servers=2001:db8:20::53"), 0);
    ASSERT_TRUE(wait_until([] { return kernel("ip -6 addr show dev eth1").find("2001:db8:20::9/128") != std::string::npos; },
                           5000))
        << log_text();
    struct Case {
        std::string values;
        const char *refused;
    } cases[] = {
        {"new_ip6_address=2001:db8:10::41 new_ip6_prefixlen=128", "address '2001:db8:10::41/128 (interface 1 has"},
        {"new_ip6_address=2001:db8:10::99 new_ip6_prefixlen=128", "address '2001:db8:10::99/128 (interface 1 has"},
        {"new_ip6_address=::ffff:127.0.0.1 new_ip6_prefixlen=128", "address '::ffff:127.0.0.1'"},
        {"new_ip6_address=2001:db8:20::9 new_ip6_prefixlen=128 new_dhcp6_name_servers=::ffff:127.0.0.1",
         "dns1 '::ffff:127.0.0.1'"},
        {"new_ip6_address=2001:db8:20::9 new_ip6_prefixlen=128 "
         "new_dhcp6_name_servers='2001:db8:20::53 ::ffff:255.255.255.255'",
         "dns2 '::ffff:255.255.255.255'"},
        {"new_ip6_address=2001:db8:20::9 new_ip6_prefixlen=128 new_dhcp6_name_servers=::ffff:224.0.0.1",
         "dns1 '::ffff:224.0.0.1'"},
        {"new_ip6_address=2001:db8:20::9 new_ip6_prefixlen=128 new_dhcp6_name_servers=::ffff:0.0.0.0",
         "dns1 '::ffff:0.0.0.0'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.values);
        const size_t before = count_log_containing("refused: ", 0x10);
        EXPECT_EQ(hook6(c.values), 0);
        EXPECT_GT(count_log_containing("refused: ", 0x10), before) << log_text();
        EXPECT_NE(log_text().find(std::string("refused: ") + c.refused), std::string::npos) << log_text();
        const std::string a = kernel("ip -6 addr show dev eth1");
        EXPECT_EQ(a.find("2001:db8:10::"), std::string::npos) << a;
        EXPECT_EQ(a.find("::ffff:"), std::string::npos) << a;
        EXPECT_NE(a.find("2001:db8:20::9/128"), std::string::npos) << "the lease in force stays: " << a;
        const std::string resolv = read_file("/etc/resolv.conf");
        EXPECT_EQ(resolv.find("::ffff:"), std::string::npos) << resolv;
        EXPECT_EQ(read_file("/tmp/eth1_v6_dhcpinfo").find("::ffff:"), std::string::npos);
    }
}

// A router on eth1 advertises eth0's own prefix (dnsmasq advertises /64
// prefixes only; the rule takes any that overlaps, as the unit test of
// overlapping() shows for a /96): the kernel's route for it on eth1 and the
// address it formed there are taken away, and eth0's traffic stays on eth0.
TEST_F(LanIsolation, AdvertisedPrefixOverlappingAnotherInterfaceIsNotRouted)
{
    ASSERT_EQ(run("ip -6 addr replace 2001:db8:10::5/64 dev eth1p nodad"), 0);
    Dnsmasq server("eth1", "10.88.0", Dnsmasq::V6::None, {"--enable-ra", "--dhcp-range=::,constructor:eth1p,ra-only,64,600"});
    ASSERT_TRUE(wait_until([] { return log_text().find("eth1: router's prefix 2001:db8:10::/64 not routed: it overlaps "
                                                       "interface 1's 2001:db8:10::41/64") != std::string::npos; },
                           LEASE_WAIT_MS))
        << log_text() << kernel("ip -6 route");
    EXPECT_TRUE(wait_until([] { return kernel("ip -6 route show dev eth1").find("2001:db8:10::/64") == std::string::npos; },
                           5000))
        << kernel("ip -6 route");
    EXPECT_TRUE(wait_until([] { return kernel("ip -6 addr show dev eth1").find("2001:db8:10:") == std::string::npos; },
                           5000))
        << kernel("ip -6 addr show dev eth1");
    EXPECT_NE(kernel("ip -6 route get 2001:db8:10::99 from 2001:db8:10::41").find("dev eth0"), std::string::npos)
        << kernel("ip -6 route get 2001:db8:10::99 from 2001:db8:10::41") << kernel("ip -6 rule");
}

// Whatever another LAN announces (here a more specific route on eth1 put
// in by hand), traffic from an interface's own address leaves by it.
TEST_F(LanIsolation, RepliesFromAnInterfacesAddressLeaveByIt)
{
    TARMEL_SKIP_WITHOUT(Facility::RoutingRules);
    ASSERT_EQ(run("ip -4 addr add 10.66.0.9/24 dev eth1 && ip -4 route add 192.168.10.0/25 dev eth1 && "
                  "ip -4 route add default via 10.66.0.1 dev eth1 metric 1 && "
                  "ip -6 route add 2001:db8:10::/96 dev eth1 && ip -6 route add default dev eth1 metric 1"),
              0)
        << kernel("ip route");
    struct Case {
        const char *route_get;
    } cases[] = {
        {"ip -4 route get 192.168.10.99 from 192.168.10.41"},
        {"ip -4 route get 203.0.113.5 from 192.168.10.41"},
        {"ip -6 route get 2001:db8:10::99 from 2001:db8:10::41"},
    };
    for (const Case &c : cases) {
        const std::string r = kernel(c.route_get);
        EXPECT_NE(r.find("dev eth0"), std::string::npos) << c.route_get << ": " << r << kernel("ip rule");
    }
    EXPECT_NE(kernel("ip -4 route get 203.0.113.5 from 192.168.10.41").find("via 192.168.10.1"), std::string::npos)
        << "by eth0's own gateway";
    EXPECT_NE(kernel("ip -4 route get 192.168.10.99").find("dev eth1"), std::string::npos)
        << "what is not from an interface's address follows the main table";
}
