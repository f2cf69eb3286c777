// The wanted state of an interface and the steps that bring the kernel to
// it, judged on tables (no kernel involved).
#include <arpa/inet.h>
#include <linux/rtnetlink.h>

#include <cstring>

#include <gtest/gtest.h>

#include "desired_state.hpp"
#include "reconcile.hpp"
#include "tarmel.h"

using namespace tarmeld;
using toolcommon::KernelLink;

namespace {

// The stored configuration most cases start from: static IPv4 and IPv6, each with an address and a
// gateway. The braces zero the whole record first, so fields not set here are zero and not
// leftover stack bytes.
TARMEL_IFCONF static_record()
{
    TARMEL_IFCONF r {};
    r.u8IfEnabled = LAN_TRUE;
    r.ifDev.MTU = 1500;
    r.ifIPv4.u8Enabled = LAN_TRUE;
    std::strcpy(r.ifIPv4.addr, "192.168.10.41");
    std::strcpy(r.ifIPv4.Netmask, "255.255.255.0");
    std::strcpy(r.ifIPv4.szGW, "192.168.10.1");
    r.ifIPv6.u8Enabled = LAN_TRUE;
    r.ifIPv6.AutoConf = 0x20;
    std::strcpy(r.ifIPv6_static.szAddr, "2001:db8:10::41");
    r.ifIPv6_static.PrefL = 64;
    r.ifIPv6_static.AddrEna = LAN_TRUE;
    std::strcpy(r.ifIPv6.szGW, "2001:db8:10::1");
    return r;
}

KernelLink whole_link()
{
    KernelLink k;
    k.exists = k.read_ok = k.up = k.carrier = true;
    k.mtu = 1500;
    k.addresses = {{AF_INET, "192.168.10.41", 24, RT_SCOPE_UNIVERSE, 0},
                   {AF_INET6, "2001:db8:10::41", 64, RT_SCOPE_UNIVERSE, 0},
                   {AF_INET6, "fe80::1", 64, RT_SCOPE_LINK, 0}};
    k.default_routes = {{AF_INET, "192.168.10.1"}, {AF_INET6, "2001:db8:10::1"}};
    return k;
}

RunTimeFacts owner()
{
    RunTimeFacts f;
    f.dev = "eth0";
    // Default routes are wanted only on the interface that owns them; with this false, plan lists
    // addresses alone.
    f.route_owner = true;
    return f;
}

} // namespace

// Each case damages a complete link and expects just the missing parts back. Order matters: the
// link comes up first, then addresses, then default routes, because the kernel refuses a route
// through a gateway that no address on a live link can reach.
TEST(Reconcile, StepsAreWhatTheKernelLacksInOrder)
{
    const WantedInterface want = desired_interface(1, static_record(), owner());
    // An entry counts as present only if it matches in full: the right address with prefix 16
    // instead of 24 is added again, and a route through another gateway is set anew. A device that
    // does not exist gets no steps, since none could succeed.
    struct Case {
        const char *what;
        void (*drift)(KernelLink &);
        std::string steps;
    } cases[] = {
        {"nothing lost", [](KernelLink &) {}, ""},
        {"IPv4 flushed (the route goes with it)",
         [](KernelLink &k) {
             k.addresses.erase(k.addresses.begin());
             k.default_routes.erase(k.default_routes.begin());
         },
         "address 192.168.10.41/24, default route via 192.168.10.1"},
        {"link down takes IPv6 and the routes",
         [](KernelLink &k) {
             k.up = false;
             // Keeps only the IPv4 address. The link-local one is lost as well, yet no step is
             // expected for it.
             k.addresses.resize(1);
             k.default_routes.clear();
         },
         "link up, address 2001:db8:10::41/64, default route via 192.168.10.1, IPv6 default route via "
         "2001:db8:10::1"},
        {"another gateway in place", [](KernelLink &k) { k.default_routes[0].gateway = "192.168.10.254"; },
         "default route via 192.168.10.1"},
        {"same address with another prefix", [](KernelLink &k) { k.addresses[0].prefix = 16; },
         "address 192.168.10.41/24"},
        {"MTU changed", [](KernelLink &k) { k.mtu = 1400; }, "MTU 1500"},
        {"what it does not own is no step",
         [](KernelLink &k) {
             // An address the record does not know gives no step, so plan does not remove what
             // others have added.
             k.addresses.push_back({AF_INET, "10.99.0.7", 24, RT_SCOPE_UNIVERSE, 0});
         },
         ""},
        {"no such device", [](KernelLink &k) { k = KernelLink(); }, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy each time, since the drift function changes it in place.
        KernelLink k = whole_link();
        c.drift(k);
        EXPECT_EQ(steps_text(plan(want, k, 100)), c.steps);
    }
}

// The other direction: the kernel side stays empty while the record and the facts vary, so the
// steps spell out the complete wanted state.
TEST(Reconcile, WantedStateFollowsTheRecordAndTheRunTimeFacts)
{
    struct Case {
        const char *what;
        void (*edit)(TARMEL_IFCONF &, RunTimeFacts &);
        std::string steps_on_empty_link; // what an empty (but up) link needs
    } cases[] = {
        {"static, route owner", [](TARMEL_IFCONF &, RunTimeFacts &) {},
         "address 192.168.10.41/24, address 2001:db8:10::41/64, default route via 192.168.10.1, IPv6 default "
         "route via 2001:db8:10::1"},
        {"not the route owner", [](TARMEL_IFCONF &, RunTimeFacts &f) { f.route_owner = false; },
         "address 192.168.10.41/24, address 2001:db8:10::41/64"},
        {"DHCP without a lease wants no IPv4",
         [](TARMEL_IFCONF &r, RunTimeFacts &) {
             r.ifIPv4.DHCP = 0x80;
             // IPv6 is switched off in the DHCP cases so that the expected text shows the IPv4
             // side alone.
             r.ifIPv6.u8Enabled = LAN_FALSE;
         },
         ""},
        {"DHCP with the static fallback",
         [](TARMEL_IFCONF &r, RunTimeFacts &f) {
             r.ifIPv4.DHCP = 0xc0;
             r.ifIPv6.u8Enabled = LAN_FALSE;
             f.fallback = true;
         },
         "address 192.168.10.41/24, default route via 192.168.10.1"},
        {"DHCP lease still granted",
         [](TARMEL_IFCONF &r, RunTimeFacts &f) {
             r.ifIPv4.DHCP = 0x80;
             r.ifIPv6.u8Enabled = LAN_FALSE;
             // Address, prefix, router and the time at which the lease ends. That end is on the
             // same clock as the 100 passed as the current time, which leaves 60 seconds.
             f.lease = RunTimeFacts::Grant {"10.0.0.9", 8, "10.0.0.1", 160};
         },
         "address 10.0.0.9/8, default route via 10.0.0.1"},
        {"DHCP lease without a router: no route",
         [](TARMEL_IFCONF &r, RunTimeFacts &f) {
             r.ifIPv4.DHCP = 0x80;
             r.ifIPv6.u8Enabled = LAN_FALSE;
             f.lease = RunTimeFacts::Grant {"10.0.0.9", 8, "0.0.0.0", 160};
         },
         "address 10.0.0.9/8"},
        {"DHCP lease ended: nothing to restore",
         [](TARMEL_IFCONF &r, RunTimeFacts &f) {
             r.ifIPv4.DHCP = 0x80;
             r.ifIPv6.u8Enabled = LAN_FALSE;
             // The end equals the current time. With nothing left the lease counts as over, and
             // its address must not be put back.
             f.lease = RunTimeFacts::Grant {"10.0.0.9", 8, "", 100};
         },
         ""},
        {"IPv4 off, IPv6 static disabled",
         [](TARMEL_IFCONF &r, RunTimeFacts &) {
             r.ifIPv4.u8Enabled = LAN_FALSE;
             // Only the static address is disabled, not IPv6 itself, so the IPv6 default route is
             // still wanted.
             r.ifIPv6_static.AddrEna = LAN_FALSE;
         },
         "IPv6 default route via 2001:db8:10::1"},
        {"link disabled: down and nothing else",
         [](TARMEL_IFCONF &r, RunTimeFacts &) { r.u8IfEnabled = LAN_FALSE; }, "link down"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TARMEL_IFCONF r = static_record();
        RunTimeFacts f = owner();
        c.edit(r, f);
        KernelLink empty;
        empty.exists = empty.up = true;
        // Matches the record's MTU; otherwise an MTU step would turn up in the expected texts.
        empty.mtu = 1500;
        const std::vector<Step> steps = plan(desired_interface(1, r, f), empty, 100);
        EXPECT_EQ(steps_text(steps), c.steps_on_empty_link);
        // steps_text leaves lifetimes out, so they are checked on the steps themselves. A leased
        // address must go back with the remaining time, 160 - 100 = 60, or it would outlive its
        // lease in the kernel.
        for (const Step &s : steps) {
            if (s.kind == Step::Kind::AddAddress && s.address.address == "10.0.0.9") {
                EXPECT_EQ(s.lifetime_s, 60u) << "what is left of the lease";
            }
        }
    }
}

// The budget stops endless repair when something keeps undoing the restores. take gets the current
// time in milliseconds and says whether one more restore is allowed.
TEST(Reconcile, RestoresAreBoundedPerWindowUntilReset)
{
    RestoreBudget b;
    for (size_t i = 0; i < RESTORES_PER_WINDOW; ++i) {
        EXPECT_TRUE(b.take(static_cast<int64_t>(i) * 100));
    }
    // The earlier restores all still lie within the window at this time, so one more exceeds the
    // bound. The refusal also latches the exhausted state.
    EXPECT_FALSE(b.take(1000));
    EXPECT_TRUE(b.exhausted());
    // Exhausted stays exhausted, even once the window has passed.
    EXPECT_FALSE(b.take(RESTORE_WINDOW_MS * 3));
    // Only the reset lifts the latch: the same time that was refused just above is accepted after
    // it.
    b.reset();
    EXPECT_TRUE(b.take(RESTORE_WINDOW_MS * 3));

    // Restores spread wider than the window never reach the bound.
    RestoreBudget slow;
    for (int i = 0; i < 50; ++i) {
        // The added millisecond makes RESTORES_PER_WINDOW gaps longer than the window despite the
        // rounding down. If 4 were allowed in 1000 ms, the gap would be 251 ms and the fifth
        // restore would come at 1004, when the first no longer counts.
        EXPECT_TRUE(slow.take(static_cast<int64_t>(i) * (RESTORE_WINDOW_MS / RESTORES_PER_WINDOW + 1)));
    }
}
