// netmode_conf.ini: descriptors, masks, route entries, the list size
// protocol, the setters and the public map and bond changes.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "netmode_support.hpp"
#include "sandbox.hpp"
#include "tarmel.h"

using namespace nm_test;
using tarmel_test::clear_log;

namespace {

// Checks how the network mode calls read and change the INI file at kNetmodeFile, and what they
// return, log and store when a key is bad. SetUp installs a known fixture, so a test usually edits
// one key with set_key, makes its calls, then compares the status, the output bytes, the log and
// the file text. Tests that loop over bad keys reinstall the fixture for each row, so that one
// row's damage cannot reach the next. Both the murb_tarmel_ and the tarmel_netmode_ entry points
// are exercised, and the public changes are also checked for the event they raise.
class NetmodeFile : public ::testing::Test {
protected:
    // Environment variables outlive a test, and a failed ASSERT returns before the test's own
    // cleanup, so NETWORK_FAMILY is dropped here; a leftover value could lower the counts that the
    // next test expects.
    void SetUp() override
    {
        install_netmode_fixture();
        // Cleared after the install, so tests that count lines or expect an empty log start from
        // nothing.
        clear_log();
        ::unsetenv("NETWORK_FAMILY");
    }
};

// Fills the whole record with one nonzero byte. A byte that the reader skips then stays visible in
// a later memcmp, where a zeroed record would hide it.
TARMEL_DEVDESC filled_with(uint8_t byte)
{
    TARMEL_DEVDESC d;
    std::memset(&d, byte, sizeof d);
    return d;
}

} // namespace

// ---- descriptors of the fixture --------------------------------------------------

TEST_F(NetmodeFile, ModeDescriptorsAndUnknownModes)
{
    uint8_t dev = 0, abs = 0;
    // Mode 1 of the fixture has three devices and three abstract interfaces, mode 2 has four and
    // three; most expected counts further down start from these numbers.
    ASSERT_EQ(murb_tarmel_netmgetdes(1, &dev, &abs), 0u);
    EXPECT_EQ(dev, 3);
    EXPECT_EQ(abs, 3);
    ASSERT_EQ(tarmel_netmode_get_netmode_descriptor(2, &dev, &abs), 0u);
    EXPECT_EQ(dev, 4);
    EXPECT_EQ(abs, 3);
    // Modes count from 1 and the fixture holds two, so 0 and 3 are the nearest values outside the
    // range on each side.
    EXPECT_EQ(tarmel_netmode_get_netmode_descriptor(0, &dev, &abs), TARMEL_E_MODE_NOT_AVAILABLE);
    EXPECT_EQ(tarmel_netmode_get_netmode_descriptor(3, &dev, &abs), TARMEL_E_MODE_NOT_AVAILABLE);
    EXPECT_TRUE(log_lines().empty()); // a mode above netmode_num is no error line
}

TEST_F(NetmodeFile, DeviceDescriptorsHoldTheExactBytes)
{
    TARMEL_DEVDESC d = filled_with(0xAA);
    ASSERT_EQ(murb_tarmel_netmdevgetdes(1, 1, &d), 0u);
    // Starts all zero and is compared over the full record, so the reader must also clear the
    // fields it does not fill and the rest of the name buffer over the 0xAA pattern.
    TARMEL_DEVDESC want{};
    want.u8DevID = 1;
    want.u8Type = TARMEL_DEVTYPE_NCSI;
    std::strcpy(want.szDevName, "eth0");
    want.u8AutoNeg = 2; // "on" alone: speed and duplex are not read
    EXPECT_EQ(std::memcmp(&d, &want, sizeof d), 0);

    ASSERT_EQ(tarmel_netmode_get_device_descriptor(1, 3, &d), 0u);
    EXPECT_EQ(d.u8Type, TARMEL_DEVTYPE_DEDICATED);
    EXPECT_STREQ(d.szDevName, "eth1");
    // Auto-negotiation is a bit mask: "on" alone gives 2 in the record above, and 3 is both bits
    // together.
    EXPECT_EQ(d.u8AutoNeg, 3);
    // One bit for each speed listed, so three speeds add up to 7.
    EXPECT_EQ(d.u8Speed, 1 | 2 | 4);
    EXPECT_EQ(d.u8Duplex, 3);

    // A fresh pattern, since the record still holds the values of the previous read.
    d = filled_with(0x55);
    ASSERT_EQ(tarmel_netmode_get_device_descriptor(2, 3, &d), 0u);
    want = TARMEL_DEVDESC{};
    want.u8DevID = 3;
    want.u8Type = TARMEL_DEVTYPE_BONDING;
    std::strcpy(want.szDevName, "bond0");
    // Members sit at the front of the array in file order, and the slots after them must read
    // zero. Auto-negotiation, speed and duplex also stay zero for a bond.
    want.au8BondDev[0] = 1;
    want.au8BondDev[1] = 4;
    want.u8BondMode = TARMEL_BONDMODE_FAILOVER;
    EXPECT_EQ(std::memcmp(&d, &want, sizeof d), 0);

    ASSERT_EQ(tarmel_netmode_get_device_descriptor(2, 4, &d), 0u);
    EXPECT_EQ(d.u8AutoNeg, 1);
    EXPECT_EQ(d.u8Speed, 16);
    EXPECT_EQ(d.u8Duplex, 1);

    EXPECT_EQ(tarmel_netmode_get_device_descriptor(0, 1, &d), TARMEL_E_MODE_NOT_AVAILABLE);
    // Device IDs count from 1 as well, but device 0 has its own status, so a caller can tell a bad
    // mode from a bad device.
    EXPECT_EQ(tarmel_netmode_get_device_descriptor(1, 0, &d), TARMEL_E_DEVICE_TYPE_INVALID);
}

TEST_F(NetmodeFile, AbstractInterfacesAndRouteEntries)
{
    TARMEL_ABSDESC a;
    std::memset(&a, 0xAA, sizeof a);
    ASSERT_EQ(murb_tarmel_netmifgetdes(2, 3, &a), 0u);
    TARMEL_ABSDESC want{};
    // The interface ID repeats the index asked for, 3, while the device is 4; the differing values
    // would show the two being mixed up.
    want.u8AbsIFId = 3;
    want.u8DevID = 4;
    want.u8ConfigID = 4;
    std::strcpy(want.szIfName, "SecondaryNetwork");
    EXPECT_EQ(std::memcmp(&a, &want, sizeof a), 0);
    EXPECT_EQ(tarmel_netmode_get_abstract_interface_descriptor(1, 0, &a), TARMEL_E_INVALID_IFID);

    char route[64];
    ASSERT_EQ(tarmel_netmode_get_route_entry(2, 1, 2, route), 0u);
    EXPECT_STREQ(route, "10.0.0.0/8");
    // Entry 3 is the first one that mode 2 does not have. A caller walking the entries meets
    // TARMEL_E_INI_KEY at the end of the list, together with an error line.
    EXPECT_EQ(tarmel_netmode_get_route_entry(2, 1, 3, route), TARMEL_E_INI_KEY);
    EXPECT_EQ(count_log("tarmel_netmode_get_route_entry - Error: empty for key \"netmode-2_abs-1:route_entry-3\"", 1), 1u);
    // The value is longer than the 64-byte buffer: 80 characters are cut to 63 plus the
    // terminator, and the call still succeeds.
    set_key("netmode-1_abs-1", "route_entry-1", std::string(80, 'r'));
    ASSERT_EQ(tarmel_netmode_get_route_entry(1, 1, 1, route), 0u);
    EXPECT_EQ(std::string(route), std::string(63, 'r'));
}

// ---- the platform port adjustment ------------------------------------------------

TEST_F(NetmodeFile, SecondPortAdjustment)
{
    // The fixture counts are 3 and 3 for mode 1, 4 and 3 for mode 2. With the eth2 family and a
    // second port that is absent or "0", both drop by one, to 2 and 2 or 3 and 2. A stored "1", or
    // the eth1 family, leaves them alone.
    struct Case {
        const char *family;
        const char *has_second; // nullptr: key not stored
        int mode;
        uint8_t dev, abs;
    } cases[] = {
        {"eth2-family", nullptr, 1, 2, 2},
        {"eth2-family", "0", 2, 3, 2},
        {"eth2-family", "1", 1, 3, 3},
        {"eth1", "0", 1, 3, 3},
    };
    for (const Case &c : cases) {
        ::setenv("NETWORK_FAMILY", c.family, 1);
        // Removes the value stored by the previous row; otherwise a row with nullptr would not
        // test a missing key.
        tarmel_test::remove_file("/var/lib/tarmel/store/has_2nd_port");
        if (c.has_second != nullptr) {
            tarmel_test::store_set("has_2nd_port", c.has_second);
        }
        uint8_t dev = 0, abs = 0;
        ASSERT_EQ(tarmel_netmode_get_netmode_descriptor(c.mode, &dev, &abs), 0u);
        EXPECT_EQ(dev, c.dev) << c.family << " mode " << c.mode;
        EXPECT_EQ(abs, c.abs) << c.family << " mode " << c.mode;
    }
    // A mode of two devices keeps its counts.
    ::setenv("NETWORK_FAMILY", "eth2", 1);
    // Family and key are the pair that lowers the counts in the table above, so the unchanged 2
    // and 3 can only come from the device count of two.
    tarmel_test::store_set("has_2nd_port", "0");
    set_key("netmode-1", "device_num", "2");
    uint8_t dev = 0, abs = 0;
    ASSERT_EQ(tarmel_netmode_get_netmode_descriptor(1, &dev, &abs), 0u);
    EXPECT_EQ(dev, 2);
    EXPECT_EQ(abs, 3);
    ::unsetenv("NETWORK_FAMILY");
}

// ---- bad files -----------------------------------------------------------------------

TEST_F(NetmodeFile, BadCountsFailWithTheirLines)
{
    // The log lines name the inner reader even though the calls below enter through murb_tarmel_
    // functions.
    const std::string fn = "tarmel_netmode_get_netmode_descriptor";
    // An empty optional stands for a key that is missing, a string for a key with that value. The
    // numbers sit just outside the limits: 0 and 33 modes, 0 and 17 devices, 0 and 5 abstract
    // interfaces.
    struct Case {
        const char *section, *key;
        std::optional<std::string> value;
        std::string line;
    } cases[] = {
        {"header", "netmode_num", "0", fn + " - Error: invalid data '0' for key \"header:netmode_num\""},
        {"header", "netmode_num", "33", fn + " - Error: invalid data '33' for key \"header:netmode_num\""},
        {"header", "netmode_num", std::nullopt, fn + " - Error: empty for key \"header:netmode_num\""},
        {"netmode-1", "device_num", "0", fn + " - Error: invalid data '0' for key \"netmode-1:device_num\""},
        {"netmode-1", "device_num", "17", fn + " - Error: invalid data '17' for key \"netmode-1:device_num\""},
        {"netmode-1", "device_num", std::nullopt, fn + " - Error: empty for key \"netmode-1:device_num\""},
        {"netmode-1", "abs_if_num", "0", fn + " - Error: abs if number 0 more than 4 or equal 0"},
        {"netmode-1", "abs_if_num", "5", fn + " - Error: abs if number 5 more than 4 or equal 0"},
        {"netmode-1", "abs_if_num", std::nullopt, fn + " - Error: empty for key \"netmode-1:abs_if_num\""},
    };
    for (const Case &c : cases) {
        // The order matters: restore the fixture, break one key, take the text to compare with,
        // and only then clear the log, so that exactly one matching line belongs to the read
        // below.
        install_netmode_fixture();
        set_key(c.section, c.key, c.value);
        const std::string before = netmode_text();
        clear_log();
        // 0xEE is no valid count, so an output that still holds it was not written.
        uint8_t dev = 0xEE, abs = 0xEE;
        EXPECT_EQ(murb_tarmel_netmgetdes(1, &dev, &abs), TARMEL_E_INI_KEY) << c.line;
        EXPECT_EQ(count_log(c.line, 1), 1u) << c.line;
        EXPECT_EQ(abs, 0xEE) << c.line;
        if (std::string(c.key) == "abs_if_num") {
            EXPECT_EQ(dev, 3) << "the device count is stored before abs_if_num is read";
        }
        // Every operation that needs the counts fails the same way and
        // leaves the file as it was.
        uint8_t n = 0;
        TARMEL_DEVDESC list[4];
        // Four records are room for the three devices of mode 1, so a short buffer cannot be the
        // reason for the failure.
        uint32_t size = sizeof list;
        EXPECT_EQ(murb_tarmel_netmgetdev(1, &n, list, &size), TARMEL_E_INI_KEY) << c.line;
        EXPECT_EQ(murb_tarmel_netmsetifmap(1, 1, 1), TARMEL_E_INI_KEY) << c.line;
        EXPECT_EQ(netmode_text(), before) << c.line;
    }
    install_netmode_fixture();
    // 32 is the largest accepted count, the counterpart of the 33 rejected above; a 32-bit mask
    // has no room for more modes.
    set_key("header", "netmode_num", "32");
    uint8_t dev = 0, abs = 0;
    EXPECT_EQ(murb_tarmel_netmgetdes(1, &dev, &abs), 0u);
}

TEST_F(NetmodeFile, BadDeviceKeysFailWithTheirLines)
{
    const std::string fn = "tarmel_netmode_get_device_descriptor";
    const std::string k1 = "netmode-1_dev-1:";
    // Here dev must name the same device as the section, because the call uses dev while set_key
    // uses the section. A negative shift is reported as "empty", the same wording as for a missing
    // key.
    struct Case {
        const char *section, *key;
        std::optional<std::string> value;
        int dev;
        std::string line;
    } cases[] = {
        {"netmode-1_dev-1", "type", "ncsi", 1, fn + " - Error: invalid data \"ncsi\" for key \"" + k1 + "type\""},
        {"netmode-1_dev-1", "type", std::nullopt, 1, fn + " - Error: empty for key \"" + k1 + "type\""},
        {"netmode-1_dev-1", "devname", std::nullopt, 1, fn + " - Error: empty for key \"" + k1 + "devname\""},
        {"netmode-1_dev-1", "autoneg", "auto", 1, fn + " - Error: no available auto-neg for key \"" + k1 + "autoneg\""},
        {"netmode-1_dev-3", "speed", "fast,faster", 3,
         fn + " - Error: no available device speed for key \"netmode-1_dev-3:speed\""},
        {"netmode-1_dev-3", "speed", std::nullopt, 3, fn + " - Error: empty for key \"netmode-1_dev-3:speed\""},
        {"netmode-1_dev-3", "duplex", "quarter", 3,
         fn + " - Error: no available device duplex for key \"netmode-1_dev-3:duplex\""},
        {"netmode-1_dev-1", "ncsi_channel", "256", 1, fn + " - Error: NCSI channel 256 is exceeded"},
        {"netmode-1_dev-1", "ncsi_channel", std::nullopt, 1, fn + " - Error: empty for key \"" + k1 + "ncsi_channel\""},
        {"netmode-1_dev-1", "ncsi_special_shift", "-3", 1,
         fn + " - Error: empty for key \"" + k1 + "ncsi_special_shift\""},
        {"netmode-1_dev-1", "ncsi_internal_channel", std::nullopt, 1,
         fn + " - Error: empty for key \"" + k1 + "ncsi_internal_channel\""},
        {"netmode-2_dev-3", "bonddev", "", 3,
         fn + " - Error: there is no bonded device for key \"netmode-2_dev-3:bonddev\""},
        {"netmode-2_dev-3", "bonddev", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,1", 3,
         fn + " - Error: total bonded device is more than 16 for key \"netmode-2_dev-3:bonddev\""},
        {"netmode-2_dev-3", "bonddev", "1,x,4", 3,
         fn + " - Error: invalid data \"x\" for key \"netmode-2_dev-3:bonddev\""},
        {"netmode-2_dev-3", "bonddev", "1,0,4", 3,
         fn + " - Error: invalid data \"0\" for key \"netmode-2_dev-3:bonddev\""},
        {"netmode-2_dev-3", "bondmode", "active-backup", 3,
         fn + " - Error: invalid data \"active-backup\" for key \"netmode-2_dev-3:bondmode\""},
    };
    for (const Case &c : cases) {
        install_netmode_fixture();
        set_key(c.section, c.key, c.value);
        const std::string before = netmode_text();
        clear_log();
        // rfind with position 0 tests for a prefix: "netmode-2_dev-3" gives mode 2, and the other
        // sections give mode 1.
        const int mode = std::string(c.section).rfind("netmode-2", 0) == 0 ? 2 : 1;
        TARMEL_DEVDESC d = filled_with(0x5A);
        EXPECT_EQ(tarmel_netmode_get_device_descriptor(mode, c.dev, &d), TARMEL_E_INI_KEY) << c.line;
        EXPECT_EQ(count_log(c.line, 1), 1u) << c.line;
        // The reader may touch the caller's record only once every key has been read. The bond
        // rows show this best, since members ahead of the bad one, such as the 1 in "1,x,4", must
        // not appear either.
        TARMEL_DEVDESC untouched = filled_with(0x5A);
        EXPECT_EQ(std::memcmp(&d, &untouched, sizeof d), 0) << "caller's record changed: " << c.line;
        EXPECT_EQ(netmode_text(), before);
    }
}

TEST_F(NetmodeFile, DeviceListsAndChannels)
{
    TARMEL_DEVDESC d;
    // Unknown speed words are warned about and skipped.
    set_key("netmode-1_dev-3", "speed", "100,fast");
    ASSERT_EQ(tarmel_netmode_get_device_descriptor(1, 3, &d), 0u);
    // Only "100" counts, and its bit is 2. The list fails only when no word in it is known, as
    // with "fast,faster" in the table of bad keys.
    EXPECT_EQ(d.u8Speed, 2);
    EXPECT_EQ(count_log("tarmel_netmode_get_device_descriptor - Warning: invalid data \"fast\" for key "
                        "\"netmode-1_dev-3:speed\"",
                        1),
              1u);
    // "on" alone: speed and duplex are neither read nor needed.
    set_key("netmode-1_dev-3", "autoneg", "on");
    // With the speed key gone, success proves that it is not read; in the table of bad keys the
    // same missing key is an error while auto-negotiation still needs it.
    set_key("netmode-1_dev-3", "speed", std::nullopt);
    ASSERT_EQ(tarmel_netmode_get_device_descriptor(1, 3, &d), 0u);
    EXPECT_EQ(d.u8AutoNeg, 2);
    EXPECT_EQ(d.u8Speed, 0);

    // Sixteen bond members are accepted.
    set_key("netmode-2_dev-3", "bonddev", "16,15,14,13,12,11,10,9,8,7,6,5,4,3,2,1,");
    // The comma after the last member does not count as a seventeenth entry.
    ASSERT_EQ(tarmel_netmode_get_device_descriptor(2, 3, &d), 0u);
    EXPECT_EQ(d.au8BondDev[0], 16);
    EXPECT_EQ(d.au8BondDev[15], 1);
    EXPECT_EQ(d.u8BondMode, TARMEL_BONDMODE_FAILOVER);

    // Channel 255 is accepted; the shift switch adds the shift modulo 256.
    set_key("netmode-1_dev-1", "ncsi_channel", "255");
    ASSERT_EQ(tarmel_netmode_get_device_descriptor(1, 1, &d), 0u);
    EXPECT_EQ(d.u8NCSIChannel, 255);
    set_key("netmode-1_dev-1", "ncsi_channel", "250");
    set_key("netmode-1_dev-1", "ncsi_special_shift", "10");
    // Only the exact text "1" turns the shift on; "10" and "1 " show that neither a prefix match
    // nor trimming is applied.
    for (const char *env : {"10", "1 ", "0"}) {
        ::setenv("PLT_NETMODE1_CHLSHIFT_EN", env, 1);
        ASSERT_EQ(tarmel_netmode_get_device_descriptor(1, 1, &d), 0u);
        EXPECT_EQ(d.u8NCSIChannel, 250) << env;
    }
    ::setenv("PLT_NETMODE1_CHLSHIFT_EN", "1", 1);
    ASSERT_EQ(tarmel_netmode_get_device_descriptor(1, 1, &d), 0u);
    // 250 + 10 = 260, which wraps in the 8-bit channel to 260 - 256 = 4. The shift itself is still
    // reported as 10.
    EXPECT_EQ(d.u8NCSIChannel, 4);
    EXPECT_EQ(d.u8NCSISpecialShift, 10);
    ::unsetenv("PLT_NETMODE1_CHLSHIFT_EN");
}

TEST_F(NetmodeFile, InternalChannelEntries)
{
    // The result always has nine entries: a short list is filled up with zeros, an eleven-entry
    // list loses its last two, and -1 is stored as the byte 0xFF.
    struct Case {
        const char *value;
        std::vector<uint8_t> want;
    } cases[] = {
        {"0,1,2,3,4,5,6,7,8", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"3", {3, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"1,2,", {1, 2, 0, 0, 0, 0, 0, 0, 0}},
        // Entries written as signed decimals of any width read as written.
        {"-1,10,2,31,-1,-1,-1,-1,-1,", {0xFF, 10, 2, 31, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"1,2,3,4,5,6,7,8,9,10,11", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const Case &c : cases) {
        set_key("netmode-1_dev-2", "ncsi_internal_channel", c.value);
        uint8_t entries[9];
        // The pattern shows that the trailing zeros are really written, not left over from the
        // stack.
        std::memset(entries, 0xEE, sizeof entries);
        ASSERT_EQ(tarmel_netmode_get_ncsi_internal_channel(1, 2, entries), 0u) << c.value;
        EXPECT_EQ(std::vector<uint8_t>(entries, entries + 9), c.want) << c.value;
        // The device descriptor carries the same nine entries, so both ways of reading them must
        // agree.
        TARMEL_DEVDESC d;
        ASSERT_EQ(tarmel_netmode_get_device_descriptor(1, 2, &d), 0u);
        EXPECT_EQ(std::vector<uint8_t>(d.au8NCSIInternalChannel, d.au8NCSIInternalChannel + 9), c.want) << c.value;
    }
    uint8_t entries[9];
    EXPECT_EQ(tarmel_netmode_get_ncsi_internal_channel(0, 1, entries), TARMEL_E_MODE_NOT_AVAILABLE);
    EXPECT_EQ(tarmel_netmode_get_ncsi_internal_channel(1, 0, entries), TARMEL_E_DEVICE_TYPE_INVALID);
}

TEST_F(NetmodeFile, BadAbstractInterfaceKeys)
{
    const std::string fn = "tarmel_netmode_get_abstract_interface_descriptor";
    // Only the second interface of mode 1 is damaged. Device IDs 0 and 17 lie outside what is
    // accepted, and the other rows drop a key.
    struct Case {
        const char *key;
        std::optional<std::string> value;
        std::string line;
    } cases[] = {
        {"deviceid", "0", fn + " - Error: invalid data '0' for key \"netmode-1_abs-2:deviceid\""},
        {"deviceid", "17", fn + " - Error: invalid data '17' for key \"netmode-1_abs-2:deviceid\""},
        {"configid", std::nullopt, fn + " - Error: empty for key \"netmode-1_abs-2:configid\""},
        {"ifname", std::nullopt, fn + " - Error: empty for key \"netmode-1_abs-2:ifname\""},
    };
    for (const Case &c : cases) {
        install_netmode_fixture();
        set_key("netmode-1_abs-2", c.key, c.value);
        clear_log();
        TARMEL_ABSDESC a{};
        EXPECT_EQ(tarmel_netmode_get_abstract_interface_descriptor(1, 2, &a), TARMEL_E_INI_KEY) << c.line;
        EXPECT_EQ(count_log(c.line, 1), 1u) << c.line;
        // A successful read would store 2 here, so a zero shows that nothing was copied before the
        // failure.
        EXPECT_EQ(a.u8AbsIFId, 0) << "caller's record changed";
    }
}

TEST_F(NetmodeFile, MissingAndBinaryFiles)
{
    // The binary content has a zero byte in it, so its length of 24 is given explicitly; without
    // it the string would end after four bytes.
    const std::vector<std::string> contents = {
        std::string(),                                     // no file at all
        std::string("\x01\x02\xff[\x00garbage\x7f=\n\x80\x81]]]\n==\n", 24),
    };
    for (size_t i = 0; i < contents.size(); ++i) {
        // The first round deletes the file instead of writing an empty one, so a missing file is
        // what gets tested.
        if (i == 0) {
            tarmel_test::remove_file(kNetmodeFile);
        } else {
            tarmel_test::write_file(kNetmodeFile, contents[i]);
        }
        const std::string before = netmode_text();
        uint8_t a = 0, b = 0, members[16] = {1, 2};
        uint32_t s = 0, e = 0, size = 1000;
        TARMEL_DEVDESC d;
        TARMEL_ABSDESC x;
        char route[64];
        // All IDs passed are in range and the list size is large enough, so the parse failure is
        // the only thing left to report. The setters are included because they must read the file
        // before changing it.
        uint32_t results[] = {
            tarmel_netmode_get_netmode_descriptor(1, &a, &b),
            tarmel_netmode_get_device_descriptor(1, 1, &d),
            tarmel_netmode_get_ncsi_internal_channel(1, 1, members),
            tarmel_netmode_get_abstract_interface_descriptor(1, 1, &x),
            tarmel_netmode_get_netmode_bitmask(&s, &e),
            tarmel_netmode_get_route_entry(1, 1, 1, route),
            tarmel_netmode_set_abs_map(1, 1, 1),
            tarmel_netmode_set_bonded(1, 1, members),
            tarmel_netmode_set_netmode_enable(1),
            murb_tarmel_netmgetdev(1, &a, &d, &size),
            murb_tarmel_netmsetbondprim(1, 1, 1),
        };
        for (uint32_t r : results) {
            EXPECT_EQ(r, TARMEL_E_INI_PARSE) << "content " << i;
        }
        // This call has no status to return, so an unreadable file simply means that the mode is
        // not valid.
        EXPECT_EQ(IsValidNetMode(1), 0);
        EXPECT_EQ(netmode_text(), before);
        // A failed setter must not create the file when it was missing, nor remove it when it was
        // unreadable.
        EXPECT_EQ(tarmel_test::file_exists(kNetmodeFile), i != 0);
    }
    EXPECT_TRUE(log_mentions("tarmel_netmode_get_device_descriptor - failed to parse "
                             "\"/etc/sysconfig/network_config/netmode_conf.ini\""));
}

// ---- masks -----------------------------------------------------------------------------

TEST_F(NetmodeFile, ModeMasks)
{
    uint32_t s = 0, e = 0;
    ASSERT_EQ(murb_tarmel_netmgetmodemask(&s, &e), 0u);
    // Mode n is bit n - 1, so modes 1 and 2 give 0x3.
    EXPECT_EQ(s, 0x3u);
    EXPECT_EQ(e, 0x3u);
    EXPECT_EQ(murb_tarmel_netmgetmodemask(nullptr, &e), TARMEL_E_INVALID_ARG);
    EXPECT_EQ(murb_tarmel_netmgetmodemask(&s, nullptr), TARMEL_E_INVALID_ARG);

    // The supported mask comes from netmode_num alone and stays 0x3 whatever the enabled list
    // holds. Mode 3 is an error here but still sets its bit, 0x4, so a caller must look at the
    // status before using the mask.
    struct Case {
        std::optional<std::string> enabled;
        uint32_t status, supported, enabled_mask;
    } cases[] = {
        {"", 0, 0x3, 0},
        {"2", 0, 0x3, 0x2},
        {"3,", TARMEL_E_INI_KEY, 0x3, 0x4},   // above netmode_num
        {"0,", TARMEL_E_INI_KEY, 0x3, 0},
        {"257,", TARMEL_E_INI_KEY, 0x3, 0}, // not mode 1 through its low byte
        {"1x,", TARMEL_E_INI_KEY, 0x3, 0},
        {std::nullopt, TARMEL_E_INI_KEY, 0x3, 0},
    };
    for (const Case &c : cases) {
        set_key("header", "netmode_enabled", c.enabled);
        // Both outputs are preset to a wrong value, because the masks are expected to be written
        // even when the call returns an error.
        s = e = 0xDEAD;
        EXPECT_EQ(tarmel_netmode_get_netmode_bitmask(&s, &e), c.status) << c.enabled.value_or("(missing)");
        EXPECT_EQ(s, c.supported) << c.enabled.value_or("(missing)");
        EXPECT_EQ(e, c.enabled_mask) << c.enabled.value_or("(missing)");
    }
    set_key("header", "netmode_num", "32");
    set_key("header", "netmode_enabled", "32,1,");
    ASSERT_EQ(tarmel_netmode_get_netmode_bitmask(&s, &e), 0u);
    EXPECT_EQ(s, 0xFFFFFFFFu);
    // Mode 32 is bit 31 and mode 1 is bit 0, which gives 0x80000001; the order in the list does
    // not matter.
    EXPECT_EQ(e, 0x80000001u);
}

TEST_F(NetmodeFile, IsValidNetMode)
{
    EXPECT_EQ(IsValidNetMode(1), 1);
    EXPECT_EQ(IsValidNetMode(2), 1);
    EXPECT_EQ(IsValidNetMode(0), 0);
    // 33 has no bit in a 32-bit mask, while 3 below has one but is above the fixture's two modes.
    // That second case is logged.
    EXPECT_EQ(IsValidNetMode(33), 0);
    EXPECT_EQ(IsValidNetMode(3), 0);
    EXPECT_EQ(count_log("IsValidNetMode - not available netmode ID 3", 4), 1u);
    set_key("header", "netmode_enabled", "1,");
    // Mode 2 still exists but is no longer enabled, which gives the same result as an unknown mode
    // but a different log line.
    EXPECT_EQ(IsValidNetMode(2), 0);
    EXPECT_EQ(count_log("IsValidNetMode - not enabled netmode ID 2", 4), 1u);
}

// ---- list operations -----------------------------------------------------------------

TEST_F(NetmodeFile, DeviceListSizeProtocol)
{
    set_key("netmode-1", "device_num", "2");
    uint8_t n = 0xEE;
    TARMEL_DEVDESC list[4];
    uint32_t size = 0;
    // A size of 0 serves as a query: the call returns the size needed, 2 * 94 = 188, and leaves
    // the device count untouched.
    EXPECT_EQ(murb_tarmel_netmgetdev(1, &n, list, &size), TARMEL_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 188u);
    EXPECT_EQ(n, 0xEE);
    EXPECT_EQ(count_log("murb_tarmel_netmgetdev - Error: buffer size not enough; available 0, required 188", 4), 1u);
    // Passes the reported size straight back, so a buffer of exactly the required length must be
    // enough.
    ASSERT_EQ(murb_tarmel_netmgetdev(1, &n, list, &size), 0u);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(size, 188u);
    // Back to back at a stride of 94 bytes, each as the single reader gives it.
    TARMEL_DEVDESC one;
    ASSERT_EQ(tarmel_netmode_get_device_descriptor(1, 2, &one), 0u);
    // Starts at byte 94, where the second record must begin if there is no padding between
    // records. The local copy was never initialised, so the comparison also relies on the single
    // reader filling all 94 bytes.
    EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t *>(list) + 94, &one, 94), 0);
    EXPECT_STREQ(list[0].szDevName, "eth0");

    EXPECT_EQ(murb_tarmel_netmgetdev(1, nullptr, list, &size), TARMEL_E_INVALID_ARG);
    EXPECT_EQ(count_log("murb_tarmel_netmgetdev - Error: parameter failed, null pu8DevNum/psDevDescriptor/pu32BufSize", 4),
              1u);
    EXPECT_EQ(murb_tarmel_netmgetdev(3, &n, list, &size), TARMEL_E_MODE_NOT_AVAILABLE);

    // A device that fails to read fails the list.
    set_key("netmode-1_dev-2", "type", "usb");
    // Offers the full array again, so the bad type of device 2 is what fails the call and not the
    // size. Device 1 alone would read without error.
    size = sizeof list;
    EXPECT_EQ(murb_tarmel_netmgetdev(1, &n, list, &size), TARMEL_E_INI_KEY);
}

TEST_F(NetmodeFile, AbstractInterfaceListSizeProtocol)
{
    uint8_t n = 0;
    TARMEL_ABSDESC list[4];
    // A buffer that is too small but not empty: 100 bytes would hold one record of 68, yet nothing
    // partial is accepted. Three interfaces need 3 * 68 = 204.
    uint32_t size = 100;
    EXPECT_EQ(murb_tarmel_netmgetif(1, &n, list, &size), TARMEL_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 204u);
    EXPECT_EQ(count_log("murb_tarmel_netmgetif - Error: buffer size not enough; available 100, required 204", 4), 1u);
    size = sizeof list;
    ASSERT_EQ(murb_tarmel_netmgetif(1, &n, list, &size), 0u);
    EXPECT_EQ(n, 3);
    // On success the size is lowered from the 272 bytes offered to the 204 used.
    EXPECT_EQ(size, 204u);
    EXPECT_STREQ(list[0].szIfName, "PrimaryNetwork");
    EXPECT_STREQ(list[1].szIfName, "Usb");
    EXPECT_STREQ(list[2].szIfName, "SecondaryNetwork");
    EXPECT_EQ(list[2].u8AbsIFId, 3);
    EXPECT_EQ(murb_tarmel_netmgetif(1, &n, nullptr, &size), TARMEL_E_INVALID_ARG);
}

// ---- setters -----------------------------------------------------------------------------

TEST_F(NetmodeFile, FileSettersWriteBackOnlyChanges)
{
    // The fixture maps this interface to device 4, so 3 is a real change and the file has to be
    // written.
    ASSERT_EQ(tarmel_netmode_set_abs_map(2, 3, 3), 0u);
    EXPECT_EQ(get_key("netmode-2_abs-3", "deviceid"), "3");
    const std::string crc = tarmel_test::store_get("net_mode_crc");
    // "0x" and eight more characters make ten.
    EXPECT_EQ(crc.size(), 10u);
    EXPECT_EQ(crc.rfind("0x", 0), 0u);

    // The same value again: the text is unchanged and not rewritten.
    struct stat st1 {}, st2 {};
    ASSERT_EQ(::stat(kNetmodeFile.c_str(), &st1), 0);
    ASSERT_EQ(tarmel_netmode_set_abs_map(2, 3, 3), 0u);
    ASSERT_EQ(::stat(kNetmodeFile.c_str(), &st2), 0);
    // Inode and modification time are compared together: replacing the file would change the
    // first, writing it in place the second.
    EXPECT_EQ(st1.st_ino, st2.st_ino);
    EXPECT_EQ(st1.st_mtim.tv_nsec, st2.st_mtim.tv_nsec);

    EXPECT_EQ(tarmel_netmode_set_abs_map(0, 1, 1), TARMEL_E_MODE_NOT_AVAILABLE);
    EXPECT_EQ(tarmel_netmode_set_abs_map(1, 0, 1), TARMEL_E_INVALID_IFID);
    EXPECT_EQ(tarmel_netmode_set_abs_map(1, 1, 0), TARMEL_E_DEVICE_TYPE_INVALID);

    // The array ends at its first zero, so the three members are written as "4,1,2," with a comma
    // after each.
    const uint8_t members[16] = {4, 1, 2};
    ASSERT_EQ(tarmel_netmode_set_bonded(2, 3, members), 0u);
    EXPECT_EQ(get_key("netmode-2_dev-3", "bonddev"), "4,1,2,");
    const std::string before = netmode_text();
    // A zero in the first slot means no primary device, and the 1 behind it does not move up to
    // take its place.
    const uint8_t none[16] = {0, 1};
    EXPECT_EQ(tarmel_netmode_set_bonded(2, 3, none), TARMEL_E_DEVICE_TYPE_INVALID);
    EXPECT_EQ(count_log("tarmel_netmode_set_bonded - Error: primary bonded device can't be null", 1), 1u);
    const uint8_t beyond[16] = {1, 17};
    EXPECT_EQ(tarmel_netmode_set_bonded(2, 3, beyond), TARMEL_E_DEVICE_TYPE_INVALID);
    // Device 0 returns TARMEL_E_INVALID_IFID here, not the TARMEL_E_DEVICE_TYPE_INVALID that the
    // device reader and tarmel_netmode_set_abs_map give for it.
    EXPECT_EQ(tarmel_netmode_set_bonded(2, 0, members), TARMEL_E_INVALID_IFID);
    EXPECT_EQ(netmode_text(), before);

    // Only modes the mask reader takes (1..netmode_num), and at least one.
    const std::string two_modes = netmode_text();
    // 0x5 asks for modes 1 and 3. Mode 3 is above the fixture's count of two, so the whole request
    // is refused and mode 1 is not written either.
    EXPECT_EQ(tarmel_netmode_set_netmode_enable(0x5), TARMEL_E_INI_KEY);
    EXPECT_EQ(tarmel_netmode_set_netmode_enable(0), TARMEL_E_INVALID_ARG);
    EXPECT_EQ(netmode_text(), two_modes);
    set_key("header", "netmode_num", "3");
    ASSERT_EQ(tarmel_netmode_set_netmode_enable(0x5), 0u);
    EXPECT_EQ(get_key("header", "netmode_enabled"), "1,3,");
    uint32_t s = 0, e = 0xFF;
    // Reading the mask back confirms that the setter writes a list the reader accepts.
    ASSERT_EQ(tarmel_netmode_get_netmode_bitmask(&s, &e), 0u);
    EXPECT_EQ(e, 0x5u);
    set_key("header", "netmode_num", "32");
    ASSERT_EQ(tarmel_netmode_set_netmode_enable(0xFFFFFFFFu), 0u);
    // All 32 modes with a comma after each: nine of two characters and 23 of three, 18 + 69 = 87.
    EXPECT_EQ(get_key("header", "netmode_enabled").size(), 87u);
}

TEST_F(NetmodeFile, MapChangeChecksCountsAndRaisesEvent)
{
    ASSERT_EQ(murb_tarmel_netmsetifmap(2, 3, 3), 0u);
    EXPECT_EQ(get_key("netmode-2_abs-3", "deviceid"), "3");
    std::vector<std::string> ev = events();
    ASSERT_EQ(ev.size(), 1u);
    // The event data names the changed mode, here mode 2 as "02".
    EXPECT_NE(ev[0].find("\"category\":4,\"event\":\"event_netlib_netmodecfg_changed\",\"data\":\"02\""),
              std::string::npos);

    const std::string before = netmode_text();
    EXPECT_EQ(murb_tarmel_netmsetifmap(1, 4, 1), TARMEL_E_INVALID_IFID);
    EXPECT_EQ(count_log("murb_tarmel_netmsetifmap - Error: invalid abstract interface ID(4)", 4), 1u);
    // Device 4 exists in mode 2 but not in mode 1, so the limit has to come from the mode being
    // changed.
    EXPECT_EQ(murb_tarmel_netmsetifmap(1, 1, 4), TARMEL_E_DEVICE_TYPE_INVALID);
    EXPECT_EQ(count_log("murb_tarmel_netmsetifmap - Error: invalid device ID(4)", 4), 1u);
    EXPECT_EQ(murb_tarmel_netmsetifmap(1, 0, 1), TARMEL_E_INVALID_IFID);
    EXPECT_EQ(murb_tarmel_netmsetifmap(3, 1, 1), TARMEL_E_MODE_NOT_AVAILABLE);
    EXPECT_EQ(netmode_text(), before);
    // Still the one event of the successful change: a refused request raises none.
    EXPECT_EQ(events().size(), 1u);

    // An event the service refuses: 0x70001, the file keeps the change.
    ::setenv("TARMEL_EVENT_JOURNAL", "/tmp", 1);
    // The journal path now names a directory, so the event fails after the map has been written.
    // An error from this call therefore does not mean that the file is unchanged.
    EXPECT_EQ(murb_tarmel_netmsetifmap(1, 3, 2), TARMEL_E_EVENT);
    ::unsetenv("TARMEL_EVENT_JOURNAL");
    EXPECT_EQ(get_key("netmode-1_abs-3", "deviceid"), "2");
    EXPECT_EQ(count_log("murb_tarmel_netmsetifmap() - qav_event_occurred for event_netlib_netmodecfg_changed FAILED", 4),
              1u);
}

TEST_F(NetmodeFile, BondPrimarySwapsMembers)
{
    set_key("netmode-2_dev-3", "bonddev", "3,5,7,");
    ASSERT_EQ(murb_tarmel_netmsetbondprim(2, 3, 7), 0u);
    // The new primary trades places with the old one: 3,5,7 becomes 7,5,3. Moving it to the front
    // would have given 7,3,5.
    EXPECT_EQ(get_key("netmode-2_dev-3", "bonddev"), "7,5,3,");
    std::vector<std::string> ev = events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_NE(ev[0].find("\"event\":\"event_netlib_netmodecfg_changed\",\"data\":\"02\""), std::string::npos);

    const std::string before = netmode_text();
    EXPECT_EQ(murb_tarmel_netmsetbondprim(2, 1, 1), TARMEL_E_DEVICE_TYPE_INVALID);
    EXPECT_EQ(count_log("murb_tarmel_netmsetbondprim - Error: device ID(1) is not a bond device", 4), 1u);
    // Device 4 belongs to mode 2 but is not among the members 7, 5 and 3, and a device is not
    // added to the bond by naming it as primary.
    EXPECT_EQ(murb_tarmel_netmsetbondprim(2, 3, 4), TARMEL_E_DEVICE_TYPE_INVALID);
    EXPECT_EQ(count_log("murb_tarmel_netmsetbondprim - Error: primary device ID(4) is not a bonded device", 4), 1u);
    // The zeros after the last member are no member.
    EXPECT_EQ(murb_tarmel_netmsetbondprim(2, 3, 0), TARMEL_E_DEVICE_TYPE_INVALID);
    set_key("netmode-2_dev-3", "bondmode", "roundrobin");
    // Device 5 is a member, so only the unreadable bond mode can fail this call; the status of the
    // descriptor read is passed on.
    EXPECT_EQ(murb_tarmel_netmsetbondprim(2, 3, 5), TARMEL_E_INI_KEY);
    EXPECT_EQ(count_log("murb_tarmel_netmsetbondprim - Error: failed to get bond device description", 4), 1u);
    // Puts the original value back before the comparison, since the edit above was made by the
    // test and not by the call.
    set_key("netmode-2_dev-3", "bondmode", "failover");
    EXPECT_EQ(netmode_text(), before);
    EXPECT_EQ(events().size(), 1u);
}
