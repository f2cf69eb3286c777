// The DHCPv6 DUID chosen for a configured text, and the store that keeps
// generated ones.
#include <gtest/gtest.h>

#include "duid.hpp"

using namespace tarmeld;

namespace {

// Fixed inputs with recognisable bytes, so the expected texts can be read field by field: the time
// gives 01:02:03:04, the MAC 00:c0:a8:1a:2b:3c and the random part 01 to 08.
DuidSources sources()
{
    // Static because s.random still refers to this array after the function has returned.
    static const uint8_t random[DUID_EN_ID_BYTES] = {1, 2, 3, 4, 5, 6, 7, 8};
    DuidSources s;
    const uint8_t mac[6] = {0x00, 0xc0, 0xa8, 0x1a, 0x2b, 0x3c};
    std::copy(mac, mac + 6, s.mac);
    s.now = 946684800 + 0x01020304; // seconds since 2000-01-01
    s.random = random;
    return s;
}

// A refused text must give an error and an empty DUID; an accepted one the reverse. The kind is
// checked in both cases.
struct Case {
    const char *configured;
    const char *duid; // nullptr: refused
    const char *kind;
    bool stored;
};

} // namespace

TEST(Duid, ConfiguredTextGivesTheDuid)
{
    // The generated forms start with a two-byte type. LLT (1) goes on with hardware type 1, the
    // time and the MAC; LL (3) leaves the time out; EN (2) has a four-byte enterprise number
    // before the random bytes. Valid hex is not enough for a configured text: 00:05:aa is refused
    // for its type.
    const Case cases[] = {
        {"DUID-LLT", "00:01:00:01:01:02:03:04:00:c0:a8:1a:2b:3c", "DUID-LLT", true},
        {"", "00:01:00:01:01:02:03:04:00:c0:a8:1a:2b:3c", "DUID-LLT", true},
        {"0:0:0:0:0:0", "00:01:00:01:01:02:03:04:00:c0:a8:1a:2b:3c", "DUID-LLT", true},
        {"DUID-LL", "00:03:00:01:00:c0:a8:1a:2b:3c", "DUID-LL", true},
        {"DUID-EN", "00:02:00:00:7e:d9:01:02:03:04:05:06:07:08", "DUID-EN", true},
        // Bytes are used as written (and not stored).
        {"0:3:0:1:2:0:0:0:0:99", "00:03:00:01:02:00:00:00:00:99", "configured", false},
        {"00:04:aa", "00:04:aa", "configured", false},
        {"00:05:aa", nullptr, "configured", false},
        {"DUID-XY", nullptr, "configured", false},
        {"00:01:zz", nullptr, "configured", false},
    };
    for (const Case &c : cases) {
        // A new store for each case; with a shared one the second LLT case would find the first
        // one's DUID and report stored as false.
        DuidStore store;
        DuidChoice got = choose_duid(c.configured, sources(), store);
        EXPECT_EQ(got.kind, c.kind) << c.configured;
        EXPECT_EQ(got.stored, c.stored) << c.configured;
        if (c.duid == nullptr) {
            EXPECT_FALSE(got.error.empty()) << c.configured;
            EXPECT_TRUE(got.duid.empty()) << c.configured;
        } else {
            EXPECT_EQ(got.error, "") << c.configured;
            EXPECT_EQ(duid_text(got.duid), c.duid) << c.configured;
        }
    }
}

TEST(Duid, GeneratedDuidIsKeptAndTakenAgainFromTheStore)
{
    DuidStore store;
    DuidChoice first = choose_duid("DUID-LLT", sources(), store);
    ASSERT_TRUE(first.stored);
    // A later start: another time, another MAC; the stored DUID stands.
    DuidStore again = DuidStore::parse(store.text());
    DuidSources later = sources();
    // Either change alone would alter a newly generated LLT, so equal bytes below prove that the
    // DUID came from the store.
    later.now += 86400;
    later.mac[5] = 0x99;
    DuidChoice second = choose_duid("DUID-LLT", later, again);
    // stored means that this call added an entry, not that the store holds one.
    EXPECT_FALSE(second.stored);
    EXPECT_EQ(second.duid, first.duid);
    // Other kinds are kept beside it.
    EXPECT_TRUE(choose_duid("DUID-EN", later, again).stored);
    EXPECT_EQ(DuidStore::parse(again.text()).kept.size(), 2u);
}

// A line is kept only if its kind is known, its hex parses and its type matches the kind. The
// OTHER line carries a valid LL DUID and still goes, and a bad line does not stop the rest from
// being read.
TEST(Duid, StoreDropsLinesThatAreNoDuidOfTheirKind)
{
    DuidStore st = DuidStore::parse("DUID-LLT 00:01:00:01:01:02:03:04:00:c0:a8:1a:2b:3c\n"
                                    "DUID-LL 00:01:00:01\n"     // wrong type for the kind
                                    "DUID-EN zz\n"              // not hex
                                    "OTHER 00:03:00:01:00:c0:a8:1a:2b:3c\n"
                                    "garbage\n");
    ASSERT_EQ(st.kept.size(), 1u);
    EXPECT_EQ(st.kept.count("DUID-LLT"), 1u);
}

TEST(Duid, TextForms)
{
    // Each byte becomes a backslash and three octal digits, printable ones too: 0xff is 377, and
    // 0x22, the double quote, is 042.
    EXPECT_EQ(dhclient_duid_string({0x00, 0x01, 0xff, 0x22}), "\\000\\001\\377\\042");
    EXPECT_FALSE(parse_duid_text("").has_value());
    // A group needs one or two hex digits, so an empty group and a group of three are both
    // refused.
    EXPECT_FALSE(parse_duid_text("00::01").has_value());
    EXPECT_FALSE(parse_duid_text("001:01").has_value());
    // Builds exactly DUID_MAX_BYTES groups, the longest text accepted; one more group crosses the
    // limit.
    std::string longest;
    for (size_t i = 0; i < DUID_MAX_BYTES; ++i) {
        longest += i == 0 ? "00" : ":00";
    }
    EXPECT_TRUE(parse_duid_text(longest).has_value());
    EXPECT_FALSE(parse_duid_text(longest + ":00").has_value());
}
