// The parsers of the kernel tables and of the `ip` outputs, on text
// fixtures: well-formed input as the tools print it, and malformed,
// truncated, overlong and foreign lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/ifname.hpp"
#include "sandbox.hpp"
#include "status/ip_output.hpp"
#include "status/kernel_tables.hpp"
#include "status/routes.hpp"
#include "status_env.hpp"
#include "tarmel.h"

using namespace tarmel::status;
using status_test::fixture_text;

namespace {

// Runs the table parsers, the listing parser and the address helpers over fixture files and inline
// strings, so no test here depends on the addresses or routes of the machine. Small helpers turn
// text into bytes or collect walked lines into strings, which lets results be compared as whole
// values. Line parsers are tested first, then the gateway, router and neighbour lookups that
// search whole tables, then the address listing and the prefix comparison. Most refusals are
// checked next to a valid input that differs in little.
V6Bytes v6(const char *text)
{
    V6Bytes b{};
    // ASSERT macros return without a value and cannot be used in a function that returns one. A
    // bad literal is therefore recorded as a failure and the test runs on.
    EXPECT_TRUE(v6_bytes(text, b)) << text;
    return b;
}

std::vector<std::string> inet6_addresses_of(std::string_view table, std::string_view dev, bool *ok = nullptr)
{
    std::vector<std::string> out;
    // The callback never asks to stop, so a false result can only come from the walk itself.
    // Addresses seen before that are still returned, which is why callers look at ok as well.
    bool r = for_each_inet6_of(table, dev, [&](const Inet6Line &line) {
        // 46 bytes hold the longest IPv6 text with its NUL, as INET6_ADDRSTRLEN does.
        char text[46];
        v6_text(line.addr, text, sizeof text);
        out.push_back(std::string(text) + "/" + std::to_string(line.prefix_len));
        return true;
    });
    if (ok != nullptr) {
        *ok = r;
    }
    return out;
}

} // namespace

TEST(InterfaceName, PlainNamesOnly)
{
    EXPECT_TRUE(tarmel::is_plain_ifname("eth0"));
    EXPECT_TRUE(tarmel::is_plain_ifname("abcdefghijklmno")); // 15
    // The second name has 16 characters, one more than fits a Linux interface name of 16 bytes
    // with its NUL.
    for (const char *bad : {"", "abcdefghijklmnop", "../etc", "eth0/x", "eth 0", "eth0\n", "\teth0"}) {
        EXPECT_FALSE(tarmel::is_plain_ifname(bad)) << bad;
    }
    char field[64];
    // The reader has to stop at the end of the field on its own; a full field yields an empty
    // name, not a cut one.
    std::memset(field, 'a', sizeof field); // no terminating NUL in the field
    EXPECT_TRUE(tarmel::plain_ifname(field).empty());
}

TEST(IfInet6Parser, ReadsEveryColumn)
{
    Inet6Line line;
    ASSERT_TRUE(parse_if_inet6_line("fe80000000000000b0174ffffed06533 03 40 20 c0     eth0", line));
    EXPECT_EQ(line.addr, v6("fe80::b017:4fff:fed0:6533"));
    EXPECT_EQ(line.ifindex, 3u);
    // The number columns are hexadecimal without a 0x prefix, so 40 reads as 64.
    EXPECT_EQ(line.prefix_len, 64u);
    EXPECT_EQ(line.scope, 0x20u);
    EXPECT_EQ(line.flags, 0xc0u);
    EXPECT_EQ(line.dev, "eth0");
}

TEST(IfInet6Parser, RefusesMalformedLines)
{
    // Each line has one defect, so a refusal points at one check. Prefix 81 is 129, just past the
    // limit of 128; 123456789 has nine hexadecimal digits and overflows 32 bits; -40 would pass a
    // plain strtoul, which accepts a sign.
    const char *bad[] = {
        "",
        "fe80000000000000b0174ffffed0653 03 40 20 c0 eth0",    // 31 digits
        "fe80000000000000b0174ffffed065331 03 40 20 c0 eth0",  // 33 digits
        "fe80000000000000b0174ffffed0653g 03 40 20 c0 eth0",   // not hexadecimal
        "fe80000000000000b0174ffffed06533 03 40 20 eth0",      // a column missing
        "fe80000000000000b0174ffffed06533 03 40 20 c0 x eth0", // a column too many
        "fe80000000000000b0174ffffed06533 03 81 20 c0 eth0",   // prefix length 129
        "fe80000000000000b0174ffffed06533 03 -40 20 c0 eth0",
        "fe80000000000000b0174ffffed06533 03 40 20 123456789 eth0",
        "fe80000000000000b0174ffffed06533 03 40",              // cut short
    };
    for (const char *text : bad) {
        Inet6Line line;
        EXPECT_FALSE(parse_if_inet6_line(text, line)) << text;
    }
}

TEST(IfInet6Parser, DeviceColumnMatchesExactly)
{
    const std::string table = fixture_text("status/if_inet6_eth1_eth10.txt");
    bool ok = false;
    // eth1 is the beginning of eth10, and eth of both, so a comparison by prefix or substring
    // would mix the three lists.
    EXPECT_EQ(inet6_addresses_of(table, "eth1", &ok),
              (std::vector<std::string>{"fe80::b017:4fff:fed0:6533/64", "2001:db8::5/64", "2001:db8::6/64",
                                        "2001:db8::7/64"}));
    EXPECT_TRUE(ok);
    EXPECT_EQ(inet6_addresses_of(table, "eth10").size(), 3u);
    EXPECT_TRUE(inet6_addresses_of(table, "eth").empty());
    EXPECT_TRUE(inet6_addresses_of(table, "").empty()); // no usable name: no line
}

TEST(IfInet6Parser, MalformedLineOfTheInterfaceStopsTheWalk)
{
    const std::string good = fixture_text("status/if_inet6_eth1_eth10.txt");
    // A malformed line fails the walk only if its last column names the wanted device. Lines of
    // another device, or cut before the name, are skipped.
    struct Case {
        std::string extra;
        bool ok_for_eth1;
    } cases[] = {
        {std::string(5000, 'x') + " eth1", false},                      // longer than 4 KiB, of eth1
        {std::string(5000, 'x') + " eth10", true},                      // of another device
        {"20010db80000000000000000000000 03 40 00 00 eth1", false},     // truncated address
        {"20010db8000000000000000000000009 03 40 00 00", true},         // cut before the device
        {"   ", true},                                                  // blank
        {"20010db8000000000000000000000009 03 40 00 zz eth1", false},
    };
    for (const Case &c : cases) {
        bool ok = false;
        auto found = inet6_addresses_of(good + c.extra + "\n", "eth1", &ok);
        EXPECT_EQ(ok, c.ok_for_eth1) << c.extra.substr(0, 60);
        // After a failed walk the list may be partial, so its size is checked only when the walk
        // ran to the end. The bad line is appended last, and all four good entries must remain.
        if (ok) {
            EXPECT_EQ(found.size(), 4u);
        }
    }
}

TEST(Ipv6RouteParser, ReadsEveryColumn)
{
    Ipv6RouteLine r;
    ASSERT_TRUE(parse_ipv6_route_line("00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
                                      "fe800000000000000000000000000001 00000400 00000001 00000000 00000003     eth0",
                                      r));
    EXPECT_TRUE(is_zero(r.dst));
    EXPECT_EQ(r.dst_len, 0u);
    EXPECT_EQ(r.next_hop, v6("fe80::1"));
    EXPECT_EQ(r.metric, 0x400u);
    EXPECT_EQ(r.flags, 3u);
    EXPECT_EQ(r.dev, "eth0");
    // In turn: a next hop of four digits, a line cut after the source prefix, and a destination
    // prefix of 0x81, which is 129.
    for (const char *bad : {
             "00000000000000000000000000000000 00 00000000000000000000000000000000 00 fe80 00000400 1 0 3 eth0",
             "00000000000000000000000000000000 00 00000000000000000000000000000000 00",
             "00000000000000000000000000000000 81 00000000000000000000000000000000 00 "
             "fe800000000000000000000000000001 00000400 00000001 00000000 00000003 eth0",
         }) {
        EXPECT_FALSE(parse_ipv6_route_line(bad, r)) << bad;
    }
}

TEST(Ipv4RouteParser, ReadsTheRouteTable)
{
    std::vector<std::string> gateways;
    bool ok = for_each_route4(fixture_text("status/route_v4.txt"), [&](const Ipv4RouteLine &r) {
        // Sixteen bytes hold the longest dotted address, 15 characters, and its NUL. The gateway
        // bytes are already in written order, first octet first.
        char text[16];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", r.gateway[0], r.gateway[1], r.gateway[2], r.gateway[3]);
        gateways.push_back(std::string(r.dev) + " " + text);
        return true;
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(gateways, (std::vector<std::string>{"eth1 0.0.0.0", "eth1 192.168.20.1", "eth0 192.168.1.1"}));
    // A row that ends after the gateway column fails the walk, even as the first line of the text.
    EXPECT_FALSE(for_each_route4("eth0\t00000000\t0101A8C0\n", [](const Ipv4RouteLine &) { return true; }));
}

TEST(GatewayLookup, DefaultRouteInTheAddressSubnet)
{
    const std::string v6_table = fixture_text("status/ipv6_route_routers.txt");
    const std::string v4_table = fixture_text("status/route_v4.txt");
    struct Case {
        int family;
        uint32_t prefix;
        const char *addr;
        std::string_view table;
        uint32_t rc;
        const char *gw;
    } cases[] = {
        {10, 64, "fe80::5", v6_table, 0, "fe80::1"},
        {10, 64, "2001:db8::5", v6_table, TARMEL_E_DEVICE_NOT_FOUND, ""},
        {10, 129, "fe80::5", v6_table, TARMEL_E_DEVICE_NOT_FOUND, ""},
        {10, 0, "2001:db8::5", v6_table, 0, "fe80::1"},
        {10, 64, "not-an-address", v6_table, TARMEL_E_KERNEL_TABLE, ""},
        {2, 24, "192.168.1.20", v4_table, 0, "192.168.1.1"},
        {2, 24, "192.168.20.7", v4_table, 0, "192.168.20.1"},
        {2, 24, "10.0.0.1", v4_table, TARMEL_E_DEVICE_NOT_FOUND, ""},
        {2, 33, "192.168.1.20", v4_table, TARMEL_E_DEVICE_NOT_FOUND, ""},
        {2, 64, "192.168.1.20", v4_table, TARMEL_E_DEVICE_NOT_FOUND, ""},
        {2, 24, "192.168.1.20", "Iface\tDestination\neth0 garbage\n", TARMEL_E_INI_KEY, ""},
    };
    for (const Case &c : cases) {
        // Starting empty, the buffer also shows that a failed lookup leaves no partial address
        // behind.
        char gw[46] = "";
        EXPECT_EQ(mapped_gateway(c.family, c.prefix, c.addr, c.table, gw), c.rc) << c.addr << "/" << c.prefix;
        EXPECT_STREQ(gw, c.gw) << c.addr << "/" << c.prefix;
    }
}

TEST(DynamicRouters, DefaultRoutersThenPrefixes)
{
    // Sorting brings the all-zero destinations to the front, which is what puts default routers
    // ahead of prefix routes.
    const std::string sorted = sorted_lines(fixture_text("status/ipv6_route_routers.txt"));
    std::vector<std::string> looked_up;
    MacLookup mac = [&](TARMEL_V6ROUTER &r) {
        looked_up.push_back(r.szAddr);
        // The last MAC byte records the running number of the lookup, so a result can be matched
        // to the call that filled it.
        r.au8MAC[5] = static_cast<uint8_t>(looked_up.size());
    };
    std::array<V6Bytes, TARMEL_V6_STATELESS_MAX> stateless{};

    // No stateless address: the first two of the three default routers.
    TARMEL_V6ROUTER out[2];
    std::memset(out, 0x5a, sizeof out);
    // Neither 9 nor the 0x5a fill is a plausible result, so values left unwritten stand out.
    uint8_t count = 9;
    ASSERT_EQ(dynamic_routers(sorted, "eth0", stateless, mac, out, count), 0u);
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(out[0].szAddr, "fe80::1");
    EXPECT_STREQ(out[0].szPrefixValue, "::");
    EXPECT_EQ(out[0].u16PrefixLen, 0);
    EXPECT_EQ(out[0].au8MAC[5], 1);
    EXPECT_STREQ(out[1].szAddr, "fe80::2");
    // The third router is looked up as well although only two slots exist; the number of lookups
    // may exceed count.
    EXPECT_EQ(looked_up, (std::vector<std::string>{"fe80::1", "fe80::2", "fe80::3"}));

    // A stateless address in 2001:db8::/64: its prefix route comes after the
    // default routes and fills both slots; its own local route is no prefix.
    stateless[4] = v6("2001:db8::5");
    // The address sits in slot 4 behind empty ones, so the search must not end at the first
    // all-zero entry.
    looked_up.clear();
    ASSERT_EQ(dynamic_routers(sorted, "eth0", stateless, mac, out, count), 0u);
    EXPECT_EQ(count, 2);
    for (const auto &r : out) {
        // For a prefix route the address field holds the prefix itself and the prefix text stays
        // empty, while a default router shows "::" there.
        EXPECT_STREQ(r.szAddr, "2001:db8::");
        EXPECT_EQ(r.u16PrefixLen, 64);
        EXPECT_STREQ(r.szPrefixValue, "");
    }
    EXPECT_EQ(looked_up.back(), "2001:db8::");

    // A slot no line writes keeps what the caller put there.
    std::memset(out, 0x5a, sizeof out);
    const std::array<V6Bytes, TARMEL_V6_STATELESS_MAX> none{};
    // The MAC lookup is optional: an empty function is accepted and the routers are still listed.
    ASSERT_EQ(dynamic_routers(sorted, "eth10", none, nullptr, out, count), 0u);
    EXPECT_EQ(count, 1);
    EXPECT_STREQ(out[0].szAddr, "fe80::9");
    EXPECT_EQ(static_cast<uint8_t>(out[1].szAddr[0]), 0x5a);

    // One unreadable line of the interface voids the whole result: count drops to 0 despite the
    // good lines before it.
    EXPECT_EQ(dynamic_routers(sorted + "zz eth0\n", "eth0", stateless, nullptr, out, count), TARMEL_E_INI_KEY);
    EXPECT_EQ(count, 0);
}

TEST(NeighbourTable, AddressFieldMatchesExactly)
{
    const std::string out = fixture_text("status/ip_neigh_show.txt");
    std::array<uint8_t, 6> mac{};
    ASSERT_TRUE(neighbour_mac(out, v6("fe80::1"), mac));
    // fe80::1 appears on eth0 and eth1: the last line wins.
    EXPECT_EQ(mac, (std::array<uint8_t, 6>{0, 1, 2, 3, 4, 5}));
    // fe80::1 is the beginning of this text, so a substring search for it would also hit this line
    // and return the wrong MAC.
    ASSERT_TRUE(neighbour_mac(out, v6("fe80::10"), mac));
    EXPECT_EQ(mac, (std::array<uint8_t, 6>{0x52, 0x54, 0, 0x12, 0x34, 0x99}));
    ASSERT_TRUE(neighbour_mac(out, v6("FE80:0::10"), mac)); // compared as addresses
    EXPECT_FALSE(neighbour_mac(out, v6("fe80::2"), mac));   // no link-layer address
    EXPECT_FALSE(neighbour_mac(out, v6("fe80::3"), mac));   // five bytes only
    // The address is the start of several listed ones but is not listed itself.
    EXPECT_FALSE(neighbour_mac(out, v6("fe80::"), mac));
    EXPECT_FALSE(neighbour_mac("", v6("fe80::1"), mac));
    EXPECT_FALSE(neighbour_mac(std::string(10000, 'f') + "\n\n garbage", v6("fe80::1"), mac));
}

TEST(MacWord, SixGroupsOfHexDigits)
{
    std::array<uint8_t, 6> mac{};
    // A group may have one digit, so 0 is read as 00; three digits, as in 525 below, are refused.
    EXPECT_TRUE(parse_mac_word("52:54:0:12:34:56", mac));
    EXPECT_EQ(mac, (std::array<uint8_t, 6>{0x52, 0x54, 0, 0x12, 0x34, 0x56}));
    for (const char *bad : {"", "52:54:00:12:34", "52:54:00:12:34:56:78", "525:54:00:12:34:56", "52:54:00:12:34:5g",
                            "52-54-00-12-34-56"}) {
        EXPECT_FALSE(parse_mac_word(bad, mac)) << bad;
    }
}

namespace {

struct AddrList {
    std::array<TARMEL_V6ADDRINFO, TARMEL_V6_ACTIVE_MAX> list{};
    uint8_t count = 0;
    uint32_t rc = 0;
};

AddrList parse(const std::string &output, const TARMEL_V6ADDR *static_addr = nullptr)
{
    AddrList r;
    // Sets the values that unfilled entries keep, such as the address "::". The parser is given a
    // prepared list, and tests look past count to see that nothing was left there.
    prepare_addr_info(r.list);
    // A value the parser must overwrite even when the output lists no address.
    r.count = 77;
    // Answers for link-local addresses only. For the others it leaves the buffer alone, and their
    // entries show "::" as gateway.
    GatewayLookup gw = [](uint32_t, const char *addr, char *out) {
        if (std::strncmp(addr, "fe80:", 5) == 0) {
            std::snprintf(out, 46, "%s", "fe80::1");
        }
    };
    r.rc = parse_addr_list(output, static_addr, gw, r.list, r.count);
    return r;
}

} // namespace

TEST(AddrListParser, ClassifiesEveryAddressOfARealListing)
{
    TARMEL_V6ADDR configured;
    std::memset(&configured, 0, sizeof configured);
    std::snprintf(configured.szAddr, sizeof configured.szAddr, "%s", "2001:db8:10::41");
    configured.PrefL = 64;
    AddrList r = parse(fixture_text("status/ip_addr_list_eth0.txt"), &configured);
    ASSERT_EQ(r.rc, 0u);
    ASSERT_EQ(r.count, 6);
    // Source 1 is link-local, 2 the configured static address, 3 a dynamic address, 4 the rest.
    // State 1 is tentative, 2 in normal use, 3 deprecated. A lifetime of -1 stands for forever.
    struct Want {
        const char *addr;
        uint16_t scope;
        uint8_t source;
        int32_t state;
        int32_t valid, preferred;
        const char *gw;
    } want[] = {
        {"2001:db8:1::8", 0, 4, 1, -1, -1, "::"},     // tentative, permanent
        {"2001:db8:10::41", 0, 2, 2, -1, -1, "::"},   // the configured static address
        {"2001:db8::6", 0, 3, 3, 3598, 0, "::"},      // deprecated: preferred lifetime 0
        {"2001:db8::5", 0, 3, 2, 3600, 1800, "::"},   // stateless
        {"fec0::9", 0x40, 4, 2, -1, -1, "::"},        // site scope
        {"fe80::b017:4fff:fed0:6533", 0x20, 1, 2, -1, -1, "fe80::1"},
    };
    for (size_t i = 0; i < std::size(want); ++i) {
        const auto &e = r.list[i];
        SCOPED_TRACE(want[i].addr);
        EXPECT_STREQ(e.szAddr, want[i].addr);
        EXPECT_EQ(e.PrefL, 64);
        EXPECT_EQ(e.u16Scope, want[i].scope);
        EXPECT_EQ(e.u8Source, want[i].source);
        EXPECT_EQ(e.i32State, want[i].state);
        EXPECT_EQ(e.i32ValidLft, want[i].valid);
        EXPECT_EQ(e.i32PreferredLft, want[i].preferred);
        EXPECT_STREQ(e.szGW, want[i].gw);
    }
    EXPECT_STREQ(r.list[6].szAddr, "::"); // prepared, unfilled
}

// The kernel's own listing after a router advertised a prefix with
// infinite lifetimes (RFC 4861 0xffffffff): "dynamic", then "forever".
TEST(AddrListParser, InfiniteLifetimeOfAnAdvertisedPrefixIsRead)
{
    AddrList r = parse(fixture_text("status/ip_addr_list_ra_forever.txt"));
    ASSERT_EQ(r.rc, 0u);
    ASSERT_EQ(r.count, 2);
    EXPECT_STREQ(r.list[0].szAddr, "2001:db8:77:0:c006:9ff:fed5:cd0e");
    // The word "dynamic" decides the source, not the lifetimes: permanent addresses of the other
    // listing also have -1 but get source 4.
    EXPECT_EQ(r.list[0].u8Source, 3);
    EXPECT_EQ(r.list[0].i32State, 2);
    EXPECT_EQ(r.list[0].i32ValidLft, -1);
    EXPECT_EQ(r.list[0].i32PreferredLft, -1);
    EXPECT_EQ(r.list[1].u8Source, 1);
    // A finite preferred lifetime under an infinite valid one.
    AddrList mixed = parse("2: eth0:\n    inet6 2001:db8::5/64 scope global dynamic \n"
                           "       valid_lft forever preferred_lft 1800sec\n");
    ASSERT_EQ(mixed.count, 1);
    EXPECT_EQ(mixed.list[0].i32ValidLft, -1);
    EXPECT_EQ(mixed.list[0].i32PreferredLft, 1800);
}

// An entry the parser cannot read is left out, and only that one: the
// entries before and after it are listed.
TEST(AddrListParser, MalformedEntryIsLeftOutAndTheRestListed)
{
    // Good entries stand on both sides of the bad one, with different lifetimes. If a stray
    // lifetime line were applied to the entry before it, 100 would change; if the parser lost its
    // place, the second address would be missing.
    const std::string head = "2: eth0: <UP> mtu 1500\n"
                             "    inet6 2001:db8::1/64 scope global dynamic \n"
                             "       valid_lft 100sec preferred_lft 50sec\n";
    const std::string tail = "    inet6 2001:db8::2/64 scope global dynamic \n"
                             "       valid_lft 200sec preferred_lft 60sec\n";
    // A valid lifetime of 0 is refused, although a preferred one of 0 is legal and marks a
    // deprecated address. A written -1sec is refused too, so it cannot pass for the -1 that means
    // forever.
    const char *bad[] = {
        "    inet6 2001:db8::5/64 scope global dynamic\n       valid_lft 3600sec\n",          // no preferred_lft
        "    inet6 2001:db8::5/64 scope global dynamic\n       valid_lft 0sec preferred_lft 0sec\n",
        "    inet6 2001:db8::5/64 scope global dynamic\n       valid_lft -1sec preferred_lft 5sec\n",
        "    inet6 2001:db8::5/64 scope global dynamic\n       valid_lft 60sec preferred_lft -1sec\n",
        "    inet6 2001:db8::5/64 scope global dynamic\n       valid_lft never preferred_lft forever\n",
        "    inet6 2001:db8::5/64 scope global dynamic\n       valid_lft 60 preferred_lft 30\n",
        "    inet6 2001:db8::5 scope global\n",             // no '/'
        "    inet6 2001:db8::5/0 scope global\n",           // prefix length 0
        "    inet6 2001:db8::5/129 scope global\n",
        "    inet6 2001:db8::5/64x scope global\n",
        "    inet6 2001:db8::5/64\n",                       // no scope
        "    inet6 zz::zz/64 scope global dynamic\n       valid_lft 60sec preferred_lft 30sec\n", // no address
        "    inet6\n",
        "    valid_lft 60sec preferred_lft 30sec\n",        // lifetimes of no address
    };
    for (const char *text : bad) {
        AddrList r = parse(head + text + tail);
        EXPECT_EQ(r.rc, 0u) << text;
        ASSERT_EQ(r.count, 2) << text;
        EXPECT_STREQ(r.list[0].szAddr, "2001:db8::1") << text;
        EXPECT_EQ(r.list[0].i32ValidLft, 100) << text;
        EXPECT_STREQ(r.list[1].szAddr, "2001:db8::2") << text;
        EXPECT_EQ(r.list[1].i32ValidLft, 200) << text;
        // The slot after the two good entries is still as prepared, so the bad entry left no
        // half-filled data in it.
        EXPECT_STREQ(r.list[2].szAddr, "::") << text;
    }
}

TEST(AddrListParser, EmptyGarbageLongAndCutOutput)
{
    EXPECT_EQ(parse("").count, 0);
    EXPECT_EQ(parse("").rc, 0u);
    // Lines that carry no address are passed over, whatever their length.
    AddrList g = parse("garbage\n\x01\x02\n" + std::string(8000, 'q') + "\n inet 10.0.0.1/8 scope global eth0\n");
    EXPECT_EQ(g.rc, 0u);
    EXPECT_EQ(g.count, 0);
    // A dynamic address cut off before its lifetime line is not counted.
    AddrList cut = parse("2: eth0:\n    inet6 fe80::1/64 scope link \n       valid_lft forever preferred_lft "
                         "forever\n    inet6 2001:db8::5/64 scope global dynamic \n");
    EXPECT_EQ(cut.rc, 0u);
    EXPECT_EQ(cut.count, 1);
}

TEST(AddrListParser, StopsAt21Entries)
{
    std::string out = "2: eth0:\n";
    for (int i = 1; i <= 30; ++i) {
        // The counter is written in decimal and read as hexadecimal digits, which print back
        // unchanged. Entry 21 is therefore ::21 with lifetime 1000 + 21 = 1021, and the pair shows
        // that address and lifetime stay together.
        out += "    inet6 2001:db8::" + std::to_string(i) + "/64 scope global dynamic \n"
               "       valid_lft " + std::to_string(1000 + i) + "sec preferred_lft 500sec\n";
    }
    AddrList r = parse(out);
    // Reaching the limit is no error: the first 21 entries are kept in order and the other nine
    // are dropped.
    ASSERT_EQ(r.rc, 0u);
    EXPECT_EQ(r.count, 21);
    EXPECT_STREQ(r.list[20].szAddr, "2001:db8::21");
    EXPECT_EQ(r.list[20].i32ValidLft, 1021);
}

TEST(SamePrefix, WholeBytesThenMaskedBits)
{
    // The third bytes 2 and 3 differ only in their lowest bit, so the addresses match at 23 bits
    // and not at 24. 10 and 138 already differ in the top bit, so even length 1 fails, while 10
    // and 11 agree in their first 7 bits. Length 0 compares nothing and matches.
    struct Case {
        const char *a, *b;
        uint8_t len;
        int same;
    } cases[] = {
        {"10.1.2.3", "10.1.3.4", 23, 1}, {"10.1.2.3", "10.1.3.4", 24, 0}, {"10.1.2.3", "10.1.3.4", 33, 0},
        {"10.1.2.3", "10.1.3.4", 0, 1},  {"10.1.2.3", "10.1.2.3", 32, 1}, {"10.1.2.3", "138.1.2.3", 1, 0},
        {"10.1.2.3", "11.1.2.3", 7, 1},
    };
    for (const Case &c : cases) {
        // The unary plus widens the uint8_t to int; without it the message would print the length
        // as a character.
        EXPECT_EQ(murb_tarmel_checkAddrInSameSubnet(2, c.a, c.b, c.len), c.same) << c.a << " " << c.b << "/" << +c.len;
    }
    EXPECT_EQ(murb_tarmel_checkAddrInSameSubnet(10, "2001:db8::1", "2001:db8::ffff", 64), 1);
    EXPECT_EQ(murb_tarmel_checkAddrInSameSubnet(10, "2001:db8::1", "2001:db9::1", 32), 0);
    EXPECT_EQ(murb_tarmel_checkAddrInSameSubnet(10, "2001:db8::1", "2001:db8::1", 128), 1);
    // A length past 128 gives 0 even for identical addresses; it is not cut down to 128.
    EXPECT_EQ(murb_tarmel_checkAddrInSameSubnet(10, "2001:db8::1", "2001:db8::1", 129), 0);
    // Emptied first, so the message found below must come from the next call, which passes IPv6
    // text as family 2.
    tarmel_test::clear_log();
    EXPECT_EQ(murb_tarmel_checkAddrInSameSubnet(2, "2001:db8::1", "10.0.0.1", 8), 0);
    EXPECT_NE(tarmel_test::log_text().find("<<< inet_pton failed !!! >>>"), std::string::npos);
    EXPECT_EQ(murb_tarmel_checkAddrInSameSubnet(10, nullptr, "::1", 8), 0);
}

TEST(AddressTests, LinkLocalIsFe80Slash16)
{
    EXPECT_EQ(murb_tarmel_IsLinkLocalAddr("fe80::1"), 1);
    EXPECT_EQ(murb_tarmel_IsLinkLocalAddr("fe81::1"), 0);
    // The two functions are not interchangeable: this one takes fe81::1, which lies in fe80::/10,
    // while the one above wants the first 16 bits to be exactly fe80.
    EXPECT_EQ(IsLinkLocalAddr("fe81::1"), 1);
    EXPECT_EQ(murb_tarmel_IsLinkLocalAddr("fe80::zz"), 0);
    EXPECT_EQ(murb_tarmel_IsLinkLocalAddr(nullptr), 0);
}
