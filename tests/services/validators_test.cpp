// Validators as tables of accepted and refused values.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tarmelsvc.h"

// Feeds tables of values to the validators and expects exactly 1 for accepted and 0 for refused
// input, null pointers included. The text validators get rows chosen at the edges of their rules,
// so that neighbouring rows differ in the one property that decides. Validators of small integers
// are instead run over the whole range of their argument type and the accepted set is compared as
// a whole. The calls depend only on their arguments, so rows and tests can be reordered or
// extended freely.
TEST(Validators, IPv4Addresses)
{
    const char *accepted[] = {"0.0.0.0", "1.2.3.4", "10.0.0.1", "192.168.1.10", "126.255.255.255",
                              "128.0.0.1", "223.255.255.254"};
    const char *refused[] = {"127.0.0.1", "127.255.255.254", "224.0.0.1", "239.255.255.255", "240.0.0.1",
                             "255.255.255.254", "255.255.255.255", "", "1.2.3", "1.2.3.4.5", "256.1.1.1",
                             "01.2.3.4", " 1.2.3.4", "1.2.3.4 ", "a.b.c.d", "::1", "1.2.3.4/24",
                             "0.1.2.3",   "0.255.255.255"};
    for (const char *a : accepted) {
        EXPECT_EQ(IsValidAddress(2, a, nullptr), 1) << a;
    }
    for (const char *a : refused) {
        EXPECT_EQ(IsValidAddress(2, a, nullptr), 0) << a;
    }
    struct Case {
        const char *address;
        const char *netmask;
        int valid;
    };
    const Case with_mask[] = {
        {"192.168.1.1", "255.255.255.0", 1},   {"192.168.1.254", "255.255.255.0", 1},
        {"192.168.1.0", "255.255.255.0", 0},   {"192.168.1.255", "255.255.255.0", 0},
        {"10.255.255.255", "255.0.0.0", 0},    {"10.0.0.0", "255.0.0.0", 0},
        {"192.168.1.2", "255.255.255.252", 1}, {"192.168.1.3", "255.255.255.252", 0},
        {"10.0.0.0", "255.255.255.254", 1},    {"10.0.0.1", "255.255.255.254", 1},
        {"10.0.0.5", "255.255.255.255", 1},    {"0.0.0.0", "255.255.255.0", 1},
        {"192.168.1.0", "255.0.255.0", 1},     {"192.168.1.0", "bad", 1},
        {"192.168.1.0", "0.0.0.0", 1},         {"127.0.0.1", "255.0.0.0", 0},
    };
    for (const Case &c : with_mask) {
        EXPECT_EQ(IsValidAddress(2, c.address, c.netmask), c.valid) << c.address << " " << c.netmask;
    }
}

TEST(Validators, IPv6Addresses)
{
    // The last entry is 45 characters long, the longest text form of an IPv6 address, and checks
    // that no buffer is a byte too short.
    const char *accepted[] = {"::", "0::0", "2001:db8::1", "fe80::1", "fd00::abcd", "::ffff:192.168.1.1",
                              "2001:0db8:0000:0000:0000:0000:0000:0001",
                              "0000:0000:0000:0000:0000:ffff:192.168.100.200"};
    // Loopback is refused in its short and its long spelling, so the decision must rest on the
    // parsed address and not on the text. The last entry is the accepted 45-character address plus
    // ":1"; cutting the input to a fixed size would wrongly accept it.
    const char *refused[] = {"::1", "0:0:0:0:0:0:0:1", "ff02::1", "ff00::", "FF05::2", "2001:db8::1::",
                             "2001:db8::g", "", "1.2.3.4", "fe80::1%eth0", "2001:db8::1/64",
                             "0000:0000:0000:0000:0000:ffff:192.168.100.200:1"};
    for (const char *a : accepted) {
        EXPECT_EQ(IsValidAddress(10, a, nullptr), 1) << a;
        // For family 10 the netmask argument must make no difference.
        EXPECT_EQ(IsValidAddress(10, a, "255.255.255.0"), 1) << a;
    }
    for (const char *a : refused) {
        EXPECT_EQ(IsValidAddress(10, a, nullptr), 0) << a;
    }
    // 2 and 10 are AF_INET and AF_INET6 on Linux. The text must fit the given family, and other
    // family numbers are refused even with a well-formed address.
    EXPECT_EQ(IsValidAddress(2, "2001:db8::1", nullptr), 0);
    EXPECT_EQ(IsValidAddress(7, "1.2.3.4", nullptr), 0);
    EXPECT_EQ(IsValidAddress(0, "::", nullptr), 0);
    EXPECT_EQ(IsValidAddress(2, nullptr, nullptr), 0);
    EXPECT_EQ(IsValidAddress(10, nullptr, nullptr), 0);
}

TEST(Validators, Netmasks)
{
    const char *accepted[] = {"128.0.0.0", "255.0.0.0", "255.255.128.0", "255.255.255.0", "255.255.255.252",
                              "255.255.255.254", "255.255.255.255"};
    const char *refused[] = {"0.0.0.0", "255.0.255.0", "255.255.255.1", "1.2.3.4", "0.255.255.255", "",
                             "255.255.255", "256.0.0.0", "255.255.255.0 ", "ffff::"};
    for (const char *m : accepted) {
        EXPECT_EQ(IsValidNetmask(m), 1) << m;
    }
    for (const char *m : refused) {
        EXPECT_EQ(IsValidNetmask(m), 0) << m;
    }
    EXPECT_EQ(IsValidNetmask(nullptr), 0);
}

TEST(Validators, HostAndDomainNames)
{
    // These strings must outlive the tables below, which keep only their c_str() pointers.
    const std::string label63(63, 'a');
    const std::string label64(64, 'a');
    // 31 + 1 + 32 = 64 characters with both labels well under 63, so only the limit on the whole
    // name can refuse it.
    const std::string name64 = std::string(31, 'a') + "." + std::string(32, 'b');
    const char *hosts_ok[] = {"a", "bmc-01", "BMC", "a.b", "host1.example", "1a", "a1", "0-0", label63.c_str()};
    const char *hosts_bad[] = {"",    "-a",  "a-", "a..b", ".a", "a.", "a_b", "a b", "123", "1.2.3.4",
                               "h\xc3\xa9", "a-.b", label64.c_str(), name64.c_str()};
    for (const char *h : hosts_ok) {
        EXPECT_EQ(IsValidHostname(h), 1) << h;
    }
    for (const char *h : hosts_bad) {
        EXPECT_EQ(IsValidHostname(h), 0) << h;
    }
    EXPECT_EQ(IsValidHostname(nullptr), 0);

    const char *domains_ok[] = {"", "example.com", "a", "x-y.z1", "corp.example.org", label63.c_str()};
    const char *domains_bad[] = {"example.com.", ".example.com", "a..b", "-a.com", "a-.com", "a_b.com",
                                 "a b.com", ".", name64.c_str()};
    for (const char *d : domains_ok) {
        EXPECT_EQ(IsValidDomain(d), 1) << d;
    }
    for (const char *d : domains_bad) {
        EXPECT_EQ(IsValidDomain(d), 0) << d;
    }
    EXPECT_EQ(IsValidDomain(nullptr), 0);
}

TEST(Validators, MacAddresses)
{
    struct Case {
        uint8_t mac[6];
        int valid;
    };
    // The lowest bit of the first byte marks a group address, which refuses 0x01 and 0x33 but not
    // 0xfe. Six 0xff bytes are accepted although that bit is set. The row ending in 0xfe shows
    // that this exception needs all six bytes to match.
    const Case cases[] = {
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 1}, // the clear MAC
        {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, 1}, {{0x02, 0x00, 0x00, 0x00, 0x00, 0x01}, 1},
        {{0xfe, 0xff, 0xff, 0xff, 0xff, 0xff}, 1}, {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0},
        {{0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, 0}, // the no-change MAC, a group address
        {{0x01, 0x00, 0x5e, 0x00, 0x00, 0x01}, 0}, {{0x33, 0x33, 0x00, 0x00, 0x00, 0x01}, 0},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}, 0},
    };
    for (const Case &c : cases) {
        // The bytes are cast to int because a uint8_t would be printed as a character.
        EXPECT_EQ(IsValidMacAddress(c.mac), c.valid) << int(c.mac[0]) << ":" << int(c.mac[5]);
    }
    EXPECT_EQ(IsValidMacAddress(nullptr), 0);
}

TEST(Validators, Ranges)
{
    // Collects each value from lo to hi, both included, that fn accepts. Comparing whole sets
    // reveals wrongly accepted values as well as missing ones. The counter is an int, so it can
    // pass 127 or 65535 and end the loop, where a counter of the tested type would wrap.
    auto accepted_of = [](auto fn, int lo, int hi) {
        std::set<int> ok;
        for (int v = lo; v <= hi; ++v) {
            if (fn(v) != 0) {
                ok.insert(v);
            }
        }
        return ok;
    };
    auto range = [](int a, int b) {
        std::set<int> s;
        for (int v = a; v <= b; ++v) {
            s.insert(v);
        }
        return s;
    };
    EXPECT_EQ(accepted_of([](int v) { return IsValidNetSpeed(static_cast<int8_t>(v)); }, -128, 127),
              (std::set<int>{1, 2, 4, 8, 16}));
    EXPECT_EQ(accepted_of([](int v) { return IsValidNetDuplex(static_cast<int8_t>(v)); }, -128, 127),
              (std::set<int>{1, 2}));
    EXPECT_EQ(accepted_of([](int v) { return IsValidYesNo(static_cast<int8_t>(v)); }, -128, 127),
              (std::set<int>{1, 2}));
    EXPECT_EQ(accepted_of([](int v) { return IsValidVLanPriority(static_cast<int8_t>(v)); }, -128, 127),
              range(0, 7));
    // VLAN IDs have 12 bits, and 802.1Q reserves 0 and 4095. Negative arguments must be refused
    // too.
    EXPECT_EQ(accepted_of([](int v) { return IsValidVLanId(static_cast<int16_t>(v)); }, -32768, 32767),
              range(1, 4094));
    EXPECT_EQ(accepted_of([](int v) { return IsValidPrefix(static_cast<uint8_t>(v)); }, 0, 255), range(0, 128));
    EXPECT_EQ(accepted_of([](int v) { return IsValidRoutePrefix(static_cast<uint8_t>(v)); }, 0, 255),
              range(0, 128));
    // The second argument is the lower limit, while the upper one stays 1500. 68 and 1280 are the
    // minimum MTUs of IPv4 and IPv6.
    EXPECT_EQ(accepted_of([](int v) { return IsValidMtu(static_cast<uint16_t>(v), 68); }, 0, 65535),
              range(68, 1500));
    EXPECT_EQ(accepted_of([](int v) { return IsValidMtu(static_cast<uint16_t>(v), 1280); }, 0, 65535),
              range(1280, 1500));
}

TEST(Validators, ServicePorts)
{
    for (uint32_t service : {0u, 1u, 8u, 9u, 10u, 24u}) {
        EXPECT_EQ(IsValidServicePort(1, service), 1) << service;
        EXPECT_EQ(IsValidServicePort(443, service), 1) << service;
        EXPECT_EQ(IsValidServicePort(65535, service), 1) << service;
        EXPECT_EQ(IsValidServicePort(0, service), 0) << service;
        EXPECT_EQ(IsValidServicePort(65536, service), 0) << service;
        // Narrowed to 16 bits this would be 65535, a valid port, so the check has to use the full
        // 32 bits.
        EXPECT_EQ(IsValidServicePort(0xffffffffu, service), 0) << service;
    }
    // 24 is the last accepted service and 25 the first refused. Port 22 is in range, so the
    // refusal comes from the service number alone.
    for (uint32_t service : {25u, 26u, 1000u, 0xffffffffu}) {
        EXPECT_EQ(IsValidServicePort(22, service), 0) << service;
    }
}
