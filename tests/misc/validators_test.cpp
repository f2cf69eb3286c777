/*
 * Checks the validators for IPv6 prefixes, DUID strings, option words and DHCP timers, which
 * answer 1 for a usable value and 0 otherwise. Tables pair inputs with the expected answer and
 * concentrate on both sides of each limit. The long inputs are built with repeat, and the prefix
 * lengths are asserted before use, so that a slip in the test data is not taken for a fault in a
 * validator.
 */
#include <string>

#include <gtest/gtest.h>

#include "tarmel.h"

namespace {

std::string repeat(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

} // namespace

TEST(IsValidPrefixValue, Cases)
{
    // szPrefixValue holds 46 bytes: 45 characters and the NUL at most.
    const std::string len45 = repeat("ffff:", 8) + "f:f::";   // 45 characters
    // The three texts have the same ten groups, none longer than four digits, and differ only in
    // the length of the ninth. Length alone therefore decides between 1 and 0.
    const std::string len46 = repeat("ffff:", 8) + "ff:f::";  // 46 characters
    const std::string len47 = repeat("ffff:", 8) + "fff:f::"; // 47 characters
    ASSERT_EQ(len45.size(), 45u);
    ASSERT_EQ(len46.size(), 46u);
    ASSERT_EQ(len47.size(), 47u);
    struct Case {
        std::string text;
        // Apart from the empty text, a valid prefix ends in "::" after at least one group. Fifteen
        // groups pass and sixteen fail, at 31 and 33 characters, so that limit is separate from
        // the length limit.
        int want;
    } cases[] = {
        {"2001:db8::", 1},
        {"2001:db8::1", 0},
        {"2001:db8:", 0},
        {"", 1},
        {"fe80::", 1},
        {"ABCD:ef01::", 1},
        {"::", 0},
        {"12345::", 0},
        {"2001:db8:::", 0},
        {"g::", 0},
        {repeat("1:", 15) + ":", 1},
        {repeat("1:", 16) + ":", 0},
        {len45, 1},
        {len46, 0},
        {len47, 0},
        {"2001:db8::\n", 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(IsValidPrefixValue(c.text.c_str()), c.want) << c.text;
    }
    EXPECT_EQ(IsValidPrefixValue(nullptr), 0);
}

TEST(IsValidDUIDString, Cases)
{
    // Two type bytes and 128 more; b131 adds one byte to step over the limit.
    std::string b130 = "00:01" + repeat(":ab", 128); // 130 bytes, type 1
    std::string b131 = b130 + ":cd";
    struct Case {
        std::string text;
        // The first two bytes form the type, high byte first, so 01:00 is 256 and refused, while
        // types 1 to 4 pass. A byte may have one digit or two. The all-zero text of six bytes is
        // accepted although "00:00:aa" is not.
        int want;
    } cases[] = {
        {"", 1},
        {"0:0:0:0:0:0", 1},
        {"DUID-LLT", 1},
        {"DUID-EN", 1},
        {"DUID-LL", 1},
        {"DUID-UUID", 0},
        {"duid-llt", 0},
        {"00:01:00:01:aa:bb", 1},
        {"0:4:1", 1},
        {"00:02", 1},
        {"0:3:FF", 1},
        {"00:05:aa", 0},  // type 5
        {"00:00:aa", 0},  // type 0
        {"01:00:00", 0},  // type 256
        {"ff", 0},        // a single byte without a colon
        {"00:01:", 0},
        {":00:01", 0},
        {"000:01", 0},
        {"0g:01", 0},
        {"00-01-00", 0},
        {b130, 1},
        {b131, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(IsValidDUIDString(c.text.c_str()), c.want) << c.text;
    }
    EXPECT_EQ(IsValidDUIDString(nullptr), 0);
}

TEST(OptionAndTimerValidators, Cases)
{
    struct Bits {
        uint16_t v;
        // The top bit decides: 0x7fff passes and 0x8000 fails, whatever the lower bits are.
        int want;
    } bits[] = {{0, 1}, {0x7fff, 1}, {0x8000, 0}, {0xffff, 0}, {0x80d0, 0}};
    for (const Bits &b : bits) {
        EXPECT_EQ(IsValidDHCPv4(b.v), b.want) << b.v;
        EXPECT_EQ(IsValidAutoConfv6(b.v), b.want) << b.v;
    }
    struct Timer {
        uint32_t v;
        // T1 accepts 1 to 255. T2 accepts 0 to 65535, and T3 is checked against the same column.
        int t1;
        int t2;
    } timers[] = {{0, 0, 1}, {1, 1, 1}, {255, 1, 1}, {256, 0, 1}, {65535, 0, 1}, {65536, 0, 0}, {0xffffffffu, 0, 0}};
    for (const Timer &t : timers) {
        EXPECT_EQ(isValidDHCPT1(t.v), t.t1) << t.v;
        EXPECT_EQ(isValidDHCPT2(t.v), t.t2) << t.v;
        EXPECT_EQ(isValidDHCPT3(t.v), t.t2) << t.v;
    }
}
