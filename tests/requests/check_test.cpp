// Validation of interface change requests and the requested-change report.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "requests_support.hpp"

using namespace req_test;

namespace {

using Mutate = std::function<void(TARMEL_IFCONF &)>;

// One row of the rule table: mutate edits a fresh request, code is what the checker must return
// for it, and 0 stands for acceptance. A row without a message has only its code and its report
// checked, so level matters just where a message is given.
struct Rule {
    const char *name;
    Mutate mutate;
    uint32_t code;
    const char *message = nullptr; // expected log message (without "\n")
    unsigned level = 0x10;
};

// Copies as many bytes as the list holds and does not look at the size of the target. The list
// must therefore fit the field: six bytes for a MAC, as the callers here pass.
void mac(uint8_t *m, std::initializer_list<uint8_t> bytes)
{
    std::copy(bytes.begin(), bytes.end(), m);
}

// Test names print the rule, not its bytes.
void PrintTo(const Rule &rule, std::ostream *os)
{
    *os << rule.name;
}

// Gives the single tests their own suite name while they share fresh(), the log helpers and the
// shared memory behind shm_ with the table-driven suite below.
class IfconfCheck : public RequestTest {};

// A MAC that address checks accept: the lowest bit of the first byte is the multicast bit, and
// 0x02 leaves it clear, whereas the 0x03 and 0x01 used in the refused rows set it.
const uint8_t GOOD_MAC[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// Builds the table for IfconfCheckRules. A row changes just the fields it is about and leaves the
// rest of the fresh request alone, so the returned code can be traced to that edit. Rows with two
// faults are there to pin the order of the checks.
std::vector<Rule> rules()
{
    // The first string of a row becomes part of the test name, so it must be unique in the table
    // and consist of letters, digits and underscores, or GoogleTest rejects the suite. Limits are
    // probed just past their end where possible: 67 for a minimum of 68, 4096 for a maximum of
    // 4095, 129 for a maximum of 128.
    return {
        {"IfEnabledNotYesNo", [](auto &r) { r.u8IfEnabled = 3; }, 0x5000e},
        {"LinkStatusNotYesNo", [](auto &r) { r.u8LinkStatus = 3; }, 0x5000f},
        {"MacMulticast", [](auto &r) { mac(r.ifDev.au8MAC, {0x03, 0, 0, 0, 0, 1}); }, 0x50010},
        {"DefMacMulticast", [](auto &r) { mac(r.ifDev.au8DefMAC, {0x01, 0x00, 0x5e, 0, 0, 1}); }, 0x50011},
        {"AutoNegNotYesNo", [](auto &r) { r.ifDev.AutoNeg = 3; }, 0x50012},
        {"SpeedUnknown", [](auto &r) { r.ifDev.Speed = 3; }, 0x50013},
        {"DuplexUnknown", [](auto &r) { r.ifDev.Duplex = 3; }, 0x50014},
        {"MtuBelowIpv4Minimum", [](auto &r) { r.ifDev.MTU = 67; }, 0x50015,
         "murb_tarmel_ifconfcheck - IPv6 enable : MTU (67) is invalid. "},
        {"MtuBelowIpv6MinimumWhenEnabling",
         [](auto &r) {
             // 1000 lies between the two minimums: enough for IPv4 (68), too small for IPv6
             // (1280). It is refused because the same request turns IPv6 on;
             // MtuWithIpv6OffUsesMinimum68 sends the same MTU with IPv6 off and passes.
             r.ifDev.MTU = 1000;
             r.ifIPv6.u8Enabled = LAN_TRUE;
         },
         0x50015, "murb_tarmel_ifconfcheck - IPv6 enable : MTU (1000) is invalid. "},
        {"MtuRefusedByValidator", [](auto &r) { r.ifDev.MTU = 9000; }, 0x50015,
         "murb_tarmel_ifconfcheck - IPv6 enable : MTU (9000) is invalid. "},
        {"VlanEnabledNotYesNo", [](auto &r) { r.ifVlan.u8Enabled = 3; }, 0x50016},
        {"VlanIdAbove4095", [](auto &r) { r.ifVlan.u16ID = 4096; }, 0x50017},
        {"VlanPriorityAbove7", [](auto &r) { r.ifVlan.u8Priority = 8; }, 0x50018},
        {"Ipv4EnabledNotYesNo", [](auto &r) { r.ifIPv4.u8Enabled = 3; }, 0x5001a},
        {"NetmaskNotContiguous", [](auto &r) { SET_TEXT(r.ifIPv4.Netmask, "255.0.255.0"); }, 0x5001c},
        {"NetmaskCheckedBeforeAddress",
         [](auto &r) {
             // Both texts are bad, and each has a code of its own: 0x5001b for the address,
             // 0x5001c for the netmask. Getting 0x5001c shows that the netmask is judged first, so
             // swapping the two checks would break this row.
             SET_TEXT(r.ifIPv4.addr, "999.1.1.1");
             SET_TEXT(r.ifIPv4.Netmask, "255.0.255.0");
         },
         0x5001c},
        {"Ipv4AddressInvalid", [](auto &r) { SET_TEXT(r.ifIPv4.addr, "999.1.1.1"); }, 0x5001b},
        {"Ipv4AddressEmpty", [](auto &r) { SET_TEXT(r.ifIPv4.addr, ""); }, 0x5001b},
        {"Ipv4GatewayInvalid", [](auto &r) { SET_TEXT(r.ifIPv4.szGW, "1.2.3"); }, 0x5001d},
        {"Ipv4Dns1Invalid", [](auto &r) { SET_TEXT(r.ifIPv4.szDNS1, "dns"); }, 0x5001e},
        {"Ipv4Dns2Invalid", [](auto &r) { SET_TEXT(r.ifIPv4.szDNS2, "dns"); }, 0x5001f},
        {"Ipv4Dns3Invalid", [](auto &r) { SET_TEXT(r.ifIPv4.szDNS3, "dns"); }, 0x50020},
        {"Ipv4DdnsNotYesNo", [](auto &r) { r.ifIPv4.DDNS = 3; }, 0x50021},
        {"ArpRespNotYesNo", [](auto &r) { r.ifIPv4.ArpResp = 3; }, 0x50022},
        {"Ipv6EnabledNotYesNo", [](auto &r) { r.ifIPv6.u8Enabled = 3; }, 0x50023},
        {"StaticAddressInvalid", [](auto &r) { SET_TEXT(r.ifIPv6_static.szAddr, "2001:db8::zz"); }, 0x50024},
        {"StaticPrefixAbove128", [](auto &r) { r.ifIPv6_static.PrefL = 129; }, 0x50025},
        // 0x0140 is not 64, whatever its low byte says.
        {"StaticPrefixAbove255", [](auto &r) { r.ifIPv6_static.PrefL = 0x0140; }, 0x50025},
        {"StaticAddrEnaNotYesNo", [](auto &r) { r.ifIPv6_static.AddrEna = 3; }, 0x50023},
        {"StatelessAddressSet", [](auto &r) { SET_TEXT(r.ifIPv6_stateless[5].szAddr, "2001:db8::5"); }, 0x5002e},
        {"StatelessPrefixChanged", [](auto &r) { r.ifIPv6_stateless[17].PrefL = 64; }, 0x5002f},
        {"DhcpAddressLinkLocal", [](auto &r) { SET_TEXT(r.ifIPv6_dhcp.szAddr, "fe80::1"); }, 0x50024},
        {"DhcpAddressInvalid", [](auto &r) { SET_TEXT(r.ifIPv6_dhcp.szAddr, "2001:db8:::1"); }, 0x50024},
        {"DhcpPrefixAbove128", [](auto &r) { r.ifIPv6_dhcp.PrefL = 200; }, 0x50025},
        {"Ipv6GatewayInvalid", [](auto &r) { SET_TEXT(r.ifIPv6.szGW, "gw"); }, 0x50026},
        {"Ipv6Dns1Invalid", [](auto &r) { SET_TEXT(r.ifIPv6.szDNS1, "1.2.3.4"); }, 0x50027},
        {"Ipv6Dns2Invalid", [](auto &r) { SET_TEXT(r.ifIPv6.szDNS2, "1.2.3.4"); }, 0x50028},
        {"Ipv6Dns3Invalid", [](auto &r) { SET_TEXT(r.ifIPv6.szDNS3, "1.2.3.4"); }, 0x50029},
        {"Ipv6DdnsNotYesNo", [](auto &r) { r.ifIPv6.DDNS = 3; }, 0x5002a},
        {"DuidOfType5", [](auto &r) { SET_TEXT(r.ifIPv6.szDUID, "00:05:aa"); }, 0x50030},
        {"TrafficClass256", [](auto &r) { r.ifIPv6.u16TrafficClass = 256; }, 0x50031},
        {"HopLimit256", [](auto &r) { r.ifIPv6.u16HopLimit = 256; }, 0x50032},
        {"RouterEnableUnknownBit", [](auto &r) { r.ifIPv6.u8RouterEnable = 0x10; }, 0x50033},
        {"StaticRouterAddressInvalid", [](auto &r) { SET_TEXT(r.ifIPv6_router_static[0].szAddr, "router"); },
         0x50034, "murb_tarmel_ifconfcheck -invalid StaticIPv6 Router[0] address!", 0x04},
        {"StaticRouterMacInvalid", [](auto &r) { mac(r.ifIPv6_router_static[1].au8MAC, {0x33, 0x33, 0, 0, 0, 1}); },
         0x50035, "murb_tarmel_ifconfcheck -invalid StaticIPv6 Router[1] MAC!", 0x04},
        {"StaticRouterPrefixLength", [](auto &r) { r.ifIPv6_router_static[0].u16PrefixLen = 129; }, 0x50034,
         "murb_tarmel_ifconfcheck -invalid StaticIPv6 Router[0] Prefix Length!", 0x04},
        {"StaticRouterPrefixValue", [](auto &r) { SET_TEXT(r.ifIPv6_router_static[1].szPrefixValue, "prefix"); },
         0x50034, "murb_tarmel_ifconfcheck -invalid StaticIPv6 Router[1] Prefix Value!", 0x04},
        {"DynamicRouterGlobalAddress", [](auto &r) { SET_TEXT(r.ifIPv6_router_dynamic[0].szAddr, "2001:db8::1"); },
         0x50034, "murb_tarmel_ifconfcheck -invalid Dynamic IPv6Router[0] address!", 0x04},
        {"DynamicRouterMacInvalid", [](auto &r) { std::memset(r.ifIPv6_router_dynamic[1].au8MAC, 0, 6); },
         0x50034, "murb_tarmel_ifconfcheck -invalid Dynamic IPv6Router [1] MAC!", 0x04},
        {"DynamicRouterPrefixLength", [](auto &r) { r.ifIPv6_router_dynamic[0].u16PrefixLen = 0x0140; }, 0x50034,
         "murb_tarmel_ifconfcheck -invalid DynamicIPv6 Router[0] Prefix Length!", 0x04},
        {"DynamicRouterPrefixValue",
         [](auto &r) { SET_TEXT(r.ifIPv6_router_dynamic[1].szPrefixValue, "2001:db8::1"); }, 0x50034,
         "murb_tarmel_ifconfcheck -invalid Dynamic IPv6Router[1] Prefix Value!", 0x04},

        // Values that pass.
        {"ValidStaticIpv4",
         [](auto &r) {
             // A consistent static set: the mask is contiguous, the gateway lies in the address's
             // subnet and differs from the address. DHCPMask marks bit 0x80 as part of the request
             // while DHCP leaves that bit clear, which asks for DHCP to be off.
             SET_TEXT(r.ifIPv4.addr, "192.168.1.10");
             SET_TEXT(r.ifIPv4.Netmask, "255.255.255.0");
             SET_TEXT(r.ifIPv4.szGW, "192.168.1.1");
             r.ifIPv4.DHCPMask = 0x80;
         },
         0},
        {"MtuWithIpv6OffUsesMinimum68",
         [](auto &r) {
             // The counterpart of MtuBelowIpv6MinimumWhenEnabling: with IPv6 switched off in the
             // same request, 1000 has to reach only the minimum of 68.
             r.ifDev.MTU = 1000;
             r.ifIPv6.u8Enabled = LAN_FALSE;
         },
         0},
        {"StatelessAddressCleared", [](auto &r) { SET_TEXT(r.ifIPv6_stateless[5].szAddr, ""); }, 0},
        {"DhcpAddressCleared", [](auto &r) { SET_TEXT(r.ifIPv6_dhcp.szAddr, ""); }, 0},
        {"DhcpAddressGlobal", [](auto &r) { SET_TEXT(r.ifIPv6_dhcp.szAddr, "2001:db8::9"); }, 0},
        {"DuidKeyword", [](auto &r) { SET_TEXT(r.ifIPv6.szDUID, "DUID-LL"); }, 0},
        {"TrafficClassAndHopLimit255",
         [](auto &r) {
             // 255 is the highest value accepted for both fields, which are 16 bits wide; the rows
             // with 256 cover the first value refused.
             r.ifIPv6.u16TrafficClass = 255;
             r.ifIPv6.u16HopLimit = 255;
         },
         0},
        {"RouterEnableBothBits", [](auto &r) { r.ifIPv6.u8RouterEnable = 0x0C; }, 0},
        {"DynamicRouterLinkLocal",
         [](auto &r) {
             // A learned router is held to stricter rules than a static one: its address must be
             // link-local, so fe80::1 passes where 2001:db8::1 is refused. The MAC must not be all
             // zero, and the prefix value must have no host bits, so 2001:db8:: passes where
             // 2001:db8::1 does not.
             SET_TEXT(r.ifIPv6_router_dynamic[0].szAddr, "fe80::1");
             mac(r.ifIPv6_router_dynamic[0].au8MAC, {0x02, 0, 0, 0, 0, 9});
             r.ifIPv6_router_dynamic[0].u16PrefixLen = 64;
             SET_TEXT(r.ifIPv6_router_dynamic[0].szPrefixValue, "2001:db8::");
         },
         0},
        // The auto-configuration bits are not validated; the NC-SI filter
        // must be one the network configuration file can hold (1..3).
        {"NcsiFilterAndAutoConfFree",
         [](auto &r) {
             // 3 is the top of the accepted filter range, and 0xffff sets all the
             // auto-configuration bits at once, so one row covers both statements.
             r.ifVlan.NCSIFilter = 3;
             r.ifIPv6.AutoConf = 0xffff;
         },
         0},
        {"NcsiFilterZero", [](auto &r) { r.ifVlan.NCSIFilter = 0; }, 0x50019},
        {"NcsiFilterAbove3", [](auto &r) { r.ifVlan.NCSIFilter = 99; }, 0x50019},
        // No interface keeps IPv4 on with the unspecified address, and no
        // gateway is the interface's own address.
        {"Ipv4AddressUnspecified", [](auto &r) { SET_TEXT(r.ifIPv4.addr, "0.0.0.0"); }, 0x5001b},
        {"Ipv4AddressUnspecifiedWithIpv4Off",
         [](auto &r) {
             // Address and gateway are the same text here, yet the request passes: with IPv4 off,
             // neither the rule against the unspecified address nor the one against a gateway
             // equal to the address may strike.
             SET_TEXT(r.ifIPv4.addr, "0.0.0.0");
             SET_TEXT(r.ifIPv4.szGW, "0.0.0.0");
             r.ifIPv4.u8Enabled = LAN_FALSE;
         },
         0},
        {"Ipv4AddressUnspecifiedWithDhcpOn",
         [](auto &r) {
             SET_TEXT(r.ifIPv4.addr, "0.0.0.0");
             r.ifIPv4.DHCP = 0x80;
             r.ifIPv4.DHCPMask = 0x80;
         },
         0},
        {"Ipv4GatewayIsTheAddress",
         [](auto &r) {
             // Both texts are valid taken alone; it is their equality that is refused, and the
             // gateway's code is returned, not the address's.
             SET_TEXT(r.ifIPv4.addr, "192.168.1.10");
             SET_TEXT(r.ifIPv4.szGW, "192.168.1.10");
         },
         0x5001d},
        {"Ipv4InvalidAddressBeforeGatewayEquality",
         [](auto &r) {
             SET_TEXT(r.ifIPv4.addr, "192.168.1.255");
             SET_TEXT(r.ifIPv4.Netmask, "255.255.255.0");
             SET_TEXT(r.ifIPv4.szGW, "192.168.1.255");
         },
         0x5001b},
        // An IPv4 address in IPv6 form is judged by the IPv4 rules: the
        // forms below would reach the resolver or the kernel as IPv6.
        {"Ipv6Dns1MappedLoopback", [](auto &r) { SET_TEXT(r.ifIPv6.szDNS1, "::ffff:127.0.0.1"); }, 0x50027},
        {"Ipv6Dns2MappedBroadcast", [](auto &r) { SET_TEXT(r.ifIPv6.szDNS2, "::ffff:255.255.255.255"); }, 0x50028},
        {"Ipv6Dns3MappedMulticast", [](auto &r) { SET_TEXT(r.ifIPv6.szDNS3, "::ffff:224.0.0.1"); }, 0x50029},
        {"Ipv6Dns1MappedUnspecified", [](auto &r) { SET_TEXT(r.ifIPv6.szDNS1, "::ffff:0.0.0.0"); }, 0x50027},
        {"Ipv6Dns1CompatibleLoopback", [](auto &r) { SET_TEXT(r.ifIPv6.szDNS1, "::127.0.0.1"); }, 0x50027},
        {"Ipv6Dns1MappedUnicast", [](auto &r) { SET_TEXT(r.ifIPv6.szDNS1, "::ffff:192.0.2.53"); }, 0},
        {"Ipv6GatewayMappedLoopback", [](auto &r) { SET_TEXT(r.ifIPv6.szGW, "::ffff:127.0.0.1"); }, 0x50026},
        {"StaticAddressMappedLoopback", [](auto &r) { SET_TEXT(r.ifIPv6_static.szAddr, "::ffff:127.0.0.1"); },
         0x50024},
        {"DhcpAddressMapped", [](auto &r) { SET_TEXT(r.ifIPv6_dhcp.szAddr, "::ffff:192.0.2.5"); }, 0x50024},
        {"Ipv6GatewayIsTheStaticAddress",
         [](auto &r) {
             // The two texts differ but expand to the same 128 bits, since :: stands for the
             // missing zero groups in both. The comparison must work on the parsed addresses;
             // comparing strings would let this gateway through.
             SET_TEXT(r.ifIPv6_static.szAddr, "2001:db8::10");
             SET_TEXT(r.ifIPv6.szGW, "2001:db8:0:0::10");
         },
         0x50026},
    };
}

// The fixture for the table: WithParamInterface supplies GetParam(), which hands a test its row.
// It stays apart from IfconfCheck because parameterised and plain tests need different fixtures.
class IfconfCheckRules : public RequestTest, public ::testing::WithParamInterface<Rule> {};

// Runs one row through the checker for interface 1 and looks at the three things a caller can
// observe: the returned code, the log line explaining a refusal, and whether the change report was
// written.
TEST_P(IfconfCheckRules, FirstFaultDecides)
{
    const Rule &rule = GetParam();
    // The row is shared and constant, so the edit goes into a local request. The checker may also
    // write into the request it is given, and this copy keeps that from reaching another row.
    TARMEL_IFCONF r = fresh();
    rule.mutate(r);
    EXPECT_EQ(murb_tarmel_ifconfcheck(1, &r), rule.code) << std::hex << rule.code;
    // For rows that name a message it must appear exactly once at the given level, so neither a
    // missing line nor a repeated one passes. Router faults are expected at 0x04, the others at
    // the default 0x10.
    if (rule.message != nullptr) {
        EXPECT_EQ(count_log(rule.message, rule.level), 1u) << rule.message;
    }
    // The report is written only for a request that passes.
    EXPECT_EQ(count_log("== Requested Network Config Changes ======"), rule.code == 0 ? 1u : 0u);
}

// ValuesIn copies the vector, so the temporary returned by rules() may go away. The lambda names
// each instance after its row instead of its index, which keeps the names stable when rows are
// inserted.
INSTANTIATE_TEST_SUITE_P(Rules, IfconfCheckRules, ::testing::ValuesIn(rules()),
                         [](const ::testing::TestParamInfo<Rule> &info) { return std::string(info.param.name); });

TEST_F(IfconfCheck, UnchangedRequestPassesWithEmptyReport)
{
    TARMEL_IFCONF r = fresh();
    // Kept for the byte comparison below: the checker takes a writable request and does fill in
    // router and gateway fields in some cases, so a request without changes has to be shown to
    // come back as it went in.
    const TARMEL_IFCONF before = r;
    for (uint32_t id = 1; id <= 4; ++id) {
        EXPECT_EQ(murb_tarmel_ifconfcheck(id, &r), 0u) << id;
    }
    EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
    // The log is compared as a whole. Each of the four calls adds an opening line, the interface
    // title and a closing line with no field between them, twelve lines in all; one extra or
    // missing message fails the test.
    std::vector<std::string> expected;
    for (int i = 0; i < 4; ++i) {
        expected.insert(expected.end(), {"== Requested Network Config Changes ======", "- Interface Conf -",
                                         "=========================================="});
    }
    EXPECT_EQ(log_messages(), expected);
}

// Interface ids run from 1 to 4, so 0 and 5 are the nearest values outside. 257 is 0x101, whose
// low byte is 1: it would pass as interface 1 if the id were narrowed to eight bits before the
// range check.
TEST_F(IfconfCheck, BadInterfaceIdOrNullRequest)
{
    TARMEL_IFCONF r = fresh();
    EXPECT_EQ(murb_tarmel_ifconfcheck(0, &r), TARMEL_E_INVALID_IFID);
    EXPECT_EQ(murb_tarmel_ifconfcheck(5, &r), TARMEL_E_INVALID_IFID);
    EXPECT_EQ(murb_tarmel_ifconfcheck(257, &r), TARMEL_E_INVALID_IFID); // not taken as interface 1
    EXPECT_EQ(murb_tarmel_ifconfcheck(1, nullptr), TARMEL_E_INVALID_ARG);
}

TEST_F(IfconfCheck, UnterminatedTextIsRefusedNotOverread)
{
    TARMEL_IFCONF r = fresh();
    // Fills the whole field, so there is no terminating zero within it. The checker has to bound
    // its read by the field size and report the text as a bad first DNS server.
    std::memset(r.ifIPv4.szDNS1, '1', sizeof r.ifIPv4.szDNS1);
    EXPECT_EQ(murb_tarmel_ifconfcheck(1, &r), TARMEL_E_REQ_V4_DNS1);
}

// ---- Wi-Fi interfaces -----------------------------------------------------------

TEST_F(IfconfCheck, WifiWithoutWifiPortRefusesEveryRequest)
{
    // The array is indexed from 0 and the ids from 1, so entry 2 is the interface checked below as
    // 3. The device name alone makes it count as Wi-Fi.
    std::snprintf(shm_->asIfConfCurrent[2].szDevName, 64, "%s", "mlan0");
    TARMEL_IFCONF r = fresh();
    EXPECT_EQ(murb_tarmel_ifconfcheck(3, &r), TARMEL_E_IF_NOT_READY);
    // A setting that is present but 0 must give the same refusal as before it was written. The
    // setter reports success with a non-zero value, hence ASSERT_NE.
    ASSERT_NE(qav_config_set_int("has_wifi_port", 0, 1), 0);
    EXPECT_EQ(murb_tarmel_ifconfcheck(3, &r), TARMEL_E_IF_NOT_READY);
    // Another interface of the same platform is not affected.
    EXPECT_EQ(murb_tarmel_ifconfcheck(1, &r), 0u);
}

TEST_F(IfconfCheck, WifiPortTakesMacButNoLinkSettings)
{
    // The name has mlan in the middle, not at the start, and must still be recognised as Wi-Fi.
    // With has_wifi_port at 1 the interface is usable, so the outcome depends on the single
    // settings.
    std::snprintf(shm_->asIfConfCurrent[0].szDevName, 64, "%s", "wlan-mlan1");
    ASSERT_NE(qav_config_set_int("has_wifi_port", 1, 1), 0);
    struct Case {
        Mutate mutate;
        uint32_t code;
        const char *message;
    };
    // Link settings on a Wi-Fi port are refused for being set at all, even with values in range.
    // The multicast MAC gives 0x50001 with a Wi-Fi message here, not the 0x50010 of a wired
    // interface, while a unicast MAC and an MTU change go through.
    const Case cases[] = {
        {[](auto &r) { r.ifDev.Speed = 2; }, 0x50001, "murb_tarmel_ifconfcheck - NetSpeed is not support. "},
        {[](auto &r) { r.ifDev.AutoNeg = 2; }, 0x50001, "murb_tarmel_ifconfcheck - AutoNegotiate is not support. "},
        {[](auto &r) { r.ifDev.Duplex = 1; }, 0x50001, "murb_tarmel_ifconfcheck - NetDuplex is not support. "},
        {[](auto &r) { mac(r.ifDev.au8MAC, {0x03, 0, 0, 0, 0, 1}); }, 0x50001,
         "murb_tarmel_ifconfcheck - Local MAC is not support. "},
        {[](auto &r) { std::memcpy(r.ifDev.au8MAC, GOOD_MAC, 6); }, 0, nullptr},
        {[](auto &r) { r.ifDev.MTU = 1400; }, 0, nullptr},
    };
    for (const Case &c : cases) {
        // The count of 1 below is for this case alone, so lines from earlier cases have to go
        // first.
        tarmel_test::clear_log();
        TARMEL_IFCONF r = fresh();
        c.mutate(r);
        EXPECT_EQ(murb_tarmel_ifconfcheck(1, &r), c.code);
        if (c.message != nullptr) {
            EXPECT_EQ(count_log(c.message), 1u) << c.message;
        }
    }
}

// ---- platform rules ------------------------------------------------------------

TEST_F(IfconfCheck, RestrictedFamilyKeepsIpv6)
{
    // The same request is sent under two family names, so the different results come from the
    // family alone. It also shows that the name is looked up on each check and not remembered from
    // the first one.
    TARMEL_IFCONF off = fresh();
    off.ifIPv6.u8Enabled = LAN_FALSE;
    // vistrane2 begins with the restricted name but is another family; a prefix match would
    // wrongly refuse this request.
    tarmel_test::store_set("zem_family", "vistrane2");
    EXPECT_EQ(murb_tarmel_ifconfcheck(1, &off), 0u);
    tarmel_test::store_set("zem_family", "vistrane");
    EXPECT_EQ(murb_tarmel_ifconfcheck(1, &off), TARMEL_E_REQ_V6_DISABLE_DENIED);
    EXPECT_EQ(count_log("murb_tarmel_ifconfcheck - IPv6 disable : The requested action is not allowed on this "
                        "system. "),
              1u);
    // The restriction covers switching IPv6 off. Asking for it to be on is still accepted on the
    // restricted family.
    TARMEL_IFCONF on = fresh();
    on.ifIPv6.u8Enabled = LAN_TRUE;
    EXPECT_EQ(murb_tarmel_ifconfcheck(1, &on), 0u);
}

TEST_F(IfconfCheck, MtuMinimumFollowsIpv6State)
{
    // One combination of the state in force (cur_) and the request (req_). A requested MTU of 0
    // leaves the current one, and LAN_NOCHANGE leaves the current IPv6 state.
    struct Case {
        uint8_t cur_v6;
        uint16_t cur_mtu;
        uint8_t req_v6;
        uint16_t req_mtu;
        uint32_t code;
        int logged_mtu; // -1: nothing logged
    };
    // The checker judges the state that would result, not the request alone. In the fifth row the
    // request has no MTU, so the current 1000 is held against 1280 once IPv6 is enabled, and the
    // message names 1000. In the last row the current MTU is 0, which is still below the minimum
    // and is logged as 0.
    const Case cases[] = {
        {LAN_TRUE, 1500, LAN_NOCHANGE, 1000, 0x50015, 1000},  // IPv6 stays on: 1280 needed
        {LAN_TRUE, 1500, LAN_NOCHANGE, 1280, 0, -1},
        {LAN_TRUE, 1500, LAN_FALSE, 1000, 0, -1},               // switched off: 68 is enough
        {LAN_FALSE, 1500, LAN_NOCHANGE, 1000, 0, -1},
        {LAN_FALSE, 1000, LAN_TRUE, 0, 0x50015, 1000},          // enabling on a small current MTU
        {LAN_FALSE, 1000, LAN_TRUE, 1400, 0, -1},               // ... unless the request raises it
        {LAN_FALSE, 0, LAN_TRUE, 0, 0x50015, 0},
    };
    for (const Case &c : cases) {
        // Entry 0 is interface 1, the one checked below. Both fields are written in each round, so
        // nothing is left over from the previous case.
        shm_->asIfConfCurrent[0].ifIPv6.u8Enabled = c.cur_v6;
        shm_->asIfConfCurrent[0].ifDev.MTU = c.cur_mtu;
        tarmel_test::clear_log();
        TARMEL_IFCONF r = fresh();
        r.ifIPv6.u8Enabled = c.req_v6;
        r.ifDev.MTU = c.req_mtu;
        EXPECT_EQ(murb_tarmel_ifconfcheck(1, &r), c.code) << c.cur_mtu << " " << c.req_mtu;
        std::string msg = "murb_tarmel_ifconfcheck - IPv6 enable : MTU (" + std::to_string(c.logged_mtu) +
                          ") is invalid. ";
        EXPECT_EQ(count_log(msg), c.logged_mtu >= 0 ? 1u : 0u) << msg;
    }
}

// The address and gateway a request leaves alone are those in force.
TEST_F(IfconfCheck, AddressAndGatewayInForceCount)
{
    // cur_ fields describe interface 1 before the request; edit makes the request. It is a plain
    // function pointer, so the lambdas in the table cannot capture anything. what is printed when
    // a case fails.
    struct Case {
        const char *what;
        uint8_t cur_v4;
        uint16_t cur_dhcp;
        const char *cur_addr, *cur_gw, *cur_v6_addr;
        void (*edit)(TARMEL_IFCONF &);
        uint32_t code;
    };
    // A gateway equal to the address is refused whichever of the two the request supplies, because
    // the other is taken from the state in force. If the request touches neither, an equality
    // already in force does not block an unrelated change such as DDNS. The IPv6 case writes
    // 2001:DB8::41 against 2001:db8::41 in force, so letter case must not hide the match.
    const Case cases[] = {
        {"gateway onto the address in force", LAN_TRUE, 0, "192.168.1.10", "192.168.1.1", "::",
         [](TARMEL_IFCONF &r) { SET_TEXT(r.ifIPv4.szGW, "192.168.1.10"); }, 0x5001d},
        {"address onto the gateway in force", LAN_TRUE, 0, "192.168.1.10", "192.168.1.1", "::",
         [](TARMEL_IFCONF &r) { SET_TEXT(r.ifIPv4.addr, "192.168.1.1"); }, 0x5001d},
        {"another gateway", LAN_TRUE, 0, "192.168.1.10", "192.168.1.1", "::",
         [](TARMEL_IFCONF &r) { SET_TEXT(r.ifIPv4.szGW, "192.168.1.254"); }, 0},
        {"a request that changes neither", LAN_TRUE, 0, "192.168.1.1", "192.168.1.1", "::",
         [](TARMEL_IFCONF &r) { r.ifIPv4.DDNS = LAN_TRUE; }, 0},
        {"no address while IPv4 is off", LAN_FALSE, 0, "192.168.1.10", "192.168.1.1", "::",
         [](TARMEL_IFCONF &r) { SET_TEXT(r.ifIPv4.addr, "0.0.0.0"); }, 0},
        {"no address while switching IPv4 on", LAN_FALSE, 0, "192.168.1.10", "192.168.1.1", "::",
         [](TARMEL_IFCONF &r) {
             SET_TEXT(r.ifIPv4.addr, "0.0.0.0");
             r.ifIPv4.u8Enabled = LAN_TRUE;
         },
         0x5001b},
        {"no address while DHCP is on", LAN_TRUE, 0x80, "192.168.1.10", "192.168.1.1", "::",
         [](TARMEL_IFCONF &r) { SET_TEXT(r.ifIPv4.addr, "0.0.0.0"); }, 0},
        {"no address while switching DHCP off", LAN_TRUE, 0x80, "192.168.1.10", "192.168.1.1", "::",
         [](TARMEL_IFCONF &r) {
             SET_TEXT(r.ifIPv4.addr, "0.0.0.0");
             r.ifIPv4.DHCPMask = 0x80;
         },
         0x5001b},
        {"IPv6 gateway onto the static address in force", LAN_TRUE, 0, "192.168.1.10", "192.168.1.1",
         "2001:db8::41", [](TARMEL_IFCONF &r) { SET_TEXT(r.ifIPv6.szGW, "2001:DB8::41"); }, 0x50026},
        {"IPv6 gateway cleared", LAN_TRUE, 0, "192.168.1.10", "192.168.1.1", "::",
         [](TARMEL_IFCONF &r) {
             // Address and gateway are equal once more, but :: means that none is set, so the
             // equality rule does not apply and both can be cleared in one request.
             SET_TEXT(r.ifIPv6_static.szAddr, "::");
             SET_TEXT(r.ifIPv6.szGW, "::");
         },
         0},
    };
    for (const Case &c : cases) {
        // A reference into the shared memory, so the assignments below change what the checker
        // sees as the state in force.
        TARMEL_IFCONF &cur = shm_->asIfConfCurrent[0];
        cur.ifIPv4.u8Enabled = c.cur_v4;
        cur.ifIPv4.DHCP = c.cur_dhcp;
        SET_TEXT(cur.ifIPv4.addr, c.cur_addr);
        SET_TEXT(cur.ifIPv4.szGW, c.cur_gw);
        SET_TEXT(cur.ifIPv6_static.szAddr, c.cur_v6_addr);
        TARMEL_IFCONF r = fresh();
        c.edit(r);
        EXPECT_EQ(murb_tarmel_ifconfcheck(1, &r), c.code) << c.what;
    }
}

// ---- static routers and the IPv6 gateway -------------------------------------------

TEST_F(IfconfCheck, FirstStaticRouterBecomesGateway)
{
    TARMEL_IFCONF r = fresh();
    SET_TEXT(r.ifIPv6_router_static[0].szAddr, "2001:db8::1");
    ASSERT_EQ(murb_tarmel_ifconfcheck(1, &r), 0u);
    EXPECT_STREQ(r.ifIPv6.szGW, "2001:db8::1");
    EXPECT_EQ(r.ifIPv6_router_static[0].u16PrefixLen, 0);
    EXPECT_STREQ(r.ifIPv6_router_static[0].szAddr, "2001:db8::1");
    EXPECT_EQ(count_log("ifIPv6.szGW -------> '2001:db8::1'"), 1u);
}

TEST_F(IfconfCheck, ChangedGatewayReplacesRouterAddresses)
{
    // The opposite direction: a gateway given in the request wins over the router addresses, and
    // both routers end up with 2001:db8::fe. The notice is logged once per overwritten router,
    // hence 2, and the prefix length stays at its no-change value, unlike when the router supplies
    // the gateway.
    TARMEL_IFCONF r = fresh();
    SET_TEXT(r.ifIPv6.szGW, "2001:db8::fe");
    SET_TEXT(r.ifIPv6_router_static[0].szAddr, "2001:db8::1");
    SET_TEXT(r.ifIPv6_router_static[1].szAddr, "2001:db8::2");
    ASSERT_EQ(murb_tarmel_ifconfcheck(1, &r), 0u);
    EXPECT_STREQ(r.ifIPv6.szGW, "2001:db8::fe");
    EXPECT_STREQ(r.ifIPv6_router_static[0].szAddr, "2001:db8::fe");
    EXPECT_STREQ(r.ifIPv6_router_static[1].szAddr, "2001:db8::fe");
    EXPECT_EQ(r.ifIPv6_router_static[0].u16PrefixLen, TARMEL_U16_NOCHANGE);
    EXPECT_EQ(count_log("murb_tarmel_ifconfcheck - ifIPv6.szGW is set as well, to use ifIPv6.szGW as preference "
                        "setting",
                        0x04),
              2u);
}

TEST_F(IfconfCheck, SecondStaticRouterAloneLeavesGateway)
{
    // Only router 0 feeds the gateway. An address in entry 1 leaves the gateway unchanged, and its
    // prefix length of 64 is kept.
    TARMEL_IFCONF r = fresh();
    SET_TEXT(r.ifIPv6_router_static[1].szAddr, "2001:db8::2");
    r.ifIPv6_router_static[1].u16PrefixLen = 64;
    ASSERT_EQ(murb_tarmel_ifconfcheck(1, &r), 0u);
    EXPECT_EQ(r.ifIPv6.szGW[0], TARMEL_TEXT_NOCHANGE);
    EXPECT_EQ(r.ifIPv6_router_static[1].u16PrefixLen, 64);
}

TEST_F(IfconfCheck, LaterRouterFaultKeepsFirstRouterChanges)
{
    // Routers are handled in index order, and router 0 has already been copied into the gateway
    // when router 1 is refused. The copy is not undone, so after a failure the request must not be
    // taken for what the caller filled in.
    TARMEL_IFCONF r = fresh();
    SET_TEXT(r.ifIPv6_router_static[0].szAddr, "2001:db8::1");
    SET_TEXT(r.ifIPv6_router_static[1].szAddr, "not-an-address");
    EXPECT_EQ(murb_tarmel_ifconfcheck(1, &r), TARMEL_E_REQ_V6_ROUTER);
    EXPECT_STREQ(r.ifIPv6.szGW, "2001:db8::1");
    EXPECT_EQ(count_log("murb_tarmel_ifconfcheck -invalid StaticIPv6 Router[1] address!", 0x04), 1u);
}

TEST_F(IfconfCheck, EmptyRouterAddressIsNotSet)
{
    // An empty text passes as no router at all, even for a learned router, whose address must
    // otherwise be link-local. It must not be copied either: the gateway keeps its no-change mark
    // and does not become empty.
    TARMEL_IFCONF r = fresh();
    SET_TEXT(r.ifIPv6_router_static[0].szAddr, "");
    SET_TEXT(r.ifIPv6_router_dynamic[0].szAddr, "");
    ASSERT_EQ(murb_tarmel_ifconfcheck(1, &r), 0u);
    EXPECT_EQ(r.ifIPv6.szGW[0], TARMEL_TEXT_NOCHANGE);
}

// ---- the report -------------------------------------------------------------------

TEST(RequestReport, LanNames)
{
    // Values outside 0 to 2 give an empty string and not a null pointer, which EXPECT_STREQ would
    // tell apart. The report can therefore print the name of any such byte.
    EXPECT_STREQ(tarmel_lan_name(0), "LAN_NOCHANGE");
    EXPECT_STREQ(tarmel_lan_name(1), "LAN_FALSE");
    EXPECT_STREQ(tarmel_lan_name(2), "LAN_TRUE");
    EXPECT_STREQ(tarmel_lan_name(3), "");
    EXPECT_STREQ(tarmel_lan_name(255), "");
}

// Edits nearly all groups of the record and compares the complete log, which fixes the order, the
// spacing and the number format of the report lines. Edits marked as not reported are there to
// show that they add no line.
TEST(RequestReport, EveryReportedFieldInOrder)
{
    TARMEL_IFCONF ref;
    uint16_t size = sizeof ref;
    ASSERT_EQ(murb_tarmel_ifconfdatainit(&ref, &size), 0u);
    // The report lists fields that differ from the reference. Starting from a copy of it makes the
    // edits below the only differences.
    TARMEL_IFCONF r = ref;
    r.u8IfEnabled = 2;
    r.u8LinkStatus = 2; // not reported
    // Bytes with a leading zero are chosen on purpose: each is printed in hex without padding, so
    // 0x0a appears as a and 0x00 as 0.
    mac(r.ifDev.au8MAC, {0x02, 0x0a, 0xb0, 0x00, 0x10, 0xff});
    r.ifDev.AutoNeg = 1;
    // Speed is printed in decimal and Duplex in hex: 16 stays 16, while 0x1f appears as 1f.
    r.ifDev.Speed = 16;
    r.ifDev.Duplex = 0x1f;
    r.ifDev.MTU = 1500;
    std::memcpy(r.ifDev.au8DefMAC, GOOD_MAC, 6); // not reported
    // 7 has no LAN name, so its line appears with an empty value instead of being left out.
    r.ifVlan.u8Enabled = 7;
    r.ifVlan.u16ID = 4095;
    // Zero is a real change here and gets its line, so the report must compare with the reference
    // and not test for non-zero.
    r.ifVlan.u8Priority = 0;
    r.ifVlan.NCSIFilter = 3;
    r.ifIPv4.u8Enabled = 1;
    r.ifIPv4.DHCP = 0xc2;
    r.ifIPv4.DHCPMask = 0xff;
    SET_TEXT(r.ifIPv4.addr, "10.0.0.2");
    SET_TEXT(r.ifIPv4.Netmask, "255.0.0.0");
    SET_TEXT(r.ifIPv4.szGW, "10.0.0.1");
    SET_TEXT(r.ifIPv4.szDNS1, "10.0.0.53");
    // An emptied text differs from the untouched one in the reference, so it is reported with an
    // empty value.
    SET_TEXT(r.ifIPv4.szDNS2, "");
    SET_TEXT(r.ifIPv4.szDNS3, "0.0.0.0");
    r.ifIPv4.DDNS = 2;
    r.ifIPv4.ArpResp = 1;
    r.ifIPv6.u8Enabled = 2;
    r.ifIPv6.AutoConf = 0xa6;
    SET_TEXT(r.ifIPv6_static.szAddr, "2001:db8::10");
    r.ifIPv6_static.PrefL = 64;
    r.ifIPv6_static.AddrEna = 2;
    r.ifIPv6.u8RouterEnable = 0x0c;
    // Address and prefix length of an entry are compared separately: entry 0 yields just an
    // address line, entry 17 just a prefix line.
    SET_TEXT(r.ifIPv6_stateless[0].szAddr, "");
    r.ifIPv6_stateless[17].PrefL = 48;
    SET_TEXT(r.ifIPv6_dhcp.szAddr, "2001:db8::99");
    r.ifIPv6_dhcp.PrefL = 128;
    SET_TEXT(r.ifIPv6.szGW, "fe80::1");
    SET_TEXT(r.ifIPv6.szDNS1, "2001:db8::53");
    SET_TEXT(r.ifIPv6.szDNS2, "::");
    SET_TEXT(r.ifIPv6.szDNS3, "2001:db8::54");
    SET_TEXT(r.ifIPv6.szDUID, "DUID-LL");     // not reported
    r.ifIPv6.u16TrafficClass = 5;        // not reported
    SET_TEXT(r.ifIPv6_router_static[0].szAddr, "2001:db8::1"); // not reported
    SET_TEXT(r.szHostName, "host");           // not reported

    tarmel_test::clear_log();
    // The null third argument leaves out the global part, so the interface title follows the
    // opening line directly.
    tarmel_request_dump(&r, &ref, nullptr);
    const std::vector<std::string> expected = {
        "== Requested Network Config Changes ======",
        "- Interface Conf -",
        "u8IfEnabled -------> 'LAN_TRUE'",
        "ifDev.au8MAC ------> '2:a:b0:0:10:ff'",
        "ifDev.AutoNeg -----> 'LAN_FALSE'",
        "ifDev.Speed -------> '16'",
        "ifDev.Duplex ------> '1f'",
        "ifDev.MTU ---------> '1500'",
        "ifVlan.u8Enabled --> ''",
        "ifVlan.u16ID ------> '4095'",
        "ifVlan.u8Priority -> '0'",
        "ifVlan.NCSIFilter -> '3'",
        "ifIPv4.u8Enabled --> 'LAN_FALSE'",
        "ifIPv4.DHCP -------> 'c2'",
        "ifIPv4.DHCPMask ---> 'ff'",
        "ifIPv4.addr -------> '10.0.0.2'",
        "ifIPv4.Netmask ----> '255.0.0.0'",
        "ifIPv4.szGW -------> '10.0.0.1'",
        "ifIPv4.szDNS1 -----> '10.0.0.53'",
        "ifIPv4.szDNS2 -----> ''",
        "ifIPv4.szDNS3 -----> '0.0.0.0'",
        "ifIPv4.DDNS -------> 'LAN_TRUE'",
        "ifIPv4.ArpResp ----> 'LAN_FALSE'",
        "ifIPv6.u8Enabled --> 'LAN_TRUE'",
        "ifIPv6.AutoConf ---> 'a6'",
        "ifIPv6.szAddr[0] -> '2001:db8::10'",
        "ifIPv6.PrefL[0]---> '64'",
        "ifIPv6_static.AddrEna[0]---> '2'",
        "ifIPv6.u8RouterEnable ---> 'c'",
        "ifIPv6_stateless.szAddr[0] -> ''",
        "ifIPv6_stateless.PrefL[17]---> '48'",
        "ifIPv6_dhcp.szAddr[0] -> '2001:db8::99'",
        "ifIPv6_dhcp.PrefL[0]---> '128'",
        "ifIPv6.szGW -------> 'fe80::1'",
        "ifIPv6.szDNS1 -----> '2001:db8::53'",
        "ifIPv6.szDNS2 -----> '::'",
        "ifIPv6.szDNS3 -----> '2001:db8::54'",
        "==========================================",
    };
    EXPECT_EQ(log_messages(), expected);
    for (const LogLine &l : log_lines()) {
        EXPECT_EQ(l.level, 0x10u) << l.message;
    }
}

TEST(RequestReport, StatelessEntriesInIndexOrderAndDhcpMaskOnlyWithDhcp)
{
    TARMEL_IFCONF ref;
    uint16_t size = sizeof ref;
    ASSERT_EQ(murb_tarmel_ifconfdatainit(&ref, &size), 0u);
    TARMEL_IFCONF r = ref;
    // Entry 3 is edited before entry 1, but the report follows the index, with the address ahead
    // of the prefix length within an entry. The empty address and the prefix length 0 still count
    // as changes.
    SET_TEXT(r.ifIPv6_stateless[3].szAddr, "");
    r.ifIPv6_stateless[3].PrefL = 0;
    SET_TEXT(r.ifIPv6_stateless[1].szAddr, "2001:db8::1");
    r.ifIPv4.DHCPMask = 0x80; // the mask alone is not reported
    tarmel_test::clear_log();
    tarmel_request_dump(&r, &ref, nullptr);
    const std::vector<std::string> expected = {
        "== Requested Network Config Changes ======",
        "- Interface Conf -",
        "ifIPv6_stateless.szAddr[1] -> '2001:db8::1'",
        "ifIPv6_stateless.szAddr[3] -> ''",
        "ifIPv6_stateless.PrefL[3]---> '0'",
        "==========================================",
    };
    EXPECT_EQ(log_messages(), expected);
}

TEST(RequestReport, GlobalPart)
{
    TARMEL_GLBCONF g;
    uint16_t size = sizeof g;
    ASSERT_EQ(murb_tarmel_glbconfdatainit(&g, &size), 0u);
    tarmel_test::clear_log();
    // Without the two interface records just the global part is written. Its title appears even
    // when no global field differs from its initial value.
    tarmel_request_dump(nullptr, nullptr, &g);
    std::vector<std::string> expected = {"== Requested Network Config Changes ======", "- Global Conf -",
                                         "=========================================="};
    EXPECT_EQ(log_messages(), expected);

    SET_TEXT(g.szHostName, "bmc-7");
    SET_TEXT(g.szDomainName, "");
    // The global switches are printed as numbers, not as LAN names: 2 appears as 2 and not as
    // LAN_TRUE.
    g.u8DNSEnable = 2;
    g.u8DDNSEnable = 3;
    g.u8V6DNSPref = 1;
    TARMEL_IFCONF ref;
    uint16_t isize = sizeof ref;
    ASSERT_EQ(murb_tarmel_ifconfdatainit(&ref, &isize), 0u);
    tarmel_test::clear_log();
    // Passing one record as both request and reference guarantees that no interface field differs,
    // yet the interface title is still written, after the global part. It is the presence of both
    // pointers that brings in the part, not a difference between them.
    tarmel_request_dump(&ref, &ref, &g); // both parts, the interface one empty
    expected = {"== Requested Network Config Changes ======",
                "- Global Conf -",
                "Hostname ----------> 'bmc-7'",
                "Domain ------------> ''",
                "DNS enable---------> '2'",
                "DDNS enable--------> '3'",
                "v6dnsPref----------> '1'",
                "- Interface Conf -",
                "=========================================="};
    EXPECT_EQ(log_messages(), expected);

    tarmel_test::clear_log();
    tarmel_request_dump(&ref, nullptr, nullptr); // one record alone is no interface part
    expected = {"== Requested Network Config Changes ======", "=========================================="};
    EXPECT_EQ(log_messages(), expected);
}

} // namespace
