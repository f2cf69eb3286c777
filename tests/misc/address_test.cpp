/*
 * Checks the library's address helpers against tables of inputs and expected results: the special
 * MAC values, the test for an empty IPv6 address, the conversion of a mask to a prefix length, the
 * rewriting of address text, and the clearing of address structures. The cases need no stored
 * configuration and do not depend on each other. Where a function writes into a caller's
 * structure, the memory is first filled with a pattern so that stray writes show.
 */
#include <cstring>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "tarmel.h"

TEST(MacSentinels, ValuesAndTest)
{
    const uint8_t clear[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    const uint8_t nochange[6] = {0x01, 0, 0, 0, 0, 0};
    ASSERT_NE(murb_tarmel_clearmac(), nullptr);
    ASSERT_NE(murb_tarmel_nochangemac(), nullptr);
    EXPECT_EQ(std::memcmp(murb_tarmel_clearmac(), clear, 6), 0);
    EXPECT_EQ(std::memcmp(murb_tarmel_nochangemac(), nochange, 6), 0);
    // Repeated calls must return the same pointer, not merely equal bytes.
    EXPECT_EQ(murb_tarmel_clearmac(), murb_tarmel_clearmac());

    // All six bytes decide: a change in the last byte or in another bit of the first one already
    // gives 0.
    struct Case {
        uint8_t mac[6];
        int want;
    } cases[] = {
        {{0x01, 0, 0, 0, 0, 0}, 1},
        {{0x01, 0, 0, 0, 0, 1}, 0},
        {{0x00, 0, 0, 0, 0, 0}, 0},
        {{0x03, 0, 0, 0, 0, 0}, 0},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(IsNoChangeMacAddress(c.mac), c.want) << int(c.mac[0]) << ".." << int(c.mac[5]);
    }
    EXPECT_EQ(IsNoChangeMacAddress(murb_tarmel_nochangemac()), 1);
    EXPECT_EQ(IsNoChangeMacAddress(nullptr), 0);
}

// The test is on the text and not on the address it stands for: null, the empty string and "::"
// count as null, while "::0" does not, although it denotes the same address.
TEST(IsNullV6Addr, Cases)
{
    struct Case {
        const char *text;
        int want;
    } cases[] = {{"", 1}, {"::", 1}, {"::1", 0}, {":::", 0}, {":", 0}, {"::0", 0}, {"0.0.0.0", 0}, {nullptr, 1}};
    for (const Case &c : cases) {
        EXPECT_EQ(IsNullV6Addr(c.text), c.want) << (c.text ? c.text : "(null)");
    }
}

// Counts leading one bits and returns 255 for a mask with a hole or for null. {255, 192} gives 8 +
// 2 = 10, and eight full bytes followed by 0xfe give 64 + 7 = 71. In 253 a zero bit is followed by
// a one, so it is refused.
TEST(Netmask2Prefix, Cases)
{
    struct Case {
        std::initializer_list<uint8_t> head; // rest of the 16 bytes is 0 unless fill
        uint8_t fill;
        uint8_t want;
    } cases[] = {
        {{}, 0xff, 128},
        {{}, 0x00, 0},
        {{255, 255, 255, 0}, 0, 24},
        {{255, 255, 255, 255}, 0, 32}, // IPv4 all ones in a 16-byte buffer
        {{255, 255, 253, 0}, 0, 255},
        {{255, 255, 0, 255}, 0, 16}, // bytes after the ending byte are not examined
        {{128}, 0, 1},
        {{255, 192}, 0, 10},
        {{255, 224}, 0, 11},
        {{255, 240}, 0, 12},
        {{255, 248}, 0, 13},
        {{255, 252}, 0, 14},
        {{255, 254}, 0, 15},
        {{255, 255, 255, 255, 255, 255, 255, 255, 0xfe}, 0, 71},
        {{1}, 0, 255},
        {{255, 127}, 0, 255},
    };
    for (const Case &c : cases) {
        uint8_t mask[16];
        // The fill comes first and the head overwrites its beginning, so an empty head tests a
        // uniform mask.
        std::memset(mask, c.fill, sizeof mask);
        size_t i = 0;
        for (uint8_t b : c.head) {
            mask[i++] = b;
        }
        EXPECT_EQ(Netmask2Prefix(mask), c.want) << "case with want " << int(c.want);
    }
    EXPECT_EQ(Netmask2Prefix(nullptr), 255);
}

// The buffer is rewritten in place, with the canonical text on success and an empty string on
// failure. Families 2 and 10 are the Linux values of AF_INET and AF_INET6. The size includes the
// terminator: "0:0::1" has six characters and is accepted with size 7, while "fe80::1" does not
// end within 4 bytes.
TEST(NormalizeAddress, Cases)
{
    struct Case {
        int family;
        const char *in;
        size_t size; // 0: the whole 46-byte buffer
        const char *want;
    } cases[] = {
        {10, "FE80:0000::0001", 0, "fe80::1"},
        {10, "fe80:0:0::0001", 0, "fe80::1"},
        {10, "2001:0db8:0000:0000:0000:0000:0000:0001", 0, "2001:db8::1"},
        {10, "::", 0, "::"},
        {10, "1.2.3.4", 0, ""},
        {10, "fe80::1%eth0", 0, ""},
        {10, "zz", 0, ""},
        {2, "192.168.001.2", 0, ""}, // leading zeros are refused
        {2, "010.001.2.3", 0, ""},
        {2, "192.168.1.2", 0, "192.168.1.2"},
        {2, "::1", 0, ""},
        {2, "", 0, ""},
        {7, "192.168.1.2", 0, ""}, // unknown family
        {0, "::1", 0, ""},
        {10, "fe80::1", 4, ""},     // the text does not end inside the buffer
        {10, "0:0::1", 7, "::1"},   // canonical form fits the buffer
        {2, "1.2.3.4", 8, "1.2.3.4"},
    };
    for (const Case &c : cases) {
        char buf[46];
        // Non-zero filling makes a missing terminator visible, which a zeroed buffer would hide.
        std::memset(buf, 'x', sizeof buf);
        std::memcpy(buf, c.in, std::strlen(c.in) + 1);
        NormalizeAddress(c.family, buf, c.size ? c.size : sizeof buf);
        EXPECT_STREQ(buf, c.want) << c.family << " " << c.in;
    }
}

// With size 0 not even the empty string may be written, not even for an unknown family, which
// otherwise empties the buffer.
TEST(NormalizeAddress, SizeZeroOrNullLeavesEverything)
{
    char buf[16] = "FE80::0001";
    NormalizeAddress(10, buf, 0);
    EXPECT_STREQ(buf, "FE80::0001");
    NormalizeAddress(7, buf, 0);
    EXPECT_STREQ(buf, "FE80::0001");
    NormalizeAddress(10, nullptr, 16);
}

TEST(IPv6Clear, AddrTouchesOnlyTextStartAndPrefix)
{
    TARMEL_V6ADDR a;
    std::memset(&a, 0x5a, sizeof a);
    IPv6ClearAddr(&a);
    const auto *b = reinterpret_cast<const uint8_t *>(&a);
    EXPECT_STREQ(a.szAddr, "::");
    EXPECT_EQ(a.PrefL, 0);
    // Bytes 0 to 2 hold the two colons and the terminator. Bytes 46 and 47 are left out of the
    // comparison; the rest must keep the pattern, so old text after the terminator is not wiped.
    for (size_t i = 3; i < sizeof a; ++i) {
        if (i == 46 || i == 47) {
            continue;
        }
        EXPECT_EQ(b[i], 0x5a) << i;
    }
    IPv6ClearAddr(nullptr);
}

TEST(IPv6Clear, RouterZeroFillsTextsAndKeepsMac)
{
    TARMEL_V6ROUTER r;
    std::memset(&r, 0x5a, sizeof r);
    IPv6ClearRouter(&r);
    // Expected image of the structure: two address texts, at 0 and at 54, each "::" followed by
    // zeros, with the MAC at 46 to 51 untouched. Unlike IPv6ClearAddr, the rest of each text is
    // zeroed too, as are bytes 52 and 53.
    uint8_t want[100];
    std::memset(want, 0, sizeof want);
    want[0] = want[1] = ':';
    std::memset(want + 46, 0x5a, 6); // MAC
    want[54] = want[55] = ':';
    EXPECT_EQ(std::memcmp(&r, want, sizeof want), 0);
    IPv6ClearRouter(nullptr);
}

// The range is fe80::/10, so the first ten bits decide: febf still belongs to it and fec0 does
// not. Text with a zone suffix, IPv4 link-local addresses and null give 0.
TEST(IsLinkLocalAddr, Cases)
{
    struct Case {
        const char *text;
        int want;
    } cases[] = {
        {"fe80::1", 1},   {"FE80::211:22ff:fe33:4455", 1}, {"fe81::1", 1}, {"febf:ffff::1", 1},
        {"fec0::1", 0},   {"fe7f::1", 0},  {"::1", 0},      {"2001:db8::1", 0},
        {"169.254.1.1", 0}, {"fe80::1%eth0", 0}, {"", 0}, {nullptr, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(IsLinkLocalAddr(c.text), c.want) << (c.text ? c.text : "(null)");
    }
}
