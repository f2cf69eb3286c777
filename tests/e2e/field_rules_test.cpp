// The front ends' table of ranges holds what the library's request check
// takes, at both ends of every range; the gateway rule the front ends add.
#include <cstring>

#include "daemon_fixture.hpp"
#include "field_rules.hpp"

namespace tarmel_test {
namespace {

// Holds the front ends' field ranges against the library's own request check, so that the two
// cannot drift apart unnoticed. A table pairs each range with a setter; the loop puts the edge
// values and their outer neighbours into fresh requests and compares the library's verdict. The
// gateway test needs no daemon and checks refusal texts alone.
class FieldRules : public DaemonTest {};

TEST_F(FieldRules, RangesAreTheLibrarysAtBothEnds)
{
    using toolcommon::FieldRange;
    struct Case {
        const FieldRange *range;
        void (*set)(TARMEL_IFCONF &, uint32_t);
    };
    const Case cases[] = {
        {&toolcommon::MTU_RANGE,
         [](TARMEL_IFCONF &r, uint32_t v) {
             r.ifDev.MTU = static_cast<uint16_t>(v);
             // IPv6 raises the lowest MTU from 68 to 1280, so with it on the low end would be
             // refused.
             r.ifIPv6.u8Enabled = LAN_FALSE;
         }},
        {&toolcommon::VLAN_ID_RANGE, [](TARMEL_IFCONF &r, uint32_t v) { r.ifVlan.u16ID = static_cast<uint16_t>(v); }},
        {&toolcommon::VLAN_PRIORITY_RANGE,
         [](TARMEL_IFCONF &r, uint32_t v) { r.ifVlan.u8Priority = static_cast<uint8_t>(v); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.range->what);
        for (uint32_t v : {c.range->lo, c.range->hi}) {
            TARMEL_IFCONF r = request();
            c.set(r, v);
            EXPECT_EQ(murb_tarmel_ifconfcheck(1, &r), TARMEL_OK) << v;
        }
        for (uint32_t v : {c.range->lo - 1, c.range->hi + 1}) {
            // The values are unsigned: with lo at 0, lo - 1 wraps to 4294967295 and is skipped,
            // while hi + 1 is still tried.
            if (c.range->lo == 0 && v > c.range->hi + 1) {
                continue; // no value below 0
            }
            const TARMEL_IFCONF unchanged = request();
            TARMEL_IFCONF r = unchanged;
            c.set(r, v);
            // A setter that writes what the request already held asks for no change, so no refusal
            // can be expected of it.
            if (std::memcmp(&r, &unchanged, sizeof r) == 0) {
                continue; // the field's leave-unchanged value (VLAN ID 0)
            }
            EXPECT_NE(murb_tarmel_ifconfcheck(1, &r), TARMEL_OK) << v;
        }
    }
    // With IPv6 on the MTU starts higher.
    TARMEL_IFCONF r = request();
    r.ifIPv6.u8Enabled = LAN_TRUE;
    // 1279 must be refused by library and front end alike; 1280 below passes both.
    r.ifDev.MTU = static_cast<uint16_t>(toolcommon::MTU_MIN_WITH_IPV6 - 1);
    EXPECT_EQ(murb_tarmel_ifconfcheck(1, &r), TARMEL_E_REQ_MTU);
    EXPECT_NE(toolcommon::mtu_refusal(r.ifDev.MTU, true), "");
    r = request();
    r.ifIPv6.u8Enabled = LAN_TRUE;
    r.ifDev.MTU = static_cast<uint16_t>(toolcommon::MTU_MIN_WITH_IPV6);
    EXPECT_EQ(murb_tarmel_ifconfcheck(1, &r), TARMEL_OK);
    EXPECT_EQ(toolcommon::mtu_refusal(r.ifDev.MTU, true), "");
}

TEST(FieldRulesText, AGatewayIsAnotherHostOfTheSubnet)
{
    struct Case {
        const char *addr, *mask, *gw, *why;
    };
    const Case cases[] = {
        {"10.0.0.5", "255.255.255.0", "10.0.0.1", ""},
        {"10.0.0.5", "255.255.255.0", "0.0.0.0", ""}, // none
        {"10.0.0.5", "255.255.255.0", "", ""},
        {"10.0.0.5", "255.255.255.0", "10.0.1.1", "it is not on the subnet of 10.0.0.5/24"},
        {"10.0.0.5", "255.255.255.0", "10.0.0.255", "is the network or broadcast address of 10.0.0.5/24"},
        {"10.0.0.5", "255.255.255.0", "10.0.0.0", "is the network or broadcast address"},
        {"10.0.0.5", "255.255.255.0", "10.0.0.5", "is the interface's own address"},
        {"0.0.0.0", "255.255.255.0", "10.0.0.1", "needs a static address"},
    };
    for (const Case &c : cases) {
        const std::string why = toolcommon::v4_gateway_refusal(c.addr, c.mask, c.gw);
        if (*c.why == '\0') {
            EXPECT_EQ(why, "") << c.gw;
        } else {
            // A fragment is enough, so an entry may leave out part of the message.
            EXPECT_NE(why.find(c.why), std::string::npos) << c.gw << ": " << why;
        }
    }
    EXPECT_EQ(toolcommon::mtu_allowed_text(), "68..1500, at least 1280 while IPv6 is on");
}

} // namespace
} // namespace tarmel_test
