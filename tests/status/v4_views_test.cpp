// IPv4 and VLAN views: the DHCPv4 lease file of the device, the persistent
// IPv4, VLAN and global settings, and the configuration dump event.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "status_env.hpp"
#include "tarmel.h"

using namespace status_test;

namespace {

// Compares the IPv4, VLAN and global views with files that the tests put in place. Lease tests
// write /tmp/<device>_dhcpinfo, read it through dhcp(), and mostly pass the result to
// expect_view() together with a V4Want of expected texts. Static tests read the installed
// net_config.ini and change single keys between calls, so an edit stays in force for the later
// steps of the same test. The last test raises the dump event and looks for it in the event file,
// then for the error text on stdout.
struct V4Want {
    const char *addr, *mask, *gw, *dns1, *dns2, *dns3, *sid, *domain, *host;
    uint8_t valid;
};

void expect_view(const TARMEL_V4DHCP &v, const V4Want &w)
{
    EXPECT_STREQ(v.addr, w.addr);
    EXPECT_STREQ(v.Netmask, w.mask);
    EXPECT_STREQ(v.szGW, w.gw);
    EXPECT_STREQ(v.szDNS1, w.dns1);
    EXPECT_STREQ(v.szDNS2, w.dns2);
    EXPECT_STREQ(v.szDNS3, w.dns3);
    EXPECT_STREQ(v.szServerID, w.sid);
    EXPECT_STREQ(v.szDomain, w.domain);
    EXPECT_STREQ(v.szHostname, w.host);
    EXPECT_EQ(v.u8HostnameValid, w.valid);
}

constexpr const char *Z = "0.0.0.0";
const V4Want NO_LEASE{Z, Z, Z, Z, Z, Z, Z, "", "", 0};

class V4Views : public StatusEnv {
protected:
    TARMEL_V4DHCP dhcp(uint32_t id = 1, uint32_t expect_rc = 0)
    {
        TARMEL_V4DHCP v;
        // The fill is not zero, so a text field the call leaves alone cannot pass for an empty
        // string.
        std::memset(&v, 0x5a, sizeof v);
        EXPECT_EQ(murb_tarmel_ifconfv4_getdhcp(id, &v), expect_rc);
        EXPECT_EQ(v.u8Spare, 0x5a); // never written
        return v;
    }
};

} // namespace

TEST_F(V4Views, DhcpLeaseFiles)
{
    struct Case {
        const char *fixture;
        V4Want want;
    } cases[] = {
        {nullptr, NO_LEASE},
        {"dhcpinfo_full", {"192.168.1.20", "255.255.255.0", "192.168.1.1", "192.168.1.2", "192.168.1.3", "9.9.9.9",
                           "192.168.1.254", "lab.example.net", "bmc-07", 1}},
        {"dhcpinfo_no_nm", NO_LEASE},
        // An invalid netmask: address and gateway are checked without one.
        {"dhcpinfo_bad_nm", {"192.168.1.0", Z, "192.168.1.255", "192.168.1.2", "192.168.1.3", "9.9.9.9",
                             "192.168.1.254", "lab.example.net", "bmc-07", 1}},
        {"dhcpinfo_no_domain", {"192.168.1.20", "255.255.255.0", "192.168.1.1", "192.168.1.2", "192.168.1.3",
                                "9.9.9.9", "192.168.1.254", "", "", 0}},
        {"dhcpinfo_bad_values", {Z, "255.255.255.0", Z, Z, Z, "9.9.9.9", Z, "lab.example.net", "", 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixture != nullptr ? c.fixture : "no lease file");
        // Removing the file first keeps the lease of one row from being read by another, so the
        // rows can stand in any order.
        remove_file("/tmp/eth0_dhcpinfo");
        if (c.fixture != nullptr) {
            install_fixture(std::string("status/") + c.fixture, "/tmp/eth0_dhcpinfo");
        }
        expect_view(dhcp(1), c.want);
    }
    // The lease of the interface's own device only.
    install_fixture("status/dhcpinfo_full", "/tmp/eth1_dhcpinfo");
    remove_file("/tmp/eth0_dhcpinfo");
    expect_view(dhcp(1), NO_LEASE);
    EXPECT_STREQ(dhcp(3).addr, "192.168.1.20");
}

TEST_F(V4Views, DhcpLeaseWithHugeValues)
{
    // A 10000-character value: the lease is refused whole by the parser,
    // or cut to the fields; never written past them.
    const std::string huge(10000, 'a');
    write_file("/tmp/eth0_dhcpinfo", "[dhcpinfo]\nnm = 255.255.255.0\nip = 192.168.1.20\ngw = " + huge +
                                         "\ndns1 = 1.2.3.4\ndomain = " + huge + "\nhostname = " + huge + "\n");
    TARMEL_V4DHCP v = dhcp(1);
    EXPECT_STREQ(v.szGW, Z);
    // Both outcomes pass this bound: 0 characters when the lease is refused, 63 when the value is
    // cut. strnlen() keeps the check inside the field even if no NUL is there.
    EXPECT_LE(strnlen(v.szDomain, sizeof v.szDomain), 63u);
    EXPECT_STREQ(v.szHostname, "");

    // Values that fit the parser's line but not the fields are cut.
    const std::string long_name(900, 'b');
    write_file("/tmp/eth0_dhcpinfo", "[dhcpinfo]\nnm = 255.255.255.0\nip = 192.168.1.20\ngw = 192.168.1.1\n"
                                     "dns1 = 1.2.3.4\ndns2 = 1.2.3.5\ndns3 = 1.2.3.6\nsid = " + long_name +
                                         "\ndomain = " + long_name + "\nhostname = " + long_name + "\n");
    v = dhcp(1);
    EXPECT_STREQ(v.addr, "192.168.1.20");
    EXPECT_STREQ(v.szServerID, Z);
    EXPECT_EQ(std::string(v.szDomain), std::string(63, 'b'));
    // Unlike the domain, which is cut to 63 characters, a host name that is too long is dropped
    // and marked as not valid.
    EXPECT_STREQ(v.szHostname, "");
    EXPECT_EQ(v.u8HostnameValid, 0);
}

TEST_F(V4Views, DeviceNameThatIsNoInterfaceNameReadsNoLease)
{
    install_fixture("status/dhcpinfo_full", "/tmp/eth0_dhcpinfo");
    // Both files exist so that a name used unchecked would find a lease: "../tmp/eth0" leads back
    // to /tmp/eth0_dhcpinfo, and "eth0 x" to this one.
    install_fixture("status/dhcpinfo_full", "/tmp/eth0 x_dhcpinfo");
    // The last name has 16 letters, one more than the 15 Linux allows for an interface name.
    for (const char *name : {"../tmp/eth0", "eth0 x", "", "abcdefghijklmnop"}) {
        SCOPED_TRACE(name);
        // live() refers to the record in the shared segment itself, so the next call sees the
        // change. Clearing the field first leaves nothing of a longer earlier name behind the new
        // one.
        std::memset(live(1).szDevName, 0, sizeof live(1).szDevName);
        std::snprintf(live(1).szDevName, sizeof live(1).szDevName, "%s", name);
        expect_view(dhcp(1), NO_LEASE);
    }
    std::memset(live(1).szDevName, 'e', sizeof live(1).szDevName); // no NUL at all
    expect_view(dhcp(1), NO_LEASE);
}

TEST_F(V4Views, DhcpArguments)
{
    TARMEL_V4DHCP v;
    EXPECT_EQ(murb_tarmel_ifconfv4_getdhcp(0, &v), TARMEL_E_INVALID_IFID);
    EXPECT_EQ(murb_tarmel_ifconfv4_getdhcp(5, &v), TARMEL_E_INVALID_IFID);
    // Interface 1 is valid, so the code comes from the null pointer and not from the ID.
    EXPECT_EQ(murb_tarmel_ifconfv4_getdhcp(1, nullptr), TARMEL_E_INVALID_ARG);
}

TEST_F(V4Views, StaticIPv4FromTheSection)
{
    TARMEL_V4STATIC v;
    ASSERT_EQ(murb_tarmel_ifconfv4_getstatic(1, &v), 0u);
    EXPECT_STREQ(v.addr, "192.168.10.41");
    EXPECT_STREQ(v.Netmask, "255.255.255.0");
    EXPECT_STREQ(v.szGW, "192.168.10.1");
    EXPECT_STREQ(v.szDNS1, "192.168.10.2");
    EXPECT_STREQ(v.szDNS2, "192.168.10.3");
    EXPECT_STREQ(v.szDNS3, Z);
    EXPECT_EQ(v.DHCP, 0);
    ASSERT_EQ(murb_tarmel_ifconfv4_getstatic(3, &v), 0u);
    EXPECT_EQ(v.DHCP, 0x87);

    // The broadcast address of the configured netmask is refused...
    set_config_key("ifconfig-1", "ifconfig_v4_addr", "192.168.10.255");
    ASSERT_EQ(murb_tarmel_ifconfv4_getstatic(1, &v), 0u);
    EXPECT_STREQ(v.addr, Z);
    // ...but taken when the netmask is invalid (checked without netmask).
    set_config_key("ifconfig-1", "ifconfig_v4_netmask", "255.0.255.0");
    ASSERT_EQ(murb_tarmel_ifconfv4_getstatic(1, &v), 0u);
    EXPECT_STREQ(v.addr, "192.168.10.255");
    EXPECT_STREQ(v.Netmask, Z);
}

TEST_F(V4Views, StaticViewFailures)
{
    TARMEL_V4STATIC v4;
    TARMEL_VLANSTATIC vlan;
    EXPECT_EQ(murb_tarmel_ifconfv4_getstatic(0, &v4), TARMEL_E_INVALID_IFID);
    EXPECT_EQ(murb_tarmel_ifconfv4_getstatic(4, &v4), TARMEL_E_INVALID_IFID); // no configuration ID
    EXPECT_EQ(murb_tarmel_ifconfvlan_getstatic(4, &vlan), TARMEL_E_INVALID_IFID);
    // Two arguments are wrong here, and the code shows that the interface ID is checked before the
    // pointer.
    EXPECT_EQ(murb_tarmel_ifconfvlan_getstatic(5, nullptr), TARMEL_E_INVALID_IFID);
    EXPECT_EQ(murb_tarmel_ifconfvlan_getstatic(1, nullptr), TARMEL_E_INVALID_ARG);
    // One unusable key spoils the whole section, so both views of interface 1 fail although
    // neither is asked for the MTU. Keep this step last: later reads of the section would fail
    // too.
    set_config_key("ifconfig-1", "ifconfig_dev_mtu", "99999");
    EXPECT_EQ(murb_tarmel_ifconfv4_getstatic(1, &v4), TARMEL_E_SECTION_UNUSABLE);
    EXPECT_EQ(murb_tarmel_ifconfvlan_getstatic(1, &vlan), TARMEL_E_SECTION_UNUSABLE);
}

TEST_F(V4Views, VlanAndGlobalFromTheFile)
{
    TARMEL_VLANSTATIC vlan;
    ASSERT_EQ(murb_tarmel_ifconfvlan_getstatic(3, &vlan), 0u);
    EXPECT_EQ(vlan.u8Enabled, LAN_TRUE);
    EXPECT_EQ(vlan.u16ID, 120);
    EXPECT_EQ(vlan.u8Priority, 3);
    EXPECT_EQ(vlan.NCSIFilter, 2);

    TARMEL_GLBCONF g;
    ASSERT_EQ(murb_tarmel_glbconfget_static(&g), 0u);
    EXPECT_STREQ(g.szHostName, "bmc-r640-07");
    EXPECT_STREQ(g.szDomainName, "lab.example.net");
    EXPECT_EQ(g.u8DNSEnable, 2);
    EXPECT_EQ(g.u8DDNSEnable, 1);
    EXPECT_EQ(g.u8V6DNSPref, 1);
    // The call succeeded just before, so the error shows that the file is read again on each call.
    remove_file(NET_CONFIG);
    EXPECT_EQ(murb_tarmel_glbconfget_static(&g), TARMEL_E_INI_PARSE);
}

TEST_F(V4Views, ConfigurationDumpEvent)
{
    EXPECT_EQ(tarmel_conf_dump(), 0);
    EXPECT_NE(read_file("/run/tarmel/events.jsonl").find("\"event\":\"DisplayInterfaceConf\""), std::string::npos);

    setenv("TARMEL_EVENT_JOURNAL", "/run/tarmel", 1); // a directory: the event cannot be raised
    testing::internal::CaptureStdout();
    // The return value is left unchecked; the message on stdout is what this step tests.
    tarmel_conf_dump();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "qav_event_occurred failed for event 'DisplayInterfaceConf'\n");
    // The variable belongs to the whole process and would otherwise keep redirecting later events.
    unsetenv("TARMEL_EVENT_JOURNAL");
}
