// Judging leases by the rules a request keeps: the values rogue servers
// were seen to send, refused with the request fault of their rule; names
// that break their rule are dropped, never cut.
#include <string>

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

// The IPv6 counterpart: subnet holds the prefix length as decimal text instead of a mask, and no
// router is set.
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

// One change to a good lease and the fault it must cause. The change is a plain function pointer,
// so the lambdas in the table cannot capture anything.
struct Case {
    const char *name;
    bool v6;
    void (*change)(Lease &);
    const char *field; // nullptr: taken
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
         // Netmask and router move along with the address, so the lease stays consistent and only
         // the loopback range is left to object to.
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
    {"v6 taken", true, [](Lease &) {}, nullptr, 0},
    {"v6 link-local", true, [](Lease &l) { l.ip = "fe80::5"; }, "address", TARMEL_E_REQ_V6_ADDR},
    {"v6 unspecified", true, [](Lease &l) { l.ip = "::"; }, "address", TARMEL_E_REQ_V6_ADDR},
    {"v6 loopback", true, [](Lease &l) { l.ip = "::1"; }, "address", TARMEL_E_REQ_V6_ADDR},
    {"v6 multicast", true, [](Lease &l) { l.ip = "ff02::1"; }, "address", TARMEL_E_REQ_V6_ADDR},
    {"v6 prefix 0", true, [](Lease &l) { l.subnet = "0"; }, "prefix", TARMEL_E_REQ_V6_PREFIX},
    {"v6 prefix 129", true, [](Lease &l) { l.subnet = "129"; }, "prefix", TARMEL_E_REQ_V6_PREFIX},
    {"v6 prefix text", true, [](Lease &l) { l.subnet = "64x"; }, "prefix", TARMEL_E_REQ_V6_PREFIX},
    {"v6 dns multicast", true, [](Lease &l) { l.dns[2] = "ff02::1"; }, "dns3", TARMEL_E_REQ_V6_DNS3},
};

} // namespace

TEST(LeaseRules, ValuesARequestCouldNotSetRefuseTheLease)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        // judge_lease may write to the lease it is given, so each case gets a fresh one.
        Lease l = c.v6 ? v6_lease() : v4_lease();
        c.change(l);
        const LeaseVerdict v = judge_lease(l);
        // The names in both base leases are valid, so nothing may be dropped here, not even from a
        // lease that is refused.
        EXPECT_TRUE(v.dropped.empty());
        if (c.field == nullptr) {
            EXPECT_FALSE(v.refused) << fault_text(*v.refused);
            // A taken lease has no fault, and the checks below would dereference an empty
            // optional.
            continue;
        }
        ASSERT_TRUE(v.refused);
        EXPECT_EQ(v.refused->field, c.field);
        EXPECT_EQ(v.refused->code, c.code);
        // Whatever the field, the text of a refusal states the rule that the value has to meet.
        EXPECT_NE(fault_text(*v.refused).find("must be "), std::string::npos);
    }
    Lease l = v4_lease();
    EXPECT_TRUE(lease_has_router(l));
    l.router = "0.0.0.0";
    EXPECT_FALSE(lease_has_router(l));
}

// A bad host or domain name costs only that name: judge_lease empties the field in the lease
// itself, lists a fault in dropped and still takes the lease. The two names are judged separately.
TEST(LeaseRules, NamesThatBreakTheirRuleAreDroppedWhole)
{
    // 63 characters is the DNS limit for one label, so this name is the longest that passes and
    // one more letter makes it fail.
    const std::string label63(63, 'a');
    struct NameCase {
        std::string hostname, domain;
        // Hostname and domain have separate flags. Among the refused are an all-digit hostname, a
        // leading hyphen, an empty label between two dots and a trailing dot.
        bool hostname_taken, domain_taken;
    } cases[] = {
        {"bmc-7", "lab.test", true, true},
        {"x\"$(reboot)`id`\\y", "x\"$(reboot)`id`\\y", false, false},
        {label63, label63, true, true},
        {label63 + "b", label63 + "b", false, false}, // too long: not cut to 63
        {"1234", "lab..test", false, false},
        {"-bmc", "lab.test.", false, false},
        {"bmc;reboot", "a\nb", false, false},
    };
    for (const NameCase &c : cases) {
        Lease l = v4_lease();
        l.hostname = c.hostname;
        l.domain = c.domain;
        const LeaseVerdict v = judge_lease(l);
        EXPECT_FALSE(v.refused) << "a name does not refuse the lease";
        EXPECT_EQ(l.hostname, c.hostname_taken ? c.hostname : "") << c.hostname;
        EXPECT_EQ(l.domain, c.domain_taken ? c.domain : "") << c.domain;
        // One fault for each name lost: the flags turn into 0 or 1, so two bad names must give
        // exactly two entries.
        EXPECT_EQ(v.dropped.size(), size_t(!c.hostname_taken) + size_t(!c.domain_taken)) << c.hostname;
        for (const LeaseFault &f : v.dropped) {
            EXPECT_EQ(fault_text(f).find('\n'), std::string::npos) << "escaped for the log";
        }
    }
}

TEST(LeaseRules, LeaseTimesAndAddressLifetimes)
{
    Lease l = v4_lease();
    l.lease_s = 0;
    // The verdict is of no interest here; the call is made for the lease time it fills in.
    judge_lease(l);
    EXPECT_EQ(l.lease_s, CLIENT_LEASE_S) << "no lease time is the client's hour, never for ever";
    // Lifetimes have a floor of 120 seconds: 1, 16 and 119 are raised to it, while 120 and 3600
    // pass unchanged. So does 0xffffffff, which DHCP uses for infinity and which must not wrap.
    struct Life {
        uint32_t lease, lifetime;
    } lives[] = {{1, 120}, {16, 120}, {119, 120}, {120, 120}, {3600, 3600}, {0xffffffffu, 0xffffffffu}};
    for (const Life &x : lives) {
        EXPECT_EQ(address_lifetime(x.lease), x.lifetime) << x.lease;
    }
    // A default lease stands for having had none before; newly_short takes the earlier lease first
    // and the new one second.
    Lease none;
    Lease shortl = v4_lease();
    shortl.lease_s = 5;
    EXPECT_TRUE(newly_short(none, shortl));
    EXPECT_FALSE(newly_short(shortl, shortl)) << "logged once while the same short lease renews";
    Lease other = shortl;
    // Still short, but 10 is not the 5 seconds already reported, so it counts as new.
    other.lease_s = 10;
    EXPECT_TRUE(newly_short(shortl, other));
    EXPECT_FALSE(newly_short(none, v4_lease()));
}
