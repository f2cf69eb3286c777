/*
 * Pins down the token tables, which pair a small id with a name, and the functions that search
 * them. The first tests compare each table with a copy written out here and look its entries up in
 * both directions; the next ones cover the edges of the single lookups. The last group treats ids
 * as bits: format_token_list turns a bit set into a comma list, parse_token_list turns a list
 * back, and a round trip over all 8-bit values ties the two together.
 */
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/tokens.hpp"
#include "tarmel.h"

namespace {

struct Entry {
    uint8_t id;
    const char *name;
};

// extent is the element count the compiler sees, size the value of the table's own _size variable.
// Both are checked against want, so a table that grows without its _size, or the other way round,
// is caught.
struct TableCase {
    const char *label;
    const STRING_TOKEN *table;
    size_t extent;
    uint8_t size;
    std::vector<Entry> want;
};

// Expands to the first four initialisers of a TableCase: label, table, extent and size. The
// argument must be the bare name of an array, since sizeof on a pointer would give a wrong extent
// and the name is pasted to _size.
#define TABLE(t) #t, t, sizeof(t) / sizeof(t[0]), t##_size

const std::vector<TableCase> &table_cases()
{
    // The entries stand in table order, not in id order: asConfBoolean starts with id 2. Sorting a
    // list here would break the comparison by index.
    static const std::vector<TableCase> cases = {
        {TABLE(asConfBoolean), {{2, "yes"}, {1, "no"}, {3, "by_interface"}}},
        {TABLE(asv4DhcpOpt),
         {{0x80, "v4_dhcp_en"},
          {0x40, "v4_dhcp_failover"},
          {0x04, "v4_dhcp_get_domain"},
          {0x02, "v4_dhcp_get_dns"},
          {0x01, "v4_dhcp_send_hostname"},
          {0x08, "v4_dhcp_get_hostname"}}},
        {TABLE(asv6AutoConfOpt),
         {{0x80, "v6_dhcp_en"},
          {0x40, "v6_ra_en"},
          {0x20, "v6_static_en"},
          {0x04, "v6_dhcp_get_domain"},
          {0x02, "v6_dhcp_get_dns"}}},
        {TABLE(asv6RouterConfOpt), {{0x08, "v6_router_static_en"}, {0x04, "v6_router_dynamic_en"}}},
        {TABLE(asAcceptDevAutoNeg), {{2, "on"}, {1, "off"}}},
        {TABLE(asAcceptDevSpeed), {{1, "10"}, {2, "100"}, {4, "1000"}, {8, "2500"}, {16, "10000"}}},
        {TABLE(asAcceptDevDuplex), {{1, "full"}, {2, "half"}}},
        {TABLE(asAcceptDevType), {{1, "DEDICATED"}, {2, "NCSI"}, {3, "USB"}, {4, "BONDING"}}},
        {TABLE(asAcceptDevBondMode), {{1, "failover"}, {2, "loadbalance"}}},
        {TABLE(aspfwprotocol), {{1, "TCP"}, {2, "UDP"}}},
        {TABLE(aspfwIPver), {{0x40, "IPv4"}, {0x80, "IPv6"}}},
    };
    return cases;
}

} // namespace

TEST(Tokens, TablesHoldTheirEntriesInOrder)
{
    for (const TableCase &c : table_cases()) {
        SCOPED_TRACE(c.label);
        // An ASSERT, because the loop below indexes the table up to want.size() and would run past
        // a shorter table.
        ASSERT_EQ(c.extent, c.want.size());
        EXPECT_EQ(c.size, c.want.size());
        for (size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_EQ(c.table[i].id, c.want[i].id) << i;
            EXPECT_STREQ(c.table[i].name, c.want[i].name) << i;
            // names are zero-filled to the end of their 64-byte field
            for (size_t k = std::strlen(c.want[i].name); k < sizeof c.table[i].name; ++k) {
                ASSERT_EQ(c.table[i].name[k], '\0') << i << " byte " << k;
            }
        }
    }
}

TEST(Tokens, EveryEntryIsFoundBothWays)
{
    for (const TableCase &c : table_cases()) {
        SCOPED_TRACE(c.label);
        for (const Entry &e : c.want) {
            // Holds only while ids and names are unique within a table; with a duplicate, one of
            // its entries could not be found in one of the directions.
            EXPECT_EQ(string_token_get_id(c.table, c.size, e.name), e.id) << e.name;
            EXPECT_STREQ(string_token_get_string(c.table, c.size, e.id), e.name);
        }
    }
}

TEST(Tokens, GetIdCases)
{
    struct Case {
        const STRING_TOKEN *table;
        uint32_t count;
        const char *name;
        // 0 stands for "not found", so no table may use 0 as a real id. With a count of 2,
        // by_interface at index 2 is out of reach although it is in the table.
        uint8_t want;
    } cases[] = {
        {asConfBoolean, 3, "Yes", 0},           // case matters
        {asConfBoolean, 3, "by_interface", 3},
        {asConfBoolean, 2, "by_interface", 0},  // the count limits the search
        {asConfBoolean, 0, "yes", 0},
        {asConfBoolean, 3, "", 0},
        {asConfBoolean, 3, "yes ", 0},
        {asConfBoolean, 3, "ye", 0},
        {asAcceptDevSpeed, 5, "1000", 4},
        {nullptr, 3, "yes", 0},
        {asConfBoolean, 3, nullptr, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(string_token_get_id(c.table, c.count, c.name), c.want)
            << (c.name ? c.name : "(null)") << " count " << c.count;
    }
}

TEST(Tokens, GetStringCases)
{
    struct Case {
        const STRING_TOKEN *table;
        uint32_t count;
        // Wider than the 8-bit id in the table. If 0x104 were cut to 8 bits it would become 4 and
        // wrongly find "1000", so the lookup has to compare the full value.
        uint32_t id;
        const char *want; // nullptr: not found
    } cases[] = {
        {asConfBoolean, 3, 0, nullptr},
        {asConfBoolean, 3, 2, "yes"},
        {asConfBoolean, 2, 3, nullptr},
        {asConfBoolean, 0, 2, nullptr},
        {asAcceptDevSpeed, 5, 0x104, nullptr}, // low byte 4, but above 255
        {asAcceptDevSpeed, 5, 4, "1000"},
        {asAcceptDevSpeed, 5, 3, nullptr},
        {nullptr, 3, 2, nullptr},
    };
    for (const Case &c : cases) {
        const char *got = string_token_get_string(c.table, c.count, c.id);
        if (c.want == nullptr) {
            EXPECT_EQ(got, nullptr) << "id " << c.id << " count " << c.count;
        } else {
            EXPECT_STREQ(got, c.want) << "id " << c.id;
        }
    }
}

TEST(Tokens, NetworkConfigPropertyNames)
{
    const char *want[13] = {
        "NetworkConfigProperty_None",        "NetworkConfigProperty_DNSDDNSEnable",
        "NetworkConfigProperty_DNSDDNSReg",  "NetworkConfigProperty_DNSDDNSUnReg",
        "NetworkConfigProperty_DomainName",  "NetworkConfigProperty_HostName",
        "NetworkConfigProperty_FQDN",        "NetworkConfigProperty_DNSServer",
        "NetworkConfigProperty_IPv4GateWay", "NetworkConfigProperty_IPv6GateWay",
        "NetworkConfigProperty_Misc",        "NetworkConfigProperty_IPv6ScopeId",
        "NetworkConfigProperty_IPv4RoutingTb",
    };
    // Stops the build when a property name is added or removed, so the loop below cannot leave a
    // new entry unchecked or read past the end.
    static_assert(sizeof TARMEL_NETWORKCONF_PROP_STRING / sizeof TARMEL_NETWORKCONF_PROP_STRING[0] == 13);
    for (int i = 0; i < 13; ++i) {
        EXPECT_STREQ(TARMEL_NETWORKCONF_PROP_STRING[i], want[i]) << i;
    }
}

TEST(TokenList, FormatNamesOfSetBitsInTableOrder)
{
    struct Case {
        tarmel::TokenTable order;
        uint32_t bits;
        // Each name is followed by a comma, the last one too. The order is that of the table: for
        // 0xFF, v4_dhcp_send_hostname (0x01) comes before v4_dhcp_get_hostname (0x08). Bits
        // without an entry, such as 0x10, add nothing.
        const char *want;
    } cases[] = {
        {asv4DhcpOpt, 0xC0, "v4_dhcp_en,v4_dhcp_failover,"},
        {asv4DhcpOpt, 0x40, "v4_dhcp_failover,"},
        {asv4DhcpOpt, 0x10, ""}, // the renew bit has no name
        {asv4DhcpOpt, 0, ""},
        {asv4DhcpOpt, 0xFF,
         "v4_dhcp_en,v4_dhcp_failover,v4_dhcp_get_domain,v4_dhcp_get_dns,v4_dhcp_send_hostname,"
         "v4_dhcp_get_hostname,"},
        {asv6AutoConfOpt, 0x26, "v6_static_en,v6_dhcp_get_domain,v6_dhcp_get_dns,"},
        {asv6RouterConfOpt, 0x0C, "v6_router_static_en,v6_router_dynamic_en,"},
        {aspfwprotocol, 0x03, "TCP,UDP,"},
        {aspfwIPver, 0x40, "IPv4,"},
        {aspfwIPver, 0x03, ""}, // bits of another table
        {tarmel::TokenTable(asv4DhcpOpt).first(1), 0xC0, "v4_dhcp_en,"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(tarmel::format_token_list(c.order, c.bits), c.want) << std::hex << c.bits;
    }
}

TEST(TokenList, ParseOrsKnownIdsAndReportsUnknownPieces)
{
    struct Case {
        tarmel::TokenTable table;
        const char *list;
        // Each character is a separator on its own. With "," alone, "100:1000" stays one piece and
        // is reported as unknown, although both halves are names in the table.
        const char *separators;
        // The ids are joined with OR and not added: v4_dhcp_en and v4_dhcp_get_dns give 0x80 |
        // 0x02 = 0x82, and "TCP,TCP," stays 0x01.
        uint32_t want;
        std::vector<std::string> unknown;
    } cases[] = {
        {asv4DhcpOpt, "v4_dhcp_en,v4_dhcp_get_dns,", ":,", 0x82, {}},
        {asv4DhcpOpt, "v4_dhcp_en,bogus", ":,", 0x80, {"bogus"}},
        {aspfwprotocol, "TCP:UDP", ":,", 0x03, {}},
        {aspfwprotocol, ",,TCP,,:", ":,", 0x01, {}}, // empty pieces skipped
        {aspfwprotocol, "tcp,", ":,", 0, {"tcp"}},   // case matters
        {aspfwprotocol, "", ":,", 0, {}},
        {aspfwprotocol, "TCP,TCP,", ":,", 0x01, {}},
        {aspfwprotocol, " TCP", ":,", 0, {" TCP"}},
        {asAcceptDevSpeed, "100,fast", ",", 0x02, {"fast"}},
        {asAcceptDevSpeed, "100:1000", ",", 0, {"100:1000"}}, // commas only
    };
    for (const Case &c : cases) {
        std::vector<std::string> unknown;
        // The callback copies each piece into a string, so the comparison below does not depend on
        // how long the view stays valid.
        uint32_t got = tarmel::parse_token_list(
            c.table, c.list, [&](std::string_view piece) { unknown.emplace_back(piece); }, c.separators);
        EXPECT_EQ(got, c.want) << c.list;
        EXPECT_EQ(unknown, c.unknown) << c.list;
    }
    // Without a callback unknown pieces are skipped quietly.
    EXPECT_EQ(tarmel::parse_token_list(asv6RouterConfOpt, "x:v6_router_dynamic_en"), 0x04u);
}

TEST(TokenList, FormatThenParseGivesTheNamedBits)
{
    // In these tables each id is a single bit, which the round trip relies on. asConfBoolean would
    // not fit: its id 3 is the OR of ids 1 and 2, so a parsed 3 could stand for one name or two.
    for (tarmel::TokenTable t : {tarmel::TokenTable(asv4DhcpOpt), tarmel::TokenTable(asv6AutoConfOpt),
                                 tarmel::TokenTable(asv6RouterConfOpt), tarmel::TokenTable(asAcceptDevSpeed),
                                 tarmel::TokenTable(aspfwprotocol), tarmel::TokenTable(aspfwIPver)}) {
        // Collects the bits that have a name; the others are lost in formatting. For asv4DhcpOpt
        // this is 0xCF, so bits 0xFF come back as 0xCF and 0x30 comes back as 0.
        uint32_t named = 0;
        for (const STRING_TOKEN &e : t) {
            named |= e.id;
        }
        // Ids are 8 bits wide, so 256 values cover each combination of them.
        for (uint32_t bits = 0; bits < 256; ++bits) {
            ASSERT_EQ(tarmel::parse_token_list(t, tarmel::format_token_list(t, bits)), bits & named)
                << t[0].name << " " << bits;
        }
    }
}
