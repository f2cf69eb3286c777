// Every IPv6 address of an interface from `ip -6 addr list`, against the
// kernel: the entries must be the addresses `ip` reports, classified.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "emulation.hpp"
#include "status_env.hpp"
#include "tarmel.h"

using namespace status_test;

namespace {

// Sets up addresses on eth0 with the ip tool, asks the library for its list and compares the
// entries with what ip itself reports. The info helper makes the call on a result filled with
// junk, and by_address indexes the returned entries by address and prefix length for lookup. Tests
// steer the call through the live interface record, the configuration keys and the system's own
// network state. Changes to these last within a test, so the order of steps matters, above all in
// the failure test.
class AddrInfo : public StatusEnv {
protected:
    struct Result {
        uint32_t rc;
        uint8_t count;
        TARMEL_V6ADDRINFO list[TARMEL_V6_ACTIVE_MAX];
    };
    Result info(uint32_t id = 1)
    {
        Result r{};
        std::memset(r.list, 0x6b, sizeof r.list);
        r.count = 99;
        r.rc = murb_tarmel_getAllv6IPInfo(id, &r.count, r.list);
        return r;
    }
    static std::map<std::string, TARMEL_V6ADDRINFO> by_address(const Result &r)
    {
        std::map<std::string, TARMEL_V6ADDRINFO> m;
        for (int i = 0; i < r.count; ++i) {
            m[entry_key(r.list[i].szAddr, r.list[i].PrefL)] = r.list[i];
        }
        return m;
    }
};

} // namespace

TEST_F(AddrInfo, EveryAddressTheKernelHolds)
{
    // This must come before the addresses: the kernel reads the probe count when it starts
    // duplicate address detection, and a finished check would end the tentative state.
    ASSERT_TRUE(sh("sysctl -qw net.ipv6.conf.eth0.dad_transmits=50")); // tentative for the whole test
    ASSERT_TRUE(up("eth0", true));
    ASSERT_TRUE(sh("ip -6 addr add 2001:db8:10::41/64 dev eth0 nodad"));  // the configured static address
    ASSERT_TRUE(sh("ip -6 addr add 2001:db8::5/64 dev eth0 valid_lft 3600 preferred_lft 1800 nodad"));
    // A preferred lifetime of 0 makes the address deprecated at once, while it stays valid for up
    // to an hour.
    ASSERT_TRUE(sh("ip -6 addr add 2001:db8::6/64 dev eth0 valid_lft 3600 preferred_lft 0 nodad"));
    ASSERT_TRUE(sh("ip -6 addr add 2001:db8:1::8/64 dev eth0"));          // tentative
    ASSERT_TRUE(sh("ip -6 addr add fec0::9/64 dev eth0 nodad"));
    ASSERT_TRUE(sh("ip -6 route add default via fe80::1 dev eth0"));

    Result r = info();
    ASSERT_EQ(r.rc, 0u);
    auto got = by_address(r);
    std::set<std::string> keys;
    for (const auto &[k, v] : got) {
        keys.insert(k);
    }
    // Comparing complete sets catches an address left out as well as one the kernel does not have.
    EXPECT_EQ(keys, ip_addresses("eth0"));

    // The rows pin the classification. State is 1 for tentative, 2 for usable and 3 for
    // deprecated. Source is 2 for the configured static address, 3 for addresses with a limited
    // lifetime and 4 for the remaining permanent ones. fec0::9 is site-local, hence scope 0x40.
    struct Want {
        const char *key;
        uint16_t scope;
        uint8_t source;
        int32_t state;
        bool lifetimes;
    } want[] = {
        {"2001:db8:10::41/64", 0, 2, 2, false}, {"2001:db8::5/64", 0, 3, 2, true},
        {"2001:db8::6/64", 0, 3, 3, true},      {"2001:db8:1::8/64", 0, 4, 1, false},
        {"fec0::9/64", 0x40, 4, 2, false},
    };
    for (const Want &w : want) {
        SCOPED_TRACE(w.key);
        // Needed before the lookup, because operator[] would silently insert an empty entry for a
        // missing key.
        ASSERT_EQ(got.count(w.key), 1u);
        const auto &e = got[w.key];
        EXPECT_EQ(e.u16Scope, w.scope);
        EXPECT_EQ(e.u8Source, w.source);
        EXPECT_EQ(e.i32State, w.state);
        EXPECT_STREQ(e.szGW, "::");
        if (w.lifetimes) {
            // Lifetimes count down between adding and listing, so only bounds can be checked: 3600
            // may already read 3599. Addresses without a limit report -1.
            EXPECT_GT(e.i32ValidLft, 0);
            EXPECT_LE(e.i32ValidLft, 3600);
            EXPECT_LE(e.i32PreferredLft, 1800);
        } else {
            EXPECT_EQ(e.i32ValidLft, -1);
            EXPECT_EQ(e.i32PreferredLft, -1);
        }
    }
    EXPECT_EQ(got["2001:db8::6/64"].i32PreferredLft, 0); // deprecated: listed
    // The link-local address is served by the link-local router.
    int link_local = 0;
    // The link-local address is not fixed by this test, so it is found by its scope 0x20 instead
    // of by key.
    for (const auto &[k, e] : got) {
        if (e.u16Scope == 0x20) {
            ++link_local;
            EXPECT_EQ(e.u8Source, 1);
            EXPECT_EQ(e.i32State, 2);
            EXPECT_EQ(e.i32ValidLft, -1);
            EXPECT_STREQ(e.szGW, "fe80::1");
        }
    }
    EXPECT_EQ(link_local, 1);
    // Entries beyond the count are prepared.
    EXPECT_STREQ(r.list[r.count].szAddr, "::");
    // info() filled the list with 0x6b, so "::" here proves that the call wrote this slot. With
    // five listed addresses and one link-local, it is index 6.
    EXPECT_STREQ(r.list[r.count].szGW, "::");
    EXPECT_EQ(r.list[r.count].i32ValidLft, 0);
}

TEST_F(AddrInfo, AtMost21Entries)
{
    ASSERT_TRUE(up("eth0"));
    for (int i = 1; i <= 30; ++i) {
        // The decimal numbers are read as hex digits but stay distinct, giving 30 addresses. Even
        // ones get lifetimes, so both kinds compete for the 21 places.
        ASSERT_TRUE(sh("ip -6 addr add 2001:db8::" + std::to_string(i) + "/64 dev eth0 nodad" +
                       (i % 2 == 0 ? " valid_lft 3600 preferred_lft 1800" : "")));
    }
    Result r = info();
    ASSERT_EQ(r.rc, 0u);
    EXPECT_EQ(r.count, 21);
    auto all = ip_addresses("eth0");
    for (int i = 0; i < r.count; ++i) {
        // Which 21 are returned is left open; each one only has to exist on the interface.
        EXPECT_EQ(all.count(entry_key(r.list[i].szAddr, r.list[i].PrefL)), 1u) << r.list[i].szAddr;
    }
}

TEST_F(AddrInfo, DisabledUnusableAndFailing)
{
    ASSERT_TRUE(up("eth0"));
    live(1).ifIPv6.u8Enabled = LAN_FALSE;
    Result r = info();
    // Disabled IPv6 is a success with an empty list, not an error.
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.count, 0);
    EXPECT_STREQ(r.list[0].szAddr, "::");

    live(1).ifIPv6.u8Enabled = LAN_TRUE;
    EXPECT_EQ(info(0).rc, TARMEL_E_INVALID_IFID);
    EXPECT_EQ(murb_tarmel_getAllv6IPInfo(1, nullptr, r.list), TARMEL_E_INVALID_ARG);

    // A device name that is no interface name is not run.
    for (const char *name : {"", "eth0 eth1", "-a", "x/y"}) {
        std::memset(live(1).szDevName, 0, sizeof live(1).szDevName);
        std::snprintf(live(1).szDevName, sizeof live(1).szDevName, "%s", name);
        Result bad = info();
        if (std::strlen(name) != 0 && name[0] == '-') {
            EXPECT_EQ(bad.rc, 0u) << name; // an argument of its own: `ip` finds no such device
            EXPECT_EQ(bad.count, 0) << name;
        } else {
            EXPECT_EQ(bad.rc, TARMEL_E_INI_KEY) << name;
        }
    }
    // The valid name must be back before the next checks, or their errors could come from the
    // name.
    std::snprintf(live(1).szDevName, sizeof live(1).szDevName, "%s", "eth0");

    // The static view cannot be read.
    set_config_key("ifconfig-1", "ifconfig_dev_mtu", "1");
    EXPECT_EQ(info().rc, TARMEL_E_INI_KEY);
    live(1).ifIPv6.AutoConf = 0; // no static view needed
    // The configuration is still unreadable here, so success shows that it was not consulted.
    EXPECT_EQ(info().rc, 0u);

    TARMEL_SKIP_WITHOUT(Facility::SpawnWaitsForExec);
    // Comes last because the earlier calls need the program. Where /sbin is a link to /usr/sbin,
    // this removes both paths; otherwise a remaining /sbin/ip makes the outcome open and nothing
    // is expected.
    ASSERT_TRUE(sh("rm -f /usr/sbin/ip"));
    if (!file_exists("/sbin/ip")) {
        EXPECT_EQ(info().rc, TARMEL_E_INI_KEY);
    }
}
