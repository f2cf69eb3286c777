// NC-SI packages, limits and priorities per network mode.
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ncsi_support.hpp"

using namespace ncsi_test;
using tarmel_test::read_file;
using tarmel_test::write_file;

namespace {

// Swaps only the first match and returns the edited copy; the caller's string is untouched, as
// text is taken by value. When from is absent, the check fails the test with the missing text and
// the input comes back unchanged.
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    size_t pos = text.find(from);
    EXPECT_NE(pos, std::string::npos) << from;
    // EXPECT_NE does not leave the function, so this guard is needed: std::string::replace throws
    // std::out_of_range for npos.
    if (pos != std::string::npos) {
        text.replace(pos, from.size(), to);
    }
    return text;
}

void install_netmode_text(const std::string &text)
{
    write_file(NETMODE_FILE, text);
}

// A file of four net modes with the given priorities (all on eth0).
std::string four_modes(const int (&priorities)[4])
{
    std::string t = "[header]\nnetmode_num = 4\n";
    for (int k = 1; k <= 4; ++k) {
        // Net mode k gets priorities[k - 1] and channel limit k, so the limit works as a tag that
        // shows which record a sort has moved. {3, 1, 2, 0} gives net mode 1 priority 3 and net
        // mode 4 priority 0 with limit 4. Each device line is followed directly by the next mode's
        // section, and one test below matches text across that border.
        t += "[netmode-" + std::to_string(k) + "]\nmcad_priority = " + std::to_string(priorities[k - 1]) +
             "\nmax_ncsi_ch_num = " + std::to_string(k) + "\n[netmode-" + std::to_string(k) +
             "_dev-1]\ndevname = eth0\n";
    }
    return t;
}

// A name must be "eth" and a decimal number that fits a uint8_t: "eth255" gives 255 and "eth256"
// is refused. "eth0001" is refused too, although its number would be 1.
TEST(NcsiPackage, FromDeviceName)
{
    struct Case {
        const char *name;
        uint32_t status;
        uint8_t package;
    };
    const Case cases[] = {
        {"eth3", TARMEL_OK, 3},           {"eth0", TARMEL_OK, 0},
        {"eth255", TARMEL_OK, 255},       {"usb0", TARMEL_E_IF_NOT_READY, 0xAA},
        {"eth", TARMEL_E_IF_NOT_READY, 0xAA},    {"eth-1", TARMEL_E_IF_NOT_READY, 0xAA},
        {"eth3x", TARMEL_E_IF_NOT_READY, 0xAA},  {"eth 3", TARMEL_E_IF_NOT_READY, 0xAA},
        {"eth256", TARMEL_E_IF_NOT_READY, 0xAA}, {"eth0001", TARMEL_E_IF_NOT_READY, 0xAA},
        {"bond0", TARMEL_E_IF_NOT_READY, 0xAA},  {nullptr, TARMEL_E_IF_NOT_READY, 0xAA},
    };
    for (const Case &c : cases) {
        // Preset for each case, so a refused name must leave the output as it was.
        uint8_t package = 0xAA;
        EXPECT_EQ(murb_tarmel_ifname_to_packageid(c.name, &package), c.status) << (c.name ? c.name : "null");
        EXPECT_EQ(package, c.package) << (c.name ? c.name : "null");
    }
    // The name is good here, so the null output alone causes the refusal.
    EXPECT_EQ(murb_tarmel_ifname_to_packageid("eth1", nullptr), TARMEL_E_INVALID_ARG);
}

TEST(NcsiPackage, ModeFromTypeFileAndCardState)
{
    // 9 is not one of the two modes, so a value left unwritten would show.
    uint8_t mode = 9;
    EXPECT_EQ(murb_tarmel_getNCSIMode(0, &mode), TARMEL_E_CONFIG_INCONSISTENT); // no type file
    // An empty file has its own code: the file is there but the key is not.
    write_file(TYPE_FILE, "");
    EXPECT_EQ(murb_tarmel_getNCSIMode(0, &mode), TARMEL_E_INI_KEY);
    write_file(TYPE_FILE, "NCSI0:0\nNCSI1:1\n");
    ASSERT_EQ(murb_tarmel_getNCSIMode(0, &mode), TARMEL_OK);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(murb_tarmel_getNCSIMode(1, &mode), TARMEL_E_DEVICE_TYPE_INVALID); // first line only
    // With a blank instead of a line break between the entries, both packages are found.
    write_file(TYPE_FILE, "NCSI0:1 NCSI1:0\n");
    ASSERT_EQ(murb_tarmel_getNCSIMode(0, &mode), TARMEL_OK);
    EXPECT_EQ(mode, 1);
    ASSERT_EQ(murb_tarmel_getNCSIMode(1, &mode), TARMEL_OK);
    EXPECT_EQ(mode, 0);
    // An entry without a value reads as 1. mode held 0 from the check before, so the 1 is newly
    // written.
    write_file(TYPE_FILE, "NCSI0");
    ASSERT_EQ(murb_tarmel_getNCSIMode(0, &mode), TARMEL_OK);
    EXPECT_EQ(mode, 1);

    // Package 2 is plug-in card 1.
    mode = 9;
    EXPECT_EQ(murb_tarmel_getNCSIMode(2, &mode), TARMEL_E_CONFIG_INCONSISTENT);
    // The number before the comma decides: 2 gives mode 0 and 1 gives mode 1. The text after the
    // comma may be empty, as the next value shows.
    tarmel_test::store_set("state_of_optional_card1", "2,present");
    ASSERT_EQ(murb_tarmel_getNCSIMode(2, &mode), TARMEL_OK);
    EXPECT_EQ(mode, 0);
    tarmel_test::store_set("state_of_optional_card1", "1,");
    ASSERT_EQ(murb_tarmel_getNCSIMode(2, &mode), TARMEL_OK);
    EXPECT_EQ(mode, 1);
    // One has no comma, one has no number before it, and one has nothing before it.
    for (const char *bad : {"2", "x,1", ",2"}) {
        tarmel_test::store_set("state_of_optional_card1", bad);
        EXPECT_EQ(murb_tarmel_getNCSIMode(2, &mode), TARMEL_E_CONFIG_INCONSISTENT) << bad;
    }
    // Card numbers run one below the package, so package 7 reads card 6.
    tarmel_test::store_set("state_of_optional_card6", "2,");
    ASSERT_EQ(murb_tarmel_getNCSIMode(7, &mode), TARMEL_OK);
    EXPECT_EQ(mode, 0);
}

// The lookup goes from net mode to device name, from there to the package, and then to that
// package's entry in the type file. Net mode 1 is on eth1, so it reads NCSI1 and gets 0.
TEST(NcsiPackage, ModeOfANetMode)
{
    install_netmode();
    // The two packages have opposite values, so a mix-up of net mode and package numbers would
    // fail.
    write_file(TYPE_FILE, "NCSI0:1 NCSI1:0\n");
    uint8_t mode = 9;
    ASSERT_EQ(murb_tarmel_getNCSIModebyMode(1, &mode), TARMEL_OK); // eth1: package 1
    EXPECT_EQ(mode, 0);
    ASSERT_EQ(murb_tarmel_getNCSIModebyMode(2, &mode), TARMEL_OK); // eth0: package 0
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(murb_tarmel_getNCSIModebyMode(3, &mode), TARMEL_E_MODE_NOT_AVAILABLE);
    // Net mode 0 gets a different code from net mode 3, which is above the count of 2.
    EXPECT_EQ(murb_tarmel_getNCSIModebyMode(0, &mode), TARMEL_E_MODE_DEVICE_MISSING);

    const std::string base = fixture("ncsi/netmode_conf.ini");
    // usb0 names no package, so the error of the name conversion comes through and mode keeps its
    // 9.
    install_netmode_text(replaced(base, "devname = eth1", "devname = usb0"));
    mode = 9;
    EXPECT_EQ(murb_tarmel_getNCSIModebyMode(1, &mode), TARMEL_E_IF_NOT_READY);
    EXPECT_EQ(mode, 9);
    // Renaming the key removes only the count; the sections stay. That has a code of its own,
    // apart from the one for a missing file.
    install_netmode_text(replaced(base, "netmode_num = 2", "netmode_count = 2"));
    EXPECT_EQ(murb_tarmel_getNCSIModebyMode(1, &mode), TARMEL_E_MODE_COUNT_MISSING);
    tarmel_test::remove_file(NETMODE_FILE);
    EXPECT_EQ(murb_tarmel_getNCSIModebyMode(1, &mode), TARMEL_E_CONFIG_INCONSISTENT);
}

TEST(NcsiLimits, MaximumChannelsPerMode)
{
    install_netmode();
    uint8_t count = 0;
    ASSERT_EQ(murb_tarmel_getMAXNCSIChannelByMode(1, &count), TARMEL_OK);
    EXPECT_EQ(count, 4);
    ASSERT_EQ(murb_tarmel_getMAXNCSIChannelByMode(2, &count), TARMEL_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(murb_tarmel_getMAXNCSIChannelByMode(3, &count), TARMEL_E_MODE_NOT_AVAILABLE);
    // The getter reports net mode 0 as a missing limit, while the setter below calls it an
    // unavailable mode.
    EXPECT_EQ(murb_tarmel_getMAXNCSIChannelByMode(0, &count), TARMEL_E_MODE_LIMIT_MISSING);

    ASSERT_EQ(murb_tarmel_setMAXNCSIChannelByMode(2, 6), TARMEL_OK);
    EXPECT_EQ(ini_value("netmode-2", "max_ncsi_ch_num"), "6");
    // A successful set also leaves a value under this key in the store, not just the new text in
    // the file.
    EXPECT_NE(tarmel_test::store_get("net_mode_crc"), "");
    const std::string after = netmode_text();
    // Refused values leave the file as it is.
    EXPECT_EQ(murb_tarmel_setMAXNCSIChannelByMode(3, 1), TARMEL_E_MODE_NOT_AVAILABLE);
    EXPECT_EQ(murb_tarmel_setMAXNCSIChannelByMode(0, 1), TARMEL_E_MODE_NOT_AVAILABLE);
    // 256 and -1 are the nearest values outside the uint8_t that the getter hands back.
    EXPECT_EQ(murb_tarmel_setMAXNCSIChannelByMode(1, 256), TARMEL_E_INVALID_ARG);
    EXPECT_EQ(murb_tarmel_setMAXNCSIChannelByMode(1, -1), TARMEL_E_INVALID_ARG);
    EXPECT_EQ(netmode_text(), after);

    uint8_t counts[9] = {}, number = 0;
    // The last argument is the room in counts. number still reports both modes, but only counts[0]
    // is filled and counts[1] keeps its initial 0. A caller must compare number with its own room
    // before reading the entries.
    ASSERT_EQ(murb_tarmel_getAllMAXNCSIChannel(counts, &number, 1), TARMEL_OK);
    EXPECT_EQ(number, 2);
    EXPECT_EQ((std::vector<int>{counts[0], counts[1]}), (std::vector<int>{4, 0}));
    ASSERT_EQ(murb_tarmel_getAllMAXNCSIChannel(counts, &number, 9), TARMEL_OK);
    EXPECT_EQ((std::vector<int>{counts[0], counts[1], counts[2]}), (std::vector<int>{4, 6, 0}));

    // Sets the limit back to 1, which the nine-entry list below expects.
    ASSERT_EQ(murb_tarmel_setMAXNCSIChannelByMode(2, 1), TARMEL_OK);
    // This variant gives one entry for each interface mode 0 to 8. Entry 1 is the dedicated mode
    // and takes the limit of net mode 2; the other eight share the 4 of net mode 1.
    ASSERT_EQ(murb_tarmel_getAllMAXNCSIChannel_ocp(counts, &number), TARMEL_OK);
    EXPECT_EQ(number, 9);
    EXPECT_EQ(std::vector<int>(counts, counts + 9), (std::vector<int>{4, 1, 4, 4, 4, 4, 4, 4, 4}));

    // Only net mode 2 loses its limit, yet both list reads fail as a whole.
    install_netmode_text(replaced(fixture("ncsi/netmode_conf.ini"), "max_ncsi_ch_num = 1\n", ""));
    EXPECT_EQ(murb_tarmel_getAllMAXNCSIChannel(counts, &number, 9), TARMEL_E_MODE_LIMIT_MISSING);
    EXPECT_EQ(murb_tarmel_getAllMAXNCSIChannel_ocp(counts, &number), TARMEL_E_MODE_LIMIT_MISSING);
    tarmel_test::remove_file(NETMODE_FILE);
    EXPECT_EQ(murb_tarmel_getAllMAXNCSIChannel_ocp(counts, &number), TARMEL_E_CONFIG_INCONSISTENT);
    EXPECT_EQ(murb_tarmel_setMAXNCSIChannelByMode(1, 1), TARMEL_E_CONFIG_INCONSISTENT);
}

TEST(NcsiPriority, PlainPriorityPerMode)
{
    install_netmode();
    uint8_t priority = 9;
    ASSERT_EQ(murb_tarmel_getMCADPriorityByMode(2, &priority), TARMEL_OK);
    EXPECT_EQ(priority, 0);
    struct stat before {};
    ASSERT_EQ(::stat(NETMODE_FILE, &before), 0);
    const std::string text = netmode_text();
    EXPECT_EQ(murb_tarmel_setMCADPriorityByMode(2, 16), TARMEL_E_PRIORITY_RANGE);
    EXPECT_EQ(netmode_text(), text);
    // 15 is the highest priority accepted; the 16 above was refused without touching the file.
    ASSERT_EQ(murb_tarmel_setMCADPriorityByMode(2, 15), TARMEL_OK);
    ASSERT_EQ(murb_tarmel_getMCADPriorityByMode(2, &priority), TARMEL_OK);
    EXPECT_EQ(priority, 15);
    EXPECT_EQ(murb_tarmel_setMCADPriorityByMode(3, 1), TARMEL_E_MODE_NOT_AVAILABLE);
}

TEST(NcsiPriority, OcpListReadAndSet)
{
    install_netmode();
    // The read hands out pointers that the test does not free. The checks at the end count on them
    // staying readable while the file is rewritten several times.
    const char *entries[8] = {};
    ASSERT_EQ(murb_tarmel_getMCADPriorityByMode_ocp(1, entries), TARMEL_OK);
    for (int i = 0; i < 8; ++i) {
        ASSERT_NE(entries[i], nullptr);
        EXPECT_EQ(std::string(entries[i]), std::to_string(i + 1));
    }

    struct Case {
        uint32_t mode;
        uint32_t priority;
        uint32_t status;
        const char *text;
    };
    // mode is an interface mode, not a list position. Mode 0 is the first entry and modes 2 to 8
    // are entries 2 to 8, counted from one. Mode 1, the dedicated one, has no entry and is refused
    // like mode 9.
    const Case cases[] = {
        {0, 9, TARMEL_OK, "9,2,3,4,5,6,7,8"},
        {8, 9, TARMEL_OK, "1,2,3,4,5,6,7,9"},
        {2, 15, TARMEL_OK, "1,15,3,4,5,6,7,8"},
        {1, 9, TARMEL_E_OUT_OF_RANGE, "1,2,3,4,5,6,7,8"},
        {9, 9, TARMEL_E_OUT_OF_RANGE, "1,2,3,4,5,6,7,8"},
        {0, 16, TARMEL_E_PRIORITY_RANGE, "1,2,3,4,5,6,7,8"},
    };
    for (const Case &c : cases) {
        // A fresh file for each case, as a successful set would otherwise change the list the next
        // case starts from.
        install_netmode();
        EXPECT_EQ(murb_tarmel_setMCADPriorityByMode_ocp(1, c.mode, c.priority), c.status) << c.mode;
        EXPECT_EQ(ini_value("netmode-1", "mcad_priority"), c.text) << c.mode;
    }
    // The pieces of the first read are still intact.
    EXPECT_EQ(std::string(entries[0]), "1");
    EXPECT_EQ(std::string(entries[7]), "8");
    EXPECT_EQ(murb_tarmel_setMCADPriorityByMode_ocp(3, 0, 1), TARMEL_E_MODE_NOT_AVAILABLE);
}

TEST(NcsiPriority, OcpListOfSevenEntriesIsRefused)
{
    install_netmode_text(replaced(fixture("ncsi/netmode_conf.ini"), "1,2,3,4,5,6,7,8", "1,2,3,4,5,6,7"));
    const char *entries[8] = {};
    EXPECT_EQ(murb_tarmel_getMCADPriorityByMode_ocp(1, entries), TARMEL_E_INI_KEY);
    // No partial result: seven good entries still leave the caller's array untouched.
    EXPECT_EQ(entries[0], nullptr);
    EXPECT_NE(tarmel_test::log_text().find("murb_tarmel_getMCADPriorityByMode_ocp - Error: invalid value for key "
                                           "\"netmode-1:mcad_priority\""),
              std::string::npos);
    const std::string text = netmode_text();
    // Mode 0 and priority 1 are both valid, so it is the short list that is refused, and the file
    // is not rewritten.
    EXPECT_EQ(murb_tarmel_setMCADPriorityByMode_ocp(1, 0, 1), TARMEL_E_OUT_OF_RANGE);
    EXPECT_EQ(netmode_text(), text);
    // Net mode 2 holds no list at all; a missing key is an empty key.
    install_netmode_text(replaced(fixture("ncsi/netmode_conf.ini"), "mcad_priority = 0\n", ""));
    EXPECT_EQ(murb_tarmel_getMCADPriorityByMode_ocp(2, entries), TARMEL_E_INI_KEY);
    // A short list and a missing key return the same code; only the log tells them apart.
    EXPECT_NE(tarmel_test::log_text().find("Error: empty for key \"netmode-2:mcad_priority\""), std::string::npos);
}

TEST(NcsiPriority, OcpPiecesArePerThread)
{
    install_netmode();
    const char *mine[8] = {};
    ASSERT_EQ(murb_tarmel_getMCADPriorityByMode_ocp(1, mine), TARMEL_OK);
    // Changes the first entry from 1 to 9 after our read. If the threads shared their storage, the
    // other thread's read would turn mine[0] into 9.
    ASSERT_EQ(murb_tarmel_setMCADPriorityByMode_ocp(1, 0, 9), TARMEL_OK);
    const char *theirs[8] = {};
    uint32_t status = 0;
    std::thread t([&] { status = murb_tarmel_getMCADPriorityByMode_ocp(1, theirs); });
    t.join();
    // Only the status is checked. The pieces in theirs belong to a thread that has ended, so they
    // are not read.
    ASSERT_EQ(status, TARMEL_OK);
    EXPECT_EQ(std::string(mine[0]), "1"); // another thread's read does not touch ours
    // A failed read keeps the pieces of the last good one.
    install_netmode_text(replaced(fixture("ncsi/netmode_conf.ini"), "1,2,3,4,5,6,7,8", "1,2"));
    const char *again[8] = {};
    EXPECT_EQ(murb_tarmel_getMCADPriorityByMode_ocp(1, again), TARMEL_E_INI_KEY);
    EXPECT_EQ(std::string(mine[0]), "1");
}

TEST(NcsiPriority, PriorityDataAndSortedList)
{
    install_netmode();
    write_file(TYPE_FILE, "NCSI0:0 NCSI1:1\n");
    TARMEL_NETMODEPRIO recs[4];
    // Marks every byte, so a record the call did not write can be recognised.
    std::memset(recs, 0xAA, sizeof recs);
    uint8_t number = 0;
    // The size is in bytes: 20 is room for one record of five 32-bit fields. number still counts
    // both net modes.
    ASSERT_EQ(murb_tarmel_getAllNetModePriorityData(recs, &number, 20), TARMEL_OK);
    EXPECT_EQ(number, 2);
    EXPECT_EQ(recs[0].u32NetMode, 1u);
    EXPECT_EQ(recs[0].u32PkgId, 1u); // eth1
    EXPECT_EQ(recs[0].u32Priority, 1u);
    EXPECT_EQ(recs[0].u32NCSIMode, 1u);
    EXPECT_EQ(recs[0].u32MaxNCSIChannel, 4u);
    EXPECT_EQ(recs[1].u32NetMode, 0xAAAAAAAAu); // beyond the size given

    // With room for four records, two are filled and the rest is cleared, so the 0xAA marks go.
    ASSERT_EQ(murb_tarmel_getAllNetModePriorityData(recs, &number, sizeof recs), TARMEL_OK);
    EXPECT_EQ(recs[1].u32NetMode, 2u);
    EXPECT_EQ(recs[1].u32PkgId, 0u);
    EXPECT_EQ(recs[1].u32NCSIMode, 0u); // NCSI0:0
    EXPECT_EQ(recs[2].u32NetMode, 0u);  // zeroed

    // On the kvd family net mode 2 is package 1, NC-SI off, whatever its device.
    write_file(TYPE_FILE, "NCSI0:1 NCSI1:1\n");
    ::setenv("NETWORK_FAMILY", "kvd", 1);
    ASSERT_EQ(murb_tarmel_getAllNetModePriorityData(recs, &number, sizeof recs), TARMEL_OK);
    ::unsetenv("NETWORK_FAMILY");
    EXPECT_EQ(recs[1].u32PkgId, 1u);
    // Both type entries are 1 here, so the 0 must come from the family rule.
    EXPECT_EQ(recs[1].u32NCSIMode, 0u);

    // The lowest number comes first: net mode 4 has 0, net mode 2 has 1, net mode 3 has 2 and net
    // mode 1 has 3.
    install_netmode_text(four_modes({3, 1, 2, 0}));
    ASSERT_EQ(murb_tarmel_getAllNetModeByPriority(recs, &number, sizeof recs), TARMEL_OK);
    EXPECT_EQ((std::vector<uint32_t>{recs[0].u32NetMode, recs[1].u32NetMode, recs[2].u32NetMode, recs[3].u32NetMode}),
              (std::vector<uint32_t>{4, 2, 3, 1}));
    EXPECT_EQ(recs[0].u32MaxNCSIChannel, 4u); // records move whole

    // Ties do not keep file order: net modes 1 and 3 both have 2, yet 3 comes first. Swapping the
    // first lowest record to the front gives 2, 1, 3, 4; doing the same from the second place
    // gives 2, 4, 3, 1. A stable sort would give 2, 4, 1, 3 and fail here.
    install_netmode_text(four_modes({2, 1, 2, 1}));
    ASSERT_EQ(murb_tarmel_getAllNetModeByPriority(recs, &number, sizeof recs), TARMEL_OK);
    EXPECT_EQ((std::vector<uint32_t>{recs[0].u32NetMode, recs[1].u32NetMode, recs[2].u32NetMode, recs[3].u32NetMode}),
              (std::vector<uint32_t>{2, 4, 3, 1}));

    // Any failure of the data is 0x50000 in the sorted list.
    install_netmode_text(replaced(four_modes({3, 1, 2, 0}), "max_ncsi_ch_num = 3\n", ""));
    EXPECT_EQ(murb_tarmel_getAllNetModePriorityData(recs, &number, sizeof recs), TARMEL_E_MODE_LIMIT_MISSING);
    // The last sort left net mode 4 in this record, so the 2 was written by the failed call.
    EXPECT_EQ(recs[1].u32NetMode, 2u); // records before the failing one are filled
    EXPECT_EQ(murb_tarmel_getAllNetModeByPriority(recs, &number, sizeof recs), TARMEL_E_CONFIG_INCONSISTENT);
    // The match includes the next section header so that net mode 2 loses its device; the device
    // line alone would match net mode 1 first.
    install_netmode_text(replaced(four_modes({3, 1, 2, 0}), "devname = eth0\n[netmode-3]", "[netmode-3]"));
    EXPECT_EQ(murb_tarmel_getAllNetModePriorityData(recs, &number, sizeof recs), TARMEL_E_MODE_DEVICE_MISSING);
    // A count of 33 is refused with the same code as a missing count.
    install_netmode_text("[header]\nnetmode_num = 33\n");
    EXPECT_EQ(murb_tarmel_getAllNetModePriorityData(recs, &number, sizeof recs), TARMEL_E_MODE_COUNT_MISSING);
}

TEST(NcsiSplit, InPlaceAndCopied)
{
    // This must be an array, not a pointer to a literal, because the split cuts the text in place.
    char text[] = "a,,b:c,d,e,f,g,h,i,j";
    char *pieces[9] = {};
    // A marker in the ninth slot that is compared but never followed; a ninth stored piece would
    // overwrite it.
    pieces[8] = reinterpret_cast<char *>(0x1);
    // The empty piece between the two commas is skipped. All ten pieces are counted though only
    // eight are stored, so the result can be larger than the number of valid pointers.
    EXPECT_EQ(_split_string(text, pieces, ",:"), 10);
    EXPECT_EQ(std::string(pieces[0]), "a");
    EXPECT_EQ(std::string(pieces[1]), "b");
    EXPECT_EQ(std::string(pieces[7]), "h");
    EXPECT_EQ(pieces[8], reinterpret_cast<char *>(0x1)); // room for 8 only

    const char *source = "abcdefghij,,x";
    char *copies[16] = {};
    // ASSERT, since the lines below read through both pointers.
    ASSERT_EQ(_split_string_calloc(source, copies, ","), 2);
    // Each copy is cut to seven characters, so "hij" is lost.
    EXPECT_EQ(std::string(copies[0]), "abcdefg");
    EXPECT_EQ(std::string(copies[1]), "x");
    EXPECT_EQ(std::string(source), "abcdefghij,,x");
    // The copies belong to the caller, who frees them one by one.
    std::free(copies[0]);
    std::free(copies[1]);
    EXPECT_EQ(_split_string_calloc("", copies, ","), 0);
    EXPECT_EQ(_split_string(nullptr, pieces, ","), 0);
}

TEST(NcsiSplit, ModifyPriorityText)
{
    char out[32];
    // The second argument is an interface mode: mode 3 is the third entry, so 3 becomes 12. 1
    // means the text was written.
    EXPECT_EQ(_modify_tarmel_config_priority("1,2,3,4,5,6,7,8", 3, 12, out, sizeof out), 1);
    EXPECT_EQ(std::string(out), "1,2,12,4,5,6,7,8");
    // Mode 1 has no entry in the list, so nothing can be replaced.
    EXPECT_EQ(_modify_tarmel_config_priority("1,2,3,4,5,6,7,8", 1, 1, out, sizeof out), 0);
    EXPECT_EQ(_modify_tarmel_config_priority("1,2,3,4,5,6,7,8,9", 0, 1, out, sizeof out), 0);
    EXPECT_EQ(_modify_tarmel_config_priority(nullptr, 0, 1, out, sizeof out), 0);
    // A list that does not fit is not cut.
    char small[10];
    // The fill shows that the call itself wrote the terminator checked below.
    std::memset(small, 'z', sizeof small);
    EXPECT_EQ(_modify_tarmel_config_priority("1,2,3,4,5,6,7,8", 0, 9, small, sizeof small), 0);
    EXPECT_EQ(small[0], '\0');
    // Eight digits and seven commas make 15 characters, which with the terminator fill the 16
    // bytes exactly.
    char exact[16];
    EXPECT_EQ(_modify_tarmel_config_priority("1,2,3,4,5,6,7,8", 0, 9, exact, sizeof exact), 1);
    EXPECT_EQ(std::string(exact), "9,2,3,4,5,6,7,8");
}

} // namespace

namespace {

// The shared network mode fixture: net mode 1 on eth0 with priority 0,
// dedicated net mode 2 on eth1 with priority 1.
TEST(NcsiSharedFixture, PackagesLimitsAndPriorities)
{
    // The devices are the other way round from the fixture used above, so here net mode 1 is
    // package 0 and reads NCSI0.
    install_netmode("netmode_conf.ini");
    write_file(TYPE_FILE, "NCSI0:1 NCSI1:0\n");
    uint8_t mode = 9;
    ASSERT_EQ(murb_tarmel_getNCSIModebyMode(1, &mode), TARMEL_OK);
    EXPECT_EQ(mode, 1);
    ASSERT_EQ(murb_tarmel_getNCSIModebyMode(2, &mode), TARMEL_OK);
    EXPECT_EQ(mode, 0);

    uint8_t counts[9] = {}, number = 0;
    ASSERT_EQ(murb_tarmel_getAllMAXNCSIChannel_ocp(counts, &number), TARMEL_OK);
    EXPECT_EQ(std::vector<int>(counts, counts + 9), (std::vector<int>{4, 1, 4, 4, 4, 4, 4, 4, 4}));

    TARMEL_NETMODEPRIO recs[2];
    ASSERT_EQ(murb_tarmel_getAllNetModeByPriority(recs, &number, sizeof recs), TARMEL_OK);
    EXPECT_EQ(number, 2);
    // In order: net mode, package, priority, NC-SI mode and channel limit.
    EXPECT_EQ((std::vector<uint32_t>{recs[0].u32NetMode, recs[0].u32PkgId, recs[0].u32Priority, recs[0].u32NCSIMode,
                                     recs[0].u32MaxNCSIChannel}),
              (std::vector<uint32_t>{1, 0, 0, 1, 4}));
    EXPECT_EQ((std::vector<uint32_t>{recs[1].u32NetMode, recs[1].u32PkgId, recs[1].u32Priority, recs[1].u32NCSIMode,
                                     recs[1].u32MaxNCSIChannel}),
              (std::vector<uint32_t>{2, 1, 1, 0, 1}));

    // A single priority is not an _ocp list of eight.
    const char *entries[8] = {};
    EXPECT_EQ(murb_tarmel_getMCADPriorityByMode_ocp(1, entries), TARMEL_E_INI_KEY);
    EXPECT_EQ(murb_tarmel_setMCADPriorityByMode_ocp(1, 0, 3), TARMEL_E_OUT_OF_RANGE);
    // Raises net mode 1 from 0 to 3, above the 1 of net mode 2, so the next sorted read must put
    // net mode 2 first.
    ASSERT_EQ(murb_tarmel_setMCADPriorityByMode(1, 3), TARMEL_OK);
    ASSERT_EQ(murb_tarmel_getAllNetModeByPriority(recs, &number, sizeof recs), TARMEL_OK);
    EXPECT_EQ(recs[0].u32NetMode, 2u);
}

} // namespace
