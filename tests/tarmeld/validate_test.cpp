// Judging change requests taken from the segment: merge onto the record in
// force, then the merged record as a whole.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "request_decode.hpp"
#include "sandbox.hpp"
#include "tarmel.h"

namespace {

using tarmeld::validate_global_request;
using tarmeld::validate_interface_request;

// Differs from the MAC in in_force(), so a merged record shows which of the two it took.
const uint8_t kDefMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// The record the daemon holds for interface 1: enabled, IPv4 on, IPv6 and VLAN off, MTU 1500.
// Tests build both the input and the wanted result from it, so a changed value here moves both
// together.
TARMEL_IFCONF in_force()
{
    TARMEL_IFCONF r {};
    r.u8ConfigID = 1;
    std::snprintf(r.szDevName, sizeof r.szDevName, "eth0");
    r.u8IfEnabled = LAN_TRUE;
    const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x01};
    std::memcpy(r.ifDev.au8MAC, mac, 6);
    r.ifDev.MTU = 1500;
    r.ifVlan.u8Enabled = LAN_FALSE;
    r.ifIPv4.u8Enabled = LAN_TRUE;
    std::snprintf(r.ifIPv4.addr, sizeof r.ifIPv4.addr, "192.168.1.10");
    std::snprintf(r.ifIPv4.Netmask, sizeof r.ifIPv4.Netmask, "255.255.255.0");
    std::snprintf(r.ifIPv4.szGW, sizeof r.ifIPv4.szGW, "192.168.1.1");
    r.ifIPv6.u8Enabled = LAN_FALSE;
    return r;
}

// A request that asks for nothing. The library fills each field with its "no change" value, and a
// test then sets just the fields it wants changed; a zeroed record would not do, as zero can be a
// real value such as LAN_FALSE.
TARMEL_IFCONF nochange()
{
    TARMEL_IFCONF r;
    // The library takes the size through a pointer, so it needs a variable of its own.
    uint16_t size = sizeof r;
    murb_tarmel_ifconfdatainit(&r, &size);
    return r;
}

// The segment's copy of the record in force (which the library's check reads).
void publish(const TARMEL_IFCONF &rec)
{
    auto *shm = static_cast<TARMEL_SHM *>(tarmel_test::create_segment());
    ASSERT_NE(shm, nullptr);
    // Interface IDs count from 1 and the array from 0, so this is the copy for interface 1.
    shm->asIfConfCurrent[0] = rec;
}

// Puts a record into the segment before each test. If that fails, the fatal assertion in publish()
// fails SetUp, and the test body does not run.
class ValidateInterface : public ::testing::Test {
protected:
    void SetUp() override { publish(in_force()); }
};

} // namespace

TEST_F(ValidateInterface, MergedRecordIsInForceWithTheRequestedFields)
{
    TARMEL_IFCONF req = nochange();
    req.ifDev.MTU = 1400;
    std::snprintf(req.ifIPv4.szDNS1, sizeof req.ifIPv4.szDNS1, "10.0.0.53");
    TARMEL_IFCONF merged {};
    ASSERT_EQ(validate_interface_request(1, in_force(), req, kDefMac, &merged), 0u);

    TARMEL_IFCONF want = in_force();
    want.ifDev.MTU = 1400;
    std::snprintf(want.ifIPv4.szDNS1, sizeof want.ifIPv4.szDNS1, "10.0.0.53");
    // The whole record is compared, so a merge that alters a field the request did not name fails
    // here too.
    EXPECT_EQ(std::memcmp(&merged, &want, sizeof want), 0);

    // The clear MAC takes the interface's default MAC.
    req = nochange();
    // Six bytes of 0xff ask for the MAC to be cleared. The result is neither these bytes nor the
    // MAC in force, but the default passed in.
    std::memset(req.ifDev.au8MAC, 0xff, 6);
    ASSERT_EQ(validate_interface_request(1, in_force(), req, kDefMac, &merged), 0u);
    EXPECT_EQ(std::memcmp(merged.ifDev.au8MAC, kDefMac, 6), 0);
}

// Each case spoils one thing in an otherwise empty request, so the code returned can only come
// from that fault. The texts filled to their full size have no terminating zero, and the check
// must stop at the end of the field.
TEST_F(ValidateInterface, FaultyRequestsAreRefusedAndLeaveTheResultAlone)
{
    struct Case {
        const char *what;
        std::function<void(TARMEL_IFCONF &)> set;
        uint32_t code;
    };
    const std::vector<Case> cases = {
        {"MTU 9000", [](TARMEL_IFCONF &r) { r.ifDev.MTU = 9000; }, TARMEL_E_REQ_MTU},
        {"VLAN 5000", [](TARMEL_IFCONF &r) { r.ifVlan.u16ID = 5000; }, TARMEL_E_REQ_VLAN_ID},
        {"unterminated address",
         [](TARMEL_IFCONF &r) { std::memset(r.ifIPv4.addr, '1', sizeof r.ifIPv4.addr); }, TARMEL_E_REQ_V4_ADDR},
        {"unterminated gateway",
         [](TARMEL_IFCONF &r) { std::memset(r.ifIPv6.szGW, 'f', sizeof r.ifIPv6.szGW); }, TARMEL_E_REQ_V6_GW},
        {"shell in host name",
         [](TARMEL_IFCONF &r) { std::snprintf(r.szHostName, sizeof r.szHostName, "a;reboot"); },
         TARMEL_E_GLB_HOSTNAME},
        {"unterminated host name", [](TARMEL_IFCONF &r) { std::memset(r.szHostName, '$', sizeof r.szHostName); },
         TARMEL_E_GLB_HOSTNAME},
        {"interface 0", nullptr, TARMEL_E_INVALID_IFID},
    };
    for (const Case &c : cases) {
        TARMEL_IFCONF req = nochange();
        int id = 1;
        // A case without a setter tests the interface number itself: the request stays untouched
        // and goes to interface 0, which does not exist.
        if (c.set) {
            c.set(req);
        } else {
            id = 0;
        }
        TARMEL_IFCONF merged;
        // Fills the result with a marker. A merge would write the config ID in force, which is 1,
        // so 0x5a still standing there shows that a refused request was not copied out.
        std::memset(&merged, 0x5a, sizeof merged);
        EXPECT_EQ(validate_interface_request(id, in_force(), req, kDefMac, &merged), c.code) << c.what;
        EXPECT_EQ(merged.u8ConfigID, 0x5a) << c.what;
    }
}

TEST_F(ValidateInterface, WholeRecordIsJudgedNotTheSegmentsCopy)
{
    // The daemon's record has IPv6 off and MTU 1000; a peer has written
    // MTU 1500 into the segment's copy. Switching IPv6 on needs 1280.
    TARMEL_IFCONF mine = in_force();
    mine.ifDev.MTU = 1000;
    TARMEL_IFCONF req = nochange();
    // The request names no MTU, yet the MTU is what gets refused: merged with 1000 it breaks the
    // IPv6 minimum. Judged by the segment's 1500 it would have passed.
    req.ifIPv6.u8Enabled = LAN_TRUE;
    TARMEL_IFCONF merged;
    EXPECT_EQ(validate_interface_request(1, mine, req, kDefMac, &merged), TARMEL_E_REQ_MTU);

    // The same request onto a record that allows it is taken.
    EXPECT_EQ(validate_interface_request(1, in_force(), req, kDefMac, &merged), 0u);
    EXPECT_EQ(merged.ifIPv6.u8Enabled, LAN_TRUE);
}

TEST(ValidateGlobal, MergesCheckedTexts)
{
    TARMEL_GLBCONF cur {};
    std::snprintf(cur.szHostName, sizeof cur.szHostName, "bmc");
    std::snprintf(cur.szDomainName, sizeof cur.szDomainName, "example.com");
    // Neither zero nor what a case asks for, so finding 2 in the merged record shows that it came
    // from the record in force.
    cur.u8DNSEnable = 2;
    // The global counterpart of nochange(): every field starts as "no change".
    auto request = [] {
        TARMEL_GLBCONF r;
        uint16_t size = sizeof r;
        murb_tarmel_glbconfdatainit(&r, &size);
        return r;
    };
    struct Case {
        const char *what;
        std::function<void(TARMEL_GLBCONF &)> set;
        uint32_t code;
    };
    // Code 0 marks a request that must be taken; the others each hold one bad value.
    const std::vector<Case> cases = {
        {"host", [](TARMEL_GLBCONF &r) { std::snprintf(r.szHostName, sizeof r.szHostName, "bmc-2"); }, 0},
        {"shell in host", [](TARMEL_GLBCONF &r) { std::snprintf(r.szHostName, sizeof r.szHostName, "x;reboot"); },
         TARMEL_E_GLB_HOSTNAME},
        {"shell in domain",
         [](TARMEL_GLBCONF &r) { std::snprintf(r.szDomainName, sizeof r.szDomainName, "$(id).com"); },
         TARMEL_E_GLB_DOMAIN},
        {"unterminated host", [](TARMEL_GLBCONF &r) { std::memset(r.szHostName, '`', sizeof r.szHostName); },
         TARMEL_E_GLB_HOSTNAME},
        {"DNS enable 3", [](TARMEL_GLBCONF &r) { r.u8DNSEnable = 3; }, TARMEL_E_GLB_DNS_ENABLE},
        {"DDNS enable 4", [](TARMEL_GLBCONF &r) { r.u8DDNSEnable = 4; }, TARMEL_E_GLB_DDNS_ENABLE},
        {"V6 DNS 9", [](TARMEL_GLBCONF &r) { r.u8V6DNSPref = 9; }, TARMEL_E_GLB_V6DNS_PREF},
    };
    for (const Case &c : cases) {
        TARMEL_GLBCONF req = request();
        c.set(req);
        TARMEL_GLBCONF merged {};
        EXPECT_EQ(validate_global_request(cur, req, &merged), c.code) << c.what;
        // Only an accepted request has a result to look at. The host name is fixed to that of the
        // one accepted case, so another case with code 0 needs its own expected values.
        if (c.code == 0) {
            EXPECT_STREQ(merged.szHostName, "bmc-2");
            EXPECT_STREQ(merged.szDomainName, "example.com");
            EXPECT_EQ(merged.u8DNSEnable, 2);
        }
    }
}
