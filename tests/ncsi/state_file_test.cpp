// The NC-SI state file: one parser, read the same way by both discovery
// operations and by the safe channel set.
#include <unistd.h>

#include <string>

#include "ncsi/ncsi.hpp"
#include "ncsi_support.hpp"

using namespace ncsi_test;
using tarmel::ncsi::LineFault;
using tarmel::ncsi::StateLine;

namespace {

// One line and what the parser must make of it. The package and channel are compared only when the
// loop below allows it.
struct LineCase {
    std::string line;
    LineFault fault;
    int package;
    int channel;
};

TEST(NcsiStateLine, ParsesAndClassifiesEveryField)
{
    // The order of the checks is package, channel, state, link. A line with a field out of range
    // still hands back its numbers, and a number too large for an int stops at 2147483647. The row
    // with a zero byte gives its length of 7, because a plain literal would end at that byte.
    const LineCase cases[] = {
        {"0:3\te\tc", LineFault::None, 0, 3},
        {"4:255\td\tn", LineFault::None, 4, 255},
        {"1:33\te\tc\r", LineFault::None, 1, 33},   // trailing blank allowed
        {"0:3ec", LineFault::None, 0, 3},           // separators match empty runs, as the format does
        {"5:3\te\tc", LineFault::Package, 5, 3},
        {"-1:3\te\tc", LineFault::Package, -1, 3},
        {"99999999999:3\te\tc", LineFault::Package, 2147483647, 3},
        {"0:256\te\tc", LineFault::Channel, 0, 256},
        {"0:-1\te\tc", LineFault::Channel, 0, -1},
        {"0:3\tx\tc", LineFault::State, 0, 3},
        {"0:3\te\tx", LineFault::Link, 0, 3},
        {"", LineFault::Malformed, 0, 0},
        {"0:3", LineFault::Malformed, 0, 3},
        {"0:3\te", LineFault::Malformed, 0, 3},
        {"0 3\te\tc", LineFault::Malformed, 0, 0},
        {"a:3\te\tc", LineFault::Malformed, 0, 0},
        {"0:3\te\tc\tjunk", LineFault::Malformed, 0, 3},
        {std::string("0:3\te\0c", 7), LineFault::Malformed, 0, 0},
        {std::string(200, '1'), LineFault::Malformed, 0, 0},
    };
    for (const LineCase &c : cases) {
        // New for each case, so no field carries over from the line before.
        StateLine out;
        EXPECT_EQ(tarmel::ncsi::parse_state_line(c.line, out), c.fault) << "line [" << c.line << "]";
        // Every malformed row has package 0, so for those only the fault is compared; the numbers
        // after a malformed line are not to be relied on.
        if (c.fault != LineFault::Malformed || c.package != 0) {
            EXPECT_EQ(out.package, c.package) << c.line;
            EXPECT_EQ(out.channel, c.channel) << c.line;
        }
    }
}

TEST(NcsiDiscover, ReadsEveryEntry)
{
    // The plain discovery needs the ready state, unlike the records variant.
    set_ready(1);
    write_state(fixture("ncsi/ncsistate_basic"));
    TARMEL_NCSICHANNEL ch[TARMEL_NCSICHANNEL_MAX];
    // The fill makes a write beyond the third entry visible.
    std::memset(ch, 0xAA, sizeof ch);
    uint8_t count = 0xEE;
    ASSERT_EQ(murb_tarmel_discoverNCSIChannel(&count, ch), TARMEL_OK);
    ASSERT_EQ(count, 3);
    // In order: package, channel, state and link flag. The first two entries differ in both state
    // and link.
    EXPECT_EQ((std::vector<int>{ch[0].u8Package, ch[0].u8ChannelID, ch[0].u8ChannelState, ch[0].u8LinkFlag}),
              (std::vector<int>{0, 3, 2, 1}));
    EXPECT_EQ((std::vector<int>{ch[1].u8Package, ch[1].u8ChannelID, ch[1].u8ChannelState, ch[1].u8LinkFlag}),
              (std::vector<int>{0, 10, 1, 0}));
    EXPECT_EQ((std::vector<int>{ch[2].u8Package, ch[2].u8ChannelID}), (std::vector<int>{1, 33}));
    EXPECT_EQ(ch[3].u8Package, 0xAA); // nothing written past the entries
}

TEST(NcsiDiscover, EmptyAndMissingFiles)
{
    set_ready(1);
    TARMEL_NCSICHANNEL ch[TARMEL_NCSICHANNEL_MAX];
    uint8_t count = 7;
    // No state file exists yet. The two operations report this with different codes, and count
    // keeps its 7.
    EXPECT_EQ(murb_tarmel_discoverNCSIChannel(&count, ch), TARMEL_E_INI_PARSE);
    EXPECT_EQ(count, 7);

    TARMEL_NETMODEIF recs[TARMEL_NETMODEIF_MAX] = {};
    EXPECT_EQ(murb_tarmel_discoverNCSIChannel_ocp(&count, recs), TARMEL_E_NCSI_STATE_MISSING);

    // An empty file is a success with no channels, not an error like a missing one.
    write_state("");
    EXPECT_EQ(murb_tarmel_discoverNCSIChannel(&count, ch), TARMEL_OK);
    EXPECT_EQ(count, 0);
    // Drops the messages of the calls above, so the searches below can match only the empty-file
    // read.
    tarmel_test::clear_log();
    // Set again so that the 0 must come from the second operation.
    count = 7;
    EXPECT_EQ(murb_tarmel_discoverNCSIChannel_ocp(&count, recs), TARMEL_OK);
    EXPECT_EQ(count, 0);
    EXPECT_NE(tarmel_test::log_text().find(
                  " 0x01 "), std::string::npos);
    EXPECT_NE(tarmel_test::log_text().find(
                  "murb_tarmel_discoverNCSIChannel_ocp - /tmp/ncsistate file exists but no content."),
              std::string::npos);
}

TEST(NcsiDiscover, SymlinkOrDirectoryIsNotRead)
{
    set_ready(1);
    // The target holds good entries, so following the link would succeed; the errors show that it
    // is not followed.
    tarmel_test::write_file("/tmp/elsewhere", fixture("ncsi/ncsistate_basic"));
    ASSERT_EQ(::symlink("/tmp/elsewhere", STATE_FILE), 0);
    TARMEL_NCSICHANNEL ch[TARMEL_NCSICHANNEL_MAX];
    TARMEL_NETMODEIF recs[TARMEL_NETMODEIF_MAX] = {};
    uint8_t count = 7;
    EXPECT_EQ(murb_tarmel_discoverNCSIChannel(&count, ch), TARMEL_E_INI_PARSE);
    EXPECT_EQ(murb_tarmel_discoverNCSIChannel_ocp(&count, recs), TARMEL_E_NCSI_STATE_MISSING);
    EXPECT_EQ(count, 7);
    ::unlink(STATE_FILE);
    // The link had to be removed first, as mkdir fails when the name exists.
    ASSERT_EQ(::mkdir(STATE_FILE, 0755), 0);
    EXPECT_EQ(murb_tarmel_discoverNCSIChannel(&count, ch), TARMEL_E_INI_PARSE);
}

// Bad lines: the plain discovery fails with 0xa0002, the records variant
// with the code of the fault; neither writes the count.
TEST(NcsiDiscover, BadLinesGiveTheirCodes)
{
    struct Case {
        std::string text;
        uint32_t plain;
        uint32_t records;
    };
    // In the first two texts a good line comes first, so one bad line spoils the whole read. A
    // lone line break is an empty line and therefore malformed, unlike a file of no bytes. The
    // binary text gives its length of 12 because it holds zero bytes, and its literal is split
    // because the E would otherwise count as a hex digit of the escape.
    const Case cases[] = {
        {"0:3\te\tc\n0:3\n", TARMEL_E_INI_KEY, TARMEL_E_NCSI_LINE_MALFORMED},
        {"0:3\te\tc\n5:3\te\tc\n", TARMEL_E_INI_KEY, TARMEL_E_NCSI_PACKAGE_RANGE},
        {"0:256\te\tc\n", TARMEL_E_INI_KEY, TARMEL_E_NCSI_CHANNEL_RANGE},
        {"0:3\tq\tc\n", TARMEL_E_INI_KEY, TARMEL_E_NCSI_STATE_LETTER},
        {"0:3\te\tq\n", TARMEL_E_INI_KEY, TARMEL_E_NCSI_LINK_LETTER},
        {"\n", TARMEL_E_INI_KEY, TARMEL_E_NCSI_LINE_MALFORMED},
        {std::string("\x7f" "ELF\x02\x01\x01\0\0\0\xff\xfe", 12), TARMEL_E_INI_KEY, TARMEL_E_NCSI_LINE_MALFORMED},
        {std::string(100000, 'x'), TARMEL_E_INI_KEY, TARMEL_E_NCSI_LINE_MALFORMED},
    };
    set_ready(1);
    for (const Case &c : cases) {
        write_state(c.text);
        TARMEL_NCSICHANNEL ch[TARMEL_NCSICHANNEL_MAX];
        TARMEL_NETMODEIF recs[TARMEL_NETMODEIF_MAX] = {};
        uint8_t count = 77;
        // Keeps the text of 100000 characters out of the failure message.
        EXPECT_EQ(murb_tarmel_discoverNCSIChannel(&count, ch), c.plain) << c.text.substr(0, 20);
        EXPECT_EQ(murb_tarmel_discoverNCSIChannel_ocp(&count, recs), c.records) << c.text.substr(0, 20);
        EXPECT_EQ(count, 77);
    }
}

TEST(NcsiDiscover, ThreeHundredLines)
{
    set_ready(1);
    std::string text;
    for (int i = 0; i < 300; ++i) {
        // The remainder keeps every channel between 0 and 255, so only the number of lines is at
        // issue.
        text += "0:" + std::to_string(i % 256) + "\te\tc\n";
    }
    write_state(text);
    // One element more than the maximum, to catch a write past the end.
    TARMEL_NCSICHANNEL ch[TARMEL_NCSICHANNEL_MAX + 1];
    std::memset(ch, 0xAA, sizeof ch);
    uint8_t count = 0;
    ASSERT_EQ(murb_tarmel_discoverNCSIChannel(&count, ch), TARMEL_OK);
    // The plain discovery keeps the first 255 lines and succeeds, which is also the most its
    // uint8_t count can hold. The records variant below refuses the same file.
    EXPECT_EQ(count, 255);
    EXPECT_EQ(ch[254].u8ChannelID, 254);
    EXPECT_EQ(ch[255].u8Package, 0xAA);

    TARMEL_NETMODEIF recs[TARMEL_NETMODEIF_MAX] = {};
    count = 77;
    EXPECT_EQ(murb_tarmel_discoverNCSIChannel_ocp(&count, recs), TARMEL_E_NCSI_TOO_MANY_LINES);
    EXPECT_EQ(count, 77);
}

TEST(NcsiDiscoverRecords, FillsTheRecordOfEachPackage)
{
    write_state(fixture("ncsi/ncsistate_package7") + "0:33\te\tc\n0:35\td\tn\n");
    TARMEL_NETMODEIF recs[TARMEL_NETMODEIF_MAX] = {};
    recs[0].ncsiInternalChannelIdMap = 0x100; // bits the caller had stay
    recs[0].u32ChannelCount = 9;              // the count restarts
    recs[5].u8Available = 0;
    uint8_t count = 0;
    set_ready(0); // the records variant is not gated
    ASSERT_EQ(murb_tarmel_discoverNCSIChannel_ocp(&count, recs), TARMEL_OK);
    // Counts channels, not records: two records with two channels each.
    EXPECT_EQ(count, 4);
    // 0xE0 and 0xE1: package 7, interface mode 0.
    EXPECT_EQ(recs[0].u32ChannelCount, 2u);
    EXPECT_EQ(recs[0].u8ChannelBase, 0xE0);
    // The low five bits of a channel ID choose the map bit: 0xE0 sets bit 0 and 0xE1 sets bit 1.
    // With the caller's 0x100 that makes 0x103.
    EXPECT_EQ(recs[0].ncsiInternalChannelIdMap, 0x103u);
    EXPECT_EQ(recs[0].u8Available, 1);
    EXPECT_EQ(recs[0].u8PkgId, 7);
    // 0x21 and 0x23: package 1, interface mode 3.
    EXPECT_EQ(recs[3].u32ChannelCount, 2u);
    EXPECT_EQ(recs[3].u8ChannelBase, 0x20);
    // 33 and 35 have low bits 1 and 3, so the map is 0x2 + 0x8 = 0xA.
    EXPECT_EQ(recs[3].ncsiInternalChannelIdMap, 0xAu);
    // The package comes from the upper three bits of the channel ID, 33 / 32 = 1, not from the 0
    // at the start of the line.
    EXPECT_EQ(recs[3].u8PkgId, 1);
    for (size_t m : {1u, 2u, 4u, 5u, 6u, 7u, 8u}) {
        EXPECT_EQ(recs[m].u8Available, 0) << m;
        EXPECT_EQ(recs[m].u32ChannelCount, 0u) << m;
    }
}

TEST(NcsiDiscoverRecords, BadLetterAfterTheRecordFields)
{
    // 33 and 34 both belong to package 1, so both lines work on the same record, recs[3].
    write_state("0:33\te\tc\n0:34\tz\tc\n");
    TARMEL_NETMODEIF recs[TARMEL_NETMODEIF_MAX] = {};
    uint8_t count = 77;
    EXPECT_EQ(murb_tarmel_discoverNCSIChannel_ocp(&count, recs), TARMEL_E_NCSI_STATE_LETTER);
    EXPECT_EQ(count, 77);
    // The bad line has counted its channel and map bit, not availability.
    EXPECT_EQ(recs[3].u32ChannelCount, 2u);
    // Bits 1 and 2 for channels 33 and 34. A failed discovery can leave the records partly
    // updated, so a caller must not take them as unchanged after an error.
    EXPECT_EQ(recs[3].ncsiInternalChannelIdMap, 0x6u);
    EXPECT_EQ(recs[3].u8Available, 1); // from the first line
}

TEST(NcsiStateFile, ListsExactChannelIdsOnly)
{
    write_state(fixture("ncsi/ncsistate_only10"));
    EXPECT_TRUE(tarmel::ncsi::state_file_lists_channel(10));
    // 1 and 0 are both digits of the listed 10, so a plain text search would wrongly find them.
    EXPECT_FALSE(tarmel::ncsi::state_file_lists_channel(1));
    EXPECT_FALSE(tarmel::ncsi::state_file_lists_channel(0));
    // A file that does not read cleanly lists nothing.
    write_state("1:10\te\tc\n1:11\n");
    // Channel 10 is on a good line; the incomplete second line alone makes the answer false.
    EXPECT_FALSE(tarmel::ncsi::state_file_lists_channel(10));
    tarmel_test::remove_file(STATE_FILE);
    // A missing file gives a plain false as well, so the caller cannot tell it from an unlisted
    // channel.
    EXPECT_FALSE(tarmel::ncsi::state_file_lists_channel(10));
}

} // namespace
