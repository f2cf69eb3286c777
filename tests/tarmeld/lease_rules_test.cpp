// Judging leases by the rules a request keeps: the values rogue servers
// were seen to send, refused with the request fault of their rule; names
// that break their rule are dropped, never cut.
#include <arpa/inet.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lease_rules.hpp"
#include "tarmel.h"

using namespace tarmeld;

namespace {

Lease v4_lease()
{
    Lease l;
    l.event = "bound";
    l.dev = "eth0";
    l.ip = "10.9.0.50";
    l.subnet = "255.255.255.0";
    l.router = "10.9.0.1";
    l.dns[0] = "10.9.0.2";
    l.domain = "lab.test";
    l.hostname = "bmc-7";
    l.lease_s = 600;
    return l;
}

// The same kind of valid start for IPv6. Here subnet holds a prefix length as text, not a mask,
// and router and hostname stay empty.
Lease v6_lease()
{
    Lease l;
    l.event = "bound6";
    l.dev = "eth0";
    l.ip = "2001:db8:77::105";
    l.subnet = "128";
    l.dns[0] = "2001:db8:77::53";
    l.domain = "lab6.test";
    l.lease_s = 600;
    return l;
}

// One row changes a valid lease and names the expected verdict. The change is a plain function
// pointer, so the lambdas in the table can't capture anything.
struct Case {
    const char *name;
    bool v6;
    void (*change)(Lease &);
    const char *field; // nullptr: taken
    // Compared only when field is set; rows that are taken carry 0 as filler.
    uint32_t code;
};

const Case kCases[] = {
    {"taken", false, [](Lease &) {}, nullptr, 0},
    {"no router", false, [](Lease &l) { l.router.clear(); }, nullptr, 0},
    {"router 0.0.0.0 is none", false, [](Lease &l) { l.router = "0.0.0.0"; }, nullptr, 0},
    {"dns 0.0.0.0 is none", false, [](Lease &l) { l.dns[1] = "0.0.0.0"; }, nullptr, 0},
    {"address 0.0.0.0", false, [](Lease &l) { l.ip = "0.0.0.0"; }, "address", TARMEL_E_REQ_V4_ADDR},
    {"no address", false, [](Lease &l) { l.ip.clear(); }, "address", TARMEL_E_REQ_V4_ADDR},
    {"loopback", false,
     [](Lease &l) {
         // Mask and router move along with the address, so that the router lies inside the subnet
         // and the address can't be refused for a mismatch between them.
         l.ip = "127.0.0.5";
         l.subnet = "255.0.0.0";
         l.router = "127.0.0.1";
     },
     "address", TARMEL_E_REQ_V4_ADDR},
    {"multicast", false, [](Lease &l) { l.ip = "224.0.0.5"; }, "address", TARMEL_E_REQ_V4_ADDR},
    {"class E", false, [](Lease &l) { l.ip = "240.0.0.5"; }, "address", TARMEL_E_REQ_V4_ADDR},
    {"broadcast", false, [](Lease &l) { l.ip = "255.255.255.255"; }, "address", TARMEL_E_REQ_V4_ADDR},
    {"this network", false, [](Lease &l) { l.ip = "0.1.2.3"; }, "address", TARMEL_E_REQ_V4_ADDR},
    {"network address", false, [](Lease &l) { l.ip = "10.9.0.0"; }, "address", TARMEL_E_REQ_V4_ADDR},
    {"subnet broadcast", false, [](Lease &l) { l.ip = "10.9.0.255"; }, "address", TARMEL_E_REQ_V4_ADDR},
    {"address cut from a longer text", false, [](Lease &l) { l.ip = "10.9.0.501"; }, "address",
     TARMEL_E_REQ_V4_ADDR},
    {"holey netmask", false, [](Lease &l) { l.subnet = "255.0.255.0"; }, "netmask", TARMEL_E_REQ_V4_NETMASK},
    {"netmask 0.0.0.0", false, [](Lease &l) { l.subnet = "0.0.0.0"; }, "netmask", TARMEL_E_REQ_V4_NETMASK},
    {"router is the own address", false, [](Lease &l) { l.router = "10.9.0.50"; }, "router", TARMEL_E_REQ_V4_GW},
    {"router is the network", false, [](Lease &l) { l.router = "10.9.0.0"; }, "router", TARMEL_E_REQ_V4_GW},
    {"router loopback", false, [](Lease &l) { l.router = "127.0.0.1"; }, "router", TARMEL_E_REQ_V4_GW},
    {"dns broadcast", false, [](Lease &l) { l.dns[0] = "255.255.255.255"; }, "dns1", TARMEL_E_REQ_V4_DNS1},
    {"dns loopback", false, [](Lease &l) { l.dns[1] = "127.0.0.1"; }, "dns2", TARMEL_E_REQ_V4_DNS2},
    {"router outside the subnet", false, [](Lease &l) { l.router = "10.9.1.1"; }, "router", TARMEL_E_REQ_V4_GW},
    {"router outside a /25", false,
     [](Lease &l) {
         // The /25 splits the old subnet: .50 lies in 0 to 127 and .129 in 128 to 255, so a router
         // that the /24 would accept is now outside.
         l.subnet = "255.255.255.128";
         l.router = "10.9.0.129";
     },
     "router", TARMEL_E_REQ_V4_GW},
    {"router on a /31", false,
     [](Lease &l) {
         // A /31 holds just .50 and .51. The rules against network and broadcast addresses must
         // not apply here, as they would refuse both ends of the link.
         l.subnet = "255.255.255.254";
         l.router = "10.9.0.51";
     },
     nullptr, 0},
    {"v6 taken", true, [](Lease &) {}, nullptr, 0},
    {"v6 link-local", true, [](Lease &l) { l.ip = "fe80::5"; }, "address", TARMEL_E_REQ_V6_ADDR},
    {"v6 unspecified", true, [](Lease &l) { l.ip = "::"; }, "address", TARMEL_E_REQ_V6_ADDR},
    {"v6 loopback", true, [](Lease &l) { l.ip = "::1"; }, "address", TARMEL_E_REQ_V6_ADDR},
    {"v6 multicast", true, [](Lease &l) { l.ip = "ff02::1"; }, "address", TARMEL_E_REQ_V6_ADDR},
    {"v6 prefix 0", true, [](Lease &l) { l.subnet = "0"; }, "prefix", TARMEL_E_REQ_V6_PREFIX},
    {"v6 prefix 129", true, [](Lease &l) { l.subnet = "129"; }, "prefix", TARMEL_E_REQ_V6_PREFIX},
    {"v6 prefix text", true, [](Lease &l) { l.subnet = "64x"; }, "prefix", TARMEL_E_REQ_V6_PREFIX},
    {"v6 dns multicast", true, [](Lease &l) { l.dns[2] = "ff02::1"; }, "dns3", TARMEL_E_REQ_V6_DNS3},
    {"v6 mapped loopback address", true, [](Lease &l) { l.ip = "::ffff:127.0.0.1"; }, "address",
     TARMEL_E_REQ_V6_ADDR},
    {"v6 mapped unicast address", true, [](Lease &l) { l.ip = "::ffff:10.9.0.5"; }, "address", TARMEL_E_REQ_V6_ADDR},
    {"v6 dns mapped loopback", true, [](Lease &l) { l.dns[0] = "::ffff:127.0.0.1"; }, "dns1", TARMEL_E_REQ_V6_DNS1},
    {"v6 dns mapped broadcast", true, [](Lease &l) { l.dns[1] = "::ffff:255.255.255.255"; }, "dns2",
     TARMEL_E_REQ_V6_DNS2},
    {"v6 dns mapped multicast", true, [](Lease &l) { l.dns[2] = "::ffff:224.0.0.1"; }, "dns3", TARMEL_E_REQ_V6_DNS3},
    {"v6 dns mapped unspecified", true, [](Lease &l) { l.dns[0] = "::ffff:0.0.0.0"; }, "dns1", TARMEL_E_REQ_V6_DNS1},
    {"v6 dns mapped unicast", true, [](Lease &l) { l.dns[0] = "::ffff:10.9.0.53"; }, nullptr, 0},
};

} // namespace

TEST(LeaseRules, ValuesARequestCouldNotSetRefuseTheLease)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, because judge_lease may write to the lease it is given.
        Lease l = c.v6 ? v6_lease() : v4_lease();
        c.change(l);
        const LeaseVerdict v = judge_lease(l);
        // Refusing and dropping are separate results: the names are valid in each case, so nothing
        // may be listed as dropped even when the lease is refused.
        EXPECT_TRUE(v.dropped.empty());
        if (c.field == nullptr) {
            // The streamed text is evaluated only if the expectation fails, that is, when refused
            // holds a value, so the dereference doesn't touch an empty optional.
            EXPECT_FALSE(v.refused) << fault_text(*v.refused);
            continue;
        }
        // ASSERT, as the lines below dereference the fault. A failure here ends the whole test, so
        // later cases don't run.
        ASSERT_TRUE(v.refused);
        EXPECT_EQ(v.refused->field, c.field);
        EXPECT_EQ(v.refused->code, c.code);
        EXPECT_NE(fault_text(*v.refused).find("must be "), std::string::npos);
    }
    Lease l = v4_lease();
    EXPECT_TRUE(lease_has_router(l));
    l.router = "0.0.0.0";
    EXPECT_FALSE(lease_has_router(l));
}

TEST(LeaseRules, NamesThatBreakTheirRuleAreDroppedWhole)
{
    // 63 characters is the longest label DNS allows; the row with one more must lose the whole
    // name.
    const std::string label63(63, 'a');
    struct NameCase {
        std::string hostname, domain;
        bool hostname_taken, domain_taken;
    } cases[] = {
        {"bmc-7", "lab.test", true, true},
        {"x\"$(reboot)`id`\\y", "x\"$(reboot)`id`\\y", false, false},
        {label63, label63, true, true},
        {label63 + "b", label63 + "b", false, false}, // too long: not cut to 63
        {"1234", "lab..test", false, false},
        {"-bmc", "lab.test.", false, false},
        {"bmc;reboot", "a\nb", false, false},
        {"bad", "bad", false, false}, // udhcpc's replacement of a name it would not pass on
    };
    for (const NameCase &c : cases) {
        Lease l = v4_lease();
        l.hostname = c.hostname;
        l.domain = c.domain;
        const LeaseVerdict v = judge_lease(l);
        EXPECT_FALSE(v.refused) << "a name does not refuse the lease";
        // A dropped name is emptied in the lease itself, so whoever uses the lease afterwards
        // finds no name rather than a bad one.
        EXPECT_EQ(l.hostname, c.hostname_taken ? c.hostname : "") << c.hostname;
        EXPECT_EQ(l.domain, c.domain_taken ? c.domain : "") << c.domain;
        // Each negated flag counts as 0 or 1: the first row expects no entries, and a row with
        // both names bad expects two.
        EXPECT_EQ(v.dropped.size(), size_t(!c.hostname_taken) + size_t(!c.domain_taken)) << c.hostname;
        // The domain "a\nb" is the row that matters here: its fault must still come out as a
        // single line.
        for (const LeaseFault &f : v.dropped) {
            EXPECT_EQ(fault_text(f).find('\n'), std::string::npos) << "escaped for the log";
        }
    }
}

TEST(LeaseRules, LeaseTimesAndAddressLifetimes)
{
    Lease l = v4_lease();
    l.lease_s = 0;
    // The verdict is ignored on purpose; what counts is the lease time written back into l.
    judge_lease(l);
    EXPECT_EQ(l.lease_s, CLIENT_LEASE_S) << "no lease time is the client's hour, never for ever";
    // Lifetimes have a floor of 120 seconds: leases of 1, 16 and 119 all give 120, while 120 and
    // 3600 pass unchanged.
    struct Life {
        uint32_t lease, lifetime;
    } lives[] = {{1, 120}, {16, 120}, {119, 120}, {120, 120}, {3600, 3600}};
    for (const Life &x : lives) {
        EXPECT_EQ(address_lifetime(x.lease), x.lifetime) << x.lease;
    }
    // A lease "for ever", or longer than the longest taken, is one of a
    // week: the kernel never holds it without end, and the client is asked
    // to renew it at half of that.
    struct Cap {
        // renew_after is 0 when no earlier renewal is asked for. It is worked out from the time
        // already capped, so a lease of exactly the maximum can't be told from a longer one and
        // would get half as well.
        uint32_t given, taken, renew_after;
    } caps[] = {{0xffffffffu, LEASE_TIME_MAX_S, LEASE_TIME_MAX_S / 2},
                {0x80000000u, LEASE_TIME_MAX_S, LEASE_TIME_MAX_S / 2},
                {LEASE_TIME_MAX_S + 1, LEASE_TIME_MAX_S, LEASE_TIME_MAX_S / 2},
                {LEASE_TIME_MAX_S - 1, LEASE_TIME_MAX_S - 1, 0},
                {3600, 3600, 0}};
    for (const Cap &c : caps) {
        for (bool v6 : {false, true}) {
            Lease capped = v6 ? v6_lease() : v4_lease();
            capped.lease_s = c.given;
            EXPECT_FALSE(judge_lease(capped).refused);
            EXPECT_EQ(capped.lease_s, c.taken) << c.given;
            EXPECT_EQ(address_lifetime(capped.lease_s), c.taken) << "finite in the kernel";
            EXPECT_EQ(lease_renew_after(capped.lease_s), c.renew_after) << c.given;
        }
    }
    // Seven days of 86400 seconds. The rows above use the constant by name and would pass with
    // another value, so the number is pinned here.
    EXPECT_EQ(LEASE_TIME_MAX_S, 604800u);
    // A default lease stands for having had none before; newly_short takes the previous lease
    // first and the new one second.
    Lease none;
    Lease shortl = v4_lease();
    shortl.lease_s = 5;
    EXPECT_TRUE(newly_short(none, shortl));
    EXPECT_FALSE(newly_short(shortl, shortl)) << "logged once while the same short lease renews";
    // A change from 5 to 10 seconds counts as news again, although both are short.
    Lease other = shortl;
    other.lease_s = 10;
    EXPECT_TRUE(newly_short(shortl, other));
    EXPECT_FALSE(newly_short(none, v4_lease()));
}

// The IPv4 table above drops this same word, so the rule has to differ by family.
TEST(LeaseRules, NameBadIsTakenFromADhcpv6ServerWhichReplacesNothing)
{
    Lease l = v6_lease();
    l.domain = "bad";
    EXPECT_TRUE(judge_lease(l).dropped.empty());
    EXPECT_EQ(l.domain, "bad");
}

// What another interface holds or is configured with is never taken on
// this one: a rogue server or router on a secondary LAN would draw the
// management LAN's traffic to itself with a more specific route.
TEST(LeaseRules, OverlapWithAnotherInterfaceRefusesTheLease)
{
    // The entries hold host addresses, not network addresses, so the comparison has to mask both
    // sides. The last number is the interface that the fault text must name.
    const std::vector<HeldNet> others = {
        {AF_INET, "192.168.10.41", 24, 1},
        {AF_INET6, "2001:db8:10::41", 64, 1},
        {AF_INET, "10.77.0.9", 32, 3},
    };
    struct OverlapCase {
        const char *name;
        bool v6;
        const char *ip, *subnet;
        int abs; // 0: taken
    } cases[] = {
        {"more specific inside eth0's subnet", false, "192.168.10.100", "255.255.255.128", 1},
        {"same subnet", false, "192.168.10.7", "255.255.255.0", 1},
        {"wider than eth0's subnet", false, "192.168.11.7", "255.255.252.0", 1},
        {"an address another interface holds", false, "10.77.0.9", "255.255.255.252", 3},
        {"a subnet around another's address", false, "10.77.0.10", "255.255.255.0", 3},
        {"elsewhere", false, "192.168.20.7", "255.255.255.0", 0},
        {"next to eth0's subnet", false, "192.168.11.7", "255.255.255.0", 0},
        {"v6 eth0's own address", true, "2001:db8:10::41", "128", 1},
        {"v6 inside eth0's prefix", true, "2001:db8:10::99", "128", 1},
        {"v6 elsewhere", true, "2001:db8:20::99", "128", 0},
    };
    for (const OverlapCase &c : cases) {
        SCOPED_TRACE(c.name);
        Lease l = c.v6 ? v6_lease() : v4_lease();
        l.ip = c.ip;
        l.subnet = c.subnet;
        l.router.clear();
        const std::optional<LeaseFault> f = overlap_fault(l, others);
        if (c.abs == 0) {
            EXPECT_FALSE(f) << fault_text(*f);
            continue;
        }
        ASSERT_TRUE(f);
        EXPECT_EQ(f->field, "address");
        // An overlap has no code of its own; it is reported under the address code of the lease's
        // family.
        EXPECT_EQ(f->code, c.v6 ? TARMEL_E_REQ_V6_ADDR : TARMEL_E_REQ_V4_ADDR);
        // The word after the number keeps interface 1 from matching a text about interface 10.
        EXPECT_NE(fault_text(*f).find("interface " + std::to_string(c.abs) + " has"), std::string::npos)
            << fault_text(*f);
    }
    // A router's prefix: 2001:db8:10::/96 lies inside eth0's /64.
    const HeldNet *h = overlapping(AF_INET6, "2001:db8:10::", 96, others);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->abs, 1);
    EXPECT_EQ(overlapping(AF_INET6, "2001:db8:11::", 64, others), nullptr);
    EXPECT_EQ(overlapping(AF_INET, "2001:db8:10::", 64, others), nullptr) << "families apart";
    // Text that doesn't parse overlaps nothing, so a false result doesn't show that the address
    // was valid.
    EXPECT_FALSE(nets_overlap(AF_INET, "not an address", 24, "192.168.10.0", 24));
    // This address with the /24 mask would clash with interface 1; the event alone makes the
    // difference.
    Lease none = v4_lease();
    none.event = "deconfig";
    none.ip = "192.168.10.5";
    EXPECT_FALSE(overlap_fault(none, others)) << "only a lease that holds an address";
}
