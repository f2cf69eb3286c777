// tarmelctl against the reference daemon on the sandbox's devices.
#include <sys/utsname.h>

#include <algorithm>
#include <iterator>
#include <sstream>

#include "ctl_support.hpp"
#include "emulation.hpp"
#include "stop_between_locks.hpp"

using namespace ctl_test;

namespace {

// Tests the condition before it looks at the clock, so a condition that already holds succeeds
// even with a timeout of 0. The condition's own run time and the 20 ms pause can carry the wait a
// little past the deadline.
template <class F> bool wait_until(F done, int timeout_ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace

class CtlDaemon : public DaemonTest {};

TEST_F(CtlDaemon, SetWaitReportsTheChangeInForce)
{
    const std::vector<std::vector<std::string>> cases = {
        {"set", "1", "ipv4", "10.20.30.40/24", "gw", "10.20.30.1"},
        {"set", "1", "mtu", "1400"},
        {"set", "1", "dns", "10.20.30.53", "10.20.30.54"},
        {"set", "3", "ipv6", "2001:db8:99::5/64"},
        {"set", "hostname", "ctl-host"},
    };
    for (auto args : cases) {
        SCOPED_TRACE(args[1] + " " + args[2]);
        args.push_back("--wait");
        Result r = ctl(args);
        ASSERT_EQ(r.code, 0) << r.all() << log_text();
        EXPECT_TRUE(has_line(r.out, "Request", "taken by the daemon, in force")) << r.out;
    }
    // The tool's word is not enough here: ip and uname ask the kernel itself, and by now every
    // case has to be in force together.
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
    EXPECT_NE(r.out.find("{\"field\":\"mtu\",\"requested\":\"1300\",\"current\":\"1300\",\"in_force\":true,"
                         "\"held\":\"yes\",\"kernel\":\"1300\"}"),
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

    // Asked for in so many words it is refused up front too, by the rule
    // every front end applies.
    r = ctl({"set", "1", "ipv4", "10.1.1.5/24", "gw", "192.168.10.1", "--wait"});
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_NE(r.err.find("IPv4 gateway 192.168.10.1 refused (0x5001d TARMEL_E_REQ_V4_GW): it is not on the subnet of "
                         "10.1.1.5/24"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "") << "nothing was sent";

    // An IPv6 gateway the kernel cannot reach: the daemon refuses it and
    // keeps the old address.
    r = ctl({"set", "1", "ipv6", "2001:db8:99::5/64", "gw", "2001:db8:77::1", "--wait"});
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_TRUE(has_line(r.out, "Request", "taken by the daemon, NOT in force")) << r.out;
    EXPECT_TRUE(has_line(r.out, "IPv6 Static Address", "requested 2001:db8:99::5, configured 2001:db8:10::41 (not in force)"))
        << r.out;
    EXPECT_NE(r.err.find("not in force"), std::string::npos) << r.err;
    // The daemon publishes why.
    EXPECT_TRUE(has_line(r.out, "Daemon Outcome", "refused (0x30003 TARMEL_E_KERNEL_TABLE): IPv6 gateway 2001:db8:77::1: "
                                                  "No route to host"))
        << r.out;

    r = ctl({"--json", "set", "1", "ipv6", "2001:db8:99::5/64", "gw", "2001:db8:77::1", "--wait"});
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_TRUE(JsonCheck::valid(r.out)) << r.out;
    EXPECT_NE(r.out.find("\"ok\":false"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"in_force\":false"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"daemon_log\":["), std::string::npos) << r.out;
    // The daemon's own sentences, not the library's lines that name its functions.
    EXPECT_NE(r.out.find("tarmeld: interface 1 (eth0): request refused: IPv6 gateway"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("murb_"), std::string::npos) << r.out;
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
        if (line.empty() || line[0] < '0' || line[0] > '9') {
            continue; // a note under the table
        }
        std::istringstream words(line);
        rows.emplace_back(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>());
    }
    ASSERT_EQ(rows.size(), 4u) << r.out;
    // DHCP on eth1 without a server: said, under the table.
    EXPECT_NE(r.out.find("\ninterface 3 (eth1): waiting for a DHCP lease since 20"), std::string::npos) << r.out;
    const Result shown = ctl({"show", "3"});
    EXPECT_NE(shown.out.find("waiting for a DHCP lease since 20"), std::string::npos) << shown.all();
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
    Result r = ctl({"mode", "set", "dedicated", "--wait"});
    ASSERT_EQ(r.code, 0) << r.all() << log_text();
    EXPECT_TRUE(has_line(r.out, "Request", "taken by the daemon, in force")) << r.out;
    EXPECT_TRUE(has_line(r.out, "Daemon Outcome", "applied")) << r.out;
    r = ctl({"--json", "mode"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_NE(r.out.find("\"interface_mode\":1,\"net_mode\":2"), std::string::npos) << r.out;
    r = ctl({"show", "1"});
    EXPECT_TRUE(has_line(r.out, "Device", "eth1")) << "net mode 2 puts interface 1 on eth1\n" << r.out;
    // The switch's outcome names its requester: the program that announced it.
    const std::string status = read_file("/run/tarmel/tarmeld.status");
    EXPECT_NE(status.find("\"kind\": \"netmode\", \"if\": 0, \"netmode\": 2, \"tag\": \"tarmelctl\", \"result\": "
                          "\"applied\""),
              std::string::npos)
        << status;

    r = ctl({"mode", "set", "dedicated"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_TRUE(has_line(r.out, "Request", "none sent: the mode is already in force")) << r.out;
}

// What the kernel cannot hold is never called in force: a VLAN on a kernel
// without 802.1q, a gateway of an interface that does not carry the default
// route.
TEST_F(CtlDaemon, RecordedOnlyIsNeverInForce)
{
    // No part of it in force: said so, not "partly".
    Result r = ctl({"set", "1", "vlan", "100", "--wait"});
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_TRUE(has_line(r.out, "Request", "taken by the daemon, recorded only, not in force")) << r.out;
    EXPECT_TRUE(has_line(r.out, "Daemon Outcome", "recorded only, not in force")) << r.out;
    EXPECT_TRUE(has_line(r.out, "802.1q VLAN ID", "100 (recorded only: the kernel has no 802.1q)")) << r.out;
    EXPECT_EQ(r.out.find("(in force)"), std::string::npos) << r.out;
    EXPECT_EQ(r.all().find("partly"), std::string::npos) << r.all();
    EXPECT_NE(r.err.find("the change is recorded only, not in force"), std::string::npos) << r.err;
    // The same request again gets the same answer: outcome and fields agree.
    Result again = ctl({"set", "1", "vlan", "100", "--wait"});
    EXPECT_EQ(again.code, 1) << again.all();
    EXPECT_EQ(again.out, r.out) << again.all();
    r = ctl({"show", "1"});
    EXPECT_TRUE(has_line(r.out, "VLAN ID Held", "recorded only (the kernel has no 802.1q)")) << r.out;
    r = ctl({"status"});
    EXPECT_NE(r.out.find("[partial: recorded only: vlan: kernel has no 802.1q]"), std::string::npos) << r.out;

    r = ctl({"set", "3", "ipv4", "10.20.0.5/24", "gw", "10.20.0.1", "--wait"});
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_TRUE(has_line(r.out, "IP Address", "10.20.0.5 (in force)")) << r.out;
    EXPECT_TRUE(has_line(r.out, "Default Gateway IP",
                         "10.20.0.1 (recorded only: the default route belongs to interface 1)"))
        << r.out;
}

// Every address report is the kernel's: an address the kernel lost is
// marked not held, and a DHCP interface without a lease shows none.
TEST_F(CtlDaemon, ReportsSayWhatTheKernelHolds)
{
    // Interface 3 first gets a static address, so that there is an old one which could wrongly
    // show up after the switch to DHCP.
    ASSERT_EQ(ctl({"set", "3", "ipv4", "192.168.20.41/24", "--wait"}).code, 0);
    Result r = ctl({"set", "3", "ipv4", "dhcp", "--wait"}); // no DHCP server answers
    ASSERT_EQ(r.code, 0) << r.all();
    r = ctl({"--json", "status"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_EQ(r.out.find("192.168.20.41"), std::string::npos) << r.out;
    const size_t if3 = r.out.find("{\"id\":3,\"device\":\"eth1\"");
    ASSERT_NE(if3, std::string::npos) << r.out;
    // Both searches start at interface 3. They give the same position only if its own source field
    // is none with no addresses; interface 4 has a source of none too, and a plain search could
    // match that one by mistake.
    EXPECT_EQ(r.out.find("\"source\":\"none\",\"addresses\":[],", if3), r.out.find("\"source\":", if3)) << r.out;
    r = run_program(LANCONTROL, {"3", "get", "ip_addr", "subnet_mask"});
    EXPECT_EQ(r.code, 0) << r.all();
    EXPECT_EQ(r.out, "ip_addr:0.0.0.0\nsubnet_mask:0.0.0.0\n") << r.all();
    r = run_program(LANCONTROL, {"1", "get", "ip_addr", "subnet_mask", "default_gw_ip_addr"});
    EXPECT_EQ(r.out, "ip_addr:192.168.10.41\nsubnet_mask:255.255.255.0\ndefault_gw_ip_addr:192.168.10.1\n")
        << r.all();

    // A peer that keeps flushing eth0 wins once the restore bound is spent.
    auto spent = [] { return read_file("/run/tarmel/tarmeld.status").find("restores stopped") != std::string::npos; };
    auto held = [] { return kernel("ip -4 addr show dev eth0").find("192.168.10.41/24") != std::string::npos; };
    // The daemon gives up after more than 10 restores in 10 s, so 20 rounds leave some to spare.
    for (int i = 0; i < 20 && !spent(); ++i) {
        ASSERT_EQ(run("ip -4 addr flush dev eth0"), 0);
        // Each round waits until the address is back, because flushing an interface that has none
        // would not cause another restore. The result is ignored: after 3 s without either sign
        // the next round tries again.
        wait_until([&] { return held() || spent(); }, 3000);
    }
    ASSERT_TRUE(spent()) << read_file("/run/tarmel/tarmeld.status");
    r = ctl({"status"});
    EXPECT_NE(r.out.find("192.168.10.41/24(not-held)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[degraded: restores stopped: more than 10 in 10 s"), std::string::npos) << r.out;
    r = ctl({"show", "1"});
    EXPECT_TRUE(has_line(r.out, "IP Address Held", "not held (kernel: none)")) << r.out;
    EXPECT_TRUE(has_line(r.out, "IP Address", "192.168.10.41")) << "configured, on a line of its own\n" << r.out;
    r = run_program(LANCONTROL, {"1", "get", "ip_addr"});
    EXPECT_EQ(r.out, "ip_addr:0.0.0.0\n") << r.all();
}

// A daemon that is gone leaves a report that may be stale: every reader
// says so; a clean stop ends the report with "stopped" and removes the PID
// file.
TEST_F(CtlDaemon, StaleStateIsSaidAndACleanStopLeavesNone)
{
    const pid_t pid = pid_;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    const std::string stale = "tarmeld is not running; its last state (pid " + std::to_string(pid) + ", ";
    for (const std::vector<std::string> &args :
         {std::vector<std::string> {"status"}, {"show", "1"}, {"show"}, {"show", "global"}}) {
        Result r = ctl(args);
        EXPECT_EQ(r.code, 3) << r.all();
        EXPECT_NE(r.err.find(stale), std::string::npos) << r.all();
        EXPECT_NE(r.err.find(" UTC) may be stale"), std::string::npos) << r.all();
    }
    Result r = ctl({"--json", "status"});
    EXPECT_EQ(r.code, 3) << r.all();
    EXPECT_NE(r.out.find("\"daemon_running\":false"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"daemon_stale\":\"" + stale), std::string::npos) << r.out;
    r = run_program(LANCONTROL, {"1", "get", "ip_addr"});
    EXPECT_EQ(r.code, 0) << r.all();
    EXPECT_NE(r.err.find(stale), std::string::npos) << r.all();

    char *argv[] = {const_cast<char *>(DAEMON.c_str()), const_cast<char *>("--foreground"), nullptr};
    ASSERT_EQ(posix_spawn(&pid_, DAEMON.c_str(), nullptr, nullptr, argv, environ), 0);
    // Ready: the report is the new daemon's (the killed one's still says
    // "ready" while the new one starts).
    ASSERT_TRUE(wait_until(
        [&] {
            const std::string now = read_file("/run/tarmel/tarmeld.status");
            return now.find("\"pid\": " + std::to_string(pid_) + ",") != std::string::npos &&
                   now.find("\"state\": \"ready\"") != std::string::npos && ctl({"status"}).code == 0;
        },
        10000))
        << log_text();
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    EXPECT_NE(read_file("/run/tarmel/tarmeld.status").find("\"state\": \"stopped\""), std::string::npos)
        << read_file("/run/tarmel/tarmeld.status");
    EXPECT_FALSE(file_exists("/run/tarmel/tarmeld.pid"));
    r = ctl({"status"});
    EXPECT_EQ(r.code, 3) << r.all();
}

// A daemon that does not take requests (stopped): a --wait that runs out
// says the request is still pending, the next request finds the hand-over
// busy and sends nothing, and the pending one is applied once it runs again.
TEST_F(CtlDaemon, BusyAndStillPendingAreToldApart)
{
    // Stopped outside its locks: one stopped inside the segment lock leaves
    // nothing to send at all, another case.
    ASSERT_TRUE(stop_between_locks(pid_)) << log_text();
    Result r = ctl({"set", "1", "mtu", "1460", "--wait", "--timeout", "2"});
    EXPECT_EQ(r.code, 5) << r.all();
    EXPECT_NE(r.err.find("still pending: it may be applied later"), std::string::npos) << r.all();
    r = ctl({"set", "1", "mtu", "1450", "--timeout", "1"});
    EXPECT_EQ(r.code, 4) << r.all();
    EXPECT_NE(r.err.find("busy: nothing was sent"), std::string::npos) << r.all();
    ASSERT_EQ(kill(pid_, SIGCONT), 0);
    EXPECT_TRUE(wait_until([] { return kernel("ip link show dev eth0").find("mtu 1460") != std::string::npos; },
                           10000))
        << kernel("ip link show dev eth0");
}

// A value that loads but that no request could set is a problem for check
// (with its key) and for the daemon at start: the interface comes up with
// the factory defaults and the status file lists it, as it lists a global
// section that does not load.
TEST_F(CtlDaemon, ValuesThatLoadButCannotBeAppliedAreProblems)
{
    std::string text = read_file(NET_CONFIG);
    const std::string good = "ifconfig_v4_addr = 192.168.10.41";
    ASSERT_NE(text.find(good), std::string::npos);
    // 300 is above the 255 an octet can hold, but the line is still well formed, so the section
    // loads and the error shows when the value is checked.
    text.replace(text.find(good), good.size(), "ifconfig_v4_addr = 192.168.50.300");
    const std::string dns = "dns_enable = yes";
    ASSERT_NE(text.find(dns), std::string::npos);
    // Here the key is missing under its right name, so the global section does not load at all.
    text.replace(text.find(dns), dns.size(), "dns_enabel = yes");
    write_file(NET_CONFIG, text);

    Result r = ctl({"check"});
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_NE(r.out.find(" ifconfig-1:ifconfig_v4_addr: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("0x5001b TARMEL_E_REQ_V4_ADDR"), std::string::npos) << r.out;

    // The running daemon started from the good file, so it has to be restarted to meet the edited
    // one. The wait keeps two daemons from running at once.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    char *argv[] = {const_cast<char *>(DAEMON.c_str()), const_cast<char *>("--foreground"), nullptr};
    ASSERT_EQ(posix_spawn(&pid_, DAEMON.c_str(), nullptr, nullptr, argv, environ), 0);
    ASSERT_TRUE(wait_until([] { return store_get("procsync_proc_tarmel") == "10"; }, 10000)) << log_text();
    const std::string status = read_file("/run/tarmel/tarmeld.status");
    EXPECT_NE(status.find("\"section\": \"ifconfig-1\", \"key\": \"ifconfig_v4_addr\", \"code\": \"0x5001b\""),
              std::string::npos)
        << status;
    EXPECT_NE(status.find("\"section\": \"glbconfig\", \"key\": \"dns_enable\", \"code\": \"0xa0002\""),
              std::string::npos)
        << status;
    EXPECT_NE(status.find("\"if\": 1, \"device\": \"eth0\", \"state\": \"degraded\", \"reason\": \"ifconfig-1 "
                          "ifconfig_v4_addr not applicable (0x5001b): factory defaults\", \"source\": "
                          "\"factory-default\""),
              std::string::npos)
        << status;
    // The interface takes requests again: the record in force is the
    // factory default, not the value no request could set.
    r = ctl({"set", "1", "mtu", "1400", "--wait"});
    EXPECT_EQ(r.code, 0) << r.all();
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

    r = ctl({"mode", "set", "dedicated", "--trial", "60", "--wait"});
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

TEST_F(CtlDaemon, DeviceNamesDottedNetmasksAndTheLinkSwitch)
{
    // A device name stands for its interface; a netmask for a prefix length.
    Result r = ctl({"set", "eth0", "ipv4", "192.168.10.80/255.255.255.0", "--wait"});
    ASSERT_EQ(r.code, 0) << r.all() << log_text();
    EXPECT_TRUE(has_line(r.out, "Interface", "1")) << r.out;
    EXPECT_NE(kernel("ip -4 addr show dev eth0").find("inet 192.168.10.80/24"), std::string::npos);
    r = ctl({"show", "eth0"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_TRUE(has_line(r.out, "IP Address", "192.168.10.80")) << r.out;

    r = ctl({"set", "eth0", "link", "off", "--wait"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_TRUE(has_line(r.out, "Interface Enable", "no (in force)")) << r.out;
    EXPECT_EQ(kernel("ip link show dev eth0").find(",UP"), std::string::npos) << kernel("ip link show dev eth0");
    r = ctl({"set", "1", "link", "on", "--wait"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_NE(kernel("ip link show dev eth0").find(",UP"), std::string::npos) << kernel("ip link show dev eth0");

    struct Bad {
        std::vector<std::string> args;
        int code;
        const char *err;
    };
    const Bad table[] = {
        {{"status", "eth9"}, 2, "no interface of the mode in force uses device 'eth9'"},
        {{"show", "e;th"}, 2, "bad interface 'e;th' (expected an interface ID 1..4 or a device name"},
        {{"set", "1", "ipv4", "10.0.0.5/255.0.255.0"}, 2, "bad netmask '255.0.255.0'"},
        {{"set", "1", "link", "up"}, 2, "usage: tarmelctl set IF link on | off"},
        {{"set", "1", "ipv4", "10.0.0.5/24", "gw", "10.0.0.255"}, 1, "is the network or broadcast address of 10.0.0.5/24"},
        {{"set", "1", "ipv4", "10.0.0.5/24", "gw", "10.0.0.5"}, 1, "other than the interface's own address"},
    };
    for (const Bad &b : table) {
        r = ctl(b.args);
        EXPECT_EQ(r.code, b.code) << b.args[0] << " " << b.args[1] << ": " << r.all();
        EXPECT_NE(r.err.find(b.err), std::string::npos) << r.err;
    }
}

// In an SSH session (SSH_CONNECTION names the local address), a change that
// moves the session's own interface, and a mode switch, are trials of 120 s
// unless --trial or --no-trial says otherwise; other changes are not.
TEST_F(CtlDaemon, ChangesThatMoveTheSshSessionAreTrials)
{
    struct SshSession {
        SshSession() { setenv("SSH_CONNECTION", "192.168.10.7 50022 192.168.10.41 22", 1); }
        ~SshSession() { unsetenv("SSH_CONNECTION"); }
    } session;
    const std::string why = "this SSH session arrived at 192.168.10.41 on interface 1, which the change moves";
    struct Case {
        std::vector<std::string> args;
        bool trial;
    };
    const Case cases[] = {
        {{"set", "1", "mtu", "1400"}, false},                              // not what the session travels on
        {{"set", "3", "ipv4", "192.168.20.9/24", "gw", "none"}, false},   // another interface
        {{"set", "1", "ipv4", "192.168.10.42/24"}, true},
        {{"set", "1", "vlan", "100"}, true},
        {{"set", "1", "ipv4", "dhcp"}, true},
        {{"set", "1", "ipv4", "192.168.10.43/24", "--no-trial"}, false},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        SCOPED_TRACE(args[2] + " " + args[3]);
        args.push_back("--wait");
        Result r = ctl(args);
        EXPECT_LE(r.code, 1) << r.all() << log_text();
        EXPECT_EQ(r.out.find("Trial") != std::string::npos, c.trial) << r.out;
        if (c.trial) {
            EXPECT_TRUE(has_line(r.out, "Trial",
                                 "120 s, as " + why +
                                     ": rolled back unless 'tarmelctl confirm 1', run in a new SSH session at the "
                                     "new address, keeps it (--no-trial: no trial)"))
                << r.out;
            // Rolled back: the next case starts from the session's address.
            Result cancelled = ctl({"cancel", "1"});
            EXPECT_EQ(cancelled.code, 0) << cancelled.all();
        }
        EXPECT_NE(ctl({"confirm", "1"}).err.find("no trial"), std::string::npos) << "none left running";
    }
    // Back to the session's address; an explicit --trial keeps its seconds;
    // --trial with --no-trial is a usage error.
    ASSERT_EQ(ctl({"set", "1", "ipv4", "192.168.10.41/24", "--no-trial", "--wait"}).code, 0);
    Result r = ctl({"set", "1", "ipv4", "192.168.10.44/24", "--trial", "30", "--wait"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_TRUE(has_line(r.out, "Trial", "30 s: rolled back unless 'tarmelctl confirm 1' keeps it")) << r.out;
    ASSERT_EQ(ctl({"cancel", "1"}).code, 0);
    EXPECT_EQ(ctl({"set", "1", "mtu", "1400", "--trial", "30", "--no-trial"}).code, 2);

    // A mode switch while the session runs over the mode in force.
    r = ctl({"mode", "set", "dedicated", "--wait"});
    ASSERT_EQ(r.code, 0) << r.all() << log_text();
    EXPECT_NE(r.out.find("120 s, as this SSH session arrived at 192.168.10.41 on interface 1"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("'tarmelctl confirm mode'"), std::string::npos) << r.out;
    ASSERT_EQ(ctl({"cancel", "mode"}).code, 0);
    r = ctl({"--json", "mode"});
    EXPECT_NE(r.out.find("\"interface_mode\":0"), std::string::npos) << "the switch was rolled back\n" << r.out;
}

// One port, two speeds: the configured one and the kernel's (the one the
// Redfish service and the page show), each labelled, each once.
TEST_F(CtlDaemon, ConfiguredAndKernelSpeedsAreLabelledApart)
{
    std::string sys = read_file("/sys/class/net/eth0/speed");
    while (!sys.empty() && (sys.back() == '\n' || sys.back() == ' ')) {
        sys.pop_back();
    }
    const std::string kernel_speed = std::atol(sys.c_str()) > 0 ? sys + " Mb/s" : "unknown";
    Result show = ctl({"show", "1"});
    ASSERT_EQ(show.code, 0) << show.all();
    EXPECT_TRUE(has_line(show.out, "Kernel Speed", kernel_speed)) << show.out;
    EXPECT_NE(show.out.find("\nConfigured Speed "), std::string::npos) << show.out;
    EXPECT_EQ(show.out.find("\nSpeed "), std::string::npos) << "an unlabelled speed\n" << show.out;
    // show link reads the port's settings through SIOCETHTOOL.
    if (const char *why = missing(Facility::EthtoolIoctl)) {
        std::printf("show link not checked here: %s\n", why);
        return;
    }
    Result link = ctl({"show", "link", "1"});
    ASSERT_EQ(link.code, 0) << link.all();
    EXPECT_TRUE(has_line(link.out, "Kernel Speed", kernel_speed)) << link.out;
    EXPECT_EQ(link.out.find("\nSpeed "), std::string::npos) << "an unlabelled speed\n" << link.out;
}

TEST_F(CtlDaemon, TheDefaultRouteOwnerIsShownAndMoved)
{
    Result r = ctl({"route"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_TRUE(has_line(r.out, "Default Route Owner", "interface 1")) << r.out;
    r = ctl({"route", "owner", "usb0"});
    ASSERT_EQ(r.code, 0) << r.all() << log_text();
    EXPECT_TRUE(has_line(r.out, "Default Route Owner", "interface 2")) << r.out;
    EXPECT_EQ(kernel("ip -4 route show default").find("dev eth0"), std::string::npos);
    r = ctl({"--json", "route", "show"});
    EXPECT_NE(r.out.find("\"owner\":2"), std::string::npos) << r.out;
    // An interface the mode in force lacks: the daemon's refusal, its code.
    r = ctl({"route", "owner", "4"});
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_NE(r.all().find("0x40001"), std::string::npos) << r.all();
    EXPECT_EQ(ctl({"route", "owner"}).code, 2);
    EXPECT_EQ(ctl({"route", "owner", "1"}).code, 0);
    EXPECT_NE(kernel("ip -4 route show default").find("via 192.168.10.1 dev eth0"), std::string::npos);
}
