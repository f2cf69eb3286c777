// DNS, domain and host name sources: read from the persistent section,
// changed by requests (taken by a stand-in daemon).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "status_env.hpp"
#include "tarmel.h"

using namespace status_test;

namespace {

// Checks which name source the getters report after the configuration sections are edited, and
// which request records the setters hand to the daemon. The fixture clears the variable that
// steers the choice of section and starts one daemon per test. Its taken() list grows through a
// test, so later checks index past the records of earlier calls. Two helpers compare the rest of a
// record with a no-change request.
class NameSources : public StatusEnv {
protected:
    void SetUp() override
    {
        StatusEnv::SetUp();
        unsetenv("NETWORK_FAMILY");
        daemon_.emplace();
    }
    // A failed ASSERT leaves the test body before its own cleanup, so the variable is cleared here
    // too and cannot reach the next test.
    void TearDown() override { unsetenv("NETWORK_FAMILY"); }

    std::optional<FakeDaemon> daemon_;
};

// The fields a source request may change, put back to no-change.
TARMEL_IFCONF without_source_fields(TARMEL_IFCONF r)
{
    TARMEL_IFCONF n = nochange_request();
    r.ifIPv4.DHCP = n.ifIPv4.DHCP;
    r.ifIPv4.DHCPMask = n.ifIPv4.DHCPMask;
    r.ifIPv6.AutoConf = n.ifIPv6.AutoConf;
    r.ifIPv6.AutoConfMask = n.ifIPv6.AutoConfMask;
    // The whole array is copied, not just the string, because the later memcmp also sees the bytes
    // behind the terminating NUL.
    std::memcpy(r.szHostName, n.szHostName, sizeof r.szHostName);
    return r;
}

bool is_nochange_otherwise(const TARMEL_IFCONF &r)
{
    // A raw comparison catches a change in a field that nobody listed. The source fields are
    // masked out here, so tests check those on their own.
    TARMEL_IFCONF a = without_source_fields(r), b = nochange_request();
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

TEST_F(NameSources, SourcesFromTheSection)
{
    uint8_t src = 0;
    ASSERT_EQ(murb_tarmel_getDnsSource(1, &src), 0u);
    EXPECT_EQ(src, TARMEL_SOURCE_STATIC);
    ASSERT_EQ(murb_tarmel_getDomainSource(1, &src), 0u);
    EXPECT_EQ(src, TARMEL_SOURCE_STATIC);

    // DHCP is reported once both families carry their get_dns word; the next edit takes it from
    // IPv4 alone.
    set_config_key("ifconfig-1", "ifconfig_v4_dhcp_opt", "v4_dhcp_en,v4_dhcp_get_dns,");
    set_config_key("ifconfig-1", "ifconfig_v6_autoconf_opt", "v6_static_en,v6_dhcp_get_dns,");
    ASSERT_EQ(murb_tarmel_getDnsSource(1, &src), 0u);
    EXPECT_EQ(src, TARMEL_SOURCE_DHCP);

    // IPv4 and IPv6 disagree: message, 0x50000, output untouched.
    set_config_key("ifconfig-1", "ifconfig_v4_dhcp_opt", "v4_dhcp_get_domain,");
    // 77 is no source value, so finding it afterwards proves that the failed call wrote nothing.
    src = 77;
    testing::internal::CaptureStdout();
    EXPECT_EQ(murb_tarmel_getDomainSource(2, &src), TARMEL_E_CONFIG_INCONSISTENT);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "murb_tarmel_getDomainSource : v4 Domain setting and v6 Domain setting are not the same\n");
    EXPECT_EQ(src, 77);
    testing::internal::CaptureStdout();
    // The same edit splits DNS the other way round: IPv6 still asks for it and IPv4 no longer
    // does.
    EXPECT_EQ(murb_tarmel_getDnsSource(1, &src), TARMEL_E_CONFIG_INCONSISTENT);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "murb_tarmel_getDnsSource : v4 DNS setting and v6 DNS setting are not the same\n");

    EXPECT_EQ(murb_tarmel_getDnsSource(0, &src), TARMEL_E_INVALID_IFID);
    EXPECT_EQ(murb_tarmel_getDnsSource(1, nullptr), TARMEL_E_SECTION_UNUSABLE);
    // An MTU of 1 makes the whole section unusable. The DNS words still disagree at this point, so
    // this error comes ahead of the consistency check.
    set_config_key("ifconfig-1", "ifconfig_dev_mtu", "1");
    EXPECT_EQ(murb_tarmel_getDnsSource(1, &src), TARMEL_E_SECTION_UNUSABLE);
}

// Interface 3 gets its own section only while the family is bmc-wifi and has_2nd_port is set. The
// steps add the second condition, then take the first away, and the answer falls back to static
// each time one is missing.
TEST_F(NameSources, WifiSecondPortReadsItsOwnSection)
{
    // Section 3 takes DNS and domain from DHCP, section 1 does not.
    uint8_t src = 0;
    setenv("NETWORK_FAMILY", "bmc-wifi", 1);
    ASSERT_EQ(murb_tarmel_getDomainSource(3, &src), 0u);
    EXPECT_EQ(src, TARMEL_SOURCE_STATIC); // no second port: interface 1's section
    store_set("has_2nd_port", "1");
    ASSERT_EQ(murb_tarmel_getDomainSource(3, &src), 0u);
    EXPECT_EQ(src, TARMEL_SOURCE_DHCP);
    ASSERT_EQ(murb_tarmel_getDnsSource(2, &src), 0u);
    EXPECT_EQ(src, TARMEL_SOURCE_STATIC);
    unsetenv("NETWORK_FAMILY");
    ASSERT_EQ(murb_tarmel_getDnsSource(3, &src), 0u);
    EXPECT_EQ(src, TARMEL_SOURCE_STATIC);
}

TEST_F(NameSources, SetDnsSourceSendsForInterfaceOne)
{
    // Source 2 means static. The call names interface 4, yet the single request goes out for
    // interface 1.
    ASSERT_EQ(murb_tarmel_setDnsSource(4, 2, nullptr), 0u);
    auto taken = daemon_->taken();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].absIFId, 1);
    const TARMEL_IFCONF &r = taken[0].record;
    EXPECT_EQ(r.ifIPv4.DHCP, 0);
    // The mask names the bit to change and DHCP holds its new value: 0 under mask 0x02 clears the
    // DNS bit and leaves the others alone.
    EXPECT_EQ(r.ifIPv4.DHCPMask, 0x02);
    EXPECT_EQ(r.ifIPv6.AutoConf, 0);
    EXPECT_EQ(r.ifIPv6.AutoConfMask, 0x02);
    EXPECT_STREQ(r.szHostName, "");
    EXPECT_TRUE(is_nochange_otherwise(r));

    // With a second port: interface 1, then interface 3.
    store_set("has_2nd_port", "1");
    ASSERT_EQ(murb_tarmel_setDnsSource(1, 1, "bmc-07"), 0u);
    taken = daemon_->taken();
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[1].absIFId, 1);
    EXPECT_EQ(taken[2].absIFId, 3);
    EXPECT_EQ(taken[2].record.ifIPv4.DHCP, 0x02);
    EXPECT_EQ(taken[2].record.ifIPv6.AutoConf, 0x02);
    EXPECT_STREQ(taken[2].record.szHostName, "bmc-07");

    testing::internal::CaptureStdout();
    // Sources other than 1 and 2 are refused before anything is sent, so the count stays at the
    // three records of the two good calls.
    EXPECT_EQ(murb_tarmel_setDnsSource(1, 3, nullptr), TARMEL_E_INVALID_ARG);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "murb_tarmel_setDnsSource : DNS Source error\n");
    EXPECT_EQ(daemon_->taken().size(), 3u);
}

TEST_F(NameSources, SetDomainSource)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(murb_tarmel_setDomainSource(1, 3, nullptr), TARMEL_E_INVALID_ARG);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "murb_tarmel_setDomainSource : Domain Source error\n");
    EXPECT_TRUE(daemon_->taken().empty());

    // Unlike the DNS setter, this one sends the request for the interface it was given. The domain
    // bit is 0x04.
    ASSERT_EQ(murb_tarmel_setDomainSource(3, 1, nullptr), 0u);
    auto taken = daemon_->taken();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].absIFId, 3);
    EXPECT_EQ(taken[0].record.ifIPv4.DHCP, 0x04);
    EXPECT_EQ(taken[0].record.ifIPv4.DHCPMask, 0x04);
    EXPECT_TRUE(is_nochange_otherwise(taken[0].record));

    // The Wi-Fi interface 3: section 4 is written at once as well.
    TARMEL_IFCONF s4;
    ASSERT_EQ(tarmel_netconfig_load_netconfig(4, &s4), 0u);
    // The bit must start clear, or finding it set after the Wi-Fi call would prove nothing.
    ASSERT_EQ(s4.ifIPv4.DHCP & 0x04, 0);
    setenv("NETWORK_FAMILY", "wifi", 1);
    ASSERT_EQ(murb_tarmel_setDomainSource(3, 1, nullptr), 0u);
    ASSERT_EQ(tarmel_netconfig_load_netconfig(4, &s4), 0u);
    EXPECT_EQ(s4.ifIPv4.DHCP & 0x04, 0x04);
    EXPECT_EQ(s4.ifIPv6.AutoConf & 0x04, 0x04);
    ASSERT_EQ(murb_tarmel_setDomainSource(3, 2, nullptr), 0u);
    ASSERT_EQ(tarmel_netconfig_load_netconfig(4, &s4), 0u);
    EXPECT_EQ(s4.ifIPv4.DHCP & 0x04, 0);
    // One record from the plain call and one from each Wi-Fi call: writing section 4 adds no
    // request of its own.
    EXPECT_EQ(daemon_->taken().size(), 3u);

    set_config_key("ifconfig-4", "ifconfig_dev_mtu", "1");
    testing::internal::CaptureStdout();
    EXPECT_NE(murb_tarmel_setDomainSource(3, 1, nullptr), 0u);
    // rfind with position 0 is a prefix test, so the error code printed after 0x is left open.
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind(
                  "murb_tarmel_setDomainSource : call tarmel_netconfig_load_netconfig fail. rt:0x", 0),
              0u);
}

TEST_F(NameSources, HostNameSource)
{
    ASSERT_EQ(murb_tarmel_hostnameSrcConfig(1, 1, "bmc-07"), 0u);
    ASSERT_EQ(murb_tarmel_hostnameSrcConfig(3, 0, "bmc-08"), 0u);
    auto taken = daemon_->taken();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].absIFId, 1);
    EXPECT_EQ(taken[0].record.ifIPv4.DHCP, 0x08);
    // Mask 0x09 covers both host name bits, 0x08 for DHCP and 0x01 for the given name, so choosing
    // one clears the other.
    EXPECT_EQ(taken[0].record.ifIPv4.DHCPMask, 0x09);
    EXPECT_STREQ(taken[0].record.szHostName, "bmc-07");
    EXPECT_EQ(taken[1].record.ifIPv4.DHCP, 0x01);
    EXPECT_EQ(taken[1].record.ifIPv4.DHCPMask, 0x09);
    EXPECT_TRUE(is_nochange_otherwise(taken[1].record));
    EXPECT_EQ(murb_tarmel_hostnameSrcConfig(1, 1, nullptr), TARMEL_E_SECTION_UNUSABLE);
    EXPECT_EQ(murb_tarmel_hostnameSrcConfig(5, 1, "x"), TARMEL_E_INVALID_IFID);

    uint8_t flag = 9;
    // 0x88 is 0x80 with the DHCP host name bit 0x08. The extra bit shows that the call tests a
    // single bit and does not compare the whole value; 0x81 below lacks it and gives 0.
    live(1).ifIPv4.DHCP = 0x88;
    ASSERT_EQ(murb_tarmel_isHostnameFromDHCP(1, &flag), 0u);
    EXPECT_EQ(flag, 1);
    live(1).ifIPv4.DHCP = 0x81;
    ASSERT_EQ(murb_tarmel_isHostnameFromDHCP(1, &flag), 0u);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(murb_tarmel_isHostnameFromDHCP(1, nullptr), TARMEL_E_SECTION_UNUSABLE);
    EXPECT_EQ(murb_tarmel_isHostnameFromDHCP(0, &flag), TARMEL_E_INVALID_IFID);

    install_fixture("status/dhcpinfo_full", "/tmp/eth0_dhcpinfo");
    ASSERT_EQ(murb_tarmel_isHostnameValidFromDHCP(1, &flag), 0u);
    EXPECT_EQ(flag, 1);
    // A lease without a usable host name is an answer, not an error: the call succeeds and the
    // flag goes to 0.
    install_fixture("status/dhcpinfo_bad_values", "/tmp/eth0_dhcpinfo");
    ASSERT_EQ(murb_tarmel_isHostnameValidFromDHCP(1, &flag), 0u);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(murb_tarmel_isHostnameValidFromDHCP(1, nullptr), TARMEL_E_SECTION_UNUSABLE);
    EXPECT_EQ(murb_tarmel_isHostnameValidFromDHCP(7, &flag), TARMEL_E_INVALID_IFID);
}

TEST(UpdateDnsSource, EditsTheRequestOnly)
{
    TARMEL_IFCONF r = nochange_request();
    r.ifIPv4.DHCP = 0x80;
    ASSERT_EQ(murb_tarmel_UpdateDnsSource(1, &r), 0u);
    EXPECT_EQ(r.ifIPv4.DHCP, 0x82);
    EXPECT_EQ(r.ifIPv4.DHCPMask, 0x02);
    EXPECT_EQ(r.ifIPv6.AutoConf, 0x02);
    EXPECT_EQ(r.ifIPv6.AutoConfMask, 0x02);
    // A second edit of the same record: 0x82 loses only the DNS bit and keeps the caller's 0x80.
    ASSERT_EQ(murb_tarmel_UpdateDnsSource(2, &r), 0u);
    EXPECT_EQ(r.ifIPv4.DHCP, 0x80);
    EXPECT_EQ(r.ifIPv6.AutoConf, 0);
    // The full copy shows that a refused source leaves every byte of the request as it was.
    const TARMEL_IFCONF before = r;
    testing::internal::CaptureStdout();
    EXPECT_EQ(murb_tarmel_UpdateDnsSource(0, &r), TARMEL_E_INVALID_ARG);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "murb_tarmel_UpdateDnsSource : DNS Source error\n");
    EXPECT_EQ(std::memcmp(&before, &r, sizeof r), 0);
    EXPECT_EQ(murb_tarmel_UpdateDnsSource(1, nullptr), TARMEL_E_SECTION_UNUSABLE);
}
