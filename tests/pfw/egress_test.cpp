// Egress address selection and the platform configuration device.
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "pfw/pfw.hpp"
#include "pfw_support.hpp"
#include "sandbox.hpp"
#include "tarmel.h"

using namespace pfw_test;
using tarmel_test::store_set;
using tarmel_test::write_file;

namespace {

class OutAddr : public testing::Test {
protected:
    void SetUp() override
    {
        // One test sets this variable, and it would last for the whole process, so it is removed
        // before the segment is prepared.
        unsetenv("QVR_FAMILY");
        shm = make_segment();
        ASSERT_NE(shm, nullptr);
        standard_interfaces(shm);
    }
    TARMEL_SHM *shm = nullptr;
};

TEST_F(OutAddr, Ipv4Destinations)
{
    set_interface(shm, 4, "eth1", "0.0.0.0", "0.0.0.0"); // no address: never matches
    set_interface(shm, 3, "eth2", "10.1.2.3", "255.255.254.0");
    // Text that is no address gives ID 0, while a valid address outside the known subnets gives 2.
    // Both write the same placeholder text.
    struct Case {
        const char *egress;
        int id;
        const char *out;
    } cases[] = {
        {"169.254.95.120", 2, "169.254.95.118"},
        {"192.168.10.200", 1, "192.168.10.41"},
        {"10.1.3.250", 3, "10.1.2.3"},
        {"10.1.4.1", 2, "256.256.256.256"}, // no interface: the USB LAN, no own address
        {"8.8.8.8", 2, "256.256.256.256"},
        {"not-an-address", 0, "256.256.256.256"},
        {"1.2.3.4;touch /tmp/pwned", 0, "256.256.256.256"},
        {"", 0, "256.256.256.256"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.egress);
        char out[64];
        // The filler has no terminator, so the text comparison also proves that the call ended its
        // output.
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(getoutaddr(out, sizeof out, c.egress), c.id);
        EXPECT_STREQ(out, c.out);
    }
}

TEST_F(OutAddr, UnreadableInterfaceFieldsAreSkipped)
{
    set_interface(shm, 1, "eth0", "192.168.10.41", "bogus");
    // Index 2 is interface 3. The field is filled to its last byte, so a reader that relied on a
    // terminator would run on into what follows.
    std::memset(shm->asIfConfCurrent[2].ifIPv4.addr, 'A', sizeof shm->asIfConfCurrent[2].ifIPv4.addr); // no NUL
    std::strcpy(shm->asIfConfCurrent[2].ifIPv4.Netmask, "0.0.0.0");
    char out[64];
    EXPECT_EQ(getoutaddr(out, sizeof out, "192.168.10.200"), 2);
    EXPECT_STREQ(out, "256.256.256.256");
}

TEST_F(OutAddr, OutputIsBoundedBySize)
{
    char out[8];
    std::memset(out, 'x', sizeof out);
    // Size 5 leaves room for four characters and the terminator, although the buffer itself has
    // eight bytes.
    EXPECT_EQ(getoutaddr(out, 5, "169.254.95.120"), 2);
    EXPECT_STREQ(out, "169.");
    // Index 5 is the first byte beyond the size passed in and must keep its filler.
    EXPECT_EQ(out[5], 'x');
    // Without an output buffer the interface ID is still worked out and returned.
    EXPECT_EQ(getoutaddr(nullptr, 0, "169.254.95.120"), 2);
    EXPECT_EQ(getoutaddr(out, sizeof out, nullptr), 0);
}

TEST_F(OutAddr, Ipv6Destinations)
{
    char out[64];
    // link-local: the USB LAN interface without reading any record
    EXPECT_EQ(getoutaddr(out, sizeof out, "fe80::1"), 2);
    EXPECT_STREQ(out, "256.256.256.256");
    // no interface with IPv6 switched on
    EXPECT_EQ(getoutaddr(out, sizeof out, "2001:db8::1"), 2);
    EXPECT_STREQ(out, "256.256.256.256");
    // an interface with IPv6 on whose address list cannot be read
    shm->asIfConfCurrent[0].ifIPv6.u8Enabled = LAN_TRUE;
    // An unreadable address list gives 0 and not the fallback 2, so a read failure is kept apart
    // from "no match".
    EXPECT_EQ(getoutaddr(out, sizeof out, "2001:db8::1"), 0);
    EXPECT_STREQ(out, "256.256.256.256");
    // fe81::1 is not in fe80::/16
    shm->asIfConfCurrent[0].ifIPv6.u8Enabled = LAN_FALSE;
    EXPECT_EQ(getoutaddr(out, sizeof out, "fe81::1"), 2);
}

TEST_F(OutAddr, Ipv6DestinationInAnInterfaceSubnet)
{
    // net mode 1 of the fixtures: interface 1 has the static address
    // 2001:db8:10::41/64 configured
    tarmel_test::install_fixture("netmode_conf.ini", "/etc/sysconfig/network_config/netmode_conf.ini");
    install_config(shared_fixture());
    // The segment counts net modes from 0, so this selects net mode 1.
    shm->u8CurNetMode = 0;
    shm->asIfConfCurrent[0].ifIPv6.u8Enabled = LAN_TRUE;
    shm->asIfConfCurrent[0].ifIPv6.AutoConf = 0x20;
    char out[64];
    // The first 64 bits, 2001:db8:10:0, are the same as those of the interface address, so ::99 is
    // in its subnet.
    EXPECT_EQ(getoutaddr(out, sizeof out, "2001:db8:10::99"), 1);
    EXPECT_STREQ(out, "2001:db8:10::41");
    // The third group differs, so nothing matches. The list could be read this time, which is why
    // the result is 2 and not 0.
    EXPECT_EQ(getoutaddr(out, sizeof out, "2001:db8:11::99"), 2);
    EXPECT_STREQ(out, "256.256.256.256");
}

TEST_F(OutAddr, ChassisLinkLocalUsesTheActiveModule)
{
    // With this family a link-local destination takes its interface ID from the store instead of
    // the fixed 2.
    setenv("QVR_FAMILY", "vistrane", 1);
    char out[64];
    store_set("cmm_int_active_cmm", "3");
    EXPECT_EQ(getoutaddr(out, sizeof out, "fe80::1"), 3);
    EXPECT_STREQ(out, "256.256.256.256");
    store_set("cmm_int_active_cmm", "0x104"); // no number for the store
    EXPECT_EQ(getoutaddr(out, sizeof out, "fe80::1"), 0);
    // 260 is 256 + 4, so cutting it to eight bits leaves 4. The same number written as 0x104 was
    // refused above, since the stored text must be decimal.
    store_set("cmm_int_active_cmm", "260");
    EXPECT_EQ(getoutaddr(out, sizeof out, "fe80::1"), 4); // the low byte
    tarmel_test::remove_file("/var/lib/tarmel/store/cmm_int_active_cmm");
    // With no stored number the result is 0; it does not fall back to the USB LAN's 2.
    EXPECT_EQ(getoutaddr(out, sizeof out, "fe80::1"), 0);
    // not link-local: the usual rule
    EXPECT_EQ(getoutaddr(out, sizeof out, "169.254.95.120"), 2);
    EXPECT_STREQ(out, "169.254.95.118");
}

// Writes one file of the device's directory exactly as given. No newline is added, so a test
// decides whether the text ends in one.
void pelmax(const std::string &name, const std::string &text)
{
    write_file(kPelmaxDir + name, text);
}

TEST(CmmAddr, FromTheStoredMac)
{
    // The address is built from the MAC by flipping bit 0x02 of the first byte and putting ff:fe
    // in the middle: 00 11 22 33 44 55 becomes 0211:22ff:fe33:4455. The second case starts with 02
    // and gives 00, so the bit is flipped and not just set. Groups keep their leading zeros.
    struct Case {
        const char *mac;
        const char *addr;
    } cases[] = {
        {"001122334455", "fe80::0211:22ff:fe33:4455"},
        {"02AbCdEf0102", "fe80::00ab:cdff:feef:0102"},
        {"ffffffffffff", "fe80::fdff:ffff:feff:ffff"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mac);
        store_set("pm_str_cme_cmm_mac", c.mac);
        // 46 bytes hold the longest IPv6 text, 45 characters, and its terminator.
        char out[46];
        EXPECT_NE(get_cmm_addr(out, sizeof out), 0);
        EXPECT_STREQ(out, c.addr);
    }
}

TEST(CmmAddr, FromThePlatformDevice)
{
    char out[46];
    // no MAC, no device
    EXPECT_EQ(get_cmm_addr(out, sizeof out), 0);
    // A failed call still writes a valid text, the unspecified address.
    EXPECT_STREQ(out, "::");

    pelmax("cmm_addr_0", "fe80::a0\n");
    pelmax("cmm_addr_1", "fe80::a1\n");
    pelmax("cmm_slot", "1\n");
    // With no MAC stored, cmm_slot decides which address file is read, and the newline at its end
    // is dropped.
    EXPECT_EQ(get_cmm_addr(out, sizeof out), 1);
    EXPECT_STREQ(out, "fe80::a1");
    pelmax("cmm_slot", "0");
    EXPECT_EQ(get_cmm_addr(out, sizeof out), 1);
    EXPECT_STREQ(out, "fe80::a0");
    // The slot is read as hex here, and slot 2 leads to cmm_addr_1 as well.
    pelmax("cmm_slot", "0x2");
    EXPECT_EQ(get_cmm_addr(out, sizeof out), 1);
    EXPECT_STREQ(out, "fe80::a1");

    // MAC texts that are not twelve hex digits count as no MAC
    for (const char *bad : {"00112233445", "0011223344556", "00:11:22:33:44:55", "0011223344zz", "",
                            "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c"}) {
        SCOPED_TRACE(bad);
        // The last text has the right length of twelve but no hex digits, so length alone is not
        // enough. The slot is still 0x2 from above, hence fe80::a1.
        store_set("pm_str_cme_cmm_mac", bad);
        EXPECT_EQ(get_cmm_addr(out, sizeof out), 1);
        EXPECT_STREQ(out, "fe80::a1");
    }

    // slot unreadable, or the slot's address missing or empty: "::"
    tarmel_test::remove_file("/var/lib/tarmel/store/pm_str_cme_cmm_mac");
    // A slot that is no number is a failure and is not taken as slot 0, although cmm_addr_0 is
    // still present.
    pelmax("cmm_slot", "none");
    EXPECT_EQ(get_cmm_addr(out, sizeof out), 0);
    EXPECT_STREQ(out, "::");
    pelmax("cmm_slot", "1");
    // The file for the other slot still exists but is not used in its place.
    tarmel_test::remove_file(kPelmaxDir + "cmm_addr_1");
    EXPECT_EQ(get_cmm_addr(out, sizeof out), 0);
    pelmax("cmm_addr_1", "");
    EXPECT_EQ(get_cmm_addr(out, sizeof out), 0);
    // The lone newline is stripped first, which leaves an empty text.
    pelmax("cmm_addr_1", "\n");
    EXPECT_EQ(get_cmm_addr(out, sizeof out), 0);
    EXPECT_STREQ(out, "::");

    // a long text is cut to the buffer
    pelmax("cmm_addr_1", std::string(5000, 'f'));
    EXPECT_EQ(get_cmm_addr(out, sizeof out), 1);
    // The text is only cut to 45 characters and not checked to be an address.
    EXPECT_EQ(std::string(out), std::string(45, 'f'));
}

TEST(Pelmax, Numbers)
{
    // The prefix sets the base: 0x1f is 31 and 010 is octal 8. Blanks around the digits are
    // accepted. Text without digits fails and leaves the caller's 99 in place.
    struct Case {
        const char *text;
        int result;
        uint32_t value;
    } cases[] = {
        {"7", 0, 7},  {"0x1f\n", 0, 31}, {"010", 0, 8}, {"  12 ", 0, 12},
        {"", -1, 99}, {"abc", -1, 99},   {"\n", -1, 99},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        pelmax("num", c.text);
        uint32_t v = 99;
        EXPECT_EQ(get_pelmax_int("num", &v), c.result);
        EXPECT_EQ(v, c.value);
    }
    uint32_t v = 99;
    EXPECT_EQ(get_pelmax_int("missing", &v), -1);
    EXPECT_EQ(v, 99u);
    // a name never leaves the device's directory
    write_file("/tmp/outside", "5");
    // The six steps up lead from the config directory to the root, so the path would reach the
    // file holding 5. The failure and the unchanged 99 show that it was not read.
    EXPECT_EQ(get_pelmax_int("../../../../../../tmp/outside", &v), -1);
    EXPECT_EQ(get_pelmax_int(nullptr, &v), -1);
    EXPECT_EQ(v, 99u);
}

TEST(Pelmax, Texts)
{
    char out[16];
    std::strcpy(out, "old");
    EXPECT_EQ(get_pelmax_str("missing", out, sizeof out), -1);
    // A missing file leaves the buffer as it was, while an empty one, below, fails too but clears
    // it.
    EXPECT_STREQ(out, "old");
    pelmax("empty", "");
    EXPECT_EQ(get_pelmax_str("empty", out, sizeof out), -1);
    EXPECT_STREQ(out, "");
    pelmax("text", "fe80::1234:5678:9abc");
    EXPECT_EQ(get_pelmax_str("text", out, sizeof out), 0);
    // Fifteen characters and the terminator fill the buffer. The cut is not reported: the status
    // is still 0.
    EXPECT_STREQ(out, "fe80::1234:5678");
    // Size 0 has no room even for a terminator, so the call fails.
    EXPECT_EQ(get_pelmax_str("text", out, 0), -1);
    std::string name(300, 'n'); // cut to 209 characters: a file that does not exist
    EXPECT_EQ(get_pelmax_str(name.c_str(), out, sizeof out), -1);
}

} // namespace
