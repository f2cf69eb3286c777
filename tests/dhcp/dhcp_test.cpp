/*
 * Drives the daemon with real DHCP and router advertisement servers and compares the results in
 * the kernel's addresses and routes, resolv.conf, the library's getters, the log and the status.
 * Each test sends its setting through set_dhcp or set_v6_autoconf, which return once the daemon is
 * idle. Idle does not mean that a lease has come, so leases are polled for with wait_until, while
 * effects of the setting itself are mostly checked at once. The fallback time is read from the
 * environment, so tests that change it restart the daemon.
 */
#include <sys/stat.h>
#include <sys/utsname.h>

#include <cstdlib>

#include "../e2e/status_reader.hpp"
#include "dhcp_fixture.hpp"

using namespace tarmel_test;

namespace {
constexpr int LEASE_WAIT_MS = 30000;
}

TEST_F(DhcpTest, LeaseIsPutInForceByTheDaemonAndShownByTheView)
{
    Dnsmasq server("eth0", "10.77.0");
    // DHCP on, servers and domain from the lease, own host name sent.
    set_dhcp(1, 0x80 | 0x04 | 0x02 | 0x01);
    // The assignment inside the condition keeps the address that ended the wait, for the
    // comparison with the view below. The server picks it from its range, so it cannot be a
    // constant here.
    std::string ip;
    ASSERT_TRUE(wait_until([&] { return !(ip = address_in("eth0", "10.77.0")).empty(); }, LEASE_WAIT_MS))
        << log_text();

    std::string a = kernel("ip -4 addr show dev eth0");
    EXPECT_EQ(a.find("192.168.10.41"), std::string::npos) << "the static address made way: " << a;
    EXPECT_EQ(a.find("valid_lft forever"), std::string::npos) << "the lease lifetime is the address's: " << a;
    EXPECT_NE(kernel("ip -4 route").find("default via 10.77.0.1 dev eth0"), std::string::npos);

    TARMEL_V4DHCP v {};
    ASSERT_EQ(murb_tarmel_ifconfv4_getdhcp(1, &v), 0u);
    EXPECT_EQ(v.addr, ip);
    EXPECT_STREQ(v.Netmask, "255.255.255.0");
    EXPECT_STREQ(v.szGW, "10.77.0.1");
    // The name server differs from the gateway and the server ID, so fields filled from the wrong
    // option would show.
    EXPECT_STREQ(v.szDNS1, "10.77.0.2");
    EXPECT_STREQ(v.szServerID, "10.77.0.1");
    EXPECT_STREQ(v.szDomain, "lab.test");

    std::string resolv = read_file("/etc/resolv.conf");
    EXPECT_NE(resolv.find("nameserver 10.77.0.2\n"), std::string::npos) << resolv;
    EXPECT_EQ(resolv.find("nameserver 192.168.10.2"), std::string::npos) << resolv;
    EXPECT_NE(resolv.find("search lab.test\n"), std::string::npos) << resolv;
    EXPECT_NE(server.leases().find("bmc-r640-07"), std::string::npos) << "the host name was sent";
    // The record in force keeps the configured address (it is what a
    // request writes back to the file).
    EXPECT_STREQ(current(1).ifIPv4.addr, "192.168.10.41");

    // DHCP off: the client stops, the lease goes, the static address is back.
    set_dhcp(1, 0);
    // Nothing is polled from here on: by the time set_dhcp has seen the daemon idle, the client
    // must be gone, its lease file removed and the static address, route and servers restored.
    EXPECT_TRUE(client_pids("udhcpc", "eth0").empty());
    EXPECT_FALSE(file_exists("/tmp/eth0_dhcpinfo"));
    a = kernel("ip -4 addr show dev eth0");
    EXPECT_NE(a.find("inet 192.168.10.41/24"), std::string::npos) << a;
    EXPECT_EQ(a.find("10.77.0."), std::string::npos) << a;
    EXPECT_NE(kernel("ip -4 route").find("default via 192.168.10.1 dev eth0"), std::string::npos);
    resolv = read_file("/etc/resolv.conf");
    EXPECT_NE(resolv.find("nameserver 192.168.10.2\n"), std::string::npos) << resolv;
    EXPECT_NE(resolv.find("search lab.example.net\n"), std::string::npos) << resolv;
}

TEST_F(DhcpTest, ClientSendsTheHostNameInForce)
{
    set_dhcp(1, 0x80 | 0x01);
    // Arguments in /proc/PID/cmdline each end with a NUL byte, and the '\0' in the search makes
    // the name end there too: without it "bmc-r640-07" would also be found in "bmc-r640-071". No
    // client, or more than one, gives an empty text and so false.
    auto sends = [&](const std::string &name) {
        std::vector<pid_t> pids = client_pids("udhcpc", "eth0", pid_);
        std::string cmd = pids.size() == 1 ? read_file("/proc/" + std::to_string(pids[0]) + "/cmdline") : "";
        return cmd.find(std::string("hostname:") + name + '\0') != std::string::npos;
    };
    EXPECT_TRUE(sends("bmc-r640-07"));
    TARMEL_GLBCONF g;
    uint16_t size = sizeof g;
    murb_tarmel_glbconfdatainit(&g, &size);
    set_text(g.szHostName, sizeof g.szHostName, "bmc-renamed");
    ASSERT_EQ(murb_tarmel_glbconfset(&g, "rename"), 0u);
    ASSERT_TRUE(wait_idle());
    // The name is an argument of the client, fixed when it starts, so this holds only if the
    // daemon has replaced the client by one with the new name before it went idle.
    EXPECT_TRUE(sends("bmc-renamed"));
}

TEST_F(DhcpTest, StaticServersStayWhenDnsIsNotTakenFromDhcp)
{
    Dnsmasq server("eth0", "10.77.0");
    set_dhcp(1, 0x80);
    // The static servers are in resolv.conf before any lease, so the checks below mean something
    // only once the lease is in force.
    ASSERT_TRUE(wait_until([&] { return !address_in("eth0", "10.77.0").empty(); }, LEASE_WAIT_MS)) << log_text();
    std::string resolv = read_file("/etc/resolv.conf");
    EXPECT_NE(resolv.find("nameserver 192.168.10.2\nnameserver 192.168.10.3\n"), std::string::npos) << resolv;
    EXPECT_EQ(resolv.find("10.77.0.2"), std::string::npos) << resolv;
    EXPECT_NE(resolv.find("search lab.example.net\n"), std::string::npos) << resolv;
    EXPECT_EQ(server.leases().find("bmc-r640-07"), std::string::npos) << "no host name sent";
}

TEST_F(DhcpTest, ClientIsRestartedWhenItDiesAndStoppedWithTheDaemon)
{
    set_dhcp(1, 0x80);
    std::vector<pid_t> first = client_pids("udhcpc", "eth0", pid_);
    ASSERT_EQ(first.size(), 1u);
    kill(first[0], SIGKILL);
    std::vector<pid_t> now;
    // A count of one is not enough, as the killed client could still be the one listed; the PID
    // must have changed as well. The daemon waits 1 s before the restart, well inside the limit.
    ASSERT_TRUE(wait_until(
        [&] {
            now = client_pids("udhcpc", "eth0", pid_);
            return now.size() == 1 && now[0] != first[0];
        },
        10000))
        << log_text();
    EXPECT_NE(log_text().find("udhcpc on eth0 ended (signal 9); restarting in 1 s"), std::string::npos);

    // The clients go down with the link and come back with it.
    for (uint8_t enabled : {LAN_FALSE, LAN_TRUE}) {
        TARMEL_IFCONF req = request();
        req.u8IfEnabled = enabled;
        req.ifIPv6.AutoConf = 0x80 | 0x20;
        req.ifIPv6.AutoConfMask = 0x80;
        ASSERT_EQ(murb_tarmel_ifconfset(1, &req, "link"), 0u);
        ASSERT_TRUE(wait_idle());
        // The first pass disables the interface and wants no client, the second enables it and
        // wants one of each family. IPv4 DHCP is still on from the start of the test.
        const size_t want = enabled == LAN_TRUE ? 1 : 0;
        EXPECT_EQ(client_pids("udhcpc", "eth0", pid_).size(), want) << int(enabled);
        // Polled, unlike udhcpc: with the link just up, dhclient is held back until the link-local
        // address has passed duplicate address detection, which may end after the daemon is idle.
        EXPECT_TRUE(wait_until([&] { return client_pids("dhclient", "eth0", pid_).size() == want; }, 10000))
            << int(enabled);
    }
    stop_daemon(SIGTERM);
    EXPECT_TRUE(client_pids("udhcpc").empty()) << "no client outlives the daemon";
    EXPECT_TRUE(client_pids("dhclient").empty()) << "no client outlives the daemon";
}

TEST_F(DhcpTest, FailoverTakesTheStaticAddressUntilALeaseComes)
{
    stop_daemon(SIGTERM);
    // The daemon gets the variable from the environment at its start. It is removed right after,
    // so that daemons started later in this process do not get the shortened time.
    setenv("TARMELD_DHCP_FALLBACK_S", "1", 1);
    start_daemon();
    unsetenv("TARMELD_DHCP_FALLBACK_S");
    set_dhcp(1, 0x80 | 0x40);
    // No server runs yet, so no lease can come. This must be read before the one second of
    // fallback time is over.
    EXPECT_TRUE(address_in("eth0", "192.168.10").empty()) << "the static address waits for the fallback time";
    ASSERT_TRUE(wait_until([&] { return address_in("eth0", "192.168.10") == "192.168.10.41"; }, 10000))
        << log_text();
    EXPECT_NE(kernel("ip -4 route").find("default via 192.168.10.1 dev eth0"), std::string::npos);
    EXPECT_NE(log_text().find("eth0: no DHCP lease; static address 192.168.10.41/24 in force"), std::string::npos);
    EXPECT_EQ(status_interface(status_text(), 1).source, "dhcp-fallback") << status_text();

    // Started only now: the client must have gone on asking while the fallback address was in
    // force.
    Dnsmasq server("eth0", "10.77.0");
    ASSERT_TRUE(wait_until([&] { return !address_in("eth0", "10.77.0").empty(); }, LEASE_WAIT_MS)) << log_text();
    // Not polled: once the lease's address is visible, the static one must already be gone and the
    // status must name the new source.
    EXPECT_TRUE(address_in("eth0", "192.168.10").empty()) << "the lease replaced the fallback";
    EXPECT_EQ(status_interface(status_text(), 1).source, "dhcp") << status_text();
    EXPECT_NE(kernel("ip -4 route").find("default via 10.77.0.1 dev eth0"), std::string::npos);
}

TEST_F(DhcpTest, WithoutFailoverNoStaticAddressIsTaken)
{
    stop_daemon(SIGTERM);
    setenv("TARMELD_DHCP_FALLBACK_S", "0", 1);
    start_daemon();
    unsetenv("TARMELD_DHCP_FALLBACK_S");
    set_dhcp(1, 0x80);
    // With a fallback time of 0 the decision falls at once. Its log line shows that it has been
    // taken, so the missing address below is a result and not just a check made too early.
    ASSERT_TRUE(wait_until([&] { return log_text().find("eth0: no DHCP lease yet") != std::string::npos; }, 5000));
    EXPECT_EQ(kernel("ip -4 addr show dev eth0").find("inet "), std::string::npos);
}

TEST_F(DhcpTest, HookRefusesLeasesFromOtherUsers)
{
    // The lease channel is root's only: a local user cannot hand the daemon
    // an address.
    struct stat st {};
    ASSERT_EQ(stat("/run/tarmel/dhcp.sock", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    set_dhcp(1, 0x80);
    // The hook takes the lease from its environment. Address, mask and reason are of the same form
    // as those accepted from root in a later test, so the user is what makes the difference here.
    int rc = run_command_as_peer("interface=eth0 ip=10.66.0.9 subnet=255.255.255.0 /run/tarmel/tarmeld-dhcp-hook bound");
    EXPECT_NE(rc, 0);
    // A failing exit status alone would not show that the daemon took nothing, so the kernel is
    // asked too.
    EXPECT_EQ(kernel("ip -4 addr show dev eth0").find("10.66.0.9"), std::string::npos);
}

TEST_F(DhcpTest, RouterAdvertisementsGiveStatelessAddressesWhenAutoconfigurationIsOn)
{
    // Interface 1 starts with static IPv6 only: the kernel takes no
    // advertisements there.
    EXPECT_EQ(read_file("/proc/sys/net/ipv6/conf/eth0/accept_ra"), "0\n");
    EXPECT_EQ(read_file("/proc/sys/net/ipv6/conf/eth0/autoconf"), "0\n");
    // The mask 0x40 lets only that bit change; 0x20 lies outside it.
    set_v6_autoconf(0x40 | 0x20, 0x40);
    // With 2 the kernel accepts advertisements even on a forwarding interface, where 1 would
    // ignore them.
    EXPECT_EQ(read_file("/proc/sys/net/ipv6/conf/eth0/accept_ra"), "2\n");
    EXPECT_EQ(read_file("/proc/sys/net/ipv6/conf/eth0/autoconf"), "1\n");
    Dnsmasq server("eth0", "10.77.0", Dnsmasq::V6::Slaac);
    TARMEL_V6STATELESS view {};
    ASSERT_TRUE(wait_until(
        [&] {
            return murb_tarmel_ifconfv6_getstateless(1, &view) == 0 &&
                   std::string(view.v6Addr[0].szAddr).rfind("2001:db8:77:", 0) == 0;
        },
        LEASE_WAIT_MS))
        << kernel("ip -6 addr show dev eth0");
    uint8_t count = 0;
    TARMEL_V6ADDRINFO info[TARMEL_V6_ACTIVE_MAX] {};
    ASSERT_EQ(murb_tarmel_getAllv6IPInfo(1, &count, info), 0u);
    bool found = false;
    // The list also holds other addresses, such as the static one, so the advertised one is picked
    // by its prefix. Without found, a list that lacks it would pass, as no check in the loop would
    // run.
    for (int i = 0; i < count; ++i) {
        if (std::string(info[i].szAddr).rfind("2001:db8:77:", 0) == 0) {
            found = true;
            EXPECT_EQ(info[i].u8Source, 3) << "a dynamic address";
            EXPECT_GT(info[i].i32ValidLft, 0) << "the advertised lifetime, not for ever";
            EXPECT_GT(info[i].i32PreferredLft, 0);
        }
    }
    EXPECT_TRUE(found);
    EXPECT_NE(kernel("ip -6 addr show dev eth0").find("2001:db8:10::41/64"), std::string::npos)
        << "the static address stays";
}

// A router that advertises its prefix for ever (lifetimes 0xffffffff): the
// kernel lists the address as dynamic with "forever", and the view lists it
// with the other addresses.
TEST_F(DhcpTest, PrefixAdvertisedForEverIsListedWithTheOtherAddresses)
{
    set_v6_autoconf(0x40 | 0x20, 0x40);
    Dnsmasq server("eth0", "10.77.0", Dnsmasq::V6::SlaacForever);
    ASSERT_TRUE(wait_until([&] { return kernel("ip -6 addr show dev eth0").find("2001:db8:77:") != std::string::npos; },
                           LEASE_WAIT_MS));
    const std::string listing = kernel("ip -6 addr show dev eth0");
    // These two lines check the setup: unless the kernel shows the address as both dynamic and
    // everlasting, the rest would not test the case meant here.
    ASSERT_NE(listing.find("dynamic"), std::string::npos) << listing;
    ASSERT_NE(listing.find("valid_lft forever preferred_lft forever"), std::string::npos) << listing;
    uint8_t count = 0;
    TARMEL_V6ADDRINFO info[TARMEL_V6_ACTIVE_MAX] {};
    ASSERT_EQ(murb_tarmel_getAllv6IPInfo(1, &count, info), 0u) << listing;
    bool advertised = false, configured = false;
    for (int i = 0; i < count; ++i) {
        const std::string a = info[i].szAddr;
        if (a.rfind("2001:db8:77:", 0) == 0) {
            advertised = true;
            EXPECT_EQ(info[i].u8Source, 3);
            // The advertised 0xffffffff is -1 as a signed 32-bit number, so a reader that expects
            // a lifetime above zero would take this address for an expired one.
            EXPECT_EQ(info[i].i32ValidLft, -1) << "infinite";
            EXPECT_EQ(info[i].i32PreferredLft, -1);
        }
        configured = configured || a == "2001:db8:10::41";
    }
    EXPECT_TRUE(advertised) << listing;
    EXPECT_TRUE(configured) << listing;
}

TEST_F(DhcpTest, Dhcpv6AddressAndServersComeThroughTheDaemon)
{
    Dnsmasq server("eth0", "10.77.0", Dnsmasq::V6::Dhcp);
    // The mask 0x86 is 0x80, 0x04 and 0x02 together: DHCPv6 itself and the use of the lease's
    // servers and domain are switched on in one request.
    set_v6_autoconf(0x80 | 0x20 | 0x04 | 0x02, 0x86);
    TARMEL_V6DHCP v {};
    ASSERT_TRUE(wait_until(
        [&] {
            return murb_tarmel_ifconfv6_getdhcp(1, &v) == 0 &&
                   std::string(v.v6Addr.szAddr).rfind("2001:db8:77::1", 0) == 0;
        },
        LEASE_WAIT_MS))
        << kernel("ip -6 addr show dev eth0") << log_text();
    EXPECT_STREQ(v.szDNS1, "2001:db8:77::53");
    EXPECT_STREQ(v.szDomain, "lab6.test");
    // The hook writes the lease file before the daemon has taken the lease.
    EXPECT_TRUE(wait_until(
        [] { return read_file("/etc/resolv.conf").find("nameserver 2001:db8:77::53\n") != std::string::npos; },
        LEASE_WAIT_MS))
        << read_file("/etc/resolv.conf");

    // Off again: the client stops and its address goes.
    set_v6_autoconf(0x20, 0x80);
    // The mask 0x80 cleared just the DHCPv6 bit. Client, address and lease file must all be gone
    // by the time the daemon is idle.
    EXPECT_TRUE(client_pids("dhclient", "eth0").empty());
    EXPECT_EQ(kernel("ip -6 addr show dev eth0").find("2001:db8:77::1"), std::string::npos);
    EXPECT_FALSE(file_exists("/tmp/eth0_v6_dhcpinfo"));
}

TEST_F(DhcpTest, HookPassesRootsLeaseAndDropsTextsThatCouldBreakTheLeaseFile)
{
    set_dhcp(1, 0x80 | 0x08);
    // The daemon's own client clears the device as it starts; the lease
    // handed over below must come after that.
    ASSERT_TRUE(wait_until(
        [&] { return log_text().find("eth0: DHCP client holds no lease (deconfig)") != std::string::npos; }, 10000))
        << log_text();
    // env -i leaves the hook nothing but these variables. printf turns each \n into a real line
    // break, so the host name spans three lines, and the last would read as an address entry of
    // its own if written out raw. The hook must still succeed: it drops the text and keeps the
    // lease.
    ASSERT_EQ(run("env -i interface=eth0 ip=10.66.0.9 subnet=255.255.255.0 router=10.66.0.1 "
                  "dns='10.66.0.2 10.66.0.3' lease=60 serverid=10.66.0.1 domain='lab.test' "
                  "hostname=\"$(printf 'evil\\n[x]\\nip = 1.2.3.4')\" /run/tarmel/tarmeld-dhcp-hook bound"),
              0);
    // No wait here: the hook may return only after the daemon has put the address in force.
    std::string a = kernel("ip -4 addr show dev eth0");
    EXPECT_NE(a.find("inet 10.66.0.9/24"), std::string::npos) << a;
    EXPECT_EQ(a.find("valid_lft forever"), std::string::npos) << a;
    TARMEL_V4DHCP v {};
    ASSERT_EQ(murb_tarmel_ifconfv4_getdhcp(1, &v), 0u);
    EXPECT_STREQ(v.addr, "10.66.0.9");
    EXPECT_STREQ(v.szDNS2, "10.66.0.3");
    EXPECT_STREQ(v.szDomain, "lab.test");
    EXPECT_STREQ(v.szHostname, "");
    EXPECT_EQ(v.u8HostnameValid, 0);
    struct utsname u {};
    uname(&u);
    EXPECT_STREQ(u.nodename, "bmc-r640-07") << "no host name taken from the broken text";

    // A device name that is a path goes nowhere.
    EXPECT_NE(run("env -i interface=../etc/x ip=10.66.0.8 subnet=255.255.255.0 /run/tarmel/tarmeld-dhcp-hook bound"), 0);
    // The lease file of eth0 is /tmp/eth0_dhcpinfo. With "../etc/x" as the device the same pattern
    // gives /tmp/../etc/x_dhcpinfo, which is this path.
    EXPECT_FALSE(file_exists("/etc/x_dhcpinfo"));

    // The lease ends: its address goes.
    ASSERT_EQ(run("env -i interface=eth0 /run/tarmel/tarmeld-dhcp-hook deconfig"), 0);
    EXPECT_EQ(kernel("ip -4 addr show dev eth0").find("10.66.0.9"), std::string::npos);
    EXPECT_FALSE(file_exists("/tmp/eth0_dhcpinfo"));
}
