/*
 * Checks the three ways in which link-local IPv6 addresses are made: from the MAC in a record,
 * from the logical slot and interface name, and from a MAC for an address kept in the
 * configuration store. The first two write only the address text and prefix of a record, which is
 * proved by comparing the remaining bytes with a copy taken before the call. The slot and the
 * stored address go through the store, so those tests set their keys before calling the function.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "sandbox.hpp"
#include "tarmel.h"
#include "tarmelsvc.h"

using namespace tarmel_test;

namespace {

// A non-zero pattern in every byte lets the comparisons detect writes outside the expected fields.
TARMEL_IFCONF filled_record()
{
    TARMEL_IFCONF r;
    std::memset(&r, 0x5a, sizeof r);
    return r;
}

// Every byte of two records outside the link-local address text and prefix.
void expect_same_outside_linklocal(const TARMEL_IFCONF &a, const TARMEL_IFCONF &b)
{
    const auto *x = reinterpret_cast<const uint8_t *>(&a);
    const auto *y = reinterpret_cast<const uint8_t *>(&b);
    for (size_t i = 0; i < sizeof a; ++i) {
        // 206 is the offset of the link-local structure in the record and 48 its size; both must
        // follow the layout if fields are moved.
        if (i >= 206 && i < 206 + 48) { // szAddr and PrefL of ifIPv6_linklocal
            continue;
        }
        ASSERT_EQ(x[i], y[i]) << "byte " << i;
    }
}

// Name -> (inode, modification time) of every file of the configuration store.
std::map<std::string, std::pair<ino_t, long long>> store_snapshot()
{
    const char *env = std::getenv("TARMEL_STORE_DIR");
    // An empty variable is treated like an unset one.
    std::filesystem::path dir = env != nullptr && *env != '\0' ? env : "/var/lib/tarmel/store";
    std::map<std::string, std::pair<ino_t, long long>> files;
    std::error_code ec;
    // With an error code the iterator does not throw on a missing directory; the map just stays
    // empty, so callers have to check for that.
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir, ec)) {
        struct stat st {};
        if (::lstat(e.path().c_str(), &st) == 0) {
            // Both values are needed: a file replaced by renaming gets a new inode, and a file
            // written in place gets a new modification time.
            files[e.path().string()] = {st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
        }
    }
    return files;
}

} // namespace

// The address is built by flipping bit 0x02 of the first MAC byte and inserting ff:fe in the
// middle. 00:11:22:33:44:55 becomes 02 11 22 ff fe 33 44 55, written as fe80::211:22ff:fe33:4455.
// Leading zeros of a group are dropped.
TEST(GenV6LinkLocal, ModifiedEui64FromMac)
{
    struct Case {
        uint8_t mac[6];
        const char *want;
    } cases[] = {
        {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, "fe80::211:22ff:fe33:4455"},
        {{0x02, 0x00, 0x00, 0x00, 0x00, 0x01}, "fe80::ff:fe00:1"}, // the 0x02 bit is cleared
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "fe80::fdff:ffff:feff:ffff"},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "fe80::200:ff:fe00:0"},
    };
    for (const Case &c : cases) {
        TARMEL_IFCONF r = filled_record();
        std::memcpy(r.ifDev.au8MAC, c.mac, 6);
        // Copied after the MAC is set, so that only changes made by the function show up.
        const TARMEL_IFCONF before = r;
        GenV6LinkLocal(&r);
        EXPECT_STREQ(r.ifIPv6_linklocal.szAddr, c.want);
        EXPECT_EQ(r.ifIPv6_linklocal.PrefL, 64);
        expect_same_outside_linklocal(r, before);
    }
    GenV6LinkLocal(nullptr);
}

// The last group depends on slot and interface. On eth0, slots 0 to 7 give cf0 to cf7 and slots
// from 8 count up from ce0; eth1 adds 8, so slot 9 gives ce8 + 1 = ce9. A slot outside 0 to 14 is
// reported on standard output and handled as slot 0. Names other than eth0 and eth1 are refused
// and leave the record alone.
TEST(ZvkGenV6LinkLocal, AddressFromSlotAndInterface)
{
    struct Case {
        int32_t slot;
        const char *ifName;
        const char *want; // nullptr: nothing written, result 0
        bool invalid_slot_message;
    } cases[] = {
        {3, "eth0", "fe80::5aff:feb2:cf3", false},
        {0, "eth0", "fe80::5aff:feb2:cf0", false},
        {7, "eth0", "fe80::5aff:feb2:cf7", false},
        {8, "eth0", "fe80::5aff:feb2:ce0", false},
        {14, "eth0", "fe80::5aff:feb2:ce6", false},
        {0, "eth1", "fe80::5aff:feb2:cf8", false},
        {7, "eth1", "fe80::5aff:feb2:cff", false},
        {9, "eth1", "fe80::5aff:feb2:ce9", false},
        {14, "eth1", "fe80::5aff:feb2:cee", false},
        {20, "eth0", "fe80::5aff:feb2:cf0", true},
        {15, "eth1", "fe80::5aff:feb2:cf8", true},
        {-1, "eth1", "fe80::5aff:feb2:cf8", true},
        {3, "eth2", nullptr, false},
        {3, "eth", nullptr, false},
        {3, "eth00", nullptr, false},
        {20, "usb0", nullptr, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.slot) + " " + c.ifName);
        // The function reads its slot from the store, so the key has to be written before each
        // call.
        ASSERT_NE(qav_config_set_int("logical_slot_id", c.slot, 1), 0);
        TARMEL_IFCONF r = filled_record();
        const TARMEL_IFCONF before = r;
        testing::internal::CaptureStdout();
        int result = zvkGenV6LinkLocal(c.ifName, &r);
        std::string out = testing::internal::GetCapturedStdout();
        if (c.want == nullptr) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
        } else {
            EXPECT_NE(result, 0);
            EXPECT_STREQ(r.ifIPv6_linklocal.szAddr, c.want);
            EXPECT_EQ(r.ifIPv6_linklocal.PrefL, 64);
            expect_same_outside_linklocal(r, before);
        }
        if (c.invalid_slot_message) {
            std::string text = "ZV_DEBUG  : linklocal.cpp(";
            // Only the start and the end of the message are compared; the source line number
            // between them may change.
            EXPECT_EQ(out.rfind(text, 0), 0u) << out;
            std::string tail = " : zvkGenV6LinkLocal : invalid logical slot id =" + std::to_string(c.slot) + "\n";
            EXPECT_TRUE(out.size() > tail.size() && out.compare(out.size() - tail.size(), tail.size(), tail) == 0)
                << out;
        } else {
            EXPECT_EQ(out, "");
        }
    }
}

TEST(ZvkGenV6LinkLocal, NullArgumentsReturnAtOnce)
{
    // No slot ID in the store: a null argument must not wait for it.
    TARMEL_IFCONF r = filled_record();
    const TARMEL_IFCONF before = r;
    EXPECT_EQ(zvkGenV6LinkLocal("eth0", nullptr), 0);
    EXPECT_EQ(zvkGenV6LinkLocal(nullptr, &r), 0);
    EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
}

// Without the key the function must neither mark the MAC nor create the key.
TEST(SetOSMinitorV6LLA, NothingWithoutTheKey)
{
    uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    SetOSMinitorV6LLA(mac);
    const uint8_t same[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(std::memcmp(mac, same, 6), 0);
    char buf[64];
    EXPECT_EQ(qav_config_get_str_n("watchdog_arpecho_finish_v6", buf, sizeof buf), 0);
    SetOSMinitorV6LLA(nullptr);
}

TEST(SetOSMinitorV6LLA, MarksMacAndStoresAddressOnce)
{
    // The key only has to exist for the function to act; its old value is replaced.
    store_set("watchdog_arpecho_finish_v6", "::");
    uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    SetOSMinitorV6LLA(mac);
    const uint8_t marked[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(std::memcmp(mac, marked, 6), 0);
    // The MAC is marked with bit 0x02, while the address carries that bit flipped back, so its
    // first group is 0011. Groups keep their leading zeros here, unlike the text from
    // GenV6LinkLocal.
    EXPECT_EQ(store_get("watchdog_arpecho_finish_v6"), "fe80::0011:22ff:fe33:4455");

    // The same address again: the store is not written.
    auto before = store_snapshot();
    // Two empty snapshots would compare equal and prove nothing.
    ASSERT_FALSE(before.empty());
    // The MAC is already marked, and setting the bit again changes nothing, so the same address
    // results and no write is needed.
    SetOSMinitorV6LLA(mac);
    EXPECT_EQ(std::memcmp(mac, marked, 6), 0);
    EXPECT_EQ(store_snapshot(), before);
    EXPECT_EQ(store_get("watchdog_arpecho_finish_v6"), "fe80::0011:22ff:fe33:4455");

    // Another MAC replaces the stored address.
    uint8_t other[6] = {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x0f};
    SetOSMinitorV6LLA(other);
    // 0xaa already has bit 0x02 set and stays as it is; in the address the bit is flipped, which
    // gives a8.
    EXPECT_EQ(other[0], 0xaa | 0x02);
    EXPECT_EQ(store_get("watchdog_arpecho_finish_v6"), "fe80::a8bb:ccff:fedd:ee0f");
}
