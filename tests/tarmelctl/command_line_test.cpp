// What the command line promises: one exit status per kind of mistake,
// status and code apart, modes by what 'mode list' shows, --version.
#include <climits>
#include <cstdlib>

#include "ctl_support.hpp"

using namespace ctl_test;

// Adds nothing to SegmentTest but a suite name; shm_ and the segment behind it come from there.
class CtlLine : public SegmentTest {};

TEST_F(CtlLine, ValuesNotAllowedAreRefusedAndWordsNotUnderstoodAreUsage)
{
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    // Values close to a limit separate the two statuses. Priorities 8 and 128 fit in a byte but
    // exceed the 3-bit range 0..7, so they give 1, while 256 does not fit and gives 2. Likewise
    // VLAN 4095 is a reserved ID that fits its field, but 70000 is more than 16 bits hold. An MTU
    // of 67 is one below the IPv4 minimum of 68, and the MAC address has its group bit set.
    const Case cases[] = {
        // Read, but not allowed: refused (1), whether tarmelctl or the
        // library judges.
        {{"set", "1", "vlan", "0"}, 1},
        {{"set", "1", "vlan", "4095"}, 1},
        {{"set", "1", "mtu", "0"}, 1},
        {{"set", "1", "mtu", "67"}, 1},
        {{"set", "1", "vlan", "10", "prio", "8"}, 1},
        {{"set", "1", "vlan", "10", "prio", "128"}, 1},
        {{"set", "1", "mac", "01:00:00:00:00:00"}, 1},
        // Not understood, or too large for its field: usage (2).
        {{"set", "1", "vlan", "x"}, 2},
        {{"set", "1", "vlan", "70000"}, 2},
        {{"set", "1", "vlan", "10", "prio", "256"}, 2},
        {{"set", "1", "mtu", "70000"}, 2},
        {{"status", "5"}, 2},
        {{"status", "1", "2"}, 2},
    };
    for (const Case &c : cases) {
        // The brackets show in a failure message where each argument begins and ends.
        std::string line;
        for (const std::string &a : c.args) {
            line += "[" + a + "]";
        }
        Result r = ctl(c.args);
        EXPECT_EQ(r.code, c.code) << line << "\n" << r.all();
    }
    // The help has to document the same two codes that the table checks.
    Result help = ctl({"--help"});
    EXPECT_NE(help.out.find("  1  refused or failed: a value that is not allowed"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("  2  usage: "), std::string::npos) << help.out;
}

TEST_F(CtlLine, StatusShowsInterfacesAndCodeNamesStatusCodes)
{
    Result all = ctl({"status"});
    ASSERT_EQ(all.code, 0) << all.all();
    Result one = ctl({"status", "3"});
    ASSERT_EQ(one.code, 0) << one.all();
    EXPECT_EQ(one.out.rfind("3 ", 0), 0u) << one.out;
    EXPECT_EQ(std::count(one.out.begin(), one.out.end(), '\n'), 1) << one.out;
    EXPECT_NE(all.out.find(one.out.substr(0, one.out.find("  "))), std::string::npos) << all.out << one.out;

    // One line per code: its name and what it means (decimal or hexadecimal).
    const std::string mode_line = "0x20001 TARMEL_E_MODE_NOT_AVAILABLE: the network mode is not available here (not "
                                  "supported, not enabled, or its NC-SI package is missing)\n";
    Result code = ctl({"code", "0", "131073"});
    ASSERT_EQ(code.code, 0) << code.all();
    EXPECT_EQ(code.out, "0x0 TARMEL_OK: success\n" + mode_line);
    // Scripts that name hexadecimal codes through status keep working.
    Result old = ctl({"status", "0x20001"});
    EXPECT_EQ(old.code, 0) << old.all();
    EXPECT_EQ(old.out, mode_line);
    // A code the library does not define is said so, and fails.
    Result unknown = ctl({"code", "0x20001", "0x12345"});
    EXPECT_EQ(unknown.code, 1) << unknown.all();
    EXPECT_EQ(unknown.out, mode_line + "0x12345 UNKNOWN: not a status code of this library\n");
    EXPECT_NE(unknown.err.find("not a status code of this library: 0x12345"), std::string::npos) << unknown.err;
    unknown = ctl({"--json", "code", "0x12345"});
    EXPECT_EQ(unknown.code, 1) << unknown.all();
    EXPECT_TRUE(JsonCheck::valid(unknown.out)) << unknown.out;
}

// Messages are in the words of the command line: a near miss names the word
// meant, a failure the operation (not the library function), a file its path.
TEST_F(CtlLine, MessagesSpeakTheUsersWords)
{
    struct Case {
        std::vector<std::string> args;
        const char *said;
    };
    const Case cases[] = {
        {{"stauts"}, "unknown command 'stauts' (did you mean 'status'?)"},
        {{"shwo", "1"}, "unknown command 'shwo' (did you mean 'show'?)"},
        {{"--jsno", "show"}, "unknown option '--jsno' (did you mean '--json'?)"},
        {{"xyzzy"}, "unknown command 'xyzzy'\n"},
    };
    for (const Case &c : cases) {
        Result r = ctl(c.args);
        EXPECT_EQ(r.code, 2) << r.all();
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    Result r = ctl({"mode", "disable", "0x4"});
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_EQ(r.err.find("murb_"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("disabling the net modes failed: 0x20001"), std::string::npos) << r.err;

    write_file(NET_CONFIG, read_file(NET_CONFIG) + "garbage line\n");
    r = ctl({"check"});
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_EQ(r.all().find("/proc/self/fd/"), std::string::npos) << r.all();
    EXPECT_NE(r.out.find("syntax error in " + NET_CONFIG), std::string::npos) << r.all();
}

TEST_F(CtlLine, ModesAreSetByWhatModeListShows)
{
    Result list = ctl({"mode", "list"});
    ASSERT_EQ(list.code, 0) << list.all();
    // 1 is also the number of net mode 1 SHARED: only the name is offered.
    EXPECT_TRUE(has_line(list.out, "Switch With", "mode set dedicated")) << list.out;
    EXPECT_TRUE(has_line(list.out, "Switch With", "mode set 0 | mode set shared; plug-in card with NC-SI package P: "
                                                  "mode set card-P (P 0..6)"))
        << list.out;
    EXPECT_NE(list.out.find("Net Mode 2 DEDICATED\n"), std::string::npos) << list.out;

    // Net mode 2 is DEDICATED, interface mode 2 the plug-in card: refused,
    // naming both, and nothing is sent.
    Result r = ctl({"mode", "set", "2"});
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_NE(r.err.find("interface mode 2 is the plug-in card with NC-SI package 0 (mode set card-0)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("net mode 2 is DEDICATED (mode set dedicated)"), std::string::npos) << r.err;
    EXPECT_EQ(shm_->u32NetModeChangeMask, 0u);

    for (const char *word : {"dedicated", "DEDICATED"}) {
        r = ctl({"mode", "set", word});
        ASSERT_EQ(r.code, 0) << word << "\n" << r.all();
        EXPECT_EQ(shm_->u32NetModeChangeMask, 1u << 1) << word;
        take_request();
    }
    r = ctl({"mode", "set", "shared"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_TRUE(has_line(r.out, "Interface Mode", "0 (shared, on-board NC-SI package)")) << r.out;
    take_request();
    EXPECT_EQ(ctl({"mode", "set", "bogus"}).code, 2);
}

// A bare number is taken only where it names one mode whichever way it is
// read (interface mode ID or net mode number) in the file at hand.
TEST_F(CtlLine, BareModeNumbersAreTakenOnlyWhereEveryReadingAgrees)
{
    // Net modes 1 and 2 both the dedicated port: 1 names one mode either way.
    std::string agreeing = read_file(std::string(TARMEL_SOURCE_DIR) + "/tools/demo/netmode_conf.ini");
    const std::string shared_head = "descriptor = SHARED";
    ASSERT_NE(agreeing.find(shared_head), std::string::npos);
    const std::string mode1 = agreeing.substr(0, agreeing.find("[netmode-2]"));
    std::string mode2 = agreeing.substr(agreeing.find("[netmode-2]"));
    std::string dedicated1 = mode2;
    for (size_t at; (at = dedicated1.find("netmode-2")) != std::string::npos;) {
        dedicated1.replace(at, 9, "netmode-1");
    }
    agreeing = mode1.substr(0, mode1.find("[netmode-1]")) + dedicated1 + mode2;

    struct Case {
        const char *file; // "" the demo's
        const char *word;
        int code;
        uint32_t mask;    // the switch handed over
        const char *said; // in the refusal
    };
    const Case cases[] = {
        {"", "1", 1, 0,
         "mode set 1 is ambiguous: interface mode 1 is the dedicated port (mode set dedicated, net mode 2 DEDICATED), "
         "while net mode 1 is SHARED (mode set 0 | mode set shared; "},
        {"", "2", 1, 0, "interface mode 2 is the plug-in card with NC-SI package 0"},
        {"", "0", 0, 1u << 0, ""},
        {"", "dedicated", 0, 1u << 1, ""},
        {"agreeing", "1", 0, 1u << 1, ""},
        {"agreeing", "0", 0, 1u << 0, ""},
        // A card number picks an NC-SI package too: never a net mode number.
        {"agreeing", "2", 1, 0, "say the mode by name"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " mode set " + c.word);
        write_file(NETMODE_CONFIG, *c.file == '\0' ? read_file(std::string(TARMEL_SOURCE_DIR) +
                                                               "/tools/demo/netmode_conf.ini")
                                                    : agreeing);
        shm_->u8CurNetMode = 1; // a switch from elsewhere is handed over, whatever the word
        if (std::string(c.word) == "1" || std::string(c.word) == "dedicated") {
            shm_->u8CurNetMode = 0;
        }
        Result r = ctl({"mode", "set", c.word});
        EXPECT_EQ(r.code, c.code) << r.all();
        EXPECT_EQ(shm_->u32NetModeChangeMask, c.mask) << r.all();
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        take_request();
    }
}

TEST(CtlVersion, EveryProgramPrintsTheVersionOfTheBuild)
{
    // The library's file carries the version: libtarmel.so.X.Y.Z.
    char real[PATH_MAX];
    // The plain name is a link, and realpath follows it to the file that has the version in its
    // name.
    ASSERT_NE(realpath((std::string(TARMEL_BINARY_DIR) + "/libtarmel.so").c_str(), real), nullptr);
    std::string lib = real;
    // The 4 skips ".so." itself: "libtarmel.so.1.2.3" leaves "1.2.3".
    const std::string version = lib.substr(lib.find(".so.") + 4);
    ASSERT_FALSE(version.empty());
    const std::string tools = std::string(TARMEL_BINARY_DIR) + "/tools/";
    for (const std::string &prog : {tools + "tarmeld", tools + "tarmelctl", tools + "tarmel-lancontrol"}) {
        std::string out;
        EXPECT_EQ(run(prog + " --version", &out), 0) << prog;
        // The whole output is compared, so a program may print nothing but its own name without
        // the path, the version and a newline.
        EXPECT_EQ(out, prog.substr(prog.rfind('/') + 1) + " " + version + "\n") << prog;
    }
}

TEST_F(CtlLine, WithDhcpOnTheStaticAddressIsLabelledAndCanKeepTheLease)
{
    store_set("procsync_proc_tarmel", "10");
    // Bit 0x80 is the DHCP switch. The configured address stays in place beside it, so show has
    // two addresses to tell apart.
    shm_->asIfConfCurrent[0].ifIPv4.DHCP = 0x80;
    install_fixture("status/dhcpinfo_full", "/tmp/eth0_dhcpinfo");
    // Copied into a string, so that the comparisons below do not depend on later changes to the
    // segment.
    const std::string configured = shm_->asIfConfCurrent[0].ifIPv4.addr;
    Result r = ctl({"show", "1"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_TRUE(has_line(r.out, "Static Address (not in use)", configured)) << r.out;
    EXPECT_TRUE(has_line(r.out, "DHCP Address", "192.168.1.20")) << r.out;
    // The plain label must not appear with the static address, or a reader would take it for the
    // one in use.
    EXPECT_FALSE(has_line(r.out, "IP Address", configured)) << r.out;

    // DHCP off, and the lease's address, mask and gateway stay as static.
    take_request();
    r = ctl({"set", "1", "ipv4", "static"});
    ASSERT_EQ(r.code, 0) << r.all();
    const TARMEL_IFCONF &p = shm_->asIfConfPending[0];
    EXPECT_EQ(p.ifIPv4.DHCP & 0x80, 0);
    // Value and mask go together: the mask marks the DHCP bit as part of the request, and the
    // clear bit in DHCP switches it off.
    EXPECT_EQ(p.ifIPv4.DHCPMask, 0x80);
    EXPECT_STREQ(p.ifIPv4.addr, "192.168.1.20");
    EXPECT_STREQ(p.ifIPv4.Netmask, "255.255.255.0");
    EXPECT_STREQ(p.ifIPv4.szGW, "192.168.1.1");

    // Without a lease the configured address stays: only DHCP changes.
    take_request();
    // With this file gone there is no lease to take an address from, though the command is the
    // same as before.
    remove_file("/tmp/eth0_dhcpinfo");
    r = ctl({"set", "1", "ipv4", "static"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_EQ(shm_->asIfConfPending[0].ifIPv4.DHCPMask, 0x80);
    // The marker in the first character says that the address is to be left alone; an empty text
    // would not say that.
    EXPECT_EQ(shm_->asIfConfPending[0].ifIPv4.addr[0], TARMEL_TEXT_NOCHANGE);
}

TEST_F(CtlLine, AnIpv6PrefixOfZeroIsRefusedAndNothingSent)
{
    store_set("procsync_proc_tarmel", "10");
    // Taken first, so that a change mask found set below could only come from the refused command.
    take_request();
    Result r = ctl({"set", "1", "ipv6", "2001:db8:10::99/0"});
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_NE(r.err.find("IPv6 prefix length 0 is refused: it would put every IPv6 destination on-link"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(shm_->u16ConfChangeMask, 0u);
    // A length of 1 is the smallest one accepted, which shows that the refusal covers 0 alone and
    // not short prefixes in general.
    EXPECT_EQ(ctl({"set", "1", "ipv6", "2001:db8:10::99/1"}).code, 0);
}
