// The DHCP clients' lives: owned by the daemon (never outliving it, never
// running twice), started when they can work, their output in the log, and
// the DHCPv6 identity kept across restarts.
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "dhcp_fixture.hpp"

using namespace tarmel_test;

namespace {

constexpr int LEASE_WAIT_MS = 30000;
constexpr int CLIENT_WAIT_MS = 10000;
constexpr const char *DAEMON_OUT = "/tmp/tarmeld.out";

// DHCPv4 and DHCPv6 on for interface 1 (eth0).
void dhcp_both_on()
{
    TARMEL_IFCONF req;
    uint16_t size = sizeof req;
    murb_tarmel_ifconfdatainit(&req, &size);
    req.ifIPv4.DHCP = 0x80;
    req.ifIPv4.DHCPMask = 0xCF;
    req.ifIPv6.AutoConf = 0x80 | 0x20;
    req.ifIPv6.AutoConfMask = 0x80;
    ASSERT_EQ(murb_tarmel_ifconfset(1, &req, "dhcp both"), 0u);
}

pid_t spawn(std::vector<std::string> args)
{
    std::vector<char *> argv;
    for (auto &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    return pid;
}

// The process group in /proc/PID/stat ("PID (comm) STATE PPID PGRP ...").
long pgrp_of(pid_t pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    long ppid = 0, pgrp = -1;
    char state = 0;
    return std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) == 3 ? pgrp : -1;
}

bool ended(pid_t pid)
{
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

// The DHCPv6 address interface 1 got from dnsmasq, and the DUID the view
// reports ("" until there is one).
std::pair<std::string, std::string> dhcp6_lease()
{
    TARMEL_V6DHCP v {};
    if (murb_tarmel_ifconfv6_getdhcp(1, &v) != 0 || std::string(v.v6Addr.szAddr).rfind("2001:db8:77::", 0) != 0) {
        return {};
    }
    return {std::string(v.v6Addr.szAddr), std::string(v.szDUID)};
}

} // namespace

TEST_F(DhcpTest, ClientsEndWithTheDaemonHoweverItEndsAndNeverRunTwice)
{
    dhcp_both_on();
    ASSERT_TRUE(wait_idle());
    auto one_each = [this] {
        return client_pids("udhcpc", "eth0", pid_).size() == 1 && client_pids("dhclient", "eth0", pid_).size() == 1;
    };
    ASSERT_TRUE(wait_until(one_each, CLIENT_WAIT_MS)) << log_text();
    for (const char *client : {"udhcpc", "dhclient"}) {
        EXPECT_EQ(pgrp_of(client_pids(client, "eth0", pid_).at(0)), pgrp_of(pid_)) << "in the daemon's group";
    }
    stop_daemon(SIGKILL);
    EXPECT_TRUE(wait_until([] { return client_pids("udhcpc").empty() && client_pids("dhclient").empty(); }, 3000))
        << "a client outlived the killed daemon";

    // The setting was saved: each start runs one client of each family.
    for (int sig : {SIGKILL, SIGTERM}) {
        start_daemon();
        ASSERT_TRUE(wait_until(one_each, CLIENT_WAIT_MS)) << log_text();
        // Whoever started them: one client per device and family (a
        // client's short fork for its script passes).
        EXPECT_TRUE(wait_until(
            [] {
                for (const char *dev : {"eth0", "eth1", "usb0"}) {
                    if (client_pids("udhcpc", dev).size() > 1 || client_pids("dhclient", dev).size() > 1) {
                        return false;
                    }
                }
                return true;
            },
            2000));
        stop_daemon(sig);
        EXPECT_TRUE(wait_until([] { return client_pids("udhcpc").empty() && client_pids("dhclient").empty(); }, 3000))
            << "signal " << sig;
    }
}

TEST_F(DhcpTest, DaemonEndsTheClientsAnEarlierOneRecordedAndNothingElse)
{
    stop_daemon(SIGTERM);
    // A client an earlier daemon left behind, and a PID file that names a
    // process that is not that client.
    pid_t left = spawn({"/usr/sbin/udhcpc", "-f", "-i", "eth1", "-s", "/bin/true", "-p", "/run/tarmel/udhcpc-eth1.pid"});
    pid_t other = spawn({"/bin/sleep", "30"});
    ASSERT_TRUE(wait_until([] { return file_exists("/run/tarmel/udhcpc-eth1.pid"); }, 5000));
    ASSERT_EQ(run("echo " + std::to_string(other) + " > /run/tarmel/dhclient6-eth1.pid"), 0);

    start_daemon();
    EXPECT_TRUE(wait_until([&] { return ended(left); }, 3000)) << log_text();
    EXPECT_NE(log_text().find("ended udhcpc " + std::to_string(left) + " left by an earlier daemon"),
              std::string::npos)
        << log_text();
    EXPECT_FALSE(ended(other)) << "a process that is no client is left alone";
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    if (!ended(left)) {
        kill(left, SIGKILL);
        waitpid(left, nullptr, 0);
    }
}

TEST_F(DhcpTest, Dhcpv6ClientWaitsForTheLinkLocalAddressAndItsOutputGoesToTheLog)
{
    // A fresh link: its link-local address is tentative while the client is
    // asked for.
    stop_daemon(SIGTERM);
    run("ip link set eth0 down");
    start_daemon(DAEMON_OUT);
    Dnsmasq server("eth0", "10.77.0", Dnsmasq::V6::Dhcp);
    TARMEL_IFCONF req = request();
    req.ifIPv6.AutoConf = 0x80 | 0x20;
    req.ifIPv6.AutoConfMask = 0x80;
    ASSERT_EQ(murb_tarmel_ifconfset(1, &req, "dhcpv6 on"), 0u);
    ASSERT_TRUE(wait_until([] { return !dhcp6_lease().first.empty(); }, LEASE_WAIT_MS)) << log_text();
    const std::string log = log_text();
    EXPECT_NE(log.find("dhclient on eth0 waits for a link-local address that passed duplicate address detection"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("dhclient on eth0 ended"), std::string::npos) << "started once, when it could bind\n" << log;
    EXPECT_NE(log.find("tarmeld - dhclient eth0: "), std::string::npos) << log;
    stop_daemon(SIGTERM);
    const std::string out = read_file(DAEMON_OUT);
    EXPECT_NE(out.find("tarmeld: ready"), std::string::npos) << out;
    EXPECT_EQ(out.find("dhclient eth0:"), std::string::npos) << "no client output on the daemon's own\n" << out;
    EXPECT_EQ(out.find("Internet Systems Consortium"), std::string::npos) << out;
}

TEST_F(DhcpTest, Dhcpv6IdentityAndAddressSurviveARestartWithAnEmptyRun)
{
    Dnsmasq server("eth0", "10.77.0", Dnsmasq::V6::Dhcp);
    TARMEL_IFCONF req = request();
    req.ifIPv6.AutoConf = 0x80 | 0x20;
    req.ifIPv6.AutoConfMask = 0x80;
    ASSERT_EQ(murb_tarmel_ifconfset(1, &req, "dhcpv6 on"), 0u);
    std::pair<std::string, std::string> first;
    ASSERT_TRUE(wait_until([&] { return !(first = dhcp6_lease()).first.empty(); }, LEASE_WAIT_MS)) << log_text();
    // DUID-LLT (the interface's setting), from eth0's MAC.
    EXPECT_EQ(first.second.rfind("00:01:00:01:", 0), 0u) << first.second;
    EXPECT_NE(server.leases().find(first.second), std::string::npos) << server.leases();

    // A reboot: /run starts empty (and the address is gone with the link).
    stop_daemon(SIGTERM);
    for (const auto &e : std::filesystem::directory_iterator("/run/tarmel")) {
        std::filesystem::remove_all(e.path());
    }
    run("ip -6 addr flush dev eth0 scope global");
    start_daemon();
    std::pair<std::string, std::string> second;
    ASSERT_TRUE(wait_until([&] { return !(second = dhcp6_lease()).first.empty(); }, LEASE_WAIT_MS)) << log_text();
    EXPECT_EQ(second, first) << "the server sees the same client";
    const std::string leases = server.leases();
    EXPECT_EQ(leases.find(first.second), leases.rfind(first.second)) << "one client in the server's leases\n" << leases;

    // Bytes configured are used as written.
    ASSERT_EQ(murb_tarmel_ifconfv6_duid_setstring(1, 0, "0:3:0:1:2:0:0:0:0:99"), 0u);
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(wait_until([] { return dhcp6_lease().second == "00:03:00:01:02:00:00:00:00:99"; }, LEASE_WAIT_MS))
        << dhcp6_lease().second << "\n" << log_text();
}
