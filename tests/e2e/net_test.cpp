// The daemon's hold on the kernel across interfaces and modes: one default
// route, devices released by a switch, refused switches, broken files.
#include <functional>

#include "daemon_fixture.hpp"
#include "dhcp_server.hpp"
#include "status_reader.hpp"

using namespace tarmel_test;

namespace {

// Edits to either file are made while the daemon is stopped, or, for the mode list, before the
// switch that has to consult it.
constexpr const char *NETCONFIG = "/etc/sysconfig/network_config/net_config.ini";
constexpr const char *NETMODE = "/etc/sysconfig/network_config/netmode_conf.ini";

// Replaces the first occurrence only, so a key that appears in several sections is changed in the
// earliest one. When the text is not found the file stays untouched, and the ASSERT leaves just
// this helper: the calling test is marked failed but runs on.
void replace_in_file(const char *path, const std::string &from, const std::string &to)
{
    std::string text = read_file(path);
    size_t p = text.find(from);
    ASSERT_NE(p, std::string::npos) << from;
    text.replace(p, from.size(), to);
    write_file(path, text);
}

bool has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

} // namespace

// The bool parameter picks the order of the two requests: true sends interface 1, the owner of the
// default route, first.
class RouteOwner : public DaemonTest, public ::testing::WithParamInterface<bool> {
protected:
    // With a null addr only the gateway goes into the request, so interface 1 keeps its fixture
    // address 192.168.10.41.
    void gateway(uint8_t abs, const char *addr, const char *gw)
    {
        TARMEL_IFCONF req = request();
        if (addr != nullptr) {
            set_text(req.ifIPv4.addr, 16, addr);
            set_text(req.ifIPv4.Netmask, 16, "255.255.255.0");
            req.ifIPv4.DHCP = 0;
            // DHCPMask names the bit that the request sets: mask 0x80 with DHCP 0 asks for a
            // static address, mask 0x80 with DHCP 0x80 asks for DHCP.
            req.ifIPv4.DHCPMask = 0x80;
        }
        set_text(req.ifIPv4.szGW, 16, gw);
        ASSERT_EQ(murb_tarmel_ifconfset(abs, &req, "route owner"), 0u);
        // A zero return above means only that the request was taken; the kernel may be looked at
        // once the daemon is idle again.
        ASSERT_TRUE(wait_idle()) << log_text();
    }
    // Two checks are needed because the kernel can hold several default routes: finding the one on
    // eth0 does not rule out a second via 10.20.0.1.
    void expect_route_on_eth0(const char *when)
    {
        std::string routes = kernel("ip -4 route");
        EXPECT_TRUE(has(routes, "default via 192.168.10.254 dev eth0")) << when << "\n" << routes;
        EXPECT_FALSE(has(routes, "default via 10.20.0.1")) << when << "\n" << routes;
    }
};

// Interface 1 holds "default" in net mode 1; interface 3 (eth1) does not,
// whichever is applied last.
TEST_P(RouteOwner, DefaultRouteStaysWithTheOwnerInEitherOrderAndAfterARestart)
{
    if (GetParam()) {
        gateway(1, nullptr, "192.168.10.254");
        gateway(3, "10.20.0.5", "10.20.0.1");
    } else {
        gateway(3, "10.20.0.5", "10.20.0.1");
        gateway(1, nullptr, "192.168.10.254");
    }
    expect_route_on_eth0("after the requests");
    // Nor does eth1 take a default route from router advertisements.
    EXPECT_EQ(read_file("/proc/sys/net/ipv6/conf/eth1/accept_ra_defrtr"), "0\n");
    EXPECT_EQ(read_file("/proc/sys/net/ipv6/conf/eth0/accept_ra_defrtr"), "1\n");
    // The address of interface 3 is applied in full; what is held back from the kernel is its
    // default route.
    EXPECT_TRUE(has(kernel("ip -4 addr show dev eth1"), "inet 10.20.0.5/24"));
    EXPECT_STREQ(current(3).ifIPv4.szGW, "10.20.0.1") << "the gateway is kept in the record";
    EXPECT_TRUE(has(read_file(NETCONFIG), "ifconfig_v4_gateway = 10.20.0.1")) << "and in the file";

    // The table is flushed while the daemon is down, so the route found afterwards must come from
    // the start and not be a leftover of the earlier requests.
    stop_daemon(SIGTERM);
    ASSERT_EQ(run("ip route flush table main"), 0);
    start_daemon();
    expect_route_on_eth0("after a restart");
}

INSTANTIATE_TEST_SUITE_P(Orders, RouteOwner, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "OwnerFirst" : "OwnerLast"; });

class NetMode : public DaemonTest {
protected:
    // Interface mode 1 asks for net mode 2. The call returns 0 and the ready state comes back to
    // "1" for a refused switch as well, so success here does not show that the mode changed:
    // callers check the file, the log or the devices.
    static void switch_to(uint32_t interface_mode)
    {
        ASSERT_EQ(murb_tarmel_netmsetmode(interface_mode), 0u) << log_text();
        ASSERT_TRUE(wait_idle()) << log_text();
        ASSERT_TRUE(wait_until([] { return store_get("interface_ready_state") == "1"; }, 5000));
    }
    static uint8_t netmode_in_file()
    {
        uint8_t n = 0;
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_EQ(tarmel_netconfig_load_current_netmode(&n), 0u);
        return n;
    }
    // The patterns are chosen with care: ",UP" matches the administrative flag but not LOWER_UP or
    // "state UP", "inet " with its blank does not match "inet6", and "scope global" lets a
    // link-local address pass.
    void expect_released(const std::string &dev, const char *when)
    {
        EXPECT_FALSE(has(kernel("ip link show dev " + dev), ",UP")) << when;
        EXPECT_FALSE(has(kernel("ip -4 addr show dev " + dev), "inet ")) << when;
        EXPECT_FALSE(has(kernel("ip -6 addr show dev " + dev), "scope global")) << when;
        EXPECT_FALSE(has(kernel("ip -4 route"), "dev " + dev)) << when;
        EXPECT_TRUE(client_pids("udhcpc", dev).empty()) << when;
    }
};

TEST_F(NetMode, SwitchReleasesTheDevicesTheNewModeDoesNotUse)
{
    // eth0 runs a DHCP client in net mode 1; net mode 2 uses eth1 and usb0.
    TARMEL_IFCONF req = request();
    req.ifIPv4.DHCP = 0x80;
    req.ifIPv4.DHCPMask = 0x80;
    ASSERT_EQ(murb_tarmel_ifconfset(1, &req, "dhcp"), 0u);
    ASSERT_TRUE(wait_idle());
    // One running client is the starting point; without it, finding none after the switch would
    // prove nothing.
    ASSERT_EQ(client_pids("udhcpc", "eth0", pid_).size(), 1u);

    switch_to(1); // the dedicated net mode 2
    EXPECT_EQ(netmode_in_file(), 2);
    expect_released("eth0", "after the switch");
    EXPECT_TRUE(has(kernel("ip link show dev eth1"), ",UP"));
    EXPECT_TRUE(has(kernel("ip -4 addr show dev usb0"), "inet 169.254.0.17/"));
    EXPECT_EQ(client_pids("udhcpc", "eth1", pid_).size(), 1u) << "ifconfig-3 is DHCP: its client runs on eth1";
    EXPECT_STREQ(current(1).szDevName, "eth1");

    // Whatever eth0 holds at a restart in net mode 2 is released too.
    stop_daemon(SIGTERM);
    // Set up by hand while the daemon is down, so the release seen next is the work of the start,
    // not of the earlier switch.
    ASSERT_EQ(run("ip link set eth0 up && ip addr add 192.168.10.41/24 dev eth0"), 0);
    start_daemon();
    expect_released("eth0", "after a restart");
    EXPECT_TRUE(has(kernel("ip link show dev eth1"), ",UP"));
}

TEST_F(NetMode, SwitchesTheDaemonMayNotMakeAreRefusedAndTheModeStays)
{
    struct Case {
        const char *name;
        uint32_t interface_mode;
        std::function<void()> prepare;
        const char *refusal;
    } cases[] = {
        {"mode not enabled", 1,
         [] { replace_in_file(NETMODE, "netmode_enabled = 1,2,", "netmode_enabled = 1,"); },
         "switch to net mode 2 refused: the mode is not enabled (0x20001)"},
        {"card package not available", 3, [] {},
         "switch to interface mode 3 refused: its NC-SI package is not available (0x20001)"},
    };
    // Both cases run against the same daemon and the edit of the first stays in place for the
    // second, which is refused for a reason of its own. The log is cleared each time so that a
    // refusal found belongs to the current case.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        clear_log();
        switch_to(c.interface_mode);
        EXPECT_TRUE(has(log_text(), c.refusal)) << log_text();
        auto outcomes = status_outcomes(status_text());
        // Must stop the test when the list is empty, because back() on an empty vector is
        // undefined.
        ASSERT_FALSE(outcomes.empty());
        EXPECT_EQ(outcomes.back().kind, "netmode");
        EXPECT_EQ(outcomes.back().result, "refused");
        EXPECT_EQ(outcomes.back().code, "0x20001");
        EXPECT_EQ(netmode_in_file(), 1);
        // 9 is a value the check below does not accept, so the 0 has to be written by the call.
        // Interface mode 0 goes with net mode 1 in the file, just as 1 goes with 2.
        uint8_t mode = 9;
        ASSERT_EQ(murb_tarmel_netmgetmode(&mode), 0u);
        EXPECT_EQ(mode, 0) << "the interface mode in force stays";
        EXPECT_TRUE(has(kernel("ip -4 addr show dev eth0"), "inet 192.168.10.41/24"));
    }
}

TEST_F(NetMode, ModeInForceThatIsNotEnabledIsReportedAtStart)
{
    // Stopped first, then both files edited, then the log cleared: the message looked for can only
    // come from the new start, which reads the edited files.
    stop_daemon(SIGTERM);
    replace_in_file(NETCONFIG, "current_net_mode = 1", "current_net_mode = 2");
    replace_in_file(NETMODE, "netmode_enabled = 1,2,", "netmode_enabled = 1,");
    clear_log();
    start_daemon();
    EXPECT_TRUE(has(log_text(), "net mode 2 in force is not among the enabled modes")) << log_text();
    auto problems = status_problems(status_text());
    // Exactly one problem is expected, and the ASSERT also guards the indexing below.
    ASSERT_EQ(problems.size(), 1u) << status_text();
    EXPECT_EQ(problems[0].key, "current_net_mode") << status_text();
    EXPECT_EQ(problems[0].code, "0x20001") << status_text();
    EXPECT_STREQ(current(1).szDevName, "eth1") << "the mode in force stays";
}

// A broken file must not leave the BMC unreachable: what loaded is kept,
// every other interface of the mode comes up with the factory defaults
// (DHCP, IPv6 autoconfiguration), and the file is left as it is.
class Degraded : public DaemonTest {};

TEST_F(Degraded, BrokenFilesKeepEveryInterfaceOfTheModeUp)
{
    // Each case breaks a fresh copy of the fixture in one way. A bad value costs its whole
    // section: "maybe" for one key of ifconfig-1 gives that interface the factory defaults. An
    // undescribed mode costs no section, so interface 1 stays static there.
    struct Case {
        const char *name;
        std::function<void()> breakit;
        std::vector<const char *> problems; // log texts
        // Only section, key and code are compared; the first and last strings stay empty.
        DaemonProblem status_problem;       // among the report's problems (section, key, code)
        bool if1_loaded;                    // ifconfig-1 is still the user's
    } cases[] = {
        {"missing file", [] { remove_file(NETCONFIG); },
         {"[ifconfig-1] -: section not loadable (0xa0001)", "[ifconfig-3] -: section not loadable (0xa0001)"},
         {"", "ifconfig-1", "", "0xa0001", ""}, false},
        {"truncated file",
         [] {
             std::string t = read_file(NETCONFIG);
             // Cuts the file just before the address of ifconfig-2. The ifconfig-1 section lies
             // ahead of the cut and still loads, hence if1_loaded is true.
             write_file(NETCONFIG, t.substr(0, t.find("ifconfig_v4_addr = 169.254.0.17")));
         },
         {"[ifconfig-2] ifconfig_v4_addr: section not loadable (0xa0002)"},
         {"", "ifconfig-2", "ifconfig_v4_addr", "0xa0002", ""}, true},
        {"one bad key", [] { replace_in_file(NETCONFIG, "ifconfig_v4_enable = yes", "ifconfig_v4_enable = maybe"); },
         {"[ifconfig-1] ifconfig_v4_enable: section not loadable (0xa0002)"},
         {"", "ifconfig-1", "ifconfig_v4_enable", "0xa0002", ""}, false},
        {"mode in force not described", [] { replace_in_file(NETCONFIG, "current_net_mode = 1", "current_net_mode = 7"); },
         {"net mode 7 in force is not described; using net mode 1"},
         {"", "header", "current_net_mode", "0x20001", ""}, true},
    };
    install_fixture("net_config.ini", NETCONFIG);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters: the daemon is down before the file changes, and the fixture is put
        // back before the next fault so that faults do not add up.
        stop_daemon(SIGTERM);
        install_fixture("net_config.ini", NETCONFIG);
        c.breakit();
        const bool missing = !file_exists(NETCONFIG);
        // Taken after the fault is made, so the last check compares against the broken file and
        // would notice a repair as well as a rewrite.
        const std::string before = read_file(NETCONFIG);
        clear_log();
        // Removes what the previous run left, so an address seen on eth0 later was set by this
        // start.
        ASSERT_EQ(run("ip addr flush dev eth0 && ip addr flush dev eth1"), 0);
        start_daemon();
        std::string log = log_text();
        for (const char *p : c.problems) {
            EXPECT_TRUE(has(log, p)) << p << "\n" << log;
        }
        const std::string status = status_text();
        // The whole list is searched because one fault can bring several problems: a missing file
        // fails ifconfig-1 and ifconfig-3 alike.
        bool listed = false;
        for (const DaemonProblem &p : status_problems(status)) {
            listed = listed || (p.section == c.status_problem.section && p.key == c.status_problem.key &&
                                p.code == c.status_problem.code);
        }
        EXPECT_TRUE(listed) << c.status_problem.section << " " << c.status_problem.key << "\n" << status;
        // The daemon as a whole is degraded in every case, even where interface 1 itself is
        // reported as applied.
        EXPECT_EQ(status_of(status).state, "degraded") << status;
        for (const char *dev : {"eth0", "usb0", "eth1"}) {
            EXPECT_TRUE(has(kernel(std::string("ip link show dev ") + dev), ",UP")) << dev;
        }
        TARMEL_IFCONF r1 = current(1);
        if (c.if1_loaded) {
            EXPECT_TRUE(has(kernel("ip -4 addr show dev eth0"), "inet 192.168.10.41/24"));
            EXPECT_EQ(r1.ifIPv4.DHCP & 0x80, 0);
            const DaemonInterface i = status_interface(status, 1);
            EXPECT_TRUE(i.state == "applied" && i.reason.empty() && i.source == "static") << interface_text(i);
        } else {
            EXPECT_EQ(r1.ifIPv4.DHCP & 0x80, 0x80) << "factory default: DHCP";
            EXPECT_EQ(r1.ifIPv6.AutoConf & 0x40, 0x40) << "factory default: router advertisements";
            // With 2 the kernel accepts router advertisements even when forwarding is on; with 1
            // it would ignore them then.
            EXPECT_EQ(read_file("/proc/sys/net/ipv6/conf/eth0/accept_ra"), "2\n");
            EXPECT_EQ(client_pids("udhcpc", "eth0", pid_).size(), 1u);
            const DaemonInterface i = status_interface(status, 1);
            EXPECT_TRUE(i.state == "degraded" && i.source == "factory-default") << interface_text(i);
        }
        // Existence is checked apart from the contents, since a file created empty could look the
        // same as a missing one when only the text is compared.
        EXPECT_EQ(file_exists(NETCONFIG), !missing);
        EXPECT_EQ(read_file(NETCONFIG), before) << "the user's file is not rewritten";
    }
}
