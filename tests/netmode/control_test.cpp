// Network mode control: conversions, interface-mode records, the switch
// request against a stand-in daemon, enabling and disabling modes.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/shm.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/segment.hpp"
#include "netmode_support.hpp"
#include "peer.hpp"
#include "sandbox.hpp"
#include "tarmel.h"

using namespace nm_test;
using tarmel_test::clear_log;

namespace {

constexpr const char *kTypeFile = "/tmp/tarmel_ncsi_type";

// Gives each test a segment and a net mode file. The tests set up records directly through shm_,
// and the library calls must see those values through their own attach.
class NetmodeSegment : public ::testing::Test {
protected:
    void SetUp() override
    {
        install_netmode_fixture();
        shm_ = static_cast<TARMEL_SHM *>(tarmel_test::create_segment());
        ASSERT_NE(shm_, nullptr);
        // Starts at "1" so that a switch can be seen to turn it to "0", and a refused one to leave
        // it alone.
        tarmel_test::store_set("interface_ready_state", "1");
        // Comes last, so count_log counts only what the test itself causes.
        clear_log();
    }
    void TearDown() override
    {
        // TearDown also runs after a fatal failure in SetUp, when shm_ may still be null.
        if (shm_ != nullptr) {
            ::shmdt(shm_);
        }
    }
    // A shared mode whose package was found, with the given channels.
    void make_available(uint8_t mode, uint32_t channel_map, uint32_t working)
    {
        // Bit n of the map stands for internal channel n, so 0x3 offers channels 0 and 1.
        shm_->asNetModeIf[mode].ncsiInternalChannelIdMap = channel_map;
        shm_->asNetModeIf[mode].u8Available = 1;
        shm_->asNetModeIf[mode].workingNcsiInternalChannel = working;
    }
    // Raw view of the segment; used only while no library call runs.
    TARMEL_SHM *shm_ = nullptr;
};

} // namespace

// ---- numbering schemes -----------------------------------------------------------

TEST(NetmodeNumbers, InterfaceModeToNetMode)
{
    // The number is converted in place. Only interface mode 1 becomes net mode 2; the others up to
    // 8 become 1, and a value out of range stays as it was.
    const struct {
        uint8_t in;
        uint32_t status;
        uint8_t out;
    } cases[] = {{0, 0, 1}, {1, 0, 2}, {2, 0, 1}, {8, 0, 1}, {9, TARMEL_E_OUT_OF_RANGE, 9}, {255, TARMEL_E_OUT_OF_RANGE, 255}};
    for (const auto &c : cases) {
        uint8_t v = c.in;
        EXPECT_EQ(murb_tarmel_netmodeConvert_interface_to_tarmelConf(&v), c.status) << int(c.in);
        EXPECT_EQ(v, c.out) << int(c.in);
    }
}

TEST(NetmodeNumbers, InterfaceModeAndPackage)
{
    for (uint8_t mode = 0; mode <= 9; ++mode) {
        uint8_t pkg = 0xEE;
        const int ok = murb_tarmel_netmodeConvert_interface_to_ncsiPkgId(&mode, &pkg);
        // Mode 0 is package 7 and modes 2 to 8 are packages 0 to 6. Mode 1 is the dedicated mode
        // and has no package.
        const uint8_t want = mode == 0 ? 7 : (mode == 1 || mode == 9) ? 0xEE : static_cast<uint8_t>(mode - 2);
        // Mode 1 returns 1 although pkg is not written, so success alone does not tell the caller
        // that there is a package.
        EXPECT_EQ(ok, mode <= 8 ? 1 : 0) << int(mode);
        EXPECT_EQ(pkg, want) << int(mode);
    }
    for (uint8_t pkg = 0; pkg <= 8; ++pkg) {
        uint8_t mode = 0xEE;
        const int ok = murb_tarmel_netmodeConvert_ncsiPkgId_to_interface(&pkg, &mode);
        // The way back: package 7 gives mode 0 and packages 0 to 6 give modes 2 to 8. Mode 1 is
        // never a result.
        const uint8_t want = pkg == 7 ? 0 : pkg == 8 ? 0xEE : static_cast<uint8_t>(pkg + 2);
        EXPECT_EQ(ok, pkg <= 7 ? 1 : 0) << int(pkg);
        EXPECT_EQ(mode, want) << int(pkg);
    }
}

TEST(NetmodeNumbers, NcsiSupportFromTypeFile)
{
    EXPECT_EQ(murb_tarmel_isSupportNCSIMode(), 0); // no file
    // Only an NCSI0 entry on the first line counts, and without a value it means 1. In the last
    // text the good entry is on the second line and is not reached.
    const struct {
        const char *text;
        int want;
    } cases[] = {
        {"NCSI0:1 NCSI1:0\n", 1}, {"NCSI0:0 NCSI1:1\n", 0}, {"NCSI1:1\n", 0}, {"", 0},
        {"NCSI0", 1},             {"x NCSI0=0\nNCSI0:1\n", 0},
    };
    for (const auto &c : cases) {
        tarmel_test::write_file(kTypeFile, c.text);
        EXPECT_EQ(murb_tarmel_isSupportNCSIMode(), c.want) << c.text;
    }
}

TEST(NetmodeNumbers, BitText)
{
    // The full text needs 37 bytes: 32 digits, a blank after each group of eight, and the
    // terminator.
    char buf[64];
    covert_to_bits(0x80000001u, buf, sizeof buf);
    EXPECT_STREQ(buf, "10000000 00000000 00000000 00000001 ");
    // The highest bit comes first: A5 is 10100101 and F0 is 11110000.
    covert_to_bits(0x0000A5F0u, buf, sizeof buf);
    EXPECT_STREQ(buf, "00000000 00000000 10100101 11110000 ");
    char small[6];
    std::memset(small, 'x', sizeof small);
    covert_to_bits(0xFFFFFFFFu, small, sizeof small);
    // Six bytes hold five digits and the terminator; a short buffer gets a cut text that is still
    // terminated.
    EXPECT_STREQ(small, "11111");
    char one[1] = {'x'};
    covert_to_bits(1, one, 1);
    EXPECT_EQ(one[0], '\0');
    covert_to_bits(1, nullptr, 10); // nothing happens
}

// ---- records -----------------------------------------------------------------------

TEST_F(NetmodeSegment, RecordAccess)
{
    TARMEL_NETMODEIF recs[9];
    ASSERT_EQ(murb_tarmel_getNetmodeInterfaceSharedData(recs), 0u);
    for (const auto &r : recs) {
        // In a new segment the working channel of every record has all bits set.
        EXPECT_EQ(r.workingNcsiInternalChannel, 0xFFFFFFFFu);
    }
    for (uint8_t i = 0; i < 9; ++i) {
        // Record i is filled with the byte i + 1, so each byte in the segment tells which record
        // it came from.
        std::memset(&recs[i], i + 1, sizeof recs[i]);
    }
    ASSERT_EQ(murb_tarmel_setNetmodeInterfaceSharedData(recs), 0u);
    std::vector<uint8_t> bytes = tarmel_test::segment_bytes();
    // Nine records of 44 bytes make 396. They start at byte 22280 of the segment: offset 43 must
    // hold 1 and offset 44 must hold 2. A change to the record's size or place breaks this check.
    for (size_t off = 0; off < 396; ++off) {
        ASSERT_EQ(bytes[22280 + off], off / 44 + 1) << off;
    }

    TARMEL_NETMODEIF one;
    std::memset(&one, 0x77, sizeof one);
    ASSERT_EQ(murb_tarmel_setNetmodeInterfaceSharedDataByNetmode(8, &one), 0u);
    bytes = tarmel_test::segment_bytes();
    EXPECT_EQ(bytes[22280 + 44 * 8], 0x77);
    // The last byte of record 7 keeps its 8, so the single write began exactly at record 8.
    EXPECT_EQ(bytes[22280 + 44 * 8 - 1], 8);
    EXPECT_EQ(murb_tarmel_setNetmodeInterfaceSharedDataByNetmode(9, &one), TARMEL_E_OUT_OF_RANGE);
    EXPECT_EQ(count_log("murb_tarmel_setNetmodeInterfaceSharedDataByNetmode - pu8InterfaceModeID invalid value", 4), 1u);

    shm_->u8CurNetMode = 5;
    uint8_t cur = 0;
    ASSERT_EQ(murb_tarmel_netmgetmode(&cur), 0u);
    EXPECT_EQ(cur, 5);
}

// Uses no fixture, so there is no segment to attach to. Both the reads and the switch must report
// that.
TEST(NetmodeNoSegment, AttachFailuresReport)
{
    uint8_t cur = 0;
    TARMEL_NETMODEIF recs[9];
    EXPECT_EQ(murb_tarmel_netmgetmode(&cur), TARMEL_E_SHM);
    EXPECT_EQ(murb_tarmel_getNetmodeInterfaceSharedData(recs), TARMEL_E_SHM);
    EXPECT_EQ(murb_tarmel_netmsetmode(2), TARMEL_E_SHM);
    EXPECT_EQ(count_log("murb_tarmel_netmgetmode - failed to attach tarmel shared memory", 4), 1u);
}

// ---- the switch request ------------------------------------------------------------

TEST_F(NetmodeSegment, SwitchToSharedModeRecordsChannelAndAnnounces)
{
    tarmel_test::write_file(kTypeFile, "NCSI0:1 NCSI1:1\n");
    // Interface mode 2 is package 0. The type file turns the channel checks on, so the record must
    // be available and have bit 1 in its map.
    make_available(2, 0x3, 1);
    // Must listen before the switch is asked for, or the request finds no one to connect to.
    DaemonListener daemon;
    ASSERT_TRUE(daemon.ok());
    ASSERT_EQ(murb_tarmel_netmsetmode(2), 0u);
    std::vector<std::string> got = daemon.stop();
    ASSERT_EQ(got.size(), 1u);
    // The message carries net mode 1, while the request named interface mode 2.
    EXPECT_EQ(got[0], set_netmode_message(1));

    EXPECT_EQ(get_key("netmode-1_dev-1", "ncsi_channel"), "1");
    // One entry for each interface mode from 0 to 8; entry 2 now holds internal channel 1.
    EXPECT_EQ(get_key("netmode-1_dev-1", "ncsi_internal_channel"), "0,0,1,0,0,0,0,0,0,");
    // The mask counts interface modes, so mode 2 is bit 2, not the bit of net mode 1.
    EXPECT_EQ(shm_->u32NetModeChangeMask, 1u << 2);
    EXPECT_EQ(shm_->asNetModeIf[2].workingNcsiInternalChannel, 1u);
    EXPECT_EQ(tarmel_test::store_get("interface_ready_state"), "0");
    EXPECT_EQ(count_log("u8NetModeID: 2 u8NCSIPkgId: 0 u8NCSIChannel: 1", 4), 1u);
    EXPECT_EQ(count_log("murb_tarmel_setNetmodeConfigImp - to switch to mode 1 (2), workingNcsiInternalChannel (1)", 4),
              1u);
}

TEST_F(NetmodeSegment, SwitchComposesChannelFromWorkingChannelAndPackage)
{
    // No NC-SI type file: the channel checks are skipped.
    const struct {
        uint8_t mode;
        uint32_t working;
        // Channel = package * 32 + the low five bits of the working channel. Package 1 with
        // channel 1 gives 33; package 7 with all bits set gives 224 + 31 = 255.
        const char *channel;
        const char *entries;
    } cases[] = {
        {3, 1, "33", "0,0,0,1,0,0,0,0,0,"},             // package 1, channel 1
        {0, 0xFFFFFFFFu, "255", "31,0,0,0,0,0,0,0,0,"}, // package 7, channel 31
    };
    for (const auto &c : cases) {
        // Each case starts from the fixture's file, as the switch before it has written a channel
        // entry.
        install_netmode_fixture();
        shm_->u32NetModeChangeMask = 0;
        // Neither case asks for mode 1. A request for the mode in force would send nothing.
        shm_->u8CurNetMode = 1;
        shm_->asNetModeIf[c.mode].workingNcsiInternalChannel = c.working;
        DaemonListener daemon;
        ASSERT_EQ(murb_tarmel_netmsetmode(c.mode), 0u);
        EXPECT_EQ(daemon.stop().size(), 1u);
        EXPECT_EQ(get_key("netmode-1_dev-1", "ncsi_channel"), c.channel);
        EXPECT_EQ(get_key("netmode-1_dev-1", "ncsi_internal_channel"), c.entries);
        EXPECT_EQ(shm_->u32NetModeChangeMask, 1u << c.mode);
    }
}

TEST_F(NetmodeSegment, SwitchToDedicatedModeUsesNetModeTwo)
{
    tarmel_test::write_file(kTypeFile, "NCSI0:1\n");
    // The test sets up no record for mode 1; the switch to the dedicated mode succeeds without one
    // even with the type file in place.
    DaemonListener daemon;
    ASSERT_EQ(murb_tarmel_setNetmodeConfigImp(1, 0x105), 0u); // low 8 bits of the channel count
    EXPECT_EQ(daemon.stop(), std::vector<std::string>{set_netmode_message(2)});
    EXPECT_EQ(get_key("netmode-2_dev-1", "ncsi_channel"), "5");
    EXPECT_EQ(get_key("netmode-2_dev-1", "ncsi_internal_channel"), "0,5,0,0,0,0,0,0,0,");
    // The shared net mode's own channel is not touched.
    EXPECT_EQ(get_key("netmode-1_dev-1", "ncsi_channel"), "0");
    EXPECT_EQ(shm_->u32NetModeChangeMask, 1u << 1);
}

TEST_F(NetmodeSegment, SwitchToCurrentModeSendsNothing)
{
    shm_->u8CurNetMode = 2;
    const std::string before = netmode_text();
    DaemonListener daemon;
    ASSERT_EQ(murb_tarmel_netmsetmode(2), 0u);
    // The call returned 0, so success does not mean that a message went out.
    EXPECT_TRUE(daemon.stop().empty());
    EXPECT_EQ(shm_->u32NetModeChangeMask, 0u);
    EXPECT_EQ(tarmel_test::store_get("interface_ready_state"), "1");
    EXPECT_EQ(netmode_text(), before);
}

TEST_F(NetmodeSegment, RefusedSwitchesChangeNothing)
{
    tarmel_test::write_file(kTypeFile, "NCSI0:1 NCSI1:1\n");
    const struct {
        uint32_t map;
        uint8_t available;
        uint32_t working;
        uint32_t status;
        // The log shows the channel as a bit: channel 2 appears as 4, which is not part of map 3.
        // In the second case the channel is in the map, but the record is not available.
        const char *line;
    } cases[] = {
        {0x3, 1, 2, TARMEL_E_CHANNEL_NOT_IN_MAP,
         "murb_tarmel_setNetmodeConfigImp - Error: NCSI internal channel 2 is not avaliable.(u8InterfaceNetModeID: 2) "
         "(pkgId: 0) (input channelMap: 4) (ncsiInternalChannelIdMap: 3)"},
        {0x3, 0, 1, TARMEL_E_MODE_NOT_AVAILABLE, "murb_tarmel_setNetmodeConfigImp - Error: netmode id 1 is not avaliable."},
    };
    const std::string before = netmode_text();
    for (const auto &c : cases) {
        clear_log();
        shm_->asNetModeIf[2].ncsiInternalChannelIdMap = c.map;
        shm_->asNetModeIf[2].u8Available = c.available;
        shm_->asNetModeIf[2].workingNcsiInternalChannel = c.working;
        // A new listener for each case, so a message could only come from this call.
        DaemonListener daemon;
        EXPECT_EQ(murb_tarmel_netmsetmode(2), c.status);
        EXPECT_TRUE(daemon.stop().empty());
        EXPECT_EQ(count_log(c.line, 4), 1u);
        EXPECT_EQ(shm_->u32NetModeChangeMask, 0u);
        EXPECT_EQ(shm_->asNetModeIf[2].workingNcsiInternalChannel, c.working);
        EXPECT_EQ(tarmel_test::store_get("interface_ready_state"), "1");
        EXPECT_EQ(netmode_text(), before);
    }

    // Interface mode IDs above 8.
    EXPECT_EQ(murb_tarmel_netmsetmode(9), TARMEL_E_MODE_NOT_AVAILABLE);
    EXPECT_EQ(count_log("murb_tarmel_netmsetmode - u8NetModeID(9) exceeds MAX_INTERFACE_NETMODE_N", 4), 1u);
    // With mode 1 in force, an ID cut to its low bits would look like the current mode and return
    // 0 instead of an error.
    shm_->u8CurNetMode = 1;
    EXPECT_EQ(murb_tarmel_setNetmodeConfigImp(129, 0), TARMEL_E_OUT_OF_RANGE); // not mode 1 by its low 7 bits
    EXPECT_EQ(shm_->u32NetModeChangeMask, 0u);

    // The channel cannot be recorded: nothing else happens.
    set_key("netmode-1_dev-1", "ncsi_internal_channel", std::nullopt);
    const std::string without = netmode_text();
    // The last case left the record unavailable. Making it good again leaves the missing key as
    // the only reason to fail.
    make_available(2, 0x3, 1);
    clear_log();
    DaemonListener daemon;
    EXPECT_EQ(murb_tarmel_netmsetmode(2), TARMEL_E_INI_KEY);
    EXPECT_TRUE(daemon.stop().empty());
    EXPECT_EQ(count_log("murb_tarmel_setNCSIChannelByNetmode - Error: empty for key "
                        "\"netmode-1_dev-1:ncsi_internal_channel\"",
                        1),
              1u);
    // The channel is recorded in the file first. When that fails, the mask, the ready state and
    // the message must all be left alone.
    EXPECT_EQ(shm_->u32NetModeChangeMask, 0u);
    EXPECT_EQ(shm_->asNetModeIf[2].workingNcsiInternalChannel, 1u);
    EXPECT_EQ(tarmel_test::store_get("interface_ready_state"), "1");
    EXPECT_EQ(netmode_text(), without);
}

TEST_F(NetmodeSegment, SwitchWaitsForPendingRequest)
{
    // A value other than 0 means that another request is still waiting, so the switch must hold
    // back.
    shm_->u16ConfChangeMask = 0x2;
    DaemonListener daemon;
    std::thread daemon_takes([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        shm_->u16ConfChangeMask = 0; // the daemon has taken the other request
    });
    // Blocks until the other thread clears the mask after about 200 ms, then goes ahead as usual.
    EXPECT_EQ(murb_tarmel_netmsetmode(1), 0u);
    // The thread writes through shm_, so it must end before TearDown detaches the segment.
    daemon_takes.join();
    EXPECT_EQ(daemon.stop(), std::vector<std::string>{set_netmode_message(2)});
    EXPECT_EQ(shm_->u32NetModeChangeMask, 1u << 1);
}

TEST_F(NetmodeSegment, SwitchWithoutDaemonStaysPending)
{
    // The failed connection is only logged. The call still returns 0 and the mask bit stays set,
    // so the request is not lost.
    ASSERT_EQ(murb_tarmel_netmsetmode(1), 0u);
    EXPECT_EQ(count_log("send_event_to_tarmel - failed to connect socket", 0x10), 1u);
    EXPECT_EQ(shm_->u32NetModeChangeMask, 1u << 1);
    EXPECT_EQ(tarmel_test::store_get("interface_ready_state"), "0");
}

TEST_F(NetmodeSegment, RecordedChannelKeepsWideEntries)
{
    set_key("netmode-1_dev-1", "ncsi_internal_channel", "-1,-1,10,-1,-1,-1,-1,-1,-1,");
    // Channel 0x23 is 35, that is package 1 and internal channel 3, stored under interface mode 3.
    // The -1 and 10 entries are wider than one character, so the right entry must be found by its
    // comma and not by its column.
    ASSERT_EQ(murb_tarmel_setNCSIChannelByNetmode(1, 0x23, 3, 3), 0u);
    EXPECT_EQ(get_key("netmode-1_dev-1", "ncsi_internal_channel"), "-1,-1,10,3,-1,-1,-1,-1,-1,");
    EXPECT_EQ(get_key("netmode-1_dev-1", "ncsi_channel"), "35");

    EXPECT_EQ(murb_tarmel_setNCSIChannelByNetmode(3, 0, 0, 0), TARMEL_E_MODE_NOT_AVAILABLE);
    // 9 is one past the last of the nine entries.
    EXPECT_EQ(murb_tarmel_setNCSIChannelByNetmode(1, 0, 9, 0), TARMEL_E_OUT_OF_RANGE);
    set_key("header", "netmode_num", std::nullopt);
    EXPECT_EQ(murb_tarmel_setNCSIChannelByNetmode(1, 0, 0, 0), TARMEL_E_MODE_COUNT_MISSING);
    tarmel_test::remove_file(kNetmodeFile);
    EXPECT_EQ(murb_tarmel_setNCSIChannelByNetmode(1, 0, 0, 0), TARMEL_E_CONFIG_INCONSISTENT);
}

// ---- enabled modes -------------------------------------------------------------------

TEST_F(NetmodeSegment, EnableAndDisableModes)
{
    set_key("header", "netmode_enabled", "1,");
    // Bit n of the mask stands for net mode n + 1, so 0x2 adds net mode 2. 0x4 would be net mode
    // 3, which does not exist.
    ASSERT_EQ(murb_tarmel_netmenablemode(0x2), 0u);
    EXPECT_EQ(get_key("header", "netmode_enabled"), "1,2,");
    EXPECT_EQ(murb_tarmel_netmenablemode(0x4), TARMEL_E_MODE_NOT_AVAILABLE);

    // Interface mode 0 in force is net mode 1, the shared mode.
    shm_->u8CurNetMode = 0;
    std::string before = netmode_text();
    EXPECT_EQ(murb_tarmel_netmdisablemode(0x1), TARMEL_E_MODE_NOT_AVAILABLE);
    // Nothing is done in part: bit 1 names a mode that could be disabled, but the bad bit 2
    // refuses the whole mask.
    EXPECT_EQ(murb_tarmel_netmdisablemode(0x6), TARMEL_E_MODE_NOT_AVAILABLE); // bit 2 is no mode
    EXPECT_EQ(netmode_text(), before);
    ASSERT_EQ(murb_tarmel_netmdisablemode(0x2), 0u);
    EXPECT_EQ(get_key("header", "netmode_enabled"), "1,");

    // Interface mode 1 in force is net mode 2, the dedicated mode.
    ASSERT_EQ(murb_tarmel_netmenablemode(0x2), 0u);
    shm_->u8CurNetMode = 1;
    before = netmode_text();
    EXPECT_EQ(murb_tarmel_netmdisablemode(0x2), TARMEL_E_MODE_NOT_AVAILABLE);
    EXPECT_EQ(netmode_text(), before);
    ASSERT_EQ(murb_tarmel_netmdisablemode(0x1), 0u);
    EXPECT_EQ(get_key("header", "netmode_enabled"), "2,");

    // A mask read that fails is passed back.
    set_key("header", "netmode_enabled", "7,");
    // The stored list names a net mode 7 that does not exist. The error comes from reading it, as
    // net mode 1 itself is a valid request.
    EXPECT_EQ(murb_tarmel_netmenablemode(0x1), TARMEL_E_INI_KEY);
    EXPECT_TRUE(events().empty());
}

// A peer that keeps a request pending (the segment is writable by every
// process) and lets the segment lock go only for moments: the switch gives
// up within its hand-over limit (6001 attempts of 10 ms, with a tenth more
// for the attaches), however long each attach waits.
TEST_F(NetmodeSegment, PeerKeepingTheHandoverBusyDelaysASwitchByItsLimitOnly)
{
    tarmel_test::BackgroundPeer peer;
    // The endless loop runs in a detached thread, so the function can return and report that the
    // peer is ready.
    ASSERT_TRUE(peer.start([] {
        int id = shmget(TARMEL_SHM_KEY, TARMEL_SHM_SIZE, 0);
        auto *shm = id < 0 ? nullptr : static_cast<TARMEL_SHM *>(shmat(id, nullptr, 0));
        int fd = open(tarmel::SHM_LOCK_PATH, O_RDONLY | O_CREAT, 0666);
        // shmat reports failure as -1, not null, so both are checked. The lock is taken before
        // true is returned, so the switch finds it held from the start.
        if (shm == reinterpret_cast<TARMEL_SHM *>(-1) || shm == nullptr || fd < 0 || flock(fd, LOCK_EX) != 0) {
            return false;
        }
        std::thread([shm, fd] {
            for (;;) {
                // Written in every round, so the request stays pending even if something clears
                // it.
                shm->u16ConfChangeMask = 0x2;
                // Held for 900 ms and free for 2 ms, so a single attach can wait far longer than
                // 10 ms. 6001 such waits would take about 90 minutes, which is why counting
                // attempts alone is not enough.
                std::this_thread::sleep_for(std::chrono::milliseconds(900));
                flock(fd, LOCK_UN);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                flock(fd, LOCK_EX);
            }
        }).detach();
        return true;
    }));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(murb_tarmel_netmsetmode(1), TARMEL_E_SHM);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("[ measured ] mode switch against a busy hand-over and a toggling lock gave up after %.2f s\n", took);
    // 6001 attempts of 10 ms are about 60 s, and a tenth more makes 66 s. Three times that leaves
    // room for a slow machine and still catches a wait that grows with each attach.
    EXPECT_LT(took, 3 * 66.0);
    peer.kill();
    // A switch that gave up must not leave its own request behind in the segment.
    EXPECT_EQ(shm_->u32NetModeChangeMask, 0u);
}
