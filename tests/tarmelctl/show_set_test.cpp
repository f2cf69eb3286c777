// show and set against a segment filled by the test (no daemon), the error
// reports and the command-line checks.
#include <fstream>
#include <functional>
#include <sstream>

#include "core/segment.hpp"
#include "ctl_support.hpp"
#include "peer.hpp"

using namespace ctl_test;

class CtlShow : public SegmentTest {};

TEST_F(CtlShow, InterfaceInTheLanPrintLayoutAndAsJson)
{
    Result r = ctl({"show", "1"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_TRUE(has_line(r.out, "Device", "eth0")) << r.out;
    EXPECT_TRUE(has_line(r.out, "IP Address Source", "Static Address")) << r.out;
    EXPECT_TRUE(has_line(r.out, "IP Address", "192.168.10.41")) << r.out;
    EXPECT_TRUE(has_line(r.out, "Subnet Mask", "255.255.255.0")) << r.out;
    EXPECT_TRUE(has_line(r.out, "Default Gateway IP", "192.168.10.1")) << r.out;
    EXPECT_TRUE(has_line(r.out, "MAC Address", "00:c0:a8:1a:2b:3c")) << r.out;
    EXPECT_TRUE(has_line(r.out, "802.1q VLAN ID", "Disabled")) << r.out;
    EXPECT_TRUE(has_line(r.out, "DNS Servers", "192.168.10.2, 192.168.10.3")) << r.out;
    EXPECT_TRUE(has_line(r.out, "IPv6 Static Address", "2001:db8:10::41/64")) << r.out;
    // Values start in one column.
    for (size_t s = 0, nl; (nl = r.out.find('\n', s)) != std::string::npos; s = nl + 1) {
        std::string line = r.out.substr(s, nl - s);
        // The label fills 24 columns, ": " takes columns 24 and 25, and the value starts at 26.
        // The length is tested first because compare throws when its start lies beyond the end of
        // the line. Blank lines fail as well.
        EXPECT_TRUE(line.size() >= 26 && line.compare(24, 2, ": ") == 0) << line;
    }

    r = ctl({"--json", "show", "1"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_TRUE(JsonCheck::valid(r.out)) << r.out;
    EXPECT_NE(r.out.find("\"ok\":true"), std::string::npos);
    EXPECT_NE(r.out.find("\"address\":\"192.168.10.41\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"dhcp\":false"), std::string::npos) << r.out;
    // The document gives the stored ID and priority even while the VLAN is off, where the text
    // form prints just "Disabled".
    EXPECT_NE(r.out.find("\"vlan\":{\"enabled\":false,\"id\":1,\"priority\":0}"), std::string::npos) << r.out;
}

TEST_F(CtlShow, AllListsTheConfiguredInterfacesAndGlobal)
{
    Result r = ctl({"show"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_TRUE(has_line(r.out, "Interface", "3")) << r.out;
    EXPECT_TRUE(has_line(r.out, "IP Address Source", "DHCP Address")) << "interface 3 uses DHCP\n" << r.out;
    EXPECT_FALSE(has_line(r.out, "Interface", "4")) << "interface 4 is not part of the mode in force";

    r = ctl({"show", "global"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_TRUE(has_line(r.out, "Host Name", "bmc-r640-07")) << r.out;
    EXPECT_TRUE(has_line(r.out, "Domain Name", "lab.example.net")) << r.out;
    // Beside DNS Enable, the servers in use: the resolver's.
    write_file("/etc/resolv.conf", "search lab.example.net\n");
    r = ctl({"show", "global"});
    EXPECT_TRUE(has_line(r.out, "Name Servers In Use", "none (/etc/resolv.conf; set per interface: set IF dns A [B [C]])"))
        << r.out;
    write_file("/etc/resolv.conf", "search lab.example.net\nnameserver 192.168.10.53\nnameserver 2001:db8::53\n");
    r = ctl({"show", "global"});
    EXPECT_TRUE(has_line(r.out, "Name Servers In Use",
                         "192.168.10.53, 2001:db8::53 (/etc/resolv.conf; set per interface: set IF dns A [B [C]])"))
        << r.out;

    // Texts of the segment are not trusted: quotes and control bytes stay
    // inside a valid document.
    std::snprintf(shm_->sGlbConfCurrent.szHostName, 64, "a\"b\\c\x01\xff");
    r = ctl({"--json", "show", "global"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_TRUE(JsonCheck::valid(r.out)) << r.out;
    EXPECT_NE(r.out.find("\"hostname\":\"a\\\"b\\\\c\\u0001\\u00ff\""), std::string::npos) << r.out;
}

// A peer that holds the segment lock is named as what it is: a lock held
// (by whom, for how long the tool waited), not a segment that is missing.
TEST_F(CtlShow, HeldSegmentLockIsSaidAsSuch)
{
    tarmel_test::BackgroundPeer peer;
    ASSERT_TRUE(tarmel_test::hold_flock(peer, tarmel::SHM_LOCK_PATH));
    Result r = ctl({"show", "1"});
    peer.kill();
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_NE(r.err.find("0xa0003 TARMEL_E_SHM"), std::string::npos) << r.all();
    EXPECT_NE(r.err.find("the shared configuration segment is locked by "), std::string::npos) << r.all();
    EXPECT_NE(r.err.find(" (pid "), std::string::npos) << "the holder, from /proc/locks\n" << r.all();
    EXPECT_NE(r.err.find(": gave up after 1"), std::string::npos) << r.all();
    EXPECT_EQ(r.err.find("not there"), std::string::npos) << r.all();
}

TEST(CtlShowWithoutSegment, FailsAtOnceWithTheStatus)
{
    Result r = ctl({"show", "1"});
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_NE(r.err.find("0xa0003 TARMEL_E_SHM"), std::string::npos) << r.all();
    EXPECT_NE(r.err.find("the shared configuration segment is not there (is tarmeld running?)"), std::string::npos)
        << r.all();

    r = ctl({"--json", "show"});
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_TRUE(JsonCheck::valid(r.out)) << r.out;
    EXPECT_NE(r.out.find("\"ok\":false"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"status\":\"0xa0003\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"status_name\":\"TARMEL_E_SHM\""), std::string::npos) << r.out;
}

class CtlSet : public SegmentTest {};

// Runs one command per case and inspects the request left in the segment. Fields the command did
// not name must hold their no-change value, because other values there would alter settings the
// user did not mention.
TEST_F(CtlSet, RequestCarriesOnlyTheChangedFields)
{
    store_set("procsync_proc_tarmel", "10");
    struct Case {
        std::vector<std::string> args;
        // The interface number. It selects bit id in the request masks and slot id - 1 in
        // asIfConfPending.
        uint8_t id;
        // Gets the pending slot of the interface and checks both what was set and what had to stay
        // untouched.
        std::function<void(const TARMEL_IFCONF &)> check;
    };
    const Case cases[] = {
        {{"set", "1", "mtu", "1400"}, 1,
         [](const TARMEL_IFCONF &p) {
             EXPECT_EQ(p.ifDev.MTU, 1400);
             // A text field whose first character is this mark is left as it is; an empty string
             // is not used for that.
             EXPECT_EQ(p.ifIPv4.addr[0], TARMEL_TEXT_NOCHANGE);
             // The mask says which bits of the DHCP field count, so 0 leaves the DHCP setting
             // alone.
             EXPECT_EQ(p.ifIPv4.DHCPMask, 0);
             EXPECT_TRUE(IsNoChangeMacAddress(p.ifDev.au8MAC));
         }},
        {{"set", "1", "ipv4", "10.1.2.3/16", "gw", "10.1.0.1"}, 1,
         [](const TARMEL_IFCONF &p) {
             EXPECT_STREQ(p.ifIPv4.addr, "10.1.2.3");
             // The prefix is sent as a dotted mask: /16 becomes 255.255.0.0.
             EXPECT_STREQ(p.ifIPv4.Netmask, "255.255.0.0");
             EXPECT_STREQ(p.ifIPv4.szGW, "10.1.0.1");
             EXPECT_EQ(p.ifIPv4.DHCP & 0x80, 0);
             // The mask selects bit 0x80 while the value has it clear, so giving a static address
             // also turns DHCP off.
             EXPECT_EQ(p.ifIPv4.DHCPMask, 0x80);
             EXPECT_EQ(p.ifIPv4.szDNS1[0], TARMEL_TEXT_NOCHANGE);
             // For the MTU, 0 is the value that means "not changed".
             EXPECT_EQ(p.ifDev.MTU, 0);
         }},
        {{"set", "3", "ipv4", "dhcp"}, 3,
         [](const TARMEL_IFCONF &p) {
             EXPECT_EQ(p.ifIPv4.DHCP, 0x80);
             // The same mask bit as for a static address, this time with the bit set in the value:
             // DHCP goes on and the address stays marked as unchanged.
             EXPECT_EQ(p.ifIPv4.DHCPMask, 0x80);
             EXPECT_EQ(p.ifIPv4.addr[0], TARMEL_TEXT_NOCHANGE);
         }},
        {{"set", "1", "ipv6", "2001:db8::7/56"}, 1,
         [](const TARMEL_IFCONF &p) {
             EXPECT_EQ(p.ifIPv6.u8Enabled, LAN_TRUE);
             EXPECT_EQ(p.ifIPv6.AutoConf, 0x20);
             // Value and mask carry the same bit, so the other bits of AutoConf are not touched by
             // the request.
             EXPECT_EQ(p.ifIPv6.AutoConfMask, 0x20);
             EXPECT_STREQ(p.ifIPv6_static.szAddr, "2001:db8::7");
             EXPECT_EQ(p.ifIPv6_static.PrefL, 56);
             // Giving an address switches on IPv6 as well as the static entry itself.
             EXPECT_EQ(p.ifIPv6_static.AddrEna, LAN_TRUE);
             EXPECT_EQ(p.ifIPv6.szGW[0], TARMEL_TEXT_NOCHANGE);
         }},
        {{"set", "1", "ipv6", "off"}, 1,
         [](const TARMEL_IFCONF &p) {
             EXPECT_EQ(p.ifIPv6.u8Enabled, LAN_FALSE);
             EXPECT_EQ(p.ifIPv6.AutoConfMask, 0);
             // Turning IPv6 off leaves the static address entry and the AutoConf bits alone.
             EXPECT_EQ(p.ifIPv6_static.AddrEna, TARMEL_U8_NOCHANGE);
         }},
        {{"set", "1", "vlan", "100", "prio", "5"}, 1,
         [](const TARMEL_IFCONF &p) {
             EXPECT_EQ(p.ifVlan.u8Enabled, LAN_TRUE);
             EXPECT_EQ(p.ifVlan.u16ID, 100);
             EXPECT_EQ(p.ifVlan.u8Priority, 5);
         }},
        {{"set", "1", "vlan", "off"}, 1,
         [](const TARMEL_IFCONF &p) {
             EXPECT_EQ(p.ifVlan.u8Enabled, LAN_FALSE);
             EXPECT_EQ(p.ifVlan.u16ID, 0);
             // The priority needs a mark of its own, since 0 is a valid priority and could not
             // mean "not changed".
             EXPECT_EQ(p.ifVlan.u8Priority, TARMEL_U8_NOCHANGE);
         }},
        {{"set", "1", "mac", "02:AA:bb:0c:0d:0e"}, 1,
         [](const TARMEL_IFCONF &p) {
             const uint8_t want[6] = {0x02, 0xaa, 0xbb, 0x0c, 0x0d, 0x0e};
             // Upper and lower case digits are mixed on purpose: AA and bb must give the same kind
             // of bytes.
             EXPECT_EQ(std::memcmp(p.ifDev.au8MAC, want, 6), 0);
         }},
        {{"set", "1", "dns", "10.0.0.53"}, 1,
         [](const TARMEL_IFCONF &p) {
             EXPECT_STREQ(p.ifIPv4.szDNS1, "10.0.0.53");
             EXPECT_STREQ(p.ifIPv4.szDNS2, "0.0.0.0") << "the list given is the whole list";
             EXPECT_STREQ(p.ifIPv4.szDNS3, "0.0.0.0");
             // The family of the addresses picks the list, so the IPv6 servers stay untouched
             // here, and the IPv4 ones in the next case.
             EXPECT_EQ(p.ifIPv6.szDNS1[0], TARMEL_TEXT_NOCHANGE);
         }},
        {{"set", "1", "dns", "2001:db8::53", "2001:db8::54"}, 1,
         [](const TARMEL_IFCONF &p) {
             EXPECT_STREQ(p.ifIPv6.szDNS1, "2001:db8::53");
             EXPECT_STREQ(p.ifIPv6.szDNS2, "2001:db8::54");
             EXPECT_STREQ(p.ifIPv6.szDNS3, "::");
             EXPECT_EQ(p.ifIPv4.szDNS1[0], TARMEL_TEXT_NOCHANGE);
         }},
    };
    for (const Case &c : cases) {
        // The trace reads the third and fourth word, so a new case needs at least four.
        SCOPED_TRACE(c.args[2] + " " + c.args[3]);
        // The masks are compared for equality below, so the request of the case before must be
        // gone first; otherwise the bit of interface 1 would still be set when interface 3 is
        // checked.
        take_request();
        Result r = ctl(c.args);
        ASSERT_EQ(r.code, 0) << r.all();
        EXPECT_EQ(shm_->u16ConfChangeMask, 1u << c.id);
        EXPECT_EQ(shm_->u16StaticReqMask, 1u << c.id);
        // Interface 1 is bit 1 but slot 0, because bit 0 of the mask stands for the global
        // settings.
        c.check(shm_->asIfConfPending[c.id - 1]);
    }

    take_request();
    Result r = ctl({"--json", "set", "domain", "example.org"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_TRUE(JsonCheck::valid(r.out)) << r.out;
    // The domain is a global setting, so bit 0 is set and no interface bit.
    EXPECT_EQ(shm_->u16ConfChangeMask, 1u);
    EXPECT_STREQ(shm_->sGlbConfPending.szDomainName, "example.org");
    // Host name and domain share one structure; the one not named has to carry the no-change mark.
    EXPECT_EQ(shm_->sGlbConfPending.szHostName[0], TARMEL_TEXT_NOCHANGE);
}

// ff:ff:ff:ff:ff:ff asks for the default MAC the platform recorded: without
// one it is refused (it would change nothing); with one it is requested.
TEST_F(CtlSet, TheDefaultMacIsRequestedOnlyWhereOneIsRecorded)
{
    store_set("procsync_proc_tarmel", "10");
    Result r = ctl({"set", "1", "mac", "ff:ff:ff:ff:ff:ff"});
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_NE(r.err.find("interface 1 has no default MAC recorded"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was sent"), std::string::npos) << r.err;
    EXPECT_EQ(shm_->u16ConfChangeMask, 0);

    const uint8_t def[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(shm_->aau8DefMAC[0], def, 6);
    r = ctl({"set", "1", "mac", "ff:ff:ff:ff:ff:ff"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_TRUE(has_line(r.out, "MAC Address", "02:11:22:33:44:55 (the default MAC) (requested)")) << r.out;
    EXPECT_EQ(shm_->u16ConfChangeMask, 1u << 1);
    const uint8_t clear[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(std::memcmp(shm_->asIfConfPending[0].ifDev.au8MAC, clear, 6), 0);
    take_request();
}

TEST_F(CtlSet, LibraryRefusalsNameTheStatus)
{
    struct Case {
        std::vector<std::string> args;
        std::string status;
    };
    // Without the ready mark of the daemon nothing is handed over.
    Result r = ctl({"set", "1", "mtu", "1400"});
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_NE(r.err.find("0xa0004 TARMEL_E_DAEMON_NOT_READY"), std::string::npos) << r.all();

    // From here on a request would be accepted for handover, so each failure below is due to its
    // value.
    store_set("procsync_proc_tarmel", "10");
    // These values are well formed, so they pass the command line and are refused by the library.
    // Among them are a loopback address, an IPv6 multicast address and prefix length 0.
    const Case cases[] = {
        {{"set", "1", "mtu", "9000"}, "0x50015 TARMEL_E_REQ_MTU"},
        {{"set", "1", "ipv4", "127.0.0.5/8"}, "0x5001b TARMEL_E_REQ_V4_ADDR"},
        {{"set", "1", "ipv4", "10.0.0.5/0"}, "0x5001c TARMEL_E_REQ_V4_NETMASK"},
        {{"set", "1", "ipv6", "ff02::1/64"}, "0x50024 TARMEL_E_REQ_V6_ADDR"},
        {{"set", "1", "vlan", "4095"}, "0x50017 TARMEL_E_REQ_VLAN_ID"},
        {{"set", "1", "vlan", "10", "prio", "9"}, "0x50018 TARMEL_E_REQ_VLAN_PRIORITY"},
        {{"set", "1", "mac", "00:00:00:00:00:00"}, "0x50010 TARMEL_E_REQ_MAC"},
        {{"set", "hostname", "bad_name!"}, "0x50009 TARMEL_E_GLB_HOSTNAME"},
    };
    for (const Case &c : cases) {
        r = ctl(c.args);
        EXPECT_EQ(r.code, 1) << r.all();
        EXPECT_NE(r.err.find(c.status), std::string::npos) << r.all();
        // One refused request that got through would leave its bit set, and this check would then
        // fail for its case.
        EXPECT_EQ(shm_->u16ConfChangeMask, 0) << "a refused request is not handed over";
    }

    r = ctl({"--json", "set", "1", "mtu", "9000"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(JsonCheck::valid(r.out)) << r.out;
    EXPECT_NE(r.out.find("\"status_name\":\"TARMEL_E_REQ_MTU\""), std::string::npos) << r.out;
    // The document also names the library call that refused, not just the status.
    EXPECT_NE(r.out.find("\"operation\":\"murb_tarmel_ifconfset\""), std::string::npos) << r.out;
}

TEST_F(CtlSet, WaitGivesUpWhenNoDaemonTakesTheRequest)
{
    store_set("procsync_proc_tarmel", "10");
    Result r = ctl({"--json", "set", "1", "mtu", "1400", "--wait", "--timeout", "1"});
    EXPECT_EQ(r.code, 5) << "still pending has its own exit status\n" << r.all();
    EXPECT_TRUE(JsonCheck::valid(r.out)) << r.out;
    EXPECT_NE(r.out.find("\"taken\":false"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("still pending: it may be applied later (the daemon did not take it within 1 s)"),
              std::string::npos)
        << r.out;

    // The next request finds the hand-over busy: nothing is sent.
    const uint16_t before = shm_->u16ConfChangeMask;
    const auto asked = std::chrono::steady_clock::now();
    r = ctl({"set", "1", "mtu", "1300", "--timeout", "1"});
    EXPECT_EQ(r.code, 4) << "busy has its own exit status\n" << r.all();
    EXPECT_NE(r.err.find("busy: nothing was sent"), std::string::npos) << r.all();
    EXPECT_EQ(shm_->asIfConfPending[0].ifDev.MTU, 1400) << "the pending request is untouched";
    EXPECT_EQ(shm_->u16ConfChangeMask, before);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10)) << "bounded by --timeout";
}

TEST(CtlCommandLine, BadInputIsAUsageErrorNeverACrash)
{
    // Each line is a command the tool must reject while reading its arguments. No segment exists
    // here, so one that got as far as opening it would return 1 instead of 2. Some sit just past a
    // limit: interface 5, prefix lengths 33 and 129, a host name of 64 characters, channel 256 and
    // entries 0 and 16. Others are too large for their type, such as the 20-digit MTU and the mask
    // 0x1ffffffff, which needs 33 bits.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"bogus"},
        {"--bogus", "show"},
        {"show", "0"},
        {"show", "5"},
        {"show", "1", "2"},
        {"show", "v6"},
        {"show", "link", "x"},
        {"set"},
        {"set", "1"},
        {"set", "9", "mtu", "1400"},
        {"set", "1", "speed", "100"},
        {"set", "1", "mtu"},
        {"set", "1", "mtu", "abc"},
        {"set", "1", "mtu", "-5"},
        {"set", "1", "mtu", "99999999999999999999"},
        {"set", "1", "mtu", "0x"},
        {"set", "1", "ipv4", "10.0.0.1"},
        {"set", "1", "ipv4", "300.1.2.3/24"},
        {"set", "1", "ipv4", "1.2.3.4/33"},
        {"set", "1", "ipv4", "1.2.3.4/24", "gw"},
        {"set", "1", "ipv4", "1.2.3.4/24", "via", "1.2.3.1"},
        {"set", "1", "ipv4", "1.2.3.4/24", "gw", "fe80::1"},
        {"set", "1", "ipv6", "2001:db8::1/129"},
        {"set", "1", "ipv6", "2001:db8::1"},
        {"set", "1", "mac", "zz:00:00:00:00:00"},
        {"set", "1", "mac", "00:11:22:33:44"},
        {"set", "1", "mac", "00:11:22:33:44:55:66"},
        {"set", "1", "dns"},
        {"set", "1", "dns", "1.1.1.1", "2001:db8::1"},
        {"set", "1", "dns", "1.1.1.1", "2.2.2.2", "3.3.3.3", "4.4.4.4"},
        {"set", "hostname"},
        {"set", "hostname", std::string(64, 'a')},
        {"mode", "set"},
        {"mode", "set", "x"},
        {"mode", "enable", "0x1ffffffff"},
        {"mode", "frob"},
        {"ncsi"},
        {"ncsi", "set", "1", "256"},
        {"ncsi", "set", "1", "1", "unsafe"},
        {"pfw", "set", "0"},
        {"pfw", "set", "16"},
        {"pfw", "set", "3", "port"},
        {"pfw", "set", "3", "proto", "sctp"},
        {"pfw", "set", "3", "to", "not-an-address"},
        {"pfw", "clear"},
        {"check", "extra"},
        {"status", "nonsense"},
        {"--brief", "set", "1", "mtu", "1400"},
        {"show", "--brief", "1"},
        {"--force", "show"},
        {"status", "0xfffffffff"},
        {"show", "1", "--wait"},
        {"--timeout"},
        {"--timeout", "0", "set", "1", "mtu", "1400"},
    };
    for (const auto &args : cases) {
        std::string line;
        for (const std::string &a : args) {
            // Brackets show where each argument begins and ends; the empty command gives an empty
            // line.
            line += "[" + a + "]";
        }
        Result r = ctl(args);
        EXPECT_EQ(r.code, 2) << line << "\n" << r.all();
        // The prefix shows that the tool ended with a message of its own, which the exit code
        // alone would not prove.
        EXPECT_NE(r.err.find("tarmelctl: "), std::string::npos) << line << "\n" << r.all();
    }
    Result r = ctl({"--json", "set", "1", "mtu", "abc"});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(JsonCheck::valid(r.out)) << r.out;
    // Under --json a usage error is also a document on standard output, with the text in its own
    // member.
    EXPECT_NE(r.out.find("\"usage\":\"bad MTU 'abc'"), std::string::npos) << r.out;
}

TEST(CtlCommandLine, EveryStatusConstantOfTheHeaderHasItsName)
{
    // "#define TARMEL_E_NAME  0x12345u" (and TARMEL_OK, TARMEL_PORT_INVALID).
    std::ifstream header(std::string(TARMEL_SOURCE_DIR) + "/include/tarmel.h");
    std::vector<std::string> args = {"code"};
    std::vector<std::string> expected;
    std::string line;
    while (std::getline(header, line)) {
        std::istringstream words(line);
        std::string define, name, value;
        words >> define >> name >> value;
        bool status = name.rfind("TARMEL_E_", 0) == 0 || name == "TARMEL_OK" || name == "TARMEL_PORT_INVALID";
        if (define != "#define" || !status || value.size() < 2 || value.back() != 'u') {
            continue;
        }
        value.pop_back();
        args.push_back(value);
        char want[128];
        std::snprintf(want, sizeof want, "0x%lx %s", std::stoul(value, nullptr, 0), name.c_str());
        expected.push_back(want);
    }
    ASSERT_GT(expected.size(), 60u);
    Result r = ctl(args);
    ASSERT_EQ(r.code, 0) << "every code has its meaning\n" << r.all();
    EXPECT_EQ(r.out.find("not a status code of this library"), std::string::npos) << r.out;
    for (const std::string &e : expected) {
        // Conflict codes carry the service name after the status name.
        size_t at = r.out.find(e);
        bool whole = at != std::string::npos && (r.out[at + e.size()] == ':' || r.out[at + e.size()] == ' ');
        EXPECT_TRUE(whole) << e << " is missing from the name table\n" << r.out;
    }
    // A port conflict names the service it is with.
    r = ctl({"status", "0xc0002", "0x12345"});
    EXPECT_EQ(r.code, 1) << "0x12345 is no code\n" << r.all();
    EXPECT_NE(r.out.find("0xc0002 TARMEL_E_PORT_IN_USE+0x2 (IPMI SP): a port already used by another service\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("0x12345 UNKNOWN: not a status code of this library\n"), std::string::npos) << r.out;
}
