// tarmelctl against the reference daemon on the sandbox's devices.
#include <sys/utsname.h>

#include <algorithm>
#include <iterator>
#include <sstream>

#include "ctl_support.hpp"
#include "emulation.hpp"

using namespace ctl_test;

class CtlDaemon : public DaemonTest {};

TEST_F(CtlDaemon, SetWaitReportsTheChangeInForce)
{
    const std::vector<std::vector<std::string>> cases = {
        {"set", "1", "ipv4", "10.20.30.40/24", "gw", "10.20.30.1"},
        {"set", "1", "mtu", "1400"},
        {"set", "1", "dns", "10.20.30.53", "10.20.30.54"},
        {"set", "3", "ipv6", "2001:db8:99::5/64", "gw", "2001:db8:99::1"},
        {"set", "hostname", "ctl-host"},
    };
    for (auto args : cases) {
        SCOPED_TRACE(args[1] + " " + args[2]);
        args.push_back("--wait");
        Result r = ctl(args);
        ASSERT_EQ(r.code, 0) << r.all() << log_text();
        EXPECT_TRUE(has_line(r.out, "Request", "taken by the daemon, in force")) << r.out;
    }
    std::string v4 = kernel("ip -4 addr show dev eth0");
    EXPECT_NE(v4.find("inet 10.20.30.40/24"), std::string::npos) << v4;
    EXPECT_NE(v4.find("mtu 1400"), std::string::npos) << v4;
    EXPECT_NE(kernel("ip -6 addr show dev eth1").find("2001:db8:99::5/64"), std::string::npos);
    struct utsname u {};
    uname(&u);
    EXPECT_STREQ(u.nodename, "ctl-host");

    Result r = ctl({"--json", "show", "1"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_TRUE(JsonCheck::valid(r.out)) << r.out;
    EXPECT_NE(r.out.find("\"address\":\"10.20.30.40\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"mtu\":1400"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"dns\":[\"10.20.30.53\",\"10.20.30.54\"]"), std::string::npos) << r.out;

    r = ctl({"--json", "set", "1", "mtu", "1300", "--wait"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_TRUE(JsonCheck::valid(r.out)) << r.out;
    EXPECT_NE(r.out.find("\"in_force\":true"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("{\"field\":\"mtu\",\"requested\":\"1300\",\"current\":\"1300\",\"in_force\":true}"),
              std::string::npos)
        << r.out;
}

TEST_F(CtlDaemon, RefusedChangeIsReportedNotInForce)
{
    // The gateway in force (192.168.10.1) cannot be reached from the new
    // subnet: without a word on the gateway the tool refuses at once.
    Result r = ctl({"set", "1", "ipv4", "10.1.1.5/24", "--wait"});
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_NE(r.err.find("the gateway in force 192.168.10.1 is not on the new subnet"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("pass 'gw GW' with a gateway on it, or 'gw none'"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "nothing was sent";

    // Asked for in so many words, the daemon refuses it and keeps the old address.
    r = ctl({"set", "1", "ipv4", "10.1.1.5/24", "gw", "192.168.10.1", "--wait"});
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_TRUE(has_line(r.out, "Request", "taken by the daemon, NOT in force")) << r.out;
    EXPECT_TRUE(has_line(r.out, "IP Address", "requested 10.1.1.5, in force 192.168.10.41")) << r.out;
    EXPECT_NE(r.err.find("not in force"), std::string::npos) << r.err;
    // The daemon publishes why.
    EXPECT_TRUE(has_line(r.out, "Daemon Outcome", "refused (0x30003 TARMEL_E_KERNEL_TABLE): IPv4 gateway 192.168.10.1: "
                                                  "Network is unreachable"))
        << r.out;

    r = ctl({"--json", "set", "1", "ipv4", "10.1.1.5/24", "gw", "192.168.10.1", "--wait"});
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_TRUE(JsonCheck::valid(r.out)) << r.out;
    EXPECT_NE(r.out.find("\"ok\":false"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"in_force\":false"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"daemon_log\":["), std::string::npos) << r.out;
}

TEST_F(CtlDaemon, AddressViewsAndLinkState)
{
    Result r = ctl({"show", "v6", "1"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_NE(r.out.find("2001:db8:10::41/64"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("fe80::"), std::string::npos) << r.out;

    r = ctl({"--json", "show", "v6", "1"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_TRUE(JsonCheck::valid(r.out)) << r.out;
    EXPECT_NE(r.out.find("{\"address\":\"2001:db8:10::41\",\"prefix\":64,\"source\":\"static\""), std::string::npos)
        << r.out;

    // The daemon's own view of each interface (link state by ethtool), one
    // line each.
    TARMEL_SKIP_WITHOUT(Facility::EthtoolIoctl);
    r = ctl({"status"});
    ASSERT_EQ(r.code, 0) << r.all();
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        rows.emplace_back(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>());
    }
    ASSERT_EQ(rows.size(), 4u) << r.out;
    const std::vector<std::string> first = {"1", "eth0", "UP", "static", "192.168.10.41/24", "2001:db8:10::41/64"};
    ASSERT_GT(rows[0].size(), first.size()) << r.out;
    EXPECT_TRUE(std::equal(first.begin(), first.end(), rows[0].begin())) << r.out;
    EXPECT_EQ(rows[0].back(), "[applied]") << r.out;
    EXPECT_EQ(rows[3], (std::vector<std::string>{"4", "-", "-", "none", "-", "[not", "in", "mode]"})) << r.out;

    r = ctl({"show", "link", "1"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_TRUE(has_line(r.out, "Link Detected", "yes")) << r.out;
    ASSERT_EQ(run("ip link set eth0p down"), 0);
    r = ctl({"--json", "show", "link", "1"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_NE(r.out.find("\"link_up\":false"), std::string::npos) << r.out;
}

TEST_F(CtlDaemon, ModeSwitchWaitsForTheDaemon)
{
    Result r = ctl({"mode", "set", "1", "--wait"});
    ASSERT_EQ(r.code, 0) << r.all() << log_text();
    EXPECT_TRUE(has_line(r.out, "Request", "taken by the daemon, in force")) << r.out;
    EXPECT_TRUE(has_line(r.out, "Daemon Outcome", "applied")) << r.out;
    r = ctl({"--json", "mode"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_NE(r.out.find("\"interface_mode\":1,\"net_mode\":2"), std::string::npos) << r.out;
    r = ctl({"show", "1"});
    EXPECT_TRUE(has_line(r.out, "Device", "eth1")) << "net mode 2 puts interface 1 on eth1\n" << r.out;

    r = ctl({"mode", "set", "1"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_TRUE(has_line(r.out, "Request", "none sent: the mode is already in force")) << r.out;
}

// The README's example: a trial of 60 s, shown with its time left by show
// and status, then confirmed; a second one is cancelled.
TEST_F(CtlDaemon, TrialIsShownConfirmedAndCancelled)
{
    Result r = ctl({"set", "1", "ipv4", "10.0.0.5/24", "gw", "10.0.0.1", "--trial", "60", "--wait"});
    ASSERT_EQ(r.code, 0) << r.all() << log_text();
    EXPECT_TRUE(has_line(r.out, "Trial", "60 s: rolled back unless 'tarmelctl confirm 1' keeps it")) << r.out;
    EXPECT_NE(r.out.find("on trial for 60 s"), std::string::npos) << r.out;
    r = ctl({"status"});
    EXPECT_NE(r.out.find("trial on interface 1 from 'tarmelctl': "), std::string::npos) << r.all();
    EXPECT_NE(r.out.find(" s left, rolled back unless confirmed"), std::string::npos) << r.all();
    r = ctl({"show", "1"});
    EXPECT_NE(r.out.find("on trial from 'tarmelctl': "), std::string::npos) << r.all();
    r = ctl({"--json", "status"});
    EXPECT_TRUE(JsonCheck::valid(r.out)) << r.out;
    EXPECT_NE(r.out.find("\"trials\":[{\"target\":\"1\",\"tag\":\"tarmelctl\",\"seconds\":60,"), std::string::npos)
        << r.out;
    r = ctl({"set", "1", "mtu", "1400", "--trial", "30"});
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_NE(r.err.find("the trial was refused: a trial already runs on interface 1"), std::string::npos) << r.all();

    r = ctl({"confirm"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_NE(r.out.find("confirmed: the change is kept"), std::string::npos) << r.out;
    r = ctl({"confirm", "1"});
    EXPECT_EQ(r.code, 1) << r.all();

    r = ctl({"set", "hostname", "trial-host", "--trial", "60", "--wait"});
    ASSERT_EQ(r.code, 0) << r.all();
    r = ctl({"cancel", "global"});
    ASSERT_EQ(r.code, 0) << r.all();
    struct utsname u {};
    uname(&u);
    EXPECT_STREQ(u.nodename, "bmc-r640-07");
    EXPECT_NE(kernel("ip -4 addr show dev eth0").find("inet 10.0.0.5/24"), std::string::npos) << "still confirmed";

    r = ctl({"mode", "set", "1", "--trial", "60", "--wait"});
    ASSERT_EQ(r.code, 0) << r.all();
    r = ctl({"mode"});
    EXPECT_NE(r.out.find("on trial from 'tarmelctl': "), std::string::npos) << r.all();
    r = ctl({"cancel"});
    ASSERT_EQ(r.code, 0) << r.all();
    r = ctl({"--json", "mode"});
    EXPECT_NE(r.out.find("\"interface_mode\":0"), std::string::npos) << r.out;

    for (const std::vector<std::string> &bad : std::vector<std::vector<std::string>> {
             {"set", "1", "mtu", "1400", "--trial", "9"}, {"show", "--trial", "60"}, {"confirm", "5"}}) {
        EXPECT_EQ(ctl(bad).code, 2) << bad[0];
    }
}
