// NC-SI channel control: set (plain and safe), read, disable, test, the
// readiness gate, the work scripts and the working internal channels.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ncsi_support.hpp"

using namespace ncsi_test;
using tarmel_test::file_exists;
using tarmel_test::read_file;
using tarmel_test::read_lines;
using tarmel_test::write_file;

namespace {

// The segment is created with the fixture object, before SetUp, so every test starts from fresh
// records, a fresh mode file and an open readiness gate. Tests that need another state change it
// in their body.
class NcsiChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes the framework skip the test body, which dereferences the
        // segment without a further check.
        ASSERT_TRUE(shm);
        install_netmode();
        set_ready(1);
    }
    Shm shm;
};

TEST_F(NcsiChannel, SetRecordsTheChannelRaisesTheEventAndRunsTheTool)
{
    // Channel 0x21 is 33 in decimal. Its upper three bits give package 1 and its lower five bits
    // internal channel 1. The file and the tool get the decimal form, the event data the
    // hexadecimal one.
    ASSERT_EQ(murb_tarmel_setNCSIChannel(1, 0x21), TARMEL_OK);
    EXPECT_EQ(ini_value("netmode-1_dev-1", "ncsi_channel"), "33");
    // Working channels of a fresh segment are -1; entry 1 (the package bits
    // of 0x21) takes internal channel 1.
    EXPECT_EQ(ini_value("netmode-1_dev-1", "ncsi_internal_channel"), "-1,1,-1,-1,-1,-1,-1,-1,-1,");
    auto events = events_named("event_ncsichannel_change");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("\"category\":4"), std::string::npos);
    EXPECT_NE(events[0].find("\"data\":\"0121\""), std::string::npos);
    // The script turns channels off before it enables the chosen one, and the order of its lines
    // is part of the check.
    EXPECT_EQ(read_file(SWITCH_SCRIPT), "dovnicq2 -d\ndovnicq2 -e 1:33\n");
    EXPECT_EQ(mode_bits(SWITCH_SCRIPT), "file:700");
    EXPECT_EQ(read_lines(TOOL_LOG), (std::vector<std::string>{"-d", "-e 1:33"}));
    // The records in the segment are not changed by a channel selection.
    EXPECT_EQ(shm.rec(1).workingNcsiInternalChannel, 0xFFFFFFFFu);
    EXPECT_FALSE(file_exists("/tmp/network_config/run_ncsi_check"));

    // The same channel again leaves the file as it is: no event, no tool.
    const std::string before = netmode_text();
    // An unchanged file ends the call early with success. The event count therefore stays at one
    // and the tool log at its two earlier lines.
    ASSERT_EQ(murb_tarmel_setNCSIChannel(1, 0x21), TARMEL_OK);
    EXPECT_EQ(netmode_text(), before);
    EXPECT_EQ(events_named("event_ncsichannel_change").size(), 1u);
    EXPECT_EQ(read_lines(TOOL_LOG).size(), 2u);

    // The value comes back as the full channel ID, package bits included, not as the internal
    // channel 1.
    uint8_t channel = 0;
    ASSERT_EQ(murb_tarmel_getNCSIChannel(1, &channel), TARMEL_OK);
    EXPECT_EQ(channel, 0x21);
}

TEST_F(NcsiChannel, SafeSetAcceptsOnlyAListedChannelId)
{
    write_state(fixture("ncsi/ncsistate_only10"));
    // The snapshot is taken after the fixture file is installed, so any write by a refused call
    // shows up as a difference.
    const std::string before = netmode_text();
    // Only channel 10 is listed: channel 1 must not pass (":1" is a prefix of ":10").
    EXPECT_EQ(murb_tarmel_setNCSIChannel_safe(1, 1), TARMEL_E_SECTION_UNUSABLE);
    EXPECT_EQ(murb_tarmel_setNCSIChannel_safe(1, 0), TARMEL_E_SECTION_UNUSABLE);
    EXPECT_EQ(netmode_text(), before);
    // The refusal has to come before every side effect: no tool run, no temporary file left and no
    // event.
    EXPECT_FALSE(file_exists(TOOL_LOG));
    EXPECT_FALSE(file_exists("/tmp/ncsi_tmp"));
    EXPECT_TRUE(events_named("event_ncsichannel_change").empty());

    // Channel 10 has package bits 0, yet the tool is given 1:10. The package in the tool argument
    // follows the device, not the channel number.
    ASSERT_EQ(murb_tarmel_setNCSIChannel_safe(1, 10), TARMEL_OK);
    EXPECT_EQ(ini_value("netmode-1_dev-1", "ncsi_channel"), "10");
    EXPECT_EQ(read_lines(TOOL_LOG), (std::vector<std::string>{"-d", "-e 1:10"}));

    // A state file that does not read cleanly lists nothing; a missing one neither.
    write_state("1:12\te\tc\n1:12\tbad\n");
    // Channel 12 stands on the well-formed first line, but the short second line makes the whole
    // file count as empty.
    EXPECT_EQ(murb_tarmel_setNCSIChannel_safe(1, 12), TARMEL_E_SECTION_UNUSABLE);
    tarmel_test::remove_file(STATE_FILE);
    // Channel 10 passed earlier in this test, so the list must be read again on each call and not
    // remembered.
    EXPECT_EQ(murb_tarmel_setNCSIChannel_safe(1, 10), TARMEL_E_SECTION_UNUSABLE);
}

TEST_F(NcsiChannel, ReadinessGateClosesTheToolOperations)
{
    write_state(fixture("ncsi/ncsistate_basic"));
    const std::string before = netmode_text();
    // Only the exact text "1" opens the gate. The empty string stands for a missing entry and is
    // produced by removing the stored file.
    for (const char *state : {"0", "2", "", "x"}) {
        if (std::string(state).empty()) {
            tarmel_test::remove_file("/var/lib/tarmel/store/interface_ready_state");
            ASSERT_EQ(tarmel_test::store_get("interface_ready_state"), "");
        } else {
            tarmel_test::store_set("interface_ready_state", state);
        }
        // 9 is a marker: a call stopped at the gate must leave the caller's output untouched.
        uint8_t value = 9;
        TARMEL_NCSICHANNEL ch[TARMEL_NCSICHANNEL_MAX];
        // 0x21 differs from the channel in the file, so without the gate this call would write the
        // file and run the tool.
        EXPECT_EQ(murb_tarmel_setNCSIChannel(1, 0x21), TARMEL_E_IF_NOT_READY) << state;
        EXPECT_EQ(murb_tarmel_setNCSIChannel_safe(1, 3), TARMEL_E_IF_NOT_READY) << state;
        EXPECT_EQ(murb_tarmel_disableNCSIChannel(), TARMEL_E_IF_NOT_READY) << state;
        EXPECT_EQ(murb_tarmel_testNCSIChannel(&value), TARMEL_E_IF_NOT_READY) << state;
        EXPECT_EQ(value, 9);
        EXPECT_EQ(murb_tarmel_discoverNCSIChannel(&value, ch), TARMEL_E_IF_NOT_READY) << state;
    }
    // Checked once after the loop, which covers all four states together.
    EXPECT_EQ(netmode_text(), before);
    EXPECT_FALSE(file_exists(TOOL_LOG));
    EXPECT_FALSE(file_exists(SWITCH_SCRIPT));
    EXPECT_FALSE(file_exists(TEST_SCRIPT));
    // The reads and the records variant of discovery are not gated.
    uint8_t channel = 9;
    // The last state, "x", is still stored, so these reads succeed with the gate closed.
    EXPECT_EQ(murb_tarmel_getNCSIChannel(1, &channel), TARMEL_OK);
    EXPECT_EQ(channel, 0);
    TARMEL_NETMODEIF recs[TARMEL_NETMODEIF_MAX] = {};
    EXPECT_EQ(murb_tarmel_discoverNCSIChannel_ocp(&channel, recs), TARMEL_OK);
    EXPECT_EQ(channel, 3);
}

TEST_F(NcsiChannel, ArgumentRanges)
{
    uint8_t channel = 0;
    // The values lie below and above the accepted range and below zero. Interface 3, by contrast,
    // is in range and fails later with a device error when the mode file has no such interface.
    for (int32_t id : {0, 5, -1}) {
        EXPECT_EQ(murb_tarmel_setNCSIChannel(id, 1), TARMEL_E_INVALID_IFID);
        EXPECT_EQ(murb_tarmel_setNCSIChannel_safe(id, 1), TARMEL_E_INVALID_IFID);
        EXPECT_EQ(murb_tarmel_getNCSIChannel(id, &channel), TARMEL_E_INVALID_IFID);
        EXPECT_EQ(murb_tarmel_getNCSIChannel_ocp(id, &channel), TARMEL_E_INVALID_IFID);
    }
    // A channel ID is one byte: 0x121 is refused rather than cut to 0x21.
    EXPECT_EQ(murb_tarmel_setNCSIChannel(1, 0x121), TARMEL_E_INVALID_ARG);
    // The interface is valid here, so the null pointer alone causes the refusal.
    EXPECT_EQ(murb_tarmel_getNCSIChannel(1, nullptr), TARMEL_E_INVALID_ARG);
    EXPECT_EQ(murb_tarmel_testNCSIChannel(nullptr), TARMEL_E_INVALID_ARG);
    EXPECT_FALSE(file_exists(TOOL_LOG));
}

TEST_F(NcsiChannel, ReadFollowsTheModeInForce)
{
    // Net mode 1 device 1 holds 0x21; net mode 2 device 1 holds 0.
    ASSERT_EQ(murb_tarmel_setNCSIChannel(1, 0x21), TARMEL_OK);
    // The mode in the segment counts from 0 and the sections of the file from 1, so 1 selects the
    // netmode-2 sections.
    shm->u8CurNetMode = 1; // dedicated: net mode 2
    uint8_t channel = 9;
    ASSERT_EQ(murb_tarmel_getNCSIChannel(1, &channel), TARMEL_OK);
    EXPECT_EQ(channel, 0);
    // This variant does not follow the segment: it still reads the net mode 1 entry, 0x21, while
    // the plain read gives 0.
    ASSERT_EQ(murb_tarmel_getNCSIChannel_ocp(1, &channel), TARMEL_OK);
    EXPECT_EQ(channel, 0x21);
    shm->u8CurNetMode = 9; // out of range for the conversion
    EXPECT_EQ(murb_tarmel_getNCSIChannel(1, &channel), TARMEL_E_OUT_OF_RANGE);
    // The channel differs from the stored one, so the result cannot come from the early return for
    // an unchanged file.
    EXPECT_EQ(murb_tarmel_setNCSIChannel(1, 0x22), TARMEL_E_OUT_OF_RANGE);
    // The mode goes back into range so that the missing file is the only cause of the error below.
    shm->u8CurNetMode = 0;
    tarmel_test::remove_file(NETMODE_FILE);
    EXPECT_EQ(murb_tarmel_getNCSIChannel_ocp(1, &channel), TARMEL_E_DEVICE_NOT_FOUND);
}

TEST_F(NcsiChannel, DeviceNotNamedEthIsRefused)
{
    // Abstract interface 2 of net mode 1 is usb0.
    const std::string before = netmode_text();
    // A package number can be taken only from an eth device. usb0 is present in the file but has
    // none, and it gives the same code as an absent interface.
    EXPECT_EQ(murb_tarmel_setNCSIChannel(2, 0x21), TARMEL_E_DEVICE_NOT_FOUND);
    EXPECT_EQ(murb_tarmel_setNCSIChannel(3, 0x21), TARMEL_E_DEVICE_NOT_FOUND); // no such interface
    EXPECT_EQ(netmode_text(), before);
    EXPECT_FALSE(file_exists(TOOL_LOG));
}

TEST_F(NcsiChannel, RefusedEventStopsBeforeTheTool)
{
    // A directory in the journal's place makes opening it for writing fail even for root, which
    // permission bits would not do.
    ASSERT_EQ(::mkdir(EVENTS, 0755), 0); // the journal cannot be written
    // The order is file, event, tool. A failed event stops the sequence but does not roll back the
    // file, so the new channel stays stored although the tool never ran.
    EXPECT_EQ(murb_tarmel_setNCSIChannel(1, 0x21), TARMEL_E_EVENT);
    EXPECT_EQ(ini_value("netmode-1_dev-1", "ncsi_channel"), "33"); // the file holds it already
    EXPECT_FALSE(file_exists(TOOL_LOG));
    EXPECT_FALSE(file_exists(SWITCH_SCRIPT));
    EXPECT_NE(tarmel_test::log_text().find(
                  "murb_tarmel_setNCSIChannel_imp() - qav_event_occurred for event_ncsichannel_change failed"),
              std::string::npos);
}

TEST_F(NcsiChannel, ScriptsAreCreatedFreshNeverThroughALink)
{
    // Both script paths point at this file beforehand. Writing through either link would replace
    // its text, and changing the mode would hit it too.
    write_file("/tmp/victim", "keep\n");
    ASSERT_EQ(::symlink("/tmp/victim", SWITCH_SCRIPT), 0);
    ASSERT_EQ(::symlink("/tmp/victim", TEST_SCRIPT), 0);
    ASSERT_EQ(murb_tarmel_setNCSIChannel(1, 0x21), TARMEL_OK);
    uint8_t result = 9;
    ASSERT_EQ(murb_tarmel_testNCSIChannel(&result), TARMEL_OK);
    EXPECT_EQ(read_file("/tmp/victim"), "keep\n");
    // The mode is read without following links, so "file:700" means that a regular file took the
    // place of the link.
    EXPECT_EQ(mode_bits(SWITCH_SCRIPT), "file:700");
    EXPECT_EQ(mode_bits(TEST_SCRIPT), "file:700");
    EXPECT_EQ(read_lines(TOOL_LOG), (std::vector<std::string>{"-d", "-e 1:33", "-t"}));

    // A script directory that others may change is not used.
    ASSERT_EQ(::chmod("/tmp/network_config", 0777), 0);
    // The refusal comes before the tool starts, so the log keeps its three lines: -d, -e and -t.
    EXPECT_EQ(murb_tarmel_testNCSIChannel(&result), TARMEL_E_SECTION_UNUSABLE);
    EXPECT_EQ(read_lines(TOOL_LOG).size(), 3u);
}

TEST_F(NcsiChannel, DisableRunsTheTool)
{
    ASSERT_EQ(murb_tarmel_disableNCSIChannel(), TARMEL_OK);
    EXPECT_EQ(read_lines(TOOL_LOG), (std::vector<std::string>{"-d"}));
}

TEST_F(NcsiChannel, TestReportsTheToolResult)
{
    // The marker 9 is neither outcome, so a call that forgets to write the result fails the check.
    uint8_t result = 9;
    ASSERT_EQ(murb_tarmel_testNCSIChannel(&result), TARMEL_OK);
    EXPECT_EQ(result, 1);
    // The script passes its outcome on through a marker file, touched only if the tool exits with
    // 0. It removes an older marker first, since one left by an earlier pass would hide a later
    // failure.
    EXPECT_EQ(read_file(TEST_SCRIPT), "rm -f /tmp/ncsi_t;if dovnicq2 -t ;then touch /tmp/ncsi_t;fi");
    EXPECT_EQ(read_file(TEST_SCRIPT).size(), 59u);
    EXPECT_TRUE(file_exists("/tmp/ncsi_t"));

    write_file("/tmp/stub-dovnicq2-t.rc", "1\n");
    ASSERT_EQ(murb_tarmel_testNCSIChannel(&result), TARMEL_OK);
    EXPECT_EQ(result, 0);
    // The first run had created the marker, so its absence proves that the script cleared it.
    EXPECT_FALSE(file_exists("/tmp/ncsi_t"));
    EXPECT_EQ(read_lines(TOOL_LOG), (std::vector<std::string>{"-t", "-t"}));
}

// ---- working internal channels ------------------------------------------

class NcsiInternal : public NcsiChannel {
protected:
    // The base part comes first because it installs the mode file and checks the segment. The map
    // is a bit set of allowed channels: 0x3 allows 0 and 1 for mode 0, 0x4 allows only 2 for mode
    // 3. The other modes stay unavailable.
    void SetUp() override
    {
        NcsiChannel::SetUp();
        shm.rec(0).u8Available = 1;
        shm.rec(0).ncsiInternalChannelIdMap = 0x3;
        shm.rec(0).u32InterfaceModeID = 0;
        shm.rec(3).u8Available = 1;
        shm.rec(3).ncsiInternalChannelIdMap = 0x4;
        shm.rec(3).u32InterfaceModeID = 3;
    }
};

TEST_F(NcsiInternal, RefusedPairsChangeNothing)
{
    const std::string before = netmode_text();
    // All ten pairs are mode 0 with channel 0, which is allowed, so only the count, one more than
    // the nine entries, can be refused.
    const uint8_t modes[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t chans[10] = {};
    EXPECT_EQ(murb_tarmel_setNCSIInternalChannel(10, modes, chans), TARMEL_E_OUT_OF_RANGE);
    // Mode 9 is one past the last mode, 8. Channel 2 is a bit that 0x3 lacks. Channel 32 needs a
    // range check before any 32-bit shift, which on x86 would wrap to bit 0 and seem allowed.
    const uint8_t nine[1] = {9}, zero[1] = {0}, two[1] = {2}, big[1] = {32}, m2[1] = {2};
    EXPECT_EQ(murb_tarmel_setNCSIInternalChannel(1, nine, zero), TARMEL_E_OUT_OF_RANGE);
    // Mode 2 is in range, but its record is not marked available, which is a separate error from a
    // bad mode number.
    EXPECT_EQ(murb_tarmel_setNCSIInternalChannel(1, m2, zero), TARMEL_E_MODE_NOT_AVAILABLE);
    EXPECT_EQ(murb_tarmel_setNCSIInternalChannel(1, zero, two), TARMEL_E_CHANNEL_NOT_IN_MAP);
    EXPECT_EQ(murb_tarmel_setNCSIInternalChannel(1, zero, big), TARMEL_E_CHANNEL_NOT_IN_MAP);
    EXPECT_EQ(murb_tarmel_setNCSIInternalChannel(1, nullptr, zero), TARMEL_E_INVALID_ARG);
    EXPECT_EQ(netmode_text(), before);
    EXPECT_EQ(shm.rec(0).workingNcsiInternalChannel, 0xFFFFFFFFu);
}

TEST_F(NcsiInternal, SetWritesTheFileThenTheRecords)
{
    // The pairs are (0,0), (3,2) and (0,1). Entry 0 first takes 0 and then 1, entry 3 takes 2, and
    // the rest keep -1.
    const uint8_t modes[3] = {0, 3, 0};
    const uint8_t chans[3] = {0, 2, 1}; // a later pair for mode 0 wins
    ASSERT_EQ(murb_tarmel_setNCSIInternalChannel(3, modes, chans), TARMEL_OK);
    EXPECT_EQ(ini_value("netmode-1_dev-1", "ncsi_internal_channel"), "1,-1,-1,2,-1,-1,-1,-1,-1,");
    EXPECT_EQ(shm.rec(0).workingNcsiInternalChannel, 1u);
    EXPECT_EQ(shm.rec(3).workingNcsiInternalChannel, 2u);
    EXPECT_EQ(shm.rec(1).workingNcsiInternalChannel, 0xFFFFFFFFu);

    // Only modes with a working channel are returned, in ascending order and packed at the front,
    // so mode 3 is found at index 1.
    uint8_t count = 0, got_modes[9] = {}, got_chans[9] = {};
    ASSERT_EQ(murb_tarmel_getNCSIInternalChannel(&count, got_modes, got_chans), TARMEL_OK);
    ASSERT_EQ(count, 2);
    EXPECT_EQ((std::vector<int>{got_modes[0], got_chans[0], got_modes[1], got_chans[1]}),
              (std::vector<int>{0, 1, 3, 2}));

    // The same list again leaves the file as it is, and then the records too.
    shm.rec(0).workingNcsiInternalChannel = 0;
    // The record was set to 0 by hand. It stays 0, because an unchanged file also skips the update
    // of the records.
    ASSERT_EQ(murb_tarmel_setNCSIInternalChannel(3, modes, chans), TARMEL_OK);
    EXPECT_EQ(shm.rec(0).workingNcsiInternalChannel, 0u);
}

TEST(NcsiInternalNoSegment, ReadWithoutSegmentGivesNothing)
{
    // No segment is created here. The read still succeeds and sets the count to 0, and the two
    // arrays hold nothing that may be used.
    uint8_t count = 9, modes[9], chans[9];
    EXPECT_EQ(murb_tarmel_getNCSIInternalChannel(&count, modes, chans), TARMEL_OK);
    EXPECT_EQ(count, 0);
}

} // namespace

// The shared network mode fixture: net mode 1 on eth0 (package 0).
TEST(NcsiSharedFixture, SetOnPackageZero)
{
    // This test has no fixture class, so it makes the segment, the mode file and the readiness
    // flag itself, in the same order.
    Shm shm;
    ASSERT_TRUE(shm);
    install_netmode("netmode_conf.ini");
    set_ready(1);
    ASSERT_EQ(murb_tarmel_setNCSIChannel(1, 0x21), TARMEL_OK);
    EXPECT_EQ(ini_value("netmode-1_dev-1", "ncsi_channel"), "33");
    // The package bits of 0x21 say 1, but eth0 makes the tool argument 0:33.
    EXPECT_EQ(read_lines(TOOL_LOG), (std::vector<std::string>{"-d", "-e 0:33"}));
    // Abstract interface 3 is eth1 (package 1), interface 2 is usb0.
    ASSERT_EQ(murb_tarmel_setNCSIChannel(3, 0x05), TARMEL_OK);
    EXPECT_EQ(ini_value("netmode-1_dev-3", "ncsi_channel"), "5");
    // Channel 5 has package bits 0, so entry 0 takes 5, and the list is kept in the device 1
    // section although interface 3 was set. Entry 1 is -1 again after the first call: the list
    // starts from the records, which a channel selection does not change.
    EXPECT_EQ(ini_value("netmode-1_dev-1", "ncsi_internal_channel"), "5,-1,-1,-1,-1,-1,-1,-1,-1,");
    // The log grows over the whole test, so the first two lines belong to the earlier call.
    EXPECT_EQ(read_lines(TOOL_LOG), (std::vector<std::string>{"-d", "-e 0:33", "-d", "-e 1:5"}));
    EXPECT_EQ(murb_tarmel_setNCSIChannel(2, 0x05), TARMEL_E_DEVICE_NOT_FOUND);
    uint8_t channel = 0;
    ASSERT_EQ(murb_tarmel_getNCSIChannel(1, &channel), TARMEL_OK);
    EXPECT_EQ(channel, 0x21);
    shm->u8CurNetMode = 1; // net mode 2: interface 1 is device 1 (eth1), channel 0
    ASSERT_EQ(murb_tarmel_getNCSIChannel(1, &channel), TARMEL_OK);
    EXPECT_EQ(channel, 0);
}
