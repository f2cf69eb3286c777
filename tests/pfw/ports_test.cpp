// Service port conflict checks.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "pfw/pfw.hpp"
#include "pfw_support.hpp"
#include "sandbox.hpp"
#include "tarmel.h"

using namespace pfw_test;
using tarmel_test::store_set;

namespace {

// The services of a typical BMC: SSH 22 on, telnet 23 on, remote presence
// 5900, SNMP 161 on, web 80 and 443.
void typical_services()
{
    store_set("pm_int_ssh_port", "22");
    store_set("pm_bool_ssh_enabled", "1");
    store_set("pm_int_telnet_port", "23");
    store_set("pm_bool_telnet_enabled", "1");
    store_set("rp_int_vokp_port", "5900");
    store_set("s/snmp/config/agentPort", "161");
    store_set("s/snmp/config/SNMPv1Enable", "1");
    store_set("s/WebGui/config/httpport", "80");
    store_set("s/WebGui/config/httpsport", "443");
}

// Each test starts from the same store values, with no chassis family set and a newly made
// segment, and then changes just what it is about. The expected statuses follow from those values,
// so another port or switch in typical_services alters the results of several tests.
class PortChecks : public testing::Test {
protected:
    void SetUp() override
    {
        // The environment belongs to the whole process, so a value set by an earlier test or
        // inherited from the shell would still be there. With "vistrane" in place, port 703 would
        // give 0xc0003 where NineServiceTable expects 0.
        unsetenv("QVR_FAMILY");
        shm = make_segment();
        // A fatal failure in SetUp makes googletest skip the test body, so the tests can use shm
        // without checking it again.
        ASSERT_NE(shm, nullptr);
        typical_services();
    }
    TARMEL_SHM *shm = nullptr;
};

// A conflict is reported as 0xc0000 plus the position of the service in the table: 443 belongs to
// position 7 and gives 0xc0007. The second argument is the position to leave out, and -1 leaves
// out none, so 443 is free for self 7 but taken for self 6.
TEST_F(PortChecks, NineServiceTable)
{
    struct Case {
        uint32_t port;
        int32_t self;
        uint32_t status;
    } cases[] = {
        {22, -1, 0xc0000},  {22, 0, 0},          {23, -1, 0}, // telnet is never compared
        {623, 0, 0xc0002},  {623, 2, 0},         {703, -1, 0}, // IPMI_ST only on a chassis
        {5900, 1, 0xc0004}, {161, 7, 0xc0005},   {80, 7, 0xc0006},
        {443, 7, 0},        {443, 6, 0xc0007},   {67, 0, 0xc0008},
        {8080, -1, 0},      {0, -1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.port << " self " << c.self);
        EXPECT_EQ(murb_tarmel_ValidityCheckServicePort(c.port, c.self), c.status);
    }
}

// The family is looked up again on each call, since the answer has to follow setenv within one
// process. A family other than "vistrane" counts like no family at all, and self 3 is the position
// of IPMI_ST itself.
TEST_F(PortChecks, ChassisFamilyEnablesIpmiSt)
{
    setenv("QVR_FAMILY", "vistrane", 1);
    EXPECT_EQ(murb_tarmel_ValidityCheckServicePort(703, -1), 0xc0003u);
    EXPECT_EQ(murb_tarmel_ValidityCheckServicePort(703, 3), 0u);
    setenv("QVR_FAMILY", "other", 1);
    EXPECT_EQ(murb_tarmel_ValidityCheckServicePort(703, -1), 0u);
}

TEST_F(PortChecks, SwitchedOffServicesDoNotConflict)
{
    store_set("pm_bool_ssh_enabled", "0");
    // Either SNMP switch alone keeps port 161 in the comparison, so both must be 0 before it
    // becomes free. Turning on SNMPv3Enable by itself brings the conflict back below.
    store_set("s/snmp/config/SNMPv1Enable", "0");
    store_set("s/snmp/config/SNMPv3Enable", "0");
    EXPECT_EQ(murb_tarmel_ValidityCheckServicePort(22, -1), 0u);
    EXPECT_EQ(murb_tarmel_ValidityCheckServicePort(161, -1), 0u);
    store_set("s/snmp/config/SNMPv3Enable", "1");
    EXPECT_EQ(murb_tarmel_ValidityCheckServicePort(161, -1), 0xc0005u);
}

TEST_F(PortChecks, UnreadableValuesNeverConflict)
{
    // values the store cannot give: missing keys and texts that are no number
    for (const char *key : {"pm_int_ssh_port", "rp_int_vokp_port", "s/WebGui/config/httpport"}) {
        store_set(key, "not-a-number");
    }
    // The store keeps a key in a file of its own, with the slashes of the key written as %2F.
    // Removing the file makes the key missing, a different failure from the text above that cannot
    // be parsed.
    tarmel_test::remove_file("/var/lib/tarmel/store/s%2FWebGui%2Fconfig%2Fhttpsport");
    testing::internal::CaptureStdout();
    // Port 0 is in the list because a failed read that was taken for the number 0 would show up
    // here as a conflict.
    for (uint32_t port : {0u, 22u, 80u, 443u, 5900u}) {
        EXPECT_EQ(murb_tarmel_ValidityCheckServicePort(port, -1), 0u) << port;
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("tesk_tarmel_doGet_UINT - failed to get UINT 's/WebGui/config/httpsport'. varStatus=2, "
                       "varError=2"),
              std::string::npos)
        << out;

    // an unreadable switch counts as off
    tarmel_test::remove_file("/var/lib/tarmel/store/pm_bool_ssh_enabled");
    // A readable port is put back so that the missing switch is the one thing left that can keep
    // 22 from conflicting.
    store_set("pm_int_ssh_port", "22");
    EXPECT_EQ(murb_tarmel_ValidityCheckServicePort(22, -1), 0u);
    EXPECT_EQ(murb_tarmel_pfw_ValidityCheckPort(2222, 0, 1), 0u);
}

TEST_F(PortChecks, PortsAreReadBeforeTheSwitches)
{
    // Both keys are removed so that each failed read leaves a line on stdout. The positions of the
    // two lines then give the order of the reads.
    tarmel_test::remove_file("/var/lib/tarmel/store/s%2Fsnmp%2Fconfig%2FagentPort");
    tarmel_test::remove_file("/var/lib/tarmel/store/s%2Fsnmp%2Fconfig%2FSNMPv1Enable");
    testing::internal::CaptureStdout();
    EXPECT_EQ(murb_tarmel_ValidityCheckServicePort(161, -1), 0u);
    std::string out = testing::internal::GetCapturedStdout();
    const size_t port_line = out.find("failed to get UINT 's/snmp/config/agentPort'");
    const size_t switch_line = out.find("failed to get BOOL 's/snmp/config/SNMPv1Enable'");
    // Both lines must be present before their positions are compared: npos is the largest size_t,
    // so a missing switch line would satisfy EXPECT_LT on its own.
    ASSERT_NE(port_line, std::string::npos) << out;
    ASSERT_NE(switch_line, std::string::npos) << out;
    EXPECT_LT(port_line, switch_line) << out;
}

TEST_F(PortChecks, SnmpSwitch)
{
    EXPECT_EQ(murb_tarmel_snmp_IsEnabled(), 1);
    store_set("s/snmp/config/SNMPv1Enable", "0");
    store_set("s/snmp/config/SNMPv3Enable", "1");
    EXPECT_EQ(murb_tarmel_snmp_IsEnabled(), 1);
    store_set("s/snmp/config/SNMPv3Enable", "0");
    EXPECT_EQ(murb_tarmel_snmp_IsEnabled(), 0);
    tarmel_test::remove_file("/var/lib/tarmel/store/s%2Fsnmp%2Fconfig%2FSNMPv1Enable");
    tarmel_test::remove_file("/var/lib/tarmel/store/s%2Fsnmp%2Fconfig%2FSNMPv3Enable");
    testing::internal::CaptureStdout();
    // With both keys gone the answer is 0, not an error, and the failure is visible only in the
    // output.
    EXPECT_EQ(murb_tarmel_snmp_IsEnabled(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("tesk_tarmel_doGet_BOOL - failed to get BOOL 's/snmp/config/SNMPv3Enable'"), std::string::npos)
        << out;
}

// Port 81 is refused before the id is looked at, so even id 99 gets 0xc0019. After that, ports
// above 65535 and ids above 24 give 26. Port 0 is refused for ids 0 and 8 but accepted for 9 and
// 12, which lets a port-forwarding entry have no port.
TEST_F(PortChecks, ValidityStep)
{
    struct Case {
        uint32_t port;
        uint32_t id;
        uint32_t status;
    } cases[] = {
        {81, 0, 0xc0019},  {81, 12, 0xc0019}, {81, 99, 0xc0019}, // reserved before anything else
        {0, 0, 26},        {0, 8, 26},        {70000, 7, 26},    {65536, 12, 26},
        {2222, 25, 26},    {2222, 0xFFFFFFFF, 26},
        {0, 12, 0},        {0, 9, 0},         {65535, 7, 0},     {65535, 24, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.port << " id " << c.id);
        EXPECT_EQ(murb_tarmel_pfw_ValidityCheckPort(c.port, c.id, 0), c.status);
    }
}

// The second argument is the id of the asking service, which is left out of the comparison. A
// third argument of 1 skips the comparison when that service is itself switched off; 0 compares
// regardless of its switch.
TEST_F(PortChecks, WholeCheckInOrder)
{
    EXPECT_EQ(murb_tarmel_pfw_ValidityCheckPort(443, 7, 0), 0u); // only the service itself
    EXPECT_EQ(murb_tarmel_pfw_ValidityCheckPort(443, 6, 0), 0xc0007u);
    EXPECT_EQ(murb_tarmel_pfw_ValidityCheckPort(623, 0, 0), 0xc0002u);
    // a switched-off service is not compared when asked so
    store_set("pm_bool_ssh_enabled", "0");
    // Port 623 conflicts with position 2, yet the result is 0 because the asking service, SSH, is
    // off. The same call with 0 as the last argument still reports 0xc0002.
    EXPECT_EQ(murb_tarmel_pfw_ValidityCheckPort(623, 0, 1), 0u);
    EXPECT_EQ(murb_tarmel_pfw_ValidityCheckPort(623, 0, 0), 0xc0002u);
    store_set("pm_bool_telnet_enabled", "0");
    EXPECT_EQ(murb_tarmel_pfw_ValidityCheckPort(80, 1, 1), 0u);
    store_set("pm_bool_telnet_enabled", "1");
    EXPECT_EQ(murb_tarmel_pfw_ValidityCheckPort(80, 1, 1), 0xc0006u);
    store_set("s/snmp/config/SNMPv1Enable", "0");
    EXPECT_EQ(murb_tarmel_pfw_ValidityCheckPort(80, 5, 1), 0u);
    // services without a switch are always compared
    EXPECT_EQ(murb_tarmel_pfw_ValidityCheckPort(80, 4, 1), 0xc0006u);
    // port-forwarding entries take part only while the service runs
    EXPECT_EQ(murb_tarmel_pfw_ValidityCheckPort(80, 12, 1), 0u);
    EXPECT_EQ(murb_tarmel_pfw_ValidityCheckPort(80, 12, 0), 0xc0006u);
}

// The entry at array index i has the id 10 + i and the conflict status 0xc000a + i. Index 2 is
// therefore left out by id 12 and reported as 0xc000c, and index 14 has id 24 and status 0xc0018.
TEST_F(PortChecks, PortForwardingEntries)
{
    shm->asPfwEntry[2] = entry(2, "e3", 0x41, 1, 8443, "10.0.0.1", 8443);
    shm->asPfwEntry[3] = entry(2, "e4", 0x41, 1, 9000, "10.0.0.1", 9000);
    shm->asPfwEntry[4] = entry(1, "e5", 0x41, 1, 9100, "10.0.0.1", 9100); // switched off

    // service not started: entries are left out
    for (uint8_t state : {0, 1}) {
        // Both 0 and 1 mean not started, so the entries must stay out for either value even though
        // they are filled in.
        shm->u8PfwEnable = state;
        EXPECT_EQ(tarmel_pfw_check_active(), 0);
        EXPECT_EQ(tarmel_pfw_check_ports(8443, 6), 0u);
        EXPECT_EQ(murb_tarmel_pfw_ValidityCheckPort(8443, 6, 0), 0u);
    }
    shm->u8PfwEnable = LAN_TRUE;
    EXPECT_EQ(tarmel_pfw_check_active(), 1);
    EXPECT_EQ(tarmel_pfw_check_ports(8443, 6), 0xc000cu);
    EXPECT_EQ(murb_tarmel_TarmelStatusToStr(0xc000c), std::string("PORT_FORWARD_3"));
    EXPECT_EQ(murb_tarmel_pfw_ValidityCheckPort(8443, 6, 0), 0xc000cu);
    EXPECT_EQ(murb_tarmel_pfw_ValidityCheckPort(8443, 12, 0), 0u); // its own entry
    EXPECT_EQ(murb_tarmel_pfw_ValidityCheckPort(9000, 13, 0), 0u);
    EXPECT_EQ(murb_tarmel_pfw_ValidityCheckPort(9000, 12, 0), 0xc000du);
    EXPECT_EQ(murb_tarmel_pfw_ValidityCheckPort(9100, 12, 0), 0u);
    // entries come before the nine services
    shm->asPfwEntry[14] = entry(2, "e15", 0x41, 1, 443, "10.0.0.1", 443);
    // Port 443 is now used both by the entry at index 14 and by the web server. Id 6 sees the
    // entry first; id 24 leaves that entry out and so reaches the web server's 0xc0007.
    EXPECT_EQ(murb_tarmel_pfw_ValidityCheckPort(443, 6, 0), 0xc0018u);
    EXPECT_EQ(murb_tarmel_pfw_ValidityCheckPort(443, 24, 0), 0xc0007u);
}

TEST_F(PortChecks, SwitchedOffUsbLanLeavesEntriesOut)
{
    // net mode 1 of the fixtures names abstract interface 2 "Usb"
    tarmel_test::install_fixture("netmode_conf.ini", "/etc/sysconfig/network_config/netmode_conf.ini");
    install_config(shared_fixture());
    shm->u8CurNetMode = 0;
    shm->u8PfwEnable = LAN_TRUE;
    shm->asPfwEntry[2] = entry(2, "e3", 0x41, 1, 8443, "10.0.0.1", 8443);
    // Interface ids count from 1, so interface 2 is at array index 1. The service switch stays on
    // throughout, which makes this flag the only cause of the changed answers.
    shm->asIfConfCurrent[1].u8IfEnabled = LAN_TRUE;
    EXPECT_EQ(tarmel_pfw_check_active(), 1);
    EXPECT_EQ(murb_tarmel_pfw_ValidityCheckPort(8443, 6, 0), 0xc000cu);
    shm->asIfConfCurrent[1].u8IfEnabled = LAN_FALSE;
    EXPECT_EQ(tarmel_pfw_check_active(), 0);
    EXPECT_EQ(murb_tarmel_pfw_ValidityCheckPort(8443, 6, 0), 0u);
    EXPECT_EQ(murb_tarmel_pfw_ValidityCheckPort(8443, 12, 1), 0u);
}

// This test uses no fixture and creates no segment. The port check then treats the entries as
// inactive and returns 0, unlike the service operations, which report a missing segment as an
// error.
TEST(PortChecksNoSegment, EntriesCannotConflict)
{
    typical_services();
    EXPECT_EQ(tarmel_pfw_check_active(), 0);
    EXPECT_EQ(tarmel_pfw_check_ports(8443, 6), 0u);
    EXPECT_EQ(murb_tarmel_pfw_ValidityCheckPort(8443, 6, 0), 0u);
    EXPECT_EQ(murb_tarmel_pfw_ValidityCheckPort(8443, 12, 1), 0u);
}

// The names cover 0xc0000 to 0xc0008 and 0xc000a to 0xc0019, with a gap at 0xc0009. The whole
// value counts: 26 is 0x1a, the low byte of 0xc001a, and both are unknown, as is 0xbffff just
// below the range.
TEST(PortNames, StatusToStr)
{
    struct Case {
        uint32_t status;
        const char *name;
    } cases[] = {
        {0xc0000, "SSH"},
        {0xc0001, "TELNET"},
        {0xc0002, "IPMI SP"},
        {0xc0003, "IPMI_ST"},
        {0xc0004, "REMOTE_PRESENCE"},
        {0xc0005, "SNMP_AGENT"},
        {0xc0006, "WEB_HTTP"},
        {0xc0007, "WEB_HTTPS"},
        {0xc0008, "DHCPD"},
        {0xc0009, "UNKNOWN STATUS"},
        {0xc000a, "PORT_FORWARD_1"},
        {0xc0018, "PORT_FORWARD_15"},
        {0xc0019, "Tethered Mobile Interface"},
        {0xc001a, "UNKNOWN STATUS"},
        {0, "UNKNOWN STATUS"},
        {26, "UNKNOWN STATUS"},
        {0xbffff, "UNKNOWN STATUS"},
        {0xFFFFFFFF, "UNKNOWN STATUS"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(murb_tarmel_TarmelStatusToStr(c.status), c.name) << std::hex << c.status;
    }
}

} // namespace
