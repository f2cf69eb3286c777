/*
 * Drives a running daemon from outside and compares what it leaves in the record in force, the
 * kernel, the ini file and the log. Interface changes start from request(), get just the fields
 * the test means to change and are then sent. A return of 0 says only that the request was handed
 * over, so a test calls wait_idle() before it looks at the outcome. The crash test and the stop
 * test leave that wait out, so the daemon ends while a request may still be pending.
 */
#include <sys/utsname.h>

#include <vector>

#include "daemon_fixture.hpp"

using namespace tarmel_test;

class Road : public DaemonTest {};

TEST_F(Road, StartupAppliesTheFile)
{
    TARMEL_IFCONF r = current(1);
    EXPECT_STREQ(r.szDevName, "eth0");
    EXPECT_STREQ(r.ifIPv4.addr, "192.168.10.41");
    EXPECT_EQ(r.u8ConfigID, 1);
    // The record alone could be right while nothing was applied, so the address and the default
    // route are also looked up in the kernel.
    EXPECT_NE(kernel("ip -4 addr show dev eth0").find("inet 192.168.10.41/24"), std::string::npos);
    EXPECT_NE(kernel("ip -4 route").find("default via 192.168.10.1 dev eth0"), std::string::npos);
    EXPECT_NE(kernel("ip -6 addr show dev eth0").find("2001:db8:10::41/64"), std::string::npos);
    EXPECT_STREQ(current(2).szDevName, "usb0");
    EXPECT_EQ(store_get("interface_ready_state"), "1");
    struct utsname u {};
    uname(&u);
    EXPECT_STREQ(u.nodename, "bmc-r640-07");
}

TEST_F(Road, StaticIPv4ChangeTakesEffectAndPersists)
{
    TARMEL_IFCONF req = request();
    set_text(req.ifIPv4.addr, 16, "10.20.30.40");
    set_text(req.ifIPv4.Netmask, 16, "255.255.255.0");
    set_text(req.ifIPv4.szGW, 16, "10.20.30.1");
    req.ifIPv4.DHCP = 0;
    // The mask names the bit this request decides: with 0x80 in DHCPMask and DHCP at 0 the DHCP
    // bit is cleared, and the address given above is used as a static one.
    req.ifIPv4.DHCPMask = 0x80;
    ASSERT_EQ(murb_tarmel_ifconfset(1, &req, "road test"), 0u);
    ASSERT_TRUE(wait_idle()) << log_text();

    std::string addr = kernel("ip -4 addr show dev eth0");
    EXPECT_NE(addr.find("inet 10.20.30.40/24"), std::string::npos) << addr;
    EXPECT_EQ(addr.find("192.168.10.41"), std::string::npos) << addr;
    EXPECT_NE(kernel("ip -4 route").find("default via 10.20.30.1 dev eth0"), std::string::npos);

    TARMEL_IFCONF r = current(1);
    EXPECT_STREQ(r.ifIPv4.addr, "10.20.30.40");
    EXPECT_STREQ(r.ifIPv4.szGW, "10.20.30.1");
    EXPECT_STREQ(r.ifIPv4.szDNS1, "192.168.10.2") << "untouched fields keep their value";
    EXPECT_EQ(r.ifIPv4.DHCP & 0x80, 0);
    EXPECT_NE(r.ifIPv6_linklocal.szAddr[0], '\0') << "the kernel's link-local address is reported";

    TARMEL_V4STATIC v {};
    ASSERT_EQ(murb_tarmel_ifconfv4_getstatic(1, &v), 0u);
    EXPECT_STREQ(v.addr, "10.20.30.40");
    EXPECT_STREQ(v.szGW, "10.20.30.1");

    std::string file = read_file("/etc/sysconfig/network_config/net_config.ini");
    EXPECT_NE(file.find("ifconfig_v4_addr = 10.20.30.40"), std::string::npos);

    // After a restart the file is what the BMC runs with.
    stop_daemon(SIGTERM);
    // stop_daemon leaves the wait status in last_status_: SIGTERM must lead to a normal exit with
    // code 0, not to death by the signal.
    ASSERT_TRUE(WIFEXITED(last_status_) && WEXITSTATUS(last_status_) == 0);
    EXPECT_FALSE(file_exists("/tmp/tarmel_sock"));
    // The kernel keeps addresses after the daemon has gone. With them flushed first, the address
    // found below can only have been set by the new daemon from the file.
    ASSERT_EQ(run("ip addr flush dev eth0"), 0);
    start_daemon();
    EXPECT_STREQ(current(1).ifIPv4.addr, "10.20.30.40");
    EXPECT_NE(kernel("ip -4 addr show dev eth0").find("inet 10.20.30.40/24"), std::string::npos);
}

TEST_F(Road, IPv6MtuAndLinkChanges)
{
    TARMEL_IFCONF req = request();
    req.ifIPv6.u8Enabled = LAN_TRUE;
    req.ifIPv6.AutoConf = 0x20;
    // Value and mask carry the same bit, which asks for 0x20 to be set; the static IPv4 test
    // clears its bit by sending the mask with a value of 0.
    req.ifIPv6.AutoConfMask = 0x20;
    set_text(req.ifIPv6_static.szAddr, 46, "2001:db8:99::5");
    req.ifIPv6_static.PrefL = 64;
    req.ifIPv6_static.AddrEna = LAN_TRUE;
    set_text(req.ifIPv6.szGW, 46, "2001:db8:99::1");
    req.ifDev.MTU = 1400;
    ASSERT_EQ(murb_tarmel_ifconfset(3, &req, "v6 test"), 0u);
    ASSERT_TRUE(wait_idle()) << log_text();
    std::string link = kernel("ip link show dev eth1");
    EXPECT_NE(link.find("mtu 1400"), std::string::npos) << link;
    std::string a6 = kernel("ip -6 addr show dev eth1");
    EXPECT_NE(a6.find("2001:db8:99::5/64"), std::string::npos) << a6;
    // Interface 3 does not own the default route in net mode 1: its gateway
    // is kept in the record, the route stays with interface 1.
    std::string r6 = kernel("ip -6 route");
    EXPECT_EQ(r6.find("default via 2001:db8:99::1"), std::string::npos) << r6;
    EXPECT_NE(r6.find("default via 2001:db8:10::1 dev eth0"), std::string::npos) << r6;
    EXPECT_STREQ(current(3).ifIPv6.szGW, "2001:db8:99::1");
    EXPECT_EQ(current(3).ifDev.MTU, 1400);

    req = request();
    req.u8IfEnabled = LAN_FALSE;
    ASSERT_EQ(murb_tarmel_ifconfset(3, &req, "down"), 0u);
    ASSERT_TRUE(wait_idle());
    // The comma ties the match to the UP flag in the flag list, as in BROADCAST,MULTICAST,UP;
    // neither LOWER_UP nor "state UP" has a comma right before UP.
    EXPECT_EQ(kernel("ip link show dev eth1").find(",UP"), std::string::npos);
    EXPECT_EQ(current(3).u8IfEnabled, LAN_FALSE);
}

// The requested-change report is written once, by the requester; the
// daemon, which checks the request and the record it makes, logs only that
// it took the request and what became of it.
TEST_F(Road, RequestReportStaysWithTheRequester)
{
    // The counts below are exact, so lines from startup must be gone before the request is sent.
    clear_log();
    TARMEL_IFCONF req = request();
    req.ifDev.MTU = 1400;
    ASSERT_EQ(murb_tarmel_ifconfset(1, &req, "report"), 0u);
    ASSERT_TRUE(wait_idle()) << log_text();
    EXPECT_EQ(count_log("== Requested Network Config Changes ======"), 1u) << log_text();
    EXPECT_EQ(count_log("ifDev.MTU ---------> '1400'"), 1u) << log_text();
    // The daemon's lines from taking the request to its outcome, but for
    // those of its other work in between (the DHCP client on eth1).
    size_t daemon_lines = 0;
    bool taking = false;
    for (const LogLine &l : log_lines()) {
        if (!l.process.ends_with("/tarmeld")) {
            continue;
        }
        // The flag goes up at the line that takes the request and stays up, so that line counts
        // and earlier ones do not. The outcome line is counted too before the loop ends: a request
        // with just those two lines gives 2, the lower bound below.
        taking = taking || l.message.find("interface 1 request (user) from 'report'") != std::string::npos;
        daemon_lines += taking && l.message.find("eth1") == std::string::npos ? 1 : 0;
        if (taking && l.message.find("outcome") != std::string::npos) {
            break;
        }
    }
    EXPECT_GE(daemon_lines, 2u) << log_text();
    EXPECT_LE(daemon_lines, 5u) << log_text();
}

TEST_F(Road, GlobalRequest)
{
    // g starts out uninitialised, so murb_tarmel_glbconfdatainit has to run before any field is
    // set. The domain name is not touched after that, and the check below expects it to keep its
    // value.
    TARMEL_GLBCONF g;
    uint16_t size = sizeof g;
    murb_tarmel_glbconfdatainit(&g, &size);
    set_text(g.szHostName, 64, "bmc-new");
    g.u8V6DNSPref = 2;
    ASSERT_EQ(murb_tarmel_glbconfset(&g, "global test"), 0u);
    ASSERT_TRUE(wait_idle());
    TARMEL_GLBCONF cur {};
    ASSERT_EQ(murb_tarmel_glbconfget(&cur), 0u);
    EXPECT_STREQ(cur.szHostName, "bmc-new");
    EXPECT_STREQ(cur.szDomainName, "lab.example.net");
    EXPECT_EQ(cur.u8V6DNSPref, 2);
    struct utsname u {};
    uname(&u);
    EXPECT_STREQ(u.nodename, "bmc-new");
    std::string file = read_file("/etc/sysconfig/network_config/net_config.ini");
    EXPECT_NE(file.find("host_name = bmc-new"), std::string::npos);
}

TEST_F(Road, RequestTheKernelRefusesKeepsTheOldRecord)
{
    // A gateway outside the new subnet passes validation; the kernel
    // refuses the route, so the whole request is refused.
    TARMEL_IFCONF req = request();
    set_text(req.ifIPv4.addr, 16, "10.1.1.5");
    set_text(req.ifIPv4.Netmask, 16, "255.255.255.0");
    set_text(req.ifIPv4.szGW, 16, "172.16.9.1");
    // The call returns 0 because the gateway passes validation; the refusal comes only when the
    // daemon applies the settings. It shows in the log and in the old settings being back, not in
    // the return code.
    ASSERT_EQ(murb_tarmel_ifconfset(1, &req, "refused"), 0u);
    ASSERT_TRUE(wait_idle()) << "the bits are cleared even for a refused request";
    TARMEL_IFCONF r = current(1);
    EXPECT_STREQ(r.ifIPv4.addr, "192.168.10.41");
    EXPECT_STREQ(r.ifIPv4.szGW, "192.168.10.1");
    std::string log = log_text();
    EXPECT_NE(log.find("request refused: IPv4 gateway 172.16.9.1"), std::string::npos) << log;
    // The kernel holds the old settings again, and so does the file.
    EXPECT_NE(kernel("ip -4 addr show dev eth0").find("inet 192.168.10.41/24"), std::string::npos);
    EXPECT_NE(kernel("ip -4 route").find("default via 192.168.10.1 dev eth0"), std::string::npos);
    EXPECT_NE(read_file("/etc/sysconfig/network_config/net_config.ini").find("ifconfig_v4_addr = 192.168.10.41"),
              std::string::npos);
}

TEST_F(Road, ModeSwitch)
{
    ASSERT_EQ(murb_tarmel_netmsetmode(1), 0u) << log_text(); // interface mode 1: the dedicated net mode 2
    ASSERT_TRUE(wait_idle()) << log_text();
    ASSERT_TRUE(wait_until([] { return store_get("interface_ready_state") == "1"; }, 5000));
    // 9 here and 0 for netmode below are values the checks do not expect, so a getter that
    // reported success without writing its result would fail the test.
    uint8_t mode = 9;
    ASSERT_EQ(murb_tarmel_netmgetmode(&mode), 0u);
    EXPECT_EQ(mode, 1);
    TARMEL_IFCONF r = current(1);
    EXPECT_STREQ(r.szDevName, "eth1");
    // Interface 1 is not tied to one device: in net mode 2 it stands on eth1 and section 3, where
    // net mode 1 gave it eth0 and section 1.
    EXPECT_EQ(r.u8ConfigID, 3);
    uint8_t netmode = 0;
    ASSERT_EQ(tarmel_netconfig_load_current_netmode(&netmode), 0u);
    EXPECT_EQ(netmode, 2);
}

TEST_F(Road, DaemonKilledMidRequestRestartsConsistent)
{
    TARMEL_IFCONF req = request();
    set_text(req.ifIPv4.szDNS1, 16, "10.9.9.9");
    ASSERT_EQ(murb_tarmel_ifconfset(1, &req, "crash"), 0u);
    // There is no wait_idle before this: SIGKILL can land before the request is taken, during the
    // save or after it, and the checks from here on must hold in each case.
    stop_daemon(SIGKILL);
    std::string file = read_file("/etc/sysconfig/network_config/net_config.ini");
    bool new_value = file.find("ifconfig_v4_dns1 = 10.9.9.9") != std::string::npos;
    bool old_value = file.find("ifconfig_v4_dns1 = 192.168.10.2") != std::string::npos;
    // Exactly one of the two values may be there. Neither would mean a cut or empty file, both a
    // mixture of two versions.
    EXPECT_TRUE(new_value != old_value) << "the file holds one whole version";
    start_daemon();
    EXPECT_EQ(masks(), 0u);
    // A request the killed daemon left pending is taken by the next one
    // before it is ready; record and file agree.
    EXPECT_STREQ(current(1).ifIPv4.szDNS1, "10.9.9.9");
    EXPECT_NE(read_file("/etc/sysconfig/network_config/net_config.ini").find("ifconfig_v4_dns1 = 10.9.9.9"),
              std::string::npos);
    // The daemon serves again.
    set_text(req.ifIPv4.szDNS1, 16, "10.8.8.8");
    ASSERT_EQ(murb_tarmel_ifconfset(1, &req, "after crash"), 0u);
    ASSERT_TRUE(wait_idle());
    EXPECT_STREQ(current(1).ifIPv4.szDNS1, "10.8.8.8");
}

TEST_F(Road, ManyProcessesNothingLost)
{
    constexpr int PROCS = 8;
    constexpr int EACH = 200;
    std::vector<pid_t> kids;
    for (int p = 0; p < PROCS; ++p) {
        pid_t k = fork();
        if (k == 0) {
            int bad = 0;
            for (int i = 0; i < EACH; ++i) {
                TARMEL_IFCONF req = request();
                char dns[16];
                // Unique per process and request, with the octets in range: process 2 at i = 57
                // sends 10.3.1.58. With 200 requests each, i / 200 stays 0 and the third octet
                // stays 1.
                std::snprintf(dns, sizeof dns, "10.%d.%d.%d", p + 1, i / 200 + 1, i % 200 + 1);
                set_text(req.ifIPv4.szDNS2, 16, dns);
                // Interface 1 and 3 alternate; each process also sends one
                // request that validation refuses.
                int id = (i % 2 == 0) ? 1 : 3;
                if (i == 7) {
                    // The octet 300 is out of range, so the call itself returns the DNS3 error and
                    // the normal send below is skipped. 7 is odd, so this goes to interface 3.
                    set_text(req.ifIPv4.szDNS3, 16, "300.1.1.1");
                    if (murb_tarmel_ifconfset(id, &req, "stress") != TARMEL_E_REQ_V4_DNS3) {
                        ++bad;
                    }
                    continue;
                }
                if (murb_tarmel_ifconfset(id, &req, "stress") != 0) {
                    ++bad;
                }
            }
            // _exit keeps the child from running the clean-up of the test framework, which belongs
            // to the parent. The count fits an exit status: a request adds at most one, so it
            // cannot pass 200, and 255 is the limit.
            _exit(bad);
        }
        kids.push_back(k);
    }
    int failed = reap_exit_codes(kids);
    EXPECT_EQ(failed, 0);
    ASSERT_TRUE(wait_idle(30000));
    // The records in force and the file agree at the end.
    for (uint8_t id : {uint8_t(1), uint8_t(3)}) {
        TARMEL_IFCONF r = current(id);
        TARMEL_IFCONF f {};
        ASSERT_EQ(tarmel_netconfig_load_netconfig(r.u8ConfigID, &f), 0u);
        EXPECT_STREQ(r.ifIPv4.szDNS2, f.ifIPv4.szDNS2) << "interface " << int(id);
        // Which process wrote last is open, so no fixed address can be expected: record and file
        // have to hold the same one, and it has to begin with 10. like those sent here.
        EXPECT_EQ(std::string(r.ifIPv4.szDNS2).rfind("10.", 0), 0u);
    }
}

TEST_F(Road, BrokenSectionIsReportedAndTheOthersServe)
{
    stop_daemon(SIGTERM);
    std::string file = read_file("/etc/sysconfig/network_config/net_config.ini");
    size_t sec = file.find("[ifconfig-3]");
    ASSERT_NE(sec, std::string::npos);
    size_t key = file.find("ifconfig_dev_mtu = 1500", sec);
    ASSERT_NE(key, std::string::npos);
    // The key was searched from the section header on, as other sections may hold the same text.
    // The 23 characters replaced are the key (16), the equals sign with its spaces (3) and 1500
    // (4).
    file.replace(key, 23, "ifconfig_dev_mtu = 15x0");
    write_file("/etc/sysconfig/network_config/net_config.ini", file);
    clear_log();
    start_daemon();
    std::string log = log_text();
    EXPECT_NE(log.find("interface 3: ifconfig-3 not loadable (0xa0002)"), std::string::npos) << log;
    EXPECT_NE(log.find("[ifconfig-3] ifconfig_dev_mtu: section not loadable (0xa0002)"), std::string::npos) << log;
    EXPECT_STREQ(current(1).ifIPv4.addr, "192.168.10.41");
    // The broken interface still comes up, with the factory defaults held in
    // memory only: DHCP and IPv6 autoconfiguration.
    TARMEL_IFCONF r = current(3);
    EXPECT_STREQ(r.szDevName, "eth1");
    EXPECT_EQ(r.ifIPv4.DHCP & 0x80, 0x80);
    EXPECT_EQ(r.ifIPv6.AutoConf & 0x40, 0x40);
    EXPECT_NE(kernel("ip link show dev eth1").find(",UP"), std::string::npos);
    EXPECT_EQ(read_file("/proc/sys/net/ipv6/conf/eth1/accept_ra"), "2\n");
    EXPECT_NE(read_file("/etc/sysconfig/network_config/net_config.ini").find("ifconfig_dev_mtu = 15x0"),
              std::string::npos)
        << "the user's file is not rewritten";

    // Requests for it are served.
    TARMEL_IFCONF req = request();
    req.ifDev.MTU = 1400;
    ASSERT_EQ(murb_tarmel_ifconfset(3, &req, "repair"), 0u);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(current(3).ifDev.MTU, 1400);
    EXPECT_NE(kernel("ip link show dev eth1").find("mtu 1400"), std::string::npos);
    // The request is the user's: it saves a whole section that loads again.
    TARMEL_IFCONF saved {};
    ASSERT_EQ(tarmel_netconfig_load_netconfig(3, &saved), 0u);
    EXPECT_EQ(saved.ifDev.MTU, 1400);
    // The request named only the MTU. DHCP comes from the defaults in memory that the request was
    // laid over, and these are now in the file.
    EXPECT_EQ(saved.ifIPv4.DHCP & 0x80, 0x80);
}

TEST_F(Road, StopTakesWhatIsPendingFirst)
{
    // A request written while the daemon is busy is still taken before it
    // leaves: no pending bit outlives it.
    TARMEL_IFCONF req = request();
    set_text(req.ifIPv4.szDNS3, 16, "10.3.3.3");
    ASSERT_EQ(murb_tarmel_ifconfset(1, &req, "before stop"), 0u);
    stop_daemon(SIGTERM);
    EXPECT_EQ(masks(), 0u);
    EXPECT_EQ(store_get("procsync_proc_tarmel"), "0");
    EXPECT_FALSE(file_exists("/tmp/tarmel_sock"));
}
