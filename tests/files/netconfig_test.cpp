// Interface sections ifconfig-N: load, save, the repair of older sections,
// and the handling of bad input.
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "files/last_good.hpp"
#include "files_helpers.hpp"
#include "sandbox.hpp"
#include "tarmel.h"

using namespace tarmel_test;
using namespace files_test;

namespace {

// Runs the C entry points for loading, saving and repairing an interface section against a real
// configuration file in a sandbox, mostly starting from one fixture text with a single thing
// changed. A test installs a text, clears the log, makes the call, and then checks what applies of
// the status code, the record, the log lines, the file's bytes and the stored checksum. The order
// matters: the file and any stored checksum are set before the call, and the log is cleared just
// before the call whose lines are counted. Records are compared byte by byte, so both an unwanted
// write and a byte left unset show up.
const std::string kLoad = "tarmel_netconfig_load_netconfig - ";

// Fills the whole record, padding included, with a non-zero byte, so a field the load skips keeps
// the pattern and a failed load that wrote anything can be told from one that did not.
TARMEL_IFCONF filled(uint8_t pattern)
{
    TARMEL_IFCONF r;
    std::memset(&r, pattern, sizeof r);
    return r;
}

// The comparison includes padding and the bytes after each string's terminator. Two records with
// equal fields but different leftovers count as different, so loads have to set the whole record.
bool same(const TARMEL_IFCONF &a, const TARMEL_IFCONF &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

// Checks one value of nearly every kind the section holds, then loads sections 3 and 4 for option
// bytes and numbers that section 1 does not have.
TEST(NetconfigLoad, FixtureSectionOne)
{
    install(fixture());
    // The zero checks further down mean something only because the record starts as 0xAB: a field
    // the load left alone would not be zero.
    TARMEL_IFCONF r = filled(0xAB);
    ASSERT_EQ(tarmel_netconfig_load_netconfig(1, &r), 0u);
    EXPECT_EQ(r.u8ConfigID, 1);
    EXPECT_EQ(r.u8IfEnabled, 2);
    EXPECT_EQ(r.u8LinkStatus, 2);
    const uint8_t mac[6] = {0x00, 0xc0, 0xa8, 0x1a, 0x2b, 0x3c};
    EXPECT_EQ(std::memcmp(r.ifDev.au8MAC, mac, 6), 0);
    EXPECT_EQ(r.ifDev.AutoNeg, 2);
    EXPECT_EQ(r.ifDev.Speed, 4);
    EXPECT_EQ(r.ifDev.Duplex, 1);
    EXPECT_EQ(r.ifDev.MTU, 1500);
    EXPECT_EQ(r.ifVlan.u8Enabled, 1);
    EXPECT_EQ(r.ifVlan.u16ID, 1);
    EXPECT_EQ(r.ifVlan.NCSIFilter, 1);
    EXPECT_EQ(r.ifIPv4.DHCP, 0);
    EXPECT_STREQ(r.ifIPv4.addr, "192.168.10.41");
    EXPECT_STREQ(r.ifIPv4.Netmask, "255.255.255.0");
    EXPECT_STREQ(r.ifIPv4.szDNS3, "0.0.0.0");
    EXPECT_EQ(r.ifIPv4.ArpResp, 2);
    EXPECT_EQ(r.ifIPv6.AutoConf, 0x20);
    EXPECT_EQ(r.ifIPv6_static.PrefL, 64);
    EXPECT_STREQ(r.ifIPv6_static.szAddr, "2001:db8:10::41");
    EXPECT_EQ(r.ifIPv6_static.AddrEna, 2);
    EXPECT_STREQ(r.ifIPv6.szGW, "2001:db8:10::1");
    EXPECT_STREQ(r.ifIPv6.szDUID, "DUID-LLT");
    EXPECT_EQ(r.ifIPv6.u16HopLimit, 64);
    EXPECT_EQ(r.ifIPv6.u8RouterEnable, 0x08);
    EXPECT_EQ(r.ifIPv6_router_static[0].au8MAC[5], 0x01);
    EXPECT_EQ(r.ifIPv6_router_static[0].u16PrefixLen, 64);
    EXPECT_STREQ(r.ifIPv6_router_static[0].szPrefixValue, "2001:db8:10::");
    EXPECT_STREQ(r.ifIPv6_router_static[0].szAddr, "fe80::1");
    EXPECT_STREQ(r.ifIPv6_router_static[1].szPrefixValue, "1999::");
    // Fields not kept in the file are zero.
    EXPECT_EQ(r.szDevName[0], 0);
    EXPECT_EQ(r.ifIPv6_linklocal.szAddr[0], 0);
    EXPECT_EQ(r.ifIPv6_router_dynamic[0].u16PrefixLen, 0);
    EXPECT_EQ(r.szHostName[0], 0);

    // The record is reused without a refill, so these values must replace those left from section
    // 1.
    ASSERT_EQ(tarmel_netconfig_load_netconfig(3, &r), 0u);
    EXPECT_EQ(r.ifIPv4.DHCP, 0x87);
    EXPECT_EQ(r.ifIPv6.AutoConf, 0xC6);
    EXPECT_EQ(r.ifVlan.u16ID, 120);
    EXPECT_EQ(r.ifVlan.u8Priority, 3);
    ASSERT_EQ(tarmel_netconfig_load_netconfig(4, &r), 0u);
    EXPECT_EQ(r.u8IfEnabled, 1);
    EXPECT_EQ(r.ifDev.Speed, 16);
    EXPECT_EQ(r.ifIPv4.DHCP, 0xC2);
    EXPECT_EQ(r.ifIPv6.u8RouterEnable, 0x0C);
}

// Interface 0 is refused with its own code, while an id without a section fails like a section
// lacking its first key.
TEST(NetconfigLoad, ConfigIdZeroAndMissingSection)
{
    install(fixture());
    TARMEL_IFCONF r = filled(0xAB);
    const TARMEL_IFCONF before = r;
    EXPECT_EQ(tarmel_netconfig_load_netconfig(0, &r), TARMEL_E_NOT_SUPPORTED);
    // Drops whatever the call with id 0 logged, so the line found below belongs to id 9.
    clear_log();
    EXPECT_EQ(tarmel_netconfig_load_netconfig(9, &r), TARMEL_E_INI_KEY);
    EXPECT_NE(log_text().find(kLoad + "Error: empty for key \"ifconfig-9:ifconfig_enable\"\n"), std::string::npos);
    // The record was filled before both calls, so this one check covers both failures.
    EXPECT_TRUE(same(r, before));
}

// One key of section 1 changed (or removed) in the fixture.
struct KeyCase {
    const char *key;
    // No value removes the key from the section; an empty string keeps the key with nothing after
    // it. For ifconfig_dev_mtu both the empty string and "-5" are reported as empty.
    std::optional<std::string> value;
    uint32_t status;
    const char *log; // expected line after the function name; nullptr: none expected
};

TEST(NetconfigLoad, KeyRules)
{
    // The wording tells how far a value got. For the MTU, 67 and 1501 are read as numbers but lie
    // outside 68 to 1500, giving "invalid data"; "1500abc" and 99999999999 are not accepted as
    // numbers, giving "invalid". The DUID is edited as ifconfig_v6_duid but logged as
    // ifconfig_v6_DUID, so the expected lines must keep the loader's spelling.
    const KeyCase cases[] = {
        {"ifconfig_enable", "by_interface", 0, nullptr},
        {"ifconfig_enable", "Yes", TARMEL_E_INI_KEY, "Error: invalid for key \"ifconfig-1:ifconfig_enable\"\n"},
        {"ifconfig_enable", std::nullopt, TARMEL_E_INI_KEY, "Error: empty for key \"ifconfig-1:ifconfig_enable\"\n"},
        {"ifconfig_dev_speed", "fast", TARMEL_E_INI_KEY, "Error: invalid for key \"ifconfig-1:ifconfig_dev_speed\"\n"},
        {"ifconfig_dev_mtu", "67", TARMEL_E_INI_KEY, "Error: invalid data '67' for key \"ifconfig-1:ifconfig_dev_mtu\"\n"},
        {"ifconfig_dev_mtu", "1501", TARMEL_E_INI_KEY,
         "Error: invalid data '1501' for key \"ifconfig-1:ifconfig_dev_mtu\"\n"},
        {"ifconfig_dev_mtu", "68", 0, nullptr},
        {"ifconfig_dev_mtu", "1500abc", TARMEL_E_INI_KEY, "Error: invalid for key \"ifconfig-1:ifconfig_dev_mtu\"\n"},
        {"ifconfig_dev_mtu", "-5", TARMEL_E_INI_KEY, "Error: empty for key \"ifconfig-1:ifconfig_dev_mtu\"\n"},
        {"ifconfig_dev_mtu", "", TARMEL_E_INI_KEY, "Error: empty for key \"ifconfig-1:ifconfig_dev_mtu\"\n"},
        {"ifconfig_dev_mtu", "99999999999", TARMEL_E_INI_KEY,
         "Error: invalid for key \"ifconfig-1:ifconfig_dev_mtu\"\n"},
        {"ifconfig_vlan_id", "0", TARMEL_E_INI_KEY, "Error: invalid data '0' for key \"ifconfig-1:ifconfig_vlan_id\"\n"},
        {"ifconfig_vlan_ncsi_filter", "4", TARMEL_E_INI_KEY,
         "Error: invalid data '4' for key \"ifconfig-1:ifconfig_vlan_ncsi_filter\"\n"},
        {"ifconfig_v4_addr", std::nullopt, TARMEL_E_INI_KEY, "Error: empty for key \"ifconfig-1:ifconfig_v4_addr\"\n"},
        {"ifconfig_v6_prefix1", "129", TARMEL_E_INI_KEY,
         "Error: invalid data '129' for key \"ifconfig-1:ifconfig_v6_prefix1\"\n"},
        {"ifconfig_v6_duid", "zz:not:a:duid", TARMEL_E_INI_KEY,
         "Error: invalid config format in key \"ifconfig-1:ifconfig_v6_DUID\"\n"},
        {"ifconfig_v6_duid", std::nullopt, TARMEL_E_INI_KEY, "Error: empty for key \"ifconfig-1:ifconfig_v6_DUID\"\n"},
        {"ifconfig_v6_router_prefix2", std::nullopt, TARMEL_E_INI_KEY,
         "Error: empty for key \"ifconfig-1:ifconfig_v6_router_prefix2\"\n"},
        {"ifconfig_v6_router_mac2", std::nullopt, TARMEL_E_INI_KEY,
         "Error: empty for key \"ifconfig-1:ifconfig_v6_router_mac2\"\n"},
    };
    for (const KeyCase &c : cases) {
        // Each case starts again from the fixture, so changes never add up. The text is kept to
        // compare with the file after the load.
        std::string text = with_key(fixture(), "ifconfig-1", c.key, c.value);
        install(text);
        clear_log();
        TARMEL_IFCONF r = filled(0xAB);
        const TARMEL_IFCONF before = r;
        EXPECT_EQ(tarmel_netconfig_load_netconfig(1, &r), c.status) << c.key << " = " << c.value.value_or("<none>");
        std::string log = log_text();
        if (c.log != nullptr) {
            // Counting rather than searching also catches a message logged twice.
            EXPECT_EQ(count(log, kLoad + c.log), 1u) << log;
        } else {
            // A case without an expected line must log nothing at all, not merely lack an error.
            EXPECT_EQ(log, "");
        }
        // Only a failed load has to leave the caller's record alone; a successful one overwrites
        // it.
        if (c.status != 0) {
            EXPECT_TRUE(same(r, before)) << c.key;
        }
        EXPECT_EQ(read_file(kNetConfig), text); // loading never writes
    }
}

// These loads all return 0, even where an "Error" line is logged: the field gets a default or a
// trimmed value and the load goes on.
TEST(NetconfigLoad, ValuesThatLoadWithRepairOrDefault)
{
    struct Case {
        const char *key;
        std::optional<std::string> value;
        const char *log; // nullptr: no line
        // The lambdas capture nothing, so they convert to a plain function pointer and the cases
        // can stay in a simple array.
        void (*check)(const TARMEL_IFCONF &);
    } cases[] = {
        {"ifconfig_enable", "by_interface", nullptr, [](const TARMEL_IFCONF &r) { EXPECT_EQ(r.u8IfEnabled, 3); }},
        {"ifconfig_dev_mac", "0:1a:2b:3c:4d", "Error: invalid for key \"ifconfig-1:ifconfig_dev_mac\"\n",
         [](const TARMEL_IFCONF &r) {
             // Five groups are too few for a MAC, so the field becomes zero instead of failing the
             // load.
             const uint8_t zero[6] = {};
             EXPECT_EQ(std::memcmp(r.ifDev.au8MAC, zero, 6), 0);
         }},
        {"ifconfig_dev_mac", "0,1A:2b,,3c:4d:15e:77", nullptr,
         [](const TARMEL_IFCONF &r) {
             // Colons and commas both separate groups and the empty group between two commas is
             // skipped. "0,1A:2b,,3c:4d:15e:77" thus gives 0, 1a, 2b, 3c, 4d and 15e, of which 5e
             // is kept; the seventh group, 77, is ignored.
             const uint8_t mac[6] = {0, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
             EXPECT_EQ(std::memcmp(r.ifDev.au8MAC, mac, 6), 0);
         }},
        {"ifconfig_v4_dhcp_opt", "v4_dhcp_failover", nullptr,
         [](const TARMEL_IFCONF &r) { EXPECT_EQ(r.ifIPv4.DHCP, 0xC0); }},
        {"ifconfig_v4_dhcp_opt", "v4_dhcp_en:bogus,", "Warning: invalid subconfig bogus for key \"ifconfig-1:ifconfig_v4_dhcp_opt\"\n",
         [](const TARMEL_IFCONF &r) { EXPECT_EQ(r.ifIPv4.DHCP, 0x80); }},
        {"ifconfig_v4_dhcp_opt", std::nullopt, nullptr, [](const TARMEL_IFCONF &r) { EXPECT_EQ(r.ifIPv4.DHCP, 0); }},
        {"ifconfig_v6_router_enable", "V6_ROUTER_STATIC_EN,v6_router_dynamic_en",
         "Warning: invalid subconfig V6_ROUTER_STATIC_EN for key \"ifconfig-1:ifconfig_v6_router_enable\"\n",
         [](const TARMEL_IFCONF &r) { EXPECT_EQ(r.ifIPv6.u8RouterEnable, 0x04); }},
        {"ifconfig_v6_prefix1", std::nullopt, "Error: empty for key \"ifconfig-1:ifconfig_v6_prefix1\"\n",
         [](const TARMEL_IFCONF &r) { EXPECT_EQ(r.ifIPv6_static.PrefL, 64); }},
        {"ifconfig_v6_prefix1", "0x30", nullptr, [](const TARMEL_IFCONF &r) { EXPECT_EQ(r.ifIPv6_static.PrefL, 48); }},
        {"ifconfig_v6_addr1", std::nullopt, "Error: empty for key \"ifconfig-1:ifconfig_v6_addr1\"\n",
         [](const TARMEL_IFCONF &r) { EXPECT_STREQ(r.ifIPv6_static.szAddr, "::"); }},
        {"ifconfig_v4_addr", "192.168.100.200.extra", nullptr,
         [](const TARMEL_IFCONF &r) { EXPECT_STREQ(r.ifIPv4.addr, "192.168.100.200"); }},
        {"ifconfig_v6_gateway", std::string(60, 'a'), nullptr,
         [](const TARMEL_IFCONF &r) { EXPECT_EQ(std::string(r.ifIPv6.szGW), std::string(45, 'a')); }},
    };
    // Option words add up bit by bit: v4_dhcp_en alone gives 0x80, while v4_dhcp_failover alone
    // gives 0xC0, so it switches DHCP on as well. Words are matched by case, so
    // V6_ROUTER_STATIC_EN is dropped with a warning and only 0x04 remains. Texts too long for
    // their field are cut without a log line: an IPv4 address after 15 characters, the IPv6
    // gateway after 45.
    for (const auto &c : cases) {
        install(with_key(fixture(), "ifconfig-1", c.key, c.value));
        clear_log();
        TARMEL_IFCONF r = filled(0xAB);
        // A failed load ends the test here, because the check below would otherwise read a record
        // that was never loaded.
        ASSERT_EQ(tarmel_netconfig_load_netconfig(1, &r), 0u) << c.key << " = " << c.value.value_or("<none>");
        c.check(r);
        std::string log = log_text();
        if (c.log != nullptr) {
            EXPECT_EQ(count(log, kLoad + c.log), 1u) << log;
        } else {
            EXPECT_EQ(log, "") << c.key;
        }
    }
}

// Separates a file that cannot be parsed from one that parses but lacks or garbles a key: the
// first gives the parse code and names the file, the second gives the key code and names the key.
TEST(NetconfigLoad, BadFilesGiveClearCodes)
{
    const std::string fx = fixture();
    const std::string parse_line = kLoad + "failed to parse \"" + kNetConfig + "\"\n";
    // Offset of the first MTU line, which lies in section 1. Adding 21 keeps "ifconfig_dev_mtu =
    // 15", which still parses but is below the minimum of 68; adding 8 leaves just "ifconfig", a
    // line without an equals sign, which does not parse.
    size_t mtu_line = fx.find("ifconfig_dev_mtu = 1500");
    // The binary text is given an explicit length because it contains zero bytes, at which a
    // string built from the literal alone would end.
    struct Case {
        const char *what;
        std::optional<std::string> text; // nullopt: no file
        uint32_t status;
        std::string log;
    } cases[] = {
        {"missing file", std::nullopt, TARMEL_E_INI_PARSE, parse_line},
        {"empty file", std::string(), TARMEL_E_INI_KEY, kLoad + "Error: empty for key \"ifconfig-1:ifconfig_enable\"\n"},
        {"cut after a line", fx.substr(0, mtu_line), TARMEL_E_INI_KEY,
         kLoad + "Error: empty for key \"ifconfig-1:ifconfig_dev_mtu\"\n"},
        {"cut inside a value", fx.substr(0, mtu_line + 21), TARMEL_E_INI_KEY,
         kLoad + "Error: invalid data '15' for key \"ifconfig-1:ifconfig_dev_mtu\"\n"},
        {"cut inside a key", fx.substr(0, mtu_line + 8), TARMEL_E_INI_PARSE, parse_line},
        {"binary", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0\x3e\0\x01\0\0\0\x80\x10\0\0", 28) +
                       std::string(3000, '\xff'),
         TARMEL_E_INI_PARSE, parse_line},
        {"value of 10000 characters", with_key(fx, "ifconfig-1", "ifconfig_v4_addr", std::string(10000, '9')),
         TARMEL_E_INI_PARSE, parse_line},
        {"section header without bracket", std::string(fx).replace(fx.find("[ifconfig-1]"), 12, "[ifconfig-1"),
         TARMEL_E_INI_PARSE, parse_line},
    };
    for (const auto &c : cases) {
        // Each case must begin without the file left by the case before, above all the one that
        // expects no file.
        remove_file(kNetConfig);
        // Without a last-good copy (with one, loads read it: last_good_test.cpp).
        remove_file(kNetConfig + tarmel::LAST_GOOD_SUFFIX);
        if (c.text) {
            install(*c.text);
        }
        clear_log();
        TARMEL_IFCONF r = filled(0x5A);
        const TARMEL_IFCONF before = r;
        EXPECT_EQ(tarmel_netconfig_load_netconfig(1, &r), c.status) << c.what;
        EXPECT_TRUE(same(r, before)) << c.what;
        EXPECT_EQ(count(log_text(), c.log), 1u) << c.what << ": " << log_text();
        if (c.text) {
            // A broken file is reported but neither repaired nor replaced by the load.
            EXPECT_EQ(read_file(kNetConfig), *c.text) << c.what;
        } else {
            EXPECT_FALSE(file_exists(kNetConfig));
        }
        EXPECT_TRUE(stray_files().empty()) << c.what;
        // The lock is free again after every failure.
        write_file("/tmp/empty.ini", "");
        // An empty text parses, as the "empty file" case shows, so a probe that fails here points
        // to the lock and not to the content.
        tarmel::IniFile probe = tarmel::IniFile::load("/tmp/empty.ini");
        EXPECT_TRUE(probe) << c.what;
    }
}

// Loads all four sections and saves them unchanged, once with no stored checksum and once with a
// current one, to show when a save really writes.
TEST(NetconfigSave, RoundTripKeepsFixtureBytes)
{
    install(fixture());
    TARMEL_IFCONF r[4];
    for (int id = 1; id <= 4; ++id) {
        ASSERT_EQ(tarmel_netconfig_load_netconfig(id, &r[id - 1]), 0u) << id;
    }
    // No checksum stored: every save writes, and writes the same text.
    for (int id = 1; id <= 4; ++id) {
        // Removed again in every round, because the save of the round before stores a checksum and
        // the next save would then find nothing to write.
        remove_file("/var/lib/tarmel/store/net_conf_crc");
        age(kNetConfig);
        // The text is the same before and after the save, so comparing content cannot show a
        // write; the file's identity can.
        FileId before = file_id(kNetConfig);
        ASSERT_EQ(tarmel_netconfig_save_netconfig(id, &r[id - 1]), 0u) << id;
        EXPECT_FALSE(file_id(kNetConfig) == before);
        EXPECT_EQ(read_file(kNetConfig), fixture()) << id;
    }
    // Checksum current: nothing is written.
    age(kNetConfig);
    FileId before = file_id(kNetConfig);
    for (int id = 1; id <= 4; ++id) {
        ASSERT_EQ(tarmel_netconfig_save_netconfig(id, &r[id - 1]), 0u) << id;
    }
    // One comparison after four saves is enough, since any write among them would have changed the
    // identity.
    EXPECT_TRUE(file_id(kNetConfig) == before);
}

// Changes fields of several kinds in section 2, checks how two of them are spelled in the file,
// and then loads the section back.
TEST(NetconfigSave, ChangedRecordLoadsBack)
{
    install(fixture());
    TARMEL_IFCONF r;
    ASSERT_EQ(tarmel_netconfig_load_netconfig(2, &r), 0u);
    r.u8IfEnabled = 3;
    // Bytes below 0x10 are chosen to show that a save writes them without a leading zero: 0x0a
    // becomes "a" and 0x02 becomes "2".
    const uint8_t mac[6] = {0x0a, 0, 0xff, 0x10, 0x01, 0x2};
    std::memcpy(r.ifDev.au8MAC, mac, 6);
    r.ifDev.MTU = 1400;
    r.ifVlan.u16ID = 4095;
    // 0x8F is the 0x80 of v4_dhcp_en plus four low bits, so five words are expected, in a fixed
    // order and each followed by a comma.
    r.ifIPv4.DHCP = 0x8F;
    tarmel::copy_text(r.ifIPv4.szGW, "169.254.0.1");
    r.ifIPv6.AutoConf = 0xE6;
    tarmel::copy_text(r.ifIPv6.szDUID, "0:1:0:1:2a:3b:4c:5d:0:c0:a8:1a:2b:3c");
    r.ifIPv6.u16TrafficClass = 255;
    // 128 is still accepted for a router prefix, just as 255 is for the traffic class above.
    r.ifIPv6_router_static[1].u16PrefixLen = 128;
    tarmel::copy_text(r.ifIPv6_router_static[1].szAddr, "fe80::2");
    ASSERT_EQ(tarmel_netconfig_save_netconfig(2, &r), 0u);
    std::string text = read_file(kNetConfig);
    EXPECT_NE(text.find("ifconfig_dev_mac = a:0:ff:10:1:2\n"), std::string::npos);
    EXPECT_NE(text.find("ifconfig_v4_dhcp_opt = v4_dhcp_en,v4_dhcp_get_domain,v4_dhcp_get_dns,"
                        "v4_dhcp_send_hostname,v4_dhcp_get_hostname,\n"),
              std::string::npos);
    // The checksum covers the text of the whole file, not just the saved section.
    EXPECT_EQ(store_get("net_conf_crc"), crc_of(text));
    // Left unset on purpose of the comparison below: equality holds only if the load sets every
    // byte, and if the shorter texts copied into the edited record left no remains of longer ones.
    TARMEL_IFCONF back;
    ASSERT_EQ(tarmel_netconfig_load_netconfig(2, &back), 0u);
    EXPECT_TRUE(same(back, r));
    // Other sections are untouched.
    TARMEL_IFCONF one;
    ASSERT_EQ(tarmel_netconfig_load_netconfig(1, &one), 0u);
    EXPECT_STREQ(one.ifIPv4.addr, "192.168.10.41");
}

// Some values have no exact spelling and are saved in a normal form. DHCP bits without 0x80 (0x40,
// 0x10) give an empty list, router bits without a word are dropped from 0xFF, and a prefix length
// of 0 is written as 64.
TEST(NetconfigSave, SpellingsOfSpecialValues)
{
    install(fixture());
    TARMEL_IFCONF r;
    ASSERT_EQ(tarmel_netconfig_load_netconfig(1, &r), 0u);
    struct Case {
        void (*edit)(TARMEL_IFCONF &);
        const char *line;
    } cases[] = {
        {[](TARMEL_IFCONF &x) { x.ifIPv4.DHCP = 0x40; }, "\nifconfig_v4_dhcp_opt = \n"},
        {[](TARMEL_IFCONF &x) { x.ifIPv4.DHCP = 0xC0; }, "\nifconfig_v4_dhcp_opt = v4_dhcp_en,v4_dhcp_failover,\n"},
        {[](TARMEL_IFCONF &x) { x.ifIPv4.DHCP = 0x10; }, "\nifconfig_v4_dhcp_opt = \n"},
        {[](TARMEL_IFCONF &x) { x.ifIPv6_static.PrefL = 0; }, "\nifconfig_v6_prefix1 = 64\n"},
        {[](TARMEL_IFCONF &x) { x.ifIPv6.u8RouterEnable = 0xFF; },
         "\nifconfig_v6_router_enable = v6_router_static_en,v6_router_dynamic_en,\n"},
    };
    for (const auto &c : cases) {
        // Every case edits a fresh copy, and each save writes the section from it, so an earlier
        // edit does not remain in the file.
        TARMEL_IFCONF x = r;
        c.edit(x);
        ASSERT_EQ(tarmel_netconfig_save_netconfig(1, &x), 0u);
        std::string text = read_file(kNetConfig);
        size_t section = text.find("[ifconfig-1]");
        size_t next = text.find("[ifconfig-2]");
        // The line break at the start of the expected line keeps it from matching the end of a
        // longer line. The hit must also lie before the next section's header, since other
        // sections may hold the same line.
        size_t at = text.find(c.line, section);
        EXPECT_TRUE(at != std::string::npos && at < next) << c.line;
    }
}

// A value the loader would refuse is never written: the save stops at it,
// and the file stays as it was.
TEST(NetconfigSave, ValuesTheLoaderRefusesAreNotSaved)
{
    install(fixture());
    // A made-up checksum that would be replaced if a refused save stored one. It is set after the
    // install because a load that finds the file newer than its checksum stores the file's own.
    store_set("net_conf_crc", "0xdeadbeef");
    TARMEL_IFCONF r;
    ASSERT_EQ(tarmel_netconfig_load_netconfig(1, &r), 0u);
    // The values lie just outside what is accepted, such as 1501 for the MTU, or 0 and 4 around a
    // filter range of 1 to 3. Numbers are logged in decimal, so 0x8000 appears as 32768.
    struct Case {
        void (*edit)(TARMEL_IFCONF &);
        const char *line; // the failed-to-set line, without the function name
    } cases[] = {
        {[](TARMEL_IFCONF &x) { x.u8IfEnabled = 0; }, "failed to set \"0\" to [ifconfig-1:ifconfig_enable]"},
        {[](TARMEL_IFCONF &x) { x.ifDev.Speed = 3; }, "failed to set \"3\" to [ifconfig-1:ifconfig_dev_speed]"},
        {[](TARMEL_IFCONF &x) { x.ifDev.MTU = 1501; }, "failed to set \"1501\" to [ifconfig-1:ifconfig_dev_mtu]"},
        {[](TARMEL_IFCONF &x) { x.ifVlan.u16ID = 0; }, "failed to set \"0\" to [ifconfig-1:ifconfig_vlan_id]"},
        {[](TARMEL_IFCONF &x) { x.ifVlan.NCSIFilter = 0; },
         "failed to set \"0\" to [ifconfig-1:ifconfig_vlan_ncsi_filter]"},
        {[](TARMEL_IFCONF &x) { x.ifVlan.NCSIFilter = 4; },
         "failed to set \"4\" to [ifconfig-1:ifconfig_vlan_ncsi_filter]"},
        {[](TARMEL_IFCONF &x) { x.ifIPv6_static.PrefL = 129; },
         "failed to set \"129\" to [ifconfig-1:ifconfig_v6_prefix1]"},
        {[](TARMEL_IFCONF &x) { tarmel::copy_text(x.ifIPv6.szDUID, "00:05:aa"); },
         "failed to set \"00:05:aa\" to [ifconfig-1:ifconfig_v6_DUID]"},
        {[](TARMEL_IFCONF &x) { x.ifIPv6.u16HopLimit = 256; },
         "failed to set \"256\" to [ifconfig-1:ifconfig_v6_hop_limit]"},
        {[](TARMEL_IFCONF &x) { x.ifIPv6_router_static[1].u16PrefixLen = 0x8000; },
         "failed to set \"32768\" to [ifconfig-1:ifconfig_v6_router_prefix2]"},
    };
    for (const auto &c : cases) {
        TARMEL_IFCONF x = r;
        c.edit(x);
        clear_log();
        EXPECT_EQ(tarmel_netconfig_save_netconfig(1, &x), TARMEL_E_INI_SET) << c.line;
        EXPECT_EQ(count(log_text(), std::string("tarmel_netconfig_save_netconfig - ") + c.line + "\n"), 1u)
            << c.line << ": " << log_text();
        EXPECT_EQ(read_file(kNetConfig), fixture()) << c.line;
        // The checksum must go on matching what was there before the save, so a refusal leaves it
        // alone along with the file.
        EXPECT_EQ(store_get("net_conf_crc"), "0xdeadbeef");
    }
    TARMEL_IFCONF back;
    EXPECT_EQ(tarmel_netconfig_load_netconfig(1, &back), 0u);
}

// A refusal in the middle of a save must also discard the keys already set, so the file never
// holds half a record.
TEST(NetconfigSave, RefusedValueWritesNothing)
{
    install(fixture());
    store_set("net_conf_crc", "0xdeadbeef");
    TARMEL_IFCONF r;
    ASSERT_EQ(tarmel_netconfig_load_netconfig(1, &r), 0u);
    // Written as it is, the text after the line break would be read back as a section header of
    // its own.
    tarmel::copy_text(r.ifIPv4.szDNS1, "1.1.1.1\n[x]");
    r.ifDev.MTU = 1280; // set before the refused key, never written
    clear_log();
    EXPECT_EQ(tarmel_netconfig_save_netconfig(1, &r), TARMEL_E_INI_SET);
    // The value's line break is escaped in the log line.
    EXPECT_NE(log_text().find("tarmel_netconfig_save_netconfig - failed to set \"1.1.1.1\\n[x]\" to "
                              "[ifconfig-1:ifconfig_v4_dns1]\n"),
              std::string::npos);
    EXPECT_EQ(read_file(kNetConfig), fixture());
    EXPECT_EQ(store_get("net_conf_crc"), "0xdeadbeef");
}

// A save that gets through all its keys but cannot write the file returns the parse code, and both
// the old file and the checksum stay as they were.
TEST(NetconfigSave, FailedWriteKeepsFile)
{
    install(fixture());
    TARMEL_IFCONF r;
    ASSERT_EQ(tarmel_netconfig_load_netconfig(1, &r), 0u);
    r.ifDev.MTU = 1280;
    make_conf_dir_read_only();
    EXPECT_EQ(tarmel_netconfig_save_netconfig(1, &r), TARMEL_E_INI_PARSE);
    EXPECT_EQ(read_file(kNetConfig), fixture());
    EXPECT_EQ(store_get("net_conf_crc"), "");
    // Writable again before the last call, so that its refusal comes from the id 0 and not from
    // the directory.
    make_conf_dir_writable();
    EXPECT_EQ(tarmel_netconfig_save_netconfig(0, &r), TARMEL_E_NOT_SUPPORTED);
}

// The id passed to the save decides the section, not the one inside the record: a record loaded
// from section 3 goes to a new section 7.
TEST(NetconfigSave, NewSectionIsCreated)
{
    install(fixture());
    TARMEL_IFCONF r;
    ASSERT_EQ(tarmel_netconfig_load_netconfig(3, &r), 0u);
    ASSERT_EQ(tarmel_netconfig_save_netconfig(7, &r), 0u);
    TARMEL_IFCONF back;
    ASSERT_EQ(tarmel_netconfig_load_netconfig(7, &back), 0u);
    // The load fills this field with the id it was asked for, so it is the one difference expected
    // between the two records.
    r.u8ConfigID = 7;
    EXPECT_TRUE(same(back, r));
}

// In every repaired case the hop limit is missing together with the DUID or the traffic class. A
// section that has its hop limit is left alone even if one of the other two is missing.
TEST(NetconfigErrata, RepairsOnlyOlderSections)
{
    const std::string fx = fixture();
    // Takes the text by value and removes the keys from section 2 one after another, so the
    // fixture itself stays whole for the next case.
    auto without = [&](std::string text, std::initializer_list<const char *> keys) {
        for (const char *k : keys) {
            text = with_key(text, "ifconfig-2", k, std::nullopt);
        }
        return text;
    };
    struct Case {
        const char *what;
        std::string text;
        bool repaired;
    } cases[] = {
        {"complete section", fx, false},
        {"traffic class without hop limit and DUID",
         without(fx, {"ifconfig_v6_hop_limit", "ifconfig_v6_duid"}), true},
        {"traffic class and hop limit, no DUID", without(fx, {"ifconfig_v6_duid"}), false},
        {"hop limit and DUID, no traffic class", without(fx, {"ifconfig_v6_traffic_class"}), false},
        {"neither number", without(fx, {"ifconfig_v6_traffic_class", "ifconfig_v6_hop_limit"}), true},
        {"old section without any IPv6 key",
         without(fx, {"ifconfig_v6_autoconf_opt", "ifconfig_v6_addr1_enabled", "ifconfig_v6_duid",
                      "ifconfig_v6_traffic_class", "ifconfig_v6_hop_limit", "ifconfig_v6_router_enable",
                      "ifconfig_v6_router_mac1", "ifconfig_v6_router_prefix1", "ifconfig_v6_router_prevalue1",
                      "ifconfig_v6_router_addr1", "ifconfig_v6_router_mac2", "ifconfig_v6_router_prefix2",
                      "ifconfig_v6_router_prevalue2", "ifconfig_v6_router_addr2"}),
         true},
    };
    for (const auto &c : cases) {
        install(c.text);
        // With a current checksum in place, the check after a repair proves that the repair stored
        // a new one.
        store_crc_of(c.text);
        age(kNetConfig);
        FileId before = file_id(kNetConfig);
        ASSERT_EQ(tarmel_netconfig_errata56_check(2), 0u) << c.what;
        std::string now = read_file(kNetConfig);
        if (!c.repaired) {
            EXPECT_TRUE(file_id(kNetConfig) == before) << c.what;
            EXPECT_EQ(now, c.text) << c.what;
            // Stops before the load below, because an unrepaired section without a DUID is one the
            // loader refuses.
            continue;
        }
        EXPECT_FALSE(file_id(kNetConfig) == before) << c.what;
        EXPECT_EQ(store_get("net_conf_crc"), crc_of(now)) << c.what;
        TARMEL_IFCONF r;
        ASSERT_EQ(tarmel_netconfig_load_netconfig(2, &r), 0u) << c.what;
        // The same values are expected whichever keys were removed, so these checks serve all
        // repaired cases alike. 0x0C stands for both router words, 0x08 and 0x04 together.
        EXPECT_EQ(r.ifIPv6.AutoConf, 0xE0);
        EXPECT_EQ(r.ifIPv6_static.AddrEna, 2);
        EXPECT_STREQ(r.ifIPv6.szDUID, "0:0:0:0:0:0");
        EXPECT_EQ(r.ifIPv6.u16TrafficClass, 0);
        EXPECT_EQ(r.ifIPv6.u16HopLimit, 64);
        EXPECT_EQ(r.ifIPv6.u8RouterEnable, 0x0C);
        for (const TARMEL_V6ROUTER &rt : r.ifIPv6_router_static) {
            EXPECT_EQ(rt.u16PrefixLen, 64);
            EXPECT_STREQ(rt.szPrefixValue, "1999::");
            EXPECT_STREQ(rt.szAddr, "::");
        }
        // Checked in the text because a MAC that cannot be read would load as zeros too. The
        // repair writes two digits per byte, unlike a save, which would write "0" for each.
        EXPECT_NE(now.find("ifconfig_v6_router_mac2 = 00:00:00:00:00:00\n"), std::string::npos);
        // The rest of the file is as it was.
        TARMEL_IFCONF one;
        ASSERT_EQ(tarmel_netconfig_load_netconfig(1, &one), 0u);
        EXPECT_STREQ(one.ifIPv6.szDUID, "DUID-LLT");
    }
}

// Covers a missing file, a missing section and a failed write.
TEST(NetconfigErrata, FileFaults)
{
    clear_log();
    // Nothing has been installed yet, so there is no file to parse.
    EXPECT_EQ(tarmel_netconfig_errata56_check(1), TARMEL_E_INI_PARSE);
    EXPECT_NE(log_text().find("tarmel_netconfig_errata56_check - failed to parse \"" + kNetConfig + "\"\n"),
              std::string::npos);
    // A section that does not exist is left alone, and nothing is written.
    install(fixture());
    age(kNetConfig);
    FileId before = file_id(kNetConfig);
    // Unlike a load, the check counts a missing section as success, since there is nothing in it
    // to repair.
    EXPECT_EQ(tarmel_netconfig_errata56_check(9), 0u);
    EXPECT_TRUE(file_id(kNetConfig) == before);
    // A repair that cannot be written keeps the old file.
    std::string old = with_key(fixture(), "ifconfig-4", "ifconfig_v6_hop_limit", std::nullopt);
    // Without both numbers the section is sure to need a repair, so the check really reaches the
    // write that must fail.
    old = with_key(old, "ifconfig-4", "ifconfig_v6_traffic_class", std::nullopt);
    install(old);
    make_conf_dir_read_only();
    EXPECT_EQ(tarmel_netconfig_errata56_check(4), TARMEL_E_INI_PARSE);
    EXPECT_EQ(read_file(kNetConfig), old);
    make_conf_dir_writable();
}
