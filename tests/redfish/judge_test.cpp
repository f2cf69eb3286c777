// The PATCH judge on tables of bodies, the session store, the lockout and
// the Basic credentials: no service, no daemon.
#include <gtest/gtest.h>

#include "auth.hpp"
#include "ethernet_view.hpp"
#include "patch_judge.hpp"
#include "sessions.hpp"
#include "values.hpp"

namespace {

using nlohmann::json;
using redfish::judge_patch;
using redfish::PatchInput;
using redfish::PatchPlan;

PatchInput input(const json &body, bool dhcp = false)
{
    PatchInput in;
    in.body = body;
    uint16_t size = sizeof in.no_change;
    EXPECT_EQ(murb_tarmel_ifconfdatainit(&in.no_change, &size), 0u);
    uint16_t gsize = sizeof in.global_no_change;
    EXPECT_EQ(murb_tarmel_glbconfdatainit(&in.global_no_change, &gsize), 0u);
    toolcommon::put(in.current.szDevName, "eth0");
    toolcommon::put(in.current.ifIPv4.addr, "192.168.10.41");
    toolcommon::put(in.current.ifIPv4.Netmask, "255.255.255.0");
    toolcommon::put(in.current.ifIPv4.szGW, "192.168.10.1");
    in.current.ifIPv4.DHCP = dhcp ? 0x80 : 0;
    toolcommon::put(in.global_now.szHostName, "bmc");
    return in;
}

// Shortens a fault to the message name and the first property it points at: an id ending in
// ".PropertyUnknown" with "#/Bogus" becomes "PropertyUnknown #/Bogus". An id without a dot stays
// whole, because npos + 1 is 0. The order of the faults is kept, so expected lists must follow it.
std::vector<std::string> ids(const PatchPlan &p)
{
    std::vector<std::string> out;
    for (const json &m : p.faults) {
        std::string id = m["MessageId"];
        out.push_back(id.substr(id.rfind('.') + 1) + " " + m["RelatedProperties"][0].get<std::string>());
    }
    return out;
}

// A body and the complete list of its faults, in order; an extra fault fails the row just as a
// missing one does.
struct Bad {
    const char *body;
    std::vector<std::string> faults;
};

TEST(PatchJudge, EveryFaultOfABodyIsNamedAndNothingIsRequested)
{
    const Bad table[] = {
        {R"({"Bogus": 1})", {"PropertyUnknown #/Bogus"}},
        {R"({"Id": "x"})", {"PropertyNotWritable #/Id"}},
        {R"({"IPv4Addresses": []})", {"PropertyNotWritable #/IPv4Addresses"}},
        {R"({"MTUSize": "1500"})", {"PropertyValueTypeError #/MTUSize"}},
        {R"({"MTUSize": 70000})", {"PropertyValueOutOfRange #/MTUSize"}},
        {R"({"MTUSize": 1501})", {"PropertyValueOutOfRange #/MTUSize"}}, // the library's most
        {R"({"MTUSize": 67})", {"PropertyValueOutOfRange #/MTUSize"}},
        // IPv6 turned on by the same request needs 1280.
        {R"({"MTUSize": 1000, "IPv6StaticAddresses": [{"Address": "2001:db8::5", "PrefixLength": 64}]})",
         {"PropertyValueOutOfRange #/MTUSize"}},
        // A gateway must be another host of the address's subnet.
        {R"({"IPv4StaticAddresses": [{"Address": "10.0.0.5", "SubnetMask": "255.255.255.0", "Gateway": "10.0.1.1"}]})",
         {"PropertyValueIncorrect #/IPv4StaticAddresses/0/Gateway"}},
        {R"({"IPv4StaticAddresses": [{"Gateway": "192.168.10.255"}]})",
         {"PropertyValueIncorrect #/IPv4StaticAddresses/0/Gateway"}},
        {R"({"IPv4StaticAddresses": [{"Gateway": "192.168.10.41"}]})",
         {"PropertyValueIncorrect #/IPv4StaticAddresses/0/Gateway"}},
        {R"({"VLAN": {"VLANId": 5000}})", {"PropertyValueOutOfRange #/VLAN/VLANId"}},
        {R"({"VLAN": {"Tag": 1}})", {"PropertyUnknown #/VLAN/Tag"}},
        {R"({"DHCPv6": {"OperatingMode": "Stateful"}})", {"PropertyValueNotInList #/DHCPv6/OperatingMode"}},
        {R"({"DHCPv4": {"UseGateway": false}})", {"PropertyValueNotInList #/DHCPv4/UseGateway"}},
        {R"({"SpeedMbps": 42})", {"PropertyValueNotInList #/SpeedMbps"}},
        {R"({"MACAddress": "00:11:22"})", {"PropertyValueFormatError #/MACAddress"}},
        {R"({"IPv4StaticAddresses": [{"Address": "10.0.0.300"}]})",
         {"PropertyValueFormatError #/IPv4StaticAddresses/0/Address"}},
        {R"({"IPv4StaticAddresses": [{"SubnetMask": "255.0.255.0"}]})",
         {"PropertyValueFormatError #/IPv4StaticAddresses/0/SubnetMask"}},
        {R"({"IPv4StaticAddresses": [{}, {}]})", {"ArraySizeTooLong #/IPv4StaticAddresses"}},
        {R"({"IPv4StaticAddresses": [null]})", {"PropertyValueConflict #/IPv4StaticAddresses"}},
        {R"({"IPv4StaticAddresses": [{"Address": "10.0.0.5"}]})",
         {"PropertyValueConflict #/IPv4StaticAddresses/0/Gateway"}},
        {R"({"DHCPv4": {"DHCPEnabled": true}, "IPv4StaticAddresses": [{"Address": "192.168.10.42"}]})",
         {"PropertyValueConflict #/IPv4StaticAddresses/0"}},
        {R"({"IPv6StaticAddresses": [{"Address": "2001:db8::5"}]})",
         {"PropertyMissing #/IPv6StaticAddresses/0/PrefixLength"}},
        {R"({"FQDN": "other.example.net"})", {"PropertyValueConflict #/FQDN"}},
        {R"({"StaticNameServers": ["1.2.3.4", "dns.example"]})", {"PropertyValueFormatError #/StaticNameServers/1"}},
        {R"({"Bogus": 1, "MTUSize": true, "VLAN": 3})",
         {"PropertyUnknown #/Bogus", "PropertyValueTypeError #/MTUSize", "PropertyValueTypeError #/VLAN"}},
    };
    for (const Bad &b : table) {
        PatchPlan p = judge_patch(input(json::parse(b.body)));
        EXPECT_EQ(ids(p), b.faults) << b.body;
        EXPECT_FALSE(p.interface_changes || p.global_changes) << b.body;
    }
}

TEST(PatchJudge, DhcpOffNeedsTheStaticAddressAndANewEntryNeedsAddressAndMask)
{
    // Both records here are on DHCP, so the address and mask that input() filled in do not count
    // as a static entry. Turning DHCP off therefore needs an entry in the body, and an entry with
    // just an address lacks its mask.
    EXPECT_EQ(ids(judge_patch(input(json::parse(R"({"DHCPv4": {"DHCPEnabled": false}})"), true))),
              std::vector<std::string> {"PropertyMissing #/IPv4StaticAddresses"});
    EXPECT_EQ(ids(judge_patch(input(json::parse(R"({"IPv4StaticAddresses": [{"Address": "10.1.1.5"}]})"), true))),
              std::vector<std::string> {"PropertyMissing #/IPv4StaticAddresses/0/SubnetMask"});
}

TEST(PatchJudge, StaticAddressMergesIntoTheEntryAndKeepsTheGateway)
{
    PatchPlan p = judge_patch(input(json::parse(R"({"IPv4StaticAddresses": [{"Address": "192.168.10.77"}]})")));
    ASSERT_TRUE(p.faults.empty());
    EXPECT_TRUE(p.interface_changes);
    EXPECT_TRUE(p.moves_addresses);
    EXPECT_STREQ(p.request.ifIPv4.addr, "192.168.10.77");
    EXPECT_STREQ(p.request.ifIPv4.Netmask, "255.255.255.0");
    EXPECT_STREQ(p.request.ifIPv4.szGW, "192.168.10.1");
    // The two bytes are read together: 0x80 set in DHCPMask says the request speaks about DHCP,
    // and 0x80 clear in DHCP says it wants it off.
    EXPECT_EQ(p.request.ifIPv4.DHCPMask & 0x80, 0x80);
    EXPECT_EQ(p.request.ifIPv4.DHCP & 0x80, 0);

    // {} keeps the entry: nothing to change.
    p = judge_patch(input(json::parse(R"({"IPv4StaticAddresses": [{}]})")));
    EXPECT_TRUE(p.faults.empty());
    EXPECT_FALSE(p.interface_changes);

    // From DHCP to static in one PATCH: the lease's gateway in force stays
    // when it is on the new subnet.
    PatchInput leased = input(json::parse(R"({"DHCPv4": {"DHCPEnabled": false},
        "IPv4StaticAddresses": [{"Address": "10.77.0.50", "SubnetMask": "255.255.255.0"}]})"),
                              true);
    leased.v4_gateway_in_force = "10.77.0.1";
    p = judge_patch(leased);
    // The index is evaluated on failure alone, when the list has at least one entry.
    ASSERT_TRUE(p.faults.empty()) << ids(p)[0];
    EXPECT_STREQ(p.request.ifIPv4.szGW, "10.77.0.1");
    EXPECT_EQ(p.request.ifIPv4.DHCP & 0x80, 0);

    // Static to DHCP: the static entry removed with DHCP on.
    p = judge_patch(input(json::parse(R"({"DHCPv4": {"DHCPEnabled": true}, "IPv4StaticAddresses": [null]})")));
    ASSERT_TRUE(p.faults.empty());
    EXPECT_EQ(p.request.ifIPv4.DHCP & 0x80, 0x80);
    // The address is marked as left alone, not sent as an empty text.
    EXPECT_EQ(p.request.ifIPv4.addr[0], TARMEL_TEXT_NOCHANGE);
}

TEST(PatchJudge, HostNameAndDomainGoToTheGlobalRecord)
{
    // The first label of the FQDN has to agree with the host name in the same body; what follows
    // the first dot becomes the domain. "other.example.net" is a conflict in the table because the
    // host name there is "bmc".
    PatchPlan p = judge_patch(input(json::parse(R"({"HostName": "bmc7", "FQDN": "bmc7.lab.test"})")));
    ASSERT_TRUE(p.faults.empty());
    EXPECT_TRUE(p.global_changes);
    EXPECT_FALSE(p.interface_changes);
    EXPECT_STREQ(p.global.szHostName, "bmc7");
    EXPECT_STREQ(p.global.szDomainName, "lab.test");
}

TEST(Sessions, TokensAreLongRandomAndExpireUnused)
{
    redfish::SessionStore store;
    store.set_timeout_s(30);
    auto t0 = std::chrono::steady_clock::now();
    std::optional<redfish::Session> a = store.open("alice", t0);
    std::optional<redfish::Session> b = store.open("alice", t0);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->token.size(), 32u); // 128 bits
    EXPECT_NE(a->token, b->token);
    // The timeout is 30 s. This use at 20 s lets the session live until 50 s, so it is still found
    // at 45 s, while b, last touched at 0 s, ended at 30 s.
    EXPECT_TRUE(store.find_token(a->token, t0 + std::chrono::seconds(20)));
    // Its use renewed it; b went unused.
    EXPECT_TRUE(store.find_token(a->token, t0 + std::chrono::seconds(45)));
    EXPECT_FALSE(store.find_token(b->token, t0 + std::chrono::seconds(45)));
    // Same length, with just the last character replaced. At 46 s the session is well within its
    // renewed time, so the refusal comes from the text and not from expiry; the same holds after
    // the close below.
    EXPECT_FALSE(store.find_token(a->token.substr(0, 31) + "x", t0 + std::chrono::seconds(46)));
    EXPECT_TRUE(store.close(a->id));
    EXPECT_FALSE(store.find_token(a->token, t0 + std::chrono::seconds(46)));
}

TEST(Lockout, FiveFailuresWithinAMinuteLockTheUserForAMinute)
{
    redfish::Lockout l;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i) {
        // Failures at 0, 20, 40 and 60 s: four in all, one short of the limit.
        l.failed("alice", t0 + std::chrono::seconds(i * 20)); // spread over more than a minute
    }
    EXPECT_FALSE(l.locked("alice", t0 + std::chrono::seconds(61)));
    for (int i = 0; i < 5; ++i) {
        // The fifth failure falls at 4 s, and the lock runs a minute from there, to 64 s: still
        // locked at 63 s, free at 65 s.
        l.failed("bob", t0 + std::chrono::seconds(i));
    }
    EXPECT_TRUE(l.locked("bob", t0 + std::chrono::seconds(5)));
    EXPECT_TRUE(l.locked("bob", t0 + std::chrono::seconds(63)));
    EXPECT_FALSE(l.locked("bob", t0 + std::chrono::seconds(65)));
    // Asked at a moment when bob is locked: failures and locks are kept per user.
    EXPECT_FALSE(l.locked("alice", t0 + std::chrono::seconds(5)));
}

TEST(BasicCredentials, DecodesOnlyWellFormedHeaders)
{
    // The text holds a character outside the Base64 alphabet, and the whole header is refused
    // rather than decoded up to that point.
    auto c = redfish::basic_credentials("Basic YWxpY2U6cDpä=");
    EXPECT_FALSE(c);
    c = redfish::basic_credentials("Basic YWxpY2U6cDp3");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->user, "alice");
    // The first colon separates user and password; later ones belong to the password.
    EXPECT_EQ(c->password, "p:w");
    // The scheme name is matched without regard to case. An empty password still gives
    // credentials, which is different from no result.
    c = redfish::basic_credentials("basic Ym9iOg==");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->user, "bob");
    EXPECT_EQ(c->password, "");
    EXPECT_FALSE(redfish::basic_credentials("Bearer abc"));
    EXPECT_FALSE(redfish::basic_credentials("Basic bm9jb2xvbg=="));
}

} // namespace

TEST(EthernetView, TheConfiguredStaticAddressIsStaticEvenInTheLinkLocalRange)
{
    struct Case {
        const char *address, *configured;
        bool dhcp;
        const char *origin;
    };
    // The order of the decisions matters. A match with the configured address wins, then the
    // 169.254 range, then DHCP; an address that fits none of these is reported as Static, as the
    // last row shows.
    const Case cases[] = {
        {"169.254.0.17", "169.254.0.17", false, "Static"}, // usb0's configured address
        {"169.254.12.9", "169.254.0.17", false, "IPv4LinkLocal"},
        {"169.254.12.9", "", true, "IPv4LinkLocal"},
        {"192.168.10.41", "192.168.10.41", false, "Static"},
        {"192.168.10.150", "", true, "DHCP"},
        {"10.1.2.3", "192.168.10.41", false, "Static"},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(redfish::ipv4_origin(c.address, c.configured, c.dhcp), c.origin) << c.address << " " << c.configured;
    }
}
