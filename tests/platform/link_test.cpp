/*
 * Checks what callers learn about a port and the script prepared for a switch of its address. The
 * link and DDNS queries return a status code and write the answer through a pointer, so both are
 * checked after a call. The link query takes its device from the interface's record, which some
 * tests point at another device first. The script test works on one shared record step by step, so
 * each result depends on the fields set before it.
 */
#include <sys/stat.h>

#include "platform/link.hpp"
#include "emulation.hpp"
#include "platform_fixture.hpp"

using namespace tarmel_test;

class LinkTest : public PlatformTest {};

TEST_F(LinkTest, VethLinkFollowsThePeer)
{
    TARMEL_SKIP_WITHOUT(Facility::EthtoolIoctl);
    ASSERT_EQ(run("ip link set eth0 up"), 0);
    TARMEL_LINKSTATUS st;
    // The 0x77 fill makes a field that the call leaves unwritten differ from all the values
    // expected below.
    std::memset(&st, 0x77, sizeof st);
    ASSERT_EQ(murb_tarmel_getlinkstatus(1, &st), 0u);
    EXPECT_EQ(st.u8LinkUp, 2);
    // veth reports 10 Gb/s full duplex, auto-negotiation off, no port.
    EXPECT_EQ(st.u8Speed, 0);
    EXPECT_EQ(st.u8Duplex, 1);
    EXPECT_EQ(st.u8AutoNeg, 1);

    // Only the peer goes down and eth0 itself stays up, so the change from 2 to 1 shows that the
    // state follows the carrier, not the device's own up flag.
    ASSERT_EQ(run("ip link set eth0p down"), 0);
    ASSERT_EQ(murb_tarmel_getlinkstatus(1, &st), 0u);
    EXPECT_EQ(st.u8LinkUp, 1);
}

TEST_F(LinkTest, RefusedQueries)
{
    TARMEL_LINKSTATUS st {};
    set_record(1, "eth7");
    EXPECT_EQ(murb_tarmel_getlinkstatus(1, &st), TARMEL_E_PORT_IN_USE);
    set_record(1, "eth0aaaaaaaaaaaaaaaaa"); // longer than the kernel's 15
    EXPECT_EQ(murb_tarmel_getlinkstatus(1, &st), TARMEL_E_PORT_IN_USE);
    EXPECT_EQ(murb_tarmel_getlinkstatus(0, &st), TARMEL_E_INVALID_IFID);
    EXPECT_EQ(murb_tarmel_getlinkstatus(5, &st), TARMEL_E_INVALID_IFID);
    // The skip stands here so that the refusals above are still checked where the ioctl is
    // missing.
    TARMEL_SKIP_WITHOUT(Facility::EthtoolIoctl);
    set_record(1, "lo");
    EXPECT_NE(murb_tarmel_getlinkstatus(1, &st), TARMEL_E_PORT_IN_USE) << "lo answers the link query";
}

TEST_F(LinkTest, WifiStatusText)
{
    // "Connected" counts only as the value of media_state: the second text has the word on a line
    // of its own and is still down, and the last has it after a cut-off key.
    struct Case {
        const char *text;
        bool up;
    } cases[] = {
        {"driver_name=\"wlan\"\nmedia_state=\"Connected\"\n", true},
        {"Connected\nmedia_state=\"Disconnected\"\n", false},
        {"media_state=\"Disconnected\"\n", false},
        {"", false},
        {"media_stat Connected", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(tarmel::wifi_text_connected(c.text), c.up) << c.text;
    }
    // No driver file here: the status cannot be read.
    set_record(1, "mlan0");
    TARMEL_LINKSTATUS st {};
    EXPECT_EQ(murb_tarmel_getlinkstatus(1, &st), TARMEL_E_INI_KEY);
}

TEST_F(LinkTest, DdnsResult)
{
    uint8_t out = 9;
    EXPECT_EQ(murb_tarmel_getDDNSResult(2, 1, &out), TARMEL_E_CONFIG_INCONSISTENT);
    // An empty result file is a success with result 0, while a missing one is an error.
    write_file("/tmp/ddns_v4if02_result", "");
    EXPECT_EQ(murb_tarmel_getDDNSResult(2, 1, &out), 0u);
    EXPECT_EQ(out, 0);
    // Arguments 4 and 0 select the v6 file of interface 4; only the leading 17 is taken and the
    // words after it are ignored.
    write_file("/tmp/ddns_v6if04_result", "17 bad auth\n");
    EXPECT_EQ(murb_tarmel_getDDNSResult(4, 0, &out), 0u);
    EXPECT_EQ(out, 17);
    EXPECT_EQ(murb_tarmel_getDDNSResult(0, 1, &out), TARMEL_E_INVALID_IFID);
    EXPECT_EQ(murb_tarmel_getDDNSResult(5, 1, &out), TARMEL_E_INVALID_IFID);
}

TEST_F(LinkTest, FailoverScript)
{
    const char *path = "/tmp/network_config/switch_failover_ip";
    TARMEL_IFCONF &r = shm_->asIfConfCurrent[0];
    std::snprintf(r.ifIPv4.addr, 16, "%s", "10.0.0.5");
    std::snprintf(r.ifIPv4.Netmask, 16, "%s", "255.255.255.0");
    std::snprintf(r.ifIPv4.szGW, 16, "%s", "10.0.0.1");
    std::snprintf(r.ifIPv4.szDNS1, 16, "%s", "10.0.0.2");
    std::snprintf(r.ifIPv4.szDNS2, 16, "%s", "10.0.0.3");
    r.ifIPv4.szDNS3[0] = '\0';

    EXPECT_EQ(murb_tarmel_failover_switch_prepare(), TARMEL_E_NOT_SUPPORTED);
    EXPECT_FALSE(file_exists(path));

    // The 0x20 value is the only change since the refused call, so it alone decides whether a
    // script is written.
    r.ifIPv4.DHCP = 0x20;
    ASSERT_EQ(murb_tarmel_failover_switch_prepare(), 0u);
    // The empty third DNS server still appears as a quoted empty word, so dns3 keeps its argument.
    // The last script line deletes the script once it has run.
    EXPECT_EQ(read_file(path), "#!/bin/sh\nsleep 1\n"
                               "murbifconfig cur inet dhcp_failover_static add \"10.0.0.5\" netmask "
                               "\"255.255.255.0\" route \"10.0.0.1\" dns1 \"10.0.0.2\" dns2 \"10.0.0.3\" dns3 \"\" \n"
                               "rm /tmp/network_config/switch_failover_ip\n");

    // A value that is not an address text never reaches the script.
    std::snprintf(r.ifIPv4.szDNS3, 16, "%s", "$(reboot)");
    remove_file(path);
    EXPECT_EQ(murb_tarmel_failover_switch_prepare(), TARMEL_E_NOT_SUPPORTED);
    EXPECT_FALSE(file_exists(path));

    // The script is created afresh, never through a planted link.
    r.ifIPv4.szDNS3[0] = '\0';
    write_file("/tmp/victim", "keep\n");
    ASSERT_EQ(symlink("/tmp/victim", path), 0);
    ASSERT_EQ(murb_tarmel_failover_switch_prepare(), 0u);
    EXPECT_EQ(read_file("/tmp/victim"), "keep\n");
    struct stat st {};
    // lstat is needed because stat would follow a link left in place and report the regular file
    // behind it.
    ASSERT_EQ(lstat(path, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}
