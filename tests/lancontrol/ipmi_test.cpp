// End to end: ipmitool talks to OpenIPMI's ipmi_sim, whose LAN
// configuration hook is tarmel-lancontrol, in front of the real daemon on
// the sandbox's veth devices.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "daemon_fixture.hpp"

using namespace tarmel_test;

namespace {

// The simulator's test user; a fixture setting of this test only.
constexpr const char *IPMI_USER = "admin";
constexpr const char *IPMI_PASSWORD = "Tarmel-Test-Pw1";
constexpr const char *SIM_DIR = "/tmp/ipmi_sim";
constexpr const char *NET_CONFIG = "/etc/sysconfig/network_config/net_config.ini";

// Used both in the simulator's configuration and by the test that runs the hook directly.
std::string hook()
{
    return std::string(TARMEL_BINARY_DIR) + "/tools/tarmel-lancontrol";
}

// Puts the simulator in front of the daemon that DaemonTest runs. A request goes from ipmitool
// over loopback to ipmi_sim, which runs the hook, and the hook passes it to the daemon. The tests
// then compare what IPMI prints with the kernel, the configuration file and the daemon's record.
class Ipmi : public DaemonTest {
protected:
    void SetUp() override
    {
        // Checked before the daemon is started, so a machine without the tools skips the test
        // instead of failing it.
        if (run("command -v ipmi_sim >/dev/null && command -v ipmitool >/dev/null") != 0) {
            GTEST_SKIP() << "ipmi_sim or ipmitool is not installed (scripts/deps.sh)";
        }
        DaemonTest::SetUp();
        ASSERT_EQ(run("ip link set lo up"), 0);
        // Address, port and user must match what ipmi() passes to ipmitool. The 1 after the hook's
        // path is its first argument, the interface; the simulator adds the command and its
        // parameters behind it.
        write_file(std::string(SIM_DIR) + "/lan.conf",
                   std::string("name \"bmc\"\n"
                               "set_working_mc 0x20\n"
                               "startlan 1\n"
                               "  addr 127.0.0.1 623\n"
                               "  priv_limit admin\n"
                               "  allowed_auths_callback none md2 md5 straight\n"
                               "  allowed_auths_user none md2 md5 straight\n"
                               "  allowed_auths_operator none md2 md5 straight\n"
                               "  allowed_auths_admin none md2 md5 straight\n"
                               "  guid a123456789abcdefa123456789abcdef\n"
                               "  lan_config_program \"") +
                       hook() + " 1\"\nendlan\n" + "user 2 true \"" + IPMI_USER + "\" \"" + IPMI_PASSWORD +
                       "\" admin 10 none md2 md5 straight\n");
        // The controller address 0x20 is the one lan.conf names in set_working_mc.
        write_file(std::string(SIM_DIR) + "/bmc.emu",
                   "mc_setbmc 0x20\n"
                   "mc_add 0x20 0 no-device-sdrs 0x23 9 8 0x9f 0x1291 0xf02 persist_sdr\n"
                   "mc_enable 0x20\n");
        start_sim();
    }

    void TearDown() override
    {
        // The simulator goes first, so that no hook runs against a daemon that is being stopped.
        // After a skipped SetUp there is no simulator and stop_sim() does nothing.
        stop_sim();
        DaemonTest::TearDown();
    }

    // Also called from a test body to get a fresh simulator; stop_sim() has to come before it, or
    // the pid of the running one is overwritten and it is never reaped.
    void start_sim()
    {
        std::string dir = SIM_DIR;
        run("mkdir -p " + dir + "/state");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Appends, so output from before a restart stays in sim.out until the file is removed.
        // Descriptor 2 is then made a copy of 1, which needs this open to come first.
        posix_spawn_file_actions_addopen(&fa, 1, (dir + "/sim.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        std::string conf = dir + "/lan.conf", emu = dir + "/bmc.emu", state = dir + "/state";
        const char *argv[] = {"ipmi_sim", "-n", "-c", conf.c_str(), "-f", emu.c_str(), "-s", state.c_str(), nullptr};
        int rc = posix_spawnp(&sim_, "ipmi_sim", &fa, nullptr, const_cast<char **>(argv), environ);
        posix_spawn_file_actions_destroy(&fa);
        ASSERT_EQ(rc, 0);
        // A spawned process may not be listening yet, so a real login and command is repeated
        // until it succeeds. If it never does, the simulator's own output is shown.
        ASSERT_TRUE(wait_until([this] { return ipmi("mc info") == 0; }, 10000)) << read_file(dir + "/sim.out");
    }

    void stop_sim()
    {
        // Waiting after the signal makes sure the old process is gone, and its port with it,
        // before another one starts. Setting -1 makes a second call harmless.
        if (sim_ > 0) {
            kill(sim_, SIGTERM);
            waitpid(sim_, nullptr, 0);
            sim_ = -1;
        }
    }

    // Returns the exit status of ipmitool; its error text is joined to the output, so a failed
    // assertion can show it.
    static int ipmi(const std::string &command, std::string *out = nullptr)
    {
        return run(std::string("ipmitool -I lanplus -H 127.0.0.1 -U ") + IPMI_USER + " -P " + IPMI_PASSWORD +
                       " -C 3 " + command + " 2>&1",
                   out);
    }

    // "Label : value" of `lan print 1`.
    static std::string printed(const std::string &label)
    {
        std::string out;
        EXPECT_EQ(ipmi("lan print 1", &out), 0) << out;
        // Matches the start of a line and only the beginning of the label. That is why callers
        // write "IP Address  " with two spaces: with fewer it could match "IP Address Source".
        size_t at = out.find("\n" + label);
        if (at == std::string::npos) {
            return "<no " + label + ">";
        }
        // The first colon after the label ends it, so a value may hold colons itself: "MAC Address
        // : 00:c0:a8:1a:2b:3c" gives the whole address.
        size_t colon = out.find(':', at);
        size_t end = out.find('\n', colon);
        std::string v = out.substr(colon + 1, end - colon - 1);
        // An empty value comes out as "": the first erase removes everything, and npos + 1 wraps
        // to 0 in the second.
        v.erase(0, v.find_first_not_of(' '));
        v.erase(v.find_last_not_of(' ') + 1);
        return v;
    }

    static std::string sim_output() { return read_file(std::string(SIM_DIR) + "/sim.out"); }

    // What the kernel, the file and the record hold for interface 1.
    static std::string state_of_if1()
    {
        // Joined into one string so that a single comparison before and after shows a change in
        // any of the three places.
        TARMEL_IFCONF r = current(1);
        std::string file = read_file(NET_CONFIG);
        // The section must be in the file, since substr throws when find returns npos. The 700
        // bytes are an upper limit and may run into the section that follows.
        return kernel("ip -4 addr show dev eth0 | grep inet") + kernel("ip -4 route show dev eth0") +
               kernel("cat /sys/class/net/eth0/address") + r.ifIPv4.addr + " " + r.ifIPv4.Netmask + " " +
               r.ifIPv4.szGW + " dhcp " + std::to_string(r.ifIPv4.DHCP) + "\n" +
               file.substr(file.find("[ifconfig-1]"), 700);
    }

    // The simulator's pid, or -1 while none is to be stopped.
    pid_t sim_ = -1;
};

TEST_F(Ipmi, LanPrintShowsTheRecordInForce)
{
    // A permanent neighbour entry gives the gateway a known MAC without anything having to answer
    // on the link.
    ASSERT_EQ(run("ip neigh replace 192.168.10.1 lladdr 02:aa:bb:cc:dd:ee dev eth0 nud permanent"), 0);
    std::string out;
    ASSERT_EQ(ipmi("lan print 1", &out), 0) << out;
    EXPECT_EQ(printed("IP Address Source"), "Static Address") << out;
    EXPECT_EQ(printed("IP Address  "), "192.168.10.41");
    EXPECT_EQ(printed("Subnet Mask"), "255.255.255.0");
    EXPECT_EQ(printed("MAC Address"), "00:c0:a8:1a:2b:3c");
    EXPECT_EQ(printed("Default Gateway IP"), "192.168.10.1");
    EXPECT_EQ(printed("Default Gateway MAC"), "02:aa:bb:cc:dd:ee");
    EXPECT_EQ(printed("Backup Gateway IP"), "0.0.0.0");
    EXPECT_EQ(printed("Backup Gateway MAC"), "00:00:00:00:00:00");
}

TEST_F(Ipmi, AddressNetmaskGatewayOneCommandEachReachKernelFileAndSurviveRestart)
{
    std::string out;
    ASSERT_EQ(ipmi("lan set 1 ipaddr 10.20.30.40", &out), 0) << out;
    // The old gateway is outside the new /24: cleared in the same request.
    EXPECT_NE(kernel("ip -4 addr show dev eth0").find("inet 10.20.30.40/24"), std::string::npos) << sim_output();
    EXPECT_EQ(kernel("ip -4 route").find("default"), std::string::npos);
    // Only the mask changes: the address set before must stay, now as /16.
    ASSERT_EQ(ipmi("lan set 1 netmask 255.255.0.0", &out), 0) << out;
    EXPECT_NE(kernel("ip -4 addr show dev eth0").find("inet 10.20.30.40/16"), std::string::npos) << sim_output();
    ASSERT_EQ(ipmi("lan set 1 defgw ipaddr 10.20.1.1", &out), 0) << out;
    EXPECT_NE(kernel("ip -4 route").find("default via 10.20.1.1 dev eth0"), std::string::npos) << sim_output();

    EXPECT_EQ(printed("IP Address  "), "10.20.30.40");
    EXPECT_EQ(printed("Subnet Mask"), "255.255.0.0");
    EXPECT_EQ(printed("Default Gateway IP"), "10.20.1.1");
    std::string file = read_file(NET_CONFIG);
    EXPECT_NE(file.find("ifconfig_v4_addr = 10.20.30.40"), std::string::npos);
    EXPECT_NE(file.find("ifconfig_v4_netmask = 255.255.0.0"), std::string::npos);
    EXPECT_NE(file.find("ifconfig_v4_gateway = 10.20.1.1"), std::string::npos);

    stop_sim();
    stop_daemon(SIGTERM);
    // Takes away what the first daemon left in the kernel, so the address and route found after
    // the restart must have been set again from the file.
    ASSERT_EQ(run("ip addr flush dev eth0"), 0);
    start_daemon();
    EXPECT_NE(kernel("ip -4 addr show dev eth0").find("inet 10.20.30.40/16"), std::string::npos);
    EXPECT_NE(kernel("ip -4 route").find("default via 10.20.1.1 dev eth0"), std::string::npos);
}

TEST_F(Ipmi, MacAddressChangesThePort)
{
    std::string out;
    ASSERT_EQ(ipmi("lan set 1 macaddr 02:11:22:33:44:55", &out), 0) << out;
    EXPECT_EQ(kernel("cat /sys/class/net/eth0/address"), "02:11:22:33:44:55\n") << sim_output();
    EXPECT_EQ(printed("MAC Address"), "02:11:22:33:44:55");
    // The file holds each byte in hex without a leading zero, so 02 is written as 2.
    EXPECT_NE(read_file(NET_CONFIG).find("ifconfig_dev_mac = 2:11:22:33:44:55"), std::string::npos);
}

TEST_F(Ipmi, SourceDhcpAndBackToStaticKeepsTheLeasedAddress)
{
    std::string out;
    ASSERT_EQ(ipmi("lan set 1 ipsrc dhcp", &out), 0) << out;
    ASSERT_TRUE(wait_idle());
    // Bit 0x80 of the DHCP field is the one that tells DHCP from static here; it must be clear
    // again after the switch back.
    EXPECT_NE(current(1).ifIPv4.DHCP & 0x80, 0) << sim_output();
    EXPECT_NE(read_file(NET_CONFIG).find("v4_dhcp_en"), std::string::npos);
    EXPECT_EQ(printed("IP Address Source"), "DHCP Address");

    // What the kernel holds of a lease is what IPMI shows (the lease file
    // says which of the kernel's addresses is the lease's).
    write_file("/tmp/eth0_dhcpinfo", "[dhcpinfo]\nnm = 255.255.0.0\nip = 10.9.8.7\ngw = 10.9.0.1\n");
    EXPECT_EQ(printed("IP Address  "), "0.0.0.0") << "a lease file alone is nothing the kernel holds";
    ASSERT_EQ(run("ip addr add 10.9.8.7/16 dev eth0"), 0);
    ASSERT_EQ(run("ip route replace default via 10.9.0.1 dev eth0"), 0);
    EXPECT_EQ(printed("IP Address  "), "10.9.8.7");
    EXPECT_EQ(printed("Subnet Mask"), "255.255.0.0");
    EXPECT_EQ(printed("Default Gateway IP"), "10.9.0.1");

    // No address is given with this command, so the leased address and gateway must be carried
    // over into the static record.
    ASSERT_EQ(ipmi("lan set 1 ipsrc static", &out), 0) << out;
    TARMEL_IFCONF r = current(1);
    EXPECT_EQ(r.ifIPv4.DHCP & 0x80, 0) << sim_output();
    EXPECT_STREQ(r.ifIPv4.addr, "10.9.8.7");
    EXPECT_STREQ(r.ifIPv4.szGW, "10.9.0.1");
    EXPECT_NE(kernel("ip -4 addr show dev eth0").find("inet 10.9.8.7/16"), std::string::npos);
    EXPECT_EQ(printed("IP Address Source"), "Static Address");
}

TEST_F(Ipmi, RefusedValuesChangeNothingAnywhere)
{
    struct Case {
        const char *command;
        const char *code;
    } cases[] = {
        {"lan set 1 ipaddr 224.0.0.5", "0x5001b"},
        {"lan set 1 ipaddr 127.0.0.2", "0x5001b"},
        {"lan set 1 ipaddr 192.168.10.255", "0x5001b"},
        {"lan set 1 defgw ipaddr 10.0.0.1", "0x5001d"},
        {"lan set 1 macaddr 03:00:00:00:00:01", "0x50010"},
    };
    const std::string before = state_of_if1();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        // The simulator sends a refused value again with its next set: one
        // simulator per case.
        stop_sim();
        // Output is appended across restarts, so an earlier case's 0x5001b would otherwise satisfy
        // the next one.
        remove_file(std::string(SIM_DIR) + "/sim.out");
        start_sim();
        // The exit status is not looked at: the proof of refusal is the code in the simulator's
        // output together with the unchanged state.
        ipmi(c.command);
        EXPECT_NE(sim_output().find(c.code), std::string::npos) << sim_output();
        EXPECT_EQ(state_of_if1(), before);
    }
    EXPECT_EQ(masks(), 0u) << "nothing was left pending";
}

// Runs the hook through the shell without the simulator. The single quotes keep a space, a
// semicolon or $(...) inside one argument, so the hook itself has to refuse it.
TEST_F(Ipmi, HookRefusesBadCommandLinesWithoutSending)
{
    const char *bad[] = {
        "1 get",
        "1 get ip_address",
        "5 get ip_addr",
        "eth9 get ip_addr",
        "'eth0;id' get ip_addr",
        "1 set ip_addr",
        "1 set ip_addr '10.0.0.5 '",
        "1 set ip_addr '10.0.0.5;reboot'",
        "1 set ip_addr '$(reboot)'",
        "1 set mac_addr 02:11:22:33:44",
        "1 set subnet_mask 255.255.0.0 gateway 10.0.0.1",
        "1 check ip_addr_src bios",
        "1 check ip_addr_src unknown",
        "1 frob ip_addr",
    };
    const std::string before = state_of_if1();
    // Counts the heading logged for change requests; the same count afterwards shows that none of
    // the bad lines got as far as the daemon.
    const size_t requests = count_log("== Requested Network Config Changes ======");
    for (const char *args : bad) {
        std::string out;
        EXPECT_NE(run(hook() + " " + args + " 2>&1", &out), 0) << args;
        EXPECT_FALSE(out.empty()) << args;
    }
    EXPECT_EQ(state_of_if1(), before);
    EXPECT_EQ(count_log("== Requested Network Config Changes ======"), requests);

    // The counterpart to the refusals: valid lines still pass, and eth0 is accepted in place of 1.
    // Values come back as name:value, one per line, in the order asked.
    std::string out;
    EXPECT_EQ(run(hook() + " 1 check ip_addr_src static", &out), 0);
    EXPECT_EQ(run(hook() + " 1 check ip_addr_src dhcp", &out), 0);
    ASSERT_EQ(run(hook() + " eth0 get mac_addr ip_addr", &out), 0);
    EXPECT_EQ(out, "mac_addr:00:c0:a8:1a:2b:3c\nip_addr:192.168.10.41\n");
}

} // namespace
