// The port-forwarding service: switch, entries in the segment, the pfw
// script's argument vectors and the events.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pfw_support.hpp"
#include "sandbox.hpp"
#include "tarmel.h"
#include "tarmelsvc.h"

using namespace pfw_test;

namespace {

// The tests call the service and then look at what it leaves behind: the entry in the segment, the
// argument lines logged by a stub script, the events and the text of the config file. The order in
// which these are written decides what remains after a failure, so many tests check that some of
// them are untouched.
class PfwService : public testing::Test {
protected:
    void SetUp() override
    {
        shm = make_segment();
        ASSERT_NE(shm, nullptr);
        standard_interfaces(shm);
        install_config(shared_fixture());
    }
    // Writing the switch straight into the segment makes the service count as started without
    // murb_tarmel_pfw_start, which would load the entries of the config file and run the script
    // for them. The logs therefore hold only what the test itself causes.
    void start_switch() { shm->u8PfwEnable = LAN_TRUE; }

    TARMEL_SHM *shm = nullptr;
};

using Strings = std::vector<std::string>;

// Entry numbers count from 1 to 15, while the segment array counts from 0. The numbers 0 and 16
// lie just outside, and 255 is the largest the uint8_t parameter can carry.
TEST_F(PfwService, CountAndRangeChecks)
{
    uint8_t count = 0;
    EXPECT_EQ(murb_tarmel_pfw_get_max_service_entry_count(&count), 0u);
    EXPECT_EQ(count, 15);
    TARMEL_PFW_ENTRY e = entry(2, "x", 0x41, 1, 2000, "10.0.0.1", 2000);
    for (int n : {0, 16, 255}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(murb_tarmel_pfw_get_service_entry(static_cast<uint8_t>(n), &e), 0x10000u);
        EXPECT_EQ(murb_tarmel_pfw_set_service_entry(static_cast<uint8_t>(n), e), 0x10000u);
        EXPECT_EQ(murb_tarmel_pfw_clear_service_entry(static_cast<uint8_t>(n)), 0x10000u);
    }
    EXPECT_TRUE(event_names().empty());
}

// For entries 1, 5 and 11 both ports must be above 1024: 1024 fails on either side and 1025
// passes. Entries 12 to 15 follow rules of their own, so entry 12 takes 445 to 139 but not 80 to
// 139. The refusal 0xc0000 is the same number the port check uses for SSH.
TEST_F(PfwService, PortRules)
{
    struct Case {
        uint8_t n;
        uint16_t in;
        uint16_t out;
        uint32_t status;
    } cases[] = {
        {5, 1024, 2000, 0xc0000}, {5, 2000, 1024, 0xc0000}, {5, 1025, 1025, 0},   {11, 0, 0, 0xc0000},
        {1, 65535, 65535, 0},     {12, 445, 139, 0},        {12, 80, 139, 0xc0000}, {15, 8443, 3001, 0},
        {13, 8443, 8444, 0xc0000}, {14, 0, 445, 0xc0000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.n) << " " << c.in << "->" << c.out);
        // Entry 12 is used twice, first with a pair that is accepted. Without clearing the slot,
        // its stored port 445 would still be there when the refused pair is expected to leave 0.
        std::memset(&shm->asPfwEntry[c.n - 1], 0, sizeof(TARMEL_PFW_ENTRY));
        EXPECT_EQ(murb_tarmel_pfw_set_service_entry(c.n, entry(2, "svc", 0x41, 1, c.in, "10.0.0.1", c.out)),
                  c.status);
        TARMEL_PFW_ENTRY stored;
        ASSERT_EQ(murb_tarmel_pfw_get_service_entry(c.n, &stored), 0u);
        EXPECT_EQ(stored.u16IngressPort, c.status == 0 ? c.in : 0);
    }
    // The busy bit has to be given back on the refused paths too, or the next set of that entry
    // would wait for it.
    EXPECT_EQ(shm->pfwProcessLock, 0);
}

TEST_F(PfwService, SetWhileStartedRunsTheScriptAndAnnounces)
{
    start_switch();
    const TARMEL_PFW_ENTRY e = entry(2, "host-web", 0x41, 1, 8080, "169.254.95.120", 8081, "from-ui");
    ASSERT_EQ(murb_tarmel_pfw_set_service_entry(3, e), 0u);

    // The fields are the action, the two-digit entry number, the switch, the protocol, the ingress
    // device and port, the egress address and port, the BMC's own IPv4 address towards the egress,
    // the IP versions in use and the version of the egress address.
    EXPECT_EQ(script_calls(), Strings{"set|03|on|tcp|eth0|8080|169.254.95.120|8081|169.254.95.118|IPv4|IPv4|"});
    EXPECT_TRUE(same_entry(shm->asPfwEntry[2], e));
    EXPECT_EQ(shm->au8PfwEntryState[2], 2); // reached through the USB LAN interface
    EXPECT_EQ(shm->pfwProcessLock, 0);

    auto ev = events();
    ASSERT_EQ(ev.size(), 2u);
    // The port event comes first because it is sent before the entry is stored; the activity event
    // closes the work.
    EXPECT_EQ(ev[0].name, "pfw_prot_changed_event");
    // Byte 0 holds the entry number, bytes 2 and 3 the ingress port and bytes 4 and 5 the egress
    // port, low byte first, and the text starts at byte 6. Port 8080 is 0x1F90, so byte 2 is 0x90
    // and byte 3 is 0x1F.
    ASSERT_EQ(ev[0].data.size(), 70u);
    EXPECT_EQ(ev[0].data[0], 3);
    EXPECT_EQ(ev[0].data[2] | ev[0].data[3] << 8, 8080);
    EXPECT_EQ(ev[0].data[4] | ev[0].data[5] << 8, 8081);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&ev[0].data[6])), "from-ui");
    EXPECT_EQ(ev[1].name, "event_netlib_pfwchange_active");
    EXPECT_EQ(ev[1].data, std::vector<uint8_t>{3});

    // The protocol and version lists end each item with a comma, even a single one. The text
    // "from-ui" travels in the event and the segment but does not appear in this section.
    EXPECT_EQ(section_of(config_text(), "pfw-03"),
              "enable = yes\nservicename = host-web\nprotocol = TCP,\nipver = IPv4,\ningressif = 1\n"
              "ingressport = 8080\negressaddr = 169.254.95.120\negressport = 8081\n");
    // the script lock is free again
    int32_t handle = -1;
    ASSERT_EQ(fl_write_lock("/tmp/tarmel_pfw.lock", 0, &handle), 0);
    fl_write_unlock(handle);
}

// In the third argument of entry(), 0x01 is TCP, 0x02 is UDP, 0x40 is IPv4 and 0x80 is IPv6, so
// 0xC3 selects all four. IPv6 is passed on only if the ingress interface has it enabled: 0xC1 on
// interface 3 gives IPv4 alone, and 0x81 there leaves NONE.
TEST_F(PfwService, ArgumentVariants)
{
    start_switch();
    shm->asIfConfCurrent[0].ifIPv6.u8Enabled = LAN_TRUE;
    set_interface(shm, 3, "eth1", "10.20.0.5", "255.255.0.0");
    struct Case {
        uint8_t enable;
        uint8_t bits;
        uint8_t ingressIf;
        const char *egress;
        const char *line;
    } cases[] = {
        {1, 0x42, 1, "10.20.1.1", "set|06|off|udp|eth0|4000|10.20.1.1|4001|10.20.0.5|IPv4|IPv4|"},
        {2, 0xC3, 1, "10.20.1.1", "set|06|on|tcp+udp|eth0|4000|10.20.1.1|4001|10.20.0.5|IPv4+IPv6|IPv4|"},
        {2, 0xC1, 3, "192.168.10.7", "set|06|on|tcp|eth1|4000|192.168.10.7|4001|192.168.10.41|IPv4|IPv4|"},
        {2, 0x81, 3, "fd00::1", "set|06|on|tcp|eth1|4000|fd00::1|4001|256.256.256.256|NONE|IPv6|"},
        // a link-local destination names the egress device last
        {2, 0x81, 1, "fe80::1", "set|06|on|tcp|eth0|4000|fe80::1|4001|256.256.256.256|IPv6|IPv6|usb0|"},
        // an egress text that is no address is passed on as it is
        {2, 0x41, 1, "not-an-address", "set|06|on|tcp|eth0|4000|not-an-address|4001|256.256.256.256|IPv4|IPv4|"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // The log grows with each script run, so it is removed to compare exactly one line per
        // case.
        tarmel_test::remove_file(kScriptLog);
        ASSERT_EQ(murb_tarmel_pfw_set_service_entry(6, entry(c.enable, "v", c.bits, c.ingressIf, 4000, c.egress, 4001)),
                  0u);
        EXPECT_EQ(script_calls(), Strings{c.line});
    }
    // a switched-off entry keeps 0xFF as its egress interface
    ASSERT_EQ(murb_tarmel_pfw_set_service_entry(6, entry(1, "v", 0x41, 1, 4000, "10.20.1.1", 4001)), 0u);
    EXPECT_EQ(shm->au8PfwEntryState[5], 0xFF);
}

// The script has to receive each text as one unchanged argument. If the command went through a
// shell, the file /tmp/pwned would appear and the logged line would differ from the text given.
TEST_F(PfwService, ShellTextInAddressesRunsNothing)
{
    start_switch();
    const char *texts[] = {"1.2.3.4;touch /tmp/pwned", "$(touch /tmp/pwned)", "`touch /tmp/pwned`",
                           "1.2.3.4 && touch /tmp/pwned", "|touch /tmp/pwned"};
    for (const char *t : texts) {
        SCOPED_TRACE(t);
        tarmel_test::remove_file(kScriptLog);
        ASSERT_EQ(murb_tarmel_pfw_set_service_entry(4, entry(2, "x", 0x41, 1, 2000, t, 2000)), 0u);
        EXPECT_EQ(script_calls(),
                  Strings{std::string("set|04|on|tcp|eth0|2000|") + t + "|2000|256.256.256.256|IPv4|IPv4|"});
        EXPECT_FALSE(tarmel_test::file_exists("/tmp/pwned"));
    }
    // the same through the host address the store holds
    tarmel_test::store_set("usbif_addr_type", "2");
    tarmel_test::store_set("watchdog_arpecho_finish", "1.1.1.1;touch /tmp/pwned");
    tarmel_test::remove_file(kScriptLog);
    ASSERT_EQ(murb_tarmel_pfw_set_service_entry(4, entry(2, "x", 0x41, 1, 2000, "9.9.9.9", 2000)), 0u);
    EXPECT_EQ(script_calls(),
              Strings{"set|04|on|tcp|eth0|2000|1.1.1.1;touch /tmp/pwned|2000|256.256.256.256|IPv4|IPv4|"});
    EXPECT_FALSE(tarmel_test::file_exists("/tmp/pwned"));
}

// The slot is the position in the argument list, counted from 1 at the action: 3 is the switch, 4
// the protocol, 5 the device, 7 the egress address and 10 the IP versions. An empty slot stops the
// set with 0x10000 before the script, the events and the config file, but after the entry has been
// stored.
TEST_F(PfwService, IncompleteParametersStoreTheEntryOnly)
{
    start_switch();
    struct Case {
        const char *what;
        TARMEL_PFW_ENTRY e;
        int slot;
    } cases[] = {
        {"no IP version", entry(2, "x", 0x01, 1, 2000, "10.0.0.1", 2000), 10},
        {"no protocol", entry(2, "x", 0x40, 1, 2000, "10.0.0.1", 2000), 4},
        {"switch 0", entry(0, "x", 0x41, 1, 2000, "10.0.0.1", 2000), 3},
        {"empty egress", entry(2, "x", 0x41, 1, 2000, "", 2000), 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The exact count of 1 holds only for a log that starts empty in each case.
        tarmel_test::clear_log();
        EXPECT_EQ(murb_tarmel_pfw_set_service_entry(8, c.e), 0x10000u);
        EXPECT_EQ(log_count("murb_tarmel_pfw_set_service_entry() - Set PFW parameters " + std::to_string(c.slot) +
                            " failed"),
                  1);
        EXPECT_TRUE(same_entry(shm->asPfwEntry[7], c.e));
        EXPECT_EQ(shm->pfwProcessLock, 0);
    }
    // a device name that is no plain interface name leaves slot 5 empty
    std::strcpy(shm->asIfConfCurrent[0].szDevName, "eth0;touch /tmp/pwned x");
    tarmel_test::clear_log();
    EXPECT_EQ(murb_tarmel_pfw_set_service_entry(8, entry(2, "x", 0x41, 1, 2000, "10.0.0.1", 2000)), 0x10000u);
    EXPECT_EQ(log_count("Set PFW parameters 5 failed"), 1);

    // These checks cover all the cases above together, since neither the script log nor the events
    // are cleared in between.
    EXPECT_TRUE(script_calls().empty());
    EXPECT_TRUE(event_names().empty());
    EXPECT_EQ(config_text(), shared_fixture());
    EXPECT_FALSE(tarmel_test::file_exists("/tmp/pwned"));
}

// The ids 0 and 5 are the nearest values outside the valid range. The status is the same 0x10000
// as for incomplete parameters, but here the refusal comes before the entry is stored.
TEST_F(PfwService, IngressInterfaceOutsideTheRangeIsRefused)
{
    start_switch();
    for (uint8_t id : {0, 5, 255}) {
        SCOPED_TRACE(int(id));
        EXPECT_EQ(murb_tarmel_pfw_set_service_entry(9, entry(2, "x", 0x41, id, 2000, "10.0.0.1", 2000)), 0x10000u);
    }
    EXPECT_EQ(shm->asPfwEntry[8].u8Enable, 0); // not stored
    EXPECT_EQ(shm->pfwProcessLock, 0);
    EXPECT_TRUE(script_calls().empty());
    EXPECT_TRUE(event_names().empty());
}

// The port event depends on a change of the ports alone. The second set changes the name, the
// protocol and the address but keeps 3000 and 3001, so the script runs again while only the
// activity event is added.
TEST_F(PfwService, UnchangedPortsSendOnlyTheActivityEvent)
{
    start_switch();
    ASSERT_EQ(murb_tarmel_pfw_set_service_entry(2, entry(2, "a", 0x41, 1, 3000, "10.0.0.1", 3001)), 0u);
    ASSERT_EQ(murb_tarmel_pfw_set_service_entry(2, entry(2, "b", 0x42, 1, 3000, "10.0.0.2", 3001)), 0u);
    EXPECT_EQ(event_names(), (Strings{"pfw_prot_changed_event", "event_netlib_pfwchange_active",
                                      "event_netlib_pfwchange_active"}));
    EXPECT_EQ(script_calls().size(), 2u);
}

TEST_F(PfwService, SetWhileStoppedRunsNoScript)
{
    for (uint8_t state : {0, 1}) {
        shm->u8PfwEnable = state;
        // The egress port is 3000 in the first round and 3001 in the second. This makes each set a
        // port change, so the port event is expected twice, and the config file must hold the
        // later value.
        ASSERT_EQ(murb_tarmel_pfw_set_service_entry(2, entry(2, "a", 0x41, 1, 3000, "10.0.0.1", 3000 + state)), 0u);
    }
    EXPECT_TRUE(script_calls().empty());
    EXPECT_NE(section_of(config_text(), "pfw-02").find("egressport = 3001\n"), std::string::npos);
    EXPECT_EQ(event_names(), (Strings{"pfw_prot_changed_event", "event_netlib_pfwchange_active",
                                      "pfw_prot_changed_event", "event_netlib_pfwchange_active"}));
}

TEST_F(PfwService, ScriptFailureAndFileFailureDoNotChangeTheResult)
{
    start_switch();
    tarmel_test::write_file("/tmp/stub-pfw.rc", "3");
    tarmel_test::remove_file(kNetConfig);
    int32_t said = 0;
    uint32_t runs = 0, before = 0;
    ASSERT_EQ(tarmel_pfw_script_result(2, &said, &before), 0u);
    ASSERT_EQ(murb_tarmel_pfw_set_service_entry(2, entry(2, "a", 0x41, 1, 3000, "10.0.0.1", 3001)), 0u);
    EXPECT_EQ(script_calls().size(), 1u);
    EXPECT_EQ(shm->asPfwEntry[1].u16IngressPort, 3000);
    // The result stays 0; what the script answered is kept for whoever asks.
    ASSERT_EQ(tarmel_pfw_script_result(2, &said, &runs), 0u);
    EXPECT_EQ(runs, before + 1);
    EXPECT_EQ(said, 3);
    tarmel_test::remove_file("/tmp/stub-pfw.rc");
    ASSERT_EQ(murb_tarmel_pfw_clear_service_entry(2), 0u);
    ASSERT_EQ(tarmel_pfw_script_result(2, &said, &runs), 0u);
    EXPECT_EQ(runs, before + 2);
    EXPECT_EQ(said, 0);
    EXPECT_EQ(tarmel_pfw_script_result(16, &said, &runs), TARMEL_E_INVALID_ARG);
}

TEST_F(PfwService, EventFailures)
{
    start_switch();
    // the event service cannot write its journal
    ASSERT_EQ(::mkdir(kEventJournal.c_str(), 0755), 0);
    EXPECT_EQ(murb_tarmel_pfw_set_service_entry(2, entry(2, "a", 0x41, 1, 3000, "10.0.0.1", 3001)), 0x70001u);
    EXPECT_EQ(shm->asPfwEntry[1].u16IngressPort, 0); // port change not announced: not stored
    EXPECT_EQ(shm->pfwProcessLock, 0);
    EXPECT_TRUE(script_calls().empty());

    // with unchanged ports only the activity event fails, after the work
    shm->asPfwEntry[1].u16IngressPort = 3000;
    // The stored ports now equal those of the next call, so no port event is due and the set gets
    // as far as the script. The status is 0x70001 as before, which means a caller cannot tell from
    // it whether the entry was stored.
    shm->asPfwEntry[1].u16EgressPort = 3001;
    tarmel_test::clear_log();
    EXPECT_EQ(murb_tarmel_pfw_set_service_entry(2, entry(2, "a", 0x41, 1, 3000, "10.0.0.1", 3001)), 0x70001u);
    EXPECT_EQ(script_calls().size(), 1u);
    EXPECT_EQ(log_count("murb_tarmel_pfw_set_service_entry() - qav_event_occurred for event_netlib_pfwchange_active "
                        "FAILED"),
              1);
    // Clearing sends the activity event as well, so it reports the same failure and must still
    // release its bit.
    EXPECT_EQ(murb_tarmel_pfw_clear_service_entry(2), 0x70001u);
    EXPECT_EQ(shm->pfwProcessLock, 0);
}

// Entry n owns bit n - 1 of pfwProcessLock, so entries are locked independently of each other. A
// set that finds its bit taken retries every 10 ms until the bit is cleared.
TEST_F(PfwService, SetWaitsForTheBusyBitOfItsEntry)
{
    start_switch();
    shm->pfwProcessLock = 1u << 4 | 1u << 6; // entries 5 and 7 busy
    // another entry goes on at once
    ASSERT_EQ(murb_tarmel_pfw_set_service_entry(6, entry(2, "a", 0x41, 1, 3000, "10.0.0.1", 3001)), 0u);
    std::atomic<bool> done{false};
    std::thread setter([&] {
        EXPECT_EQ(murb_tarmel_pfw_set_service_entry(5, entry(2, "b", 0x41, 1, 3002, "10.0.0.1", 3003)), 0u);
        done = true;
    });
    // wait until the setter has found the bit taken
    for (int i = 0; i < 1000 && log_count("murb_tarmel_pfw_set_service_entry - pfwProcessLock busy") == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(log_count("murb_tarmel_pfw_set_service_entry - pfwProcessLock busy, retry after 10 msec"), 1);
    EXPECT_FALSE(done.load());
    EXPECT_EQ(shm->asPfwEntry[4].u16IngressPort, 0);
    // the holder finishes: the waiting set takes the bit
    {
        // The bit is cleared through a separate attachment, as another process holding it would
        // do. The mask removes bit 4 only, because bit 6 belongs to entry 7.
        void *seg = tarmel_attach_shm();
        ASSERT_NE(seg, nullptr);
        static_cast<TARMEL_SHM *>(seg)->pfwProcessLock &= static_cast<uint16_t>(~(1u << 4));
        tarmel_detach_shm(seg);
    }
    setter.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(shm->asPfwEntry[4].u16IngressPort, 3002);
    // The setter has released the bit it took for entry 5, and the bit of entry 7, which it never
    // owned, is still set.
    EXPECT_EQ(shm->pfwProcessLock, 1u << 6);
}

TEST_F(PfwService, EgressCompletionForHostEntries)
{
    start_switch();
    // usbif_addr_type 1: the fixed host address whatever the caller gave
    tarmel_test::store_set("usbif_addr_type", "1");
    ASSERT_EQ(murb_tarmel_pfw_set_service_entry(4, entry(2, "x", 0x41, 1, 2000, "10.9.9.9", 2000)), 0u);
    EXPECT_STREQ(shm->asPfwEntry[3].szEgressAddr, "169.254.95.120");
    EXPECT_EQ(script_calls(), Strings{"set|04|on|tcp|eth0|2000|169.254.95.120|2000|169.254.95.118|IPv4|IPv4|"});

    // 2 and 0: the host address of the store; unreadable fails the set
    for (const char *type : {"2", "0"}) {
        SCOPED_TRACE(type);
        // Type 2 takes the address from watchdog_arpecho_finish and type 0 from the key ending in
        // _v6. Both are removed, so neither type finds an address, and the set ends with 0x70000
        // before storing anything.
        tarmel_test::store_set("usbif_addr_type", type);
        tarmel_test::remove_file("/var/lib/tarmel/store/watchdog_arpecho_finish");
        tarmel_test::remove_file("/var/lib/tarmel/store/watchdog_arpecho_finish_v6");
        EXPECT_EQ(murb_tarmel_pfw_set_service_entry(5, entry(2, "x", 0x41, 1, 2000, "10.9.9.9", 2000)), 0x70000u);
        EXPECT_EQ(shm->asPfwEntry[4].u8Enable, 0);
        EXPECT_EQ(shm->pfwProcessLock, 0);
    }
    tarmel_test::store_set("usbif_addr_type", "2");
    tarmel_test::store_set("watchdog_arpecho_finish", "169.254.95.121");
    ASSERT_EQ(murb_tarmel_pfw_set_service_entry(5, entry(2, "x", 0x41, 1, 2000, "10.9.9.9", 2000)), 0u);
    EXPECT_STREQ(shm->asPfwEntry[4].szEgressAddr, "169.254.95.121");
    tarmel_test::store_set("usbif_addr_type", "0");
    tarmel_test::store_set("watchdog_arpecho_finish_v6", "fe80::5");
    // The bits 0x81 select IPv6 to go with the IPv6 address that type 0 takes from the store.
    ASSERT_EQ(murb_tarmel_pfw_set_service_entry(5, entry(2, "x", 0x81, 1, 2000, "10.9.9.9", 2000)), 0u);
    EXPECT_STREQ(shm->asPfwEntry[4].szEgressAddr, "fe80::5");
    // other types, and entries 11..15, keep the caller's address
    tarmel_test::store_set("usbif_addr_type", "7");
    ASSERT_EQ(murb_tarmel_pfw_set_service_entry(5, entry(2, "x", 0x41, 1, 2000, "10.9.9.9", 2000)), 0u);
    EXPECT_STREQ(shm->asPfwEntry[4].szEgressAddr, "10.9.9.9");
    tarmel_test::store_set("usbif_addr_type", "1");
    ASSERT_EQ(murb_tarmel_pfw_set_service_entry(12, entry(2, "x", 0x41, 1, 445, "10.9.9.9", 445)), 0u);
    EXPECT_STREQ(shm->asPfwEntry[11].szEgressAddr, "10.9.9.9");
}

// Entry 11 replaces the caller's address only when tarmel_pfw_use_cmm11 is "1"; a missing key and
// "0" both keep it.
TEST_F(PfwService, EgressCompletionForTheChassisEntry)
{
    start_switch();
    ASSERT_EQ(murb_tarmel_pfw_set_service_entry(11, entry(2, "x", 0x41, 1, 2000, "10.9.9.9", 2000)), 0u);
    EXPECT_STREQ(shm->asPfwEntry[10].szEgressAddr, "10.9.9.9"); // key absent
    tarmel_test::store_set("tarmel_pfw_use_cmm11", "0");
    ASSERT_EQ(murb_tarmel_pfw_set_service_entry(11, entry(2, "x", 0x41, 1, 2000, "10.9.9.9", 2000)), 0u);
    EXPECT_STREQ(shm->asPfwEntry[10].szEgressAddr, "10.9.9.9");

    tarmel_test::store_set("tarmel_pfw_use_cmm11", "1");
    tarmel_test::store_set("pm_str_cme_cmm_mac", "001122334455");
    tarmel_test::remove_file(kScriptLog);
    ASSERT_EQ(murb_tarmel_pfw_set_service_entry(11, entry(2, "x", 0x81, 1, 2000, "10.9.9.9", 2000)), 0u);
    // The link-local address is formed from the MAC in the EUI-64 way: the 0x02 bit of the first
    // byte is flipped, turning 00 into 02, and ff:fe goes between the third and fourth bytes. From
    // 001122334455 this gives 0211:22ff:fe33:4455 behind fe80::.
    EXPECT_STREQ(shm->asPfwEntry[10].szEgressAddr, "fe80::0211:22ff:fe33:4455");
    EXPECT_EQ(script_calls(),
              Strings{"set|11|on|tcp|eth0|2000|fe80::0211:22ff:fe33:4455|2000|256.256.256.256|NONE|IPv6|usb0|"});
    // no known address: "::"
    tarmel_test::remove_file("/var/lib/tarmel/store/pm_str_cme_cmm_mac");
    // A missing MAC does not fail the set. It returns 0 and stores the unspecified address, unlike
    // the host entries, where an unreadable address is an error.
    ASSERT_EQ(murb_tarmel_pfw_set_service_entry(11, entry(2, "x", 0x81, 1, 2000, "10.9.9.9", 2000)), 0u);
    EXPECT_STREQ(shm->asPfwEntry[10].szEgressAddr, "::");
}

TEST_F(PfwService, ClearResetsTheEntry)
{
    start_switch();
    shm->asIfConfCurrent[0].ifIPv6.u8Enabled = LAN_TRUE;
    struct Case {
        uint8_t bits;
        const char *line;
    } cases[] = {
        {0x41, "del|07|IPv4|"}, {0x81, "del|07|IPv6|"}, {0xC2, "del|07|IPv4+IPv6|"}, {0x01, "del|07|"},
    };
    // The del line names the IP versions of the entry as it was before the reset, so they must be
    // taken from the old bits first. With 0x01 no version is selected and the argument is left out
    // altogether.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        shm->asPfwEntry[6] = entry(2, "web", c.bits, 1, 3000, "10.0.0.1", 3001, "kept");
        // A value other than 0 is put in so that the reset of the state can be seen. The cleared
        // value 0 also differs from the 0xFF of an entry stored as switched off.
        shm->au8PfwEntryState[6] = 2;
        tarmel_test::remove_file(kScriptLog);
        ASSERT_EQ(murb_tarmel_pfw_clear_service_entry(7), 0u);
        EXPECT_EQ(script_calls(), Strings{c.line});
        // After a clear the entry is switched off with the value 1, not 0, and has the name
        // "null". The last text is the one field that survives.
        EXPECT_TRUE(same_entry(shm->asPfwEntry[6], entry(1, "null", 0, 0, 0, "", 0, "kept")));
        EXPECT_EQ(shm->au8PfwEntryState[6], 0);
        EXPECT_EQ(shm->pfwProcessLock, 0);
    }
    EXPECT_EQ(section_of(config_text(), "pfw-07"),
              "enable = no\nservicename = null\nprotocol = \nipver = \ningressif = 0\ningressport = 0\n"
              "egressaddr = \negressport = 0\n");
    auto ev = events();
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.back().name, "event_netlib_pfwchange_active");
    EXPECT_EQ(ev.back().data, std::vector<uint8_t>{7});

    // IPv6 switched off on the ingress interface
    shm->asIfConfCurrent[0].ifIPv6.u8Enabled = LAN_FALSE;
    shm->asPfwEntry[6] = entry(2, "web", 0xC1, 1, 3000, "10.0.0.1", 3001);
    tarmel_test::remove_file(kScriptLog);
    ASSERT_EQ(murb_tarmel_pfw_clear_service_entry(7), 0u);
    EXPECT_EQ(script_calls(), Strings{"del|07|IPv4|"});

    // while stopped: no script
    shm->u8PfwEnable = LAN_FALSE;
    tarmel_test::remove_file(kScriptLog);
    ASSERT_EQ(murb_tarmel_pfw_clear_service_entry(7), 0u);
    EXPECT_TRUE(script_calls().empty());
}

TEST_F(PfwService, StopAndStart)
{
    install_config(service_fixture());
    // This entry differs from the first one in the config file, so the later check for port 8080
    // proves that start loads the file over whatever the segment holds.
    shm->asPfwEntry[0] = entry(2, "kept", 0x41, 1, 5000, "10.0.0.1", 5001);

    tarmel_test::clear_log();
    testing::internal::CaptureStdout();
    ASSERT_EQ(murb_tarmel_pfw_start(), 0u);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Starting BMC PortForwarding service. . .\n"), std::string::npos);
    EXPECT_NE(out.find("BMC PortForwarding service started!!\n"), std::string::npos);
    EXPECT_EQ(shm->u8PfwEnable, 2);
    EXPECT_NE(section_of(config_text(), "header").find("syspfw_enable = yes\n"), std::string::npos);
    // Start passes the entries of the file through the set operation one by one. Four of the
    // fifteen reach the script and eleven are refused, yet start returns 0. Entry 3 is switched
    // off in the file and is still handed over, with "off".
    EXPECT_EQ(script_calls(), (Strings{
                                  "set|01|on|tcp|eth0|8080|169.254.95.120|8081|169.254.95.118|IPv4|IPv4|",
                                  "set|02|on|tcp+udp|eth0|5514|169.254.95.120|5515|169.254.95.118|IPv4|IPv4|",
                                  "set|03|off|tcp|eth0|2222|169.254.95.120|2223|169.254.95.118|IPv4|IPv4|",
                                  "set|12|on|tcp|eth0|445|169.254.95.120|139|169.254.95.118|IPv4|IPv4|",
                              }));
    // entries 4..11 and 13..15 break the port rule
    EXPECT_EQ(log_count("murb_tarmel_pfw_start - failed to call murb_tarmel_pfw_set_service_entry"), 11);
    EXPECT_EQ(shm->asPfwEntry[0].u16IngressPort, 8080);
    EXPECT_EQ(shm->au8PfwEntryState[2], 0xFF);

    // a second start does nothing
    tarmel_test::remove_file(kScriptLog);
    ASSERT_EQ(murb_tarmel_pfw_start(), 0u);
    EXPECT_TRUE(script_calls().empty());

    // The copy is taken to show that stop leaves the entries as they are, byte for byte. Only the
    // switch, the config header and the script's rules change.
    TARMEL_PFW_ENTRY before[15];
    std::memcpy(before, shm->asPfwEntry, sizeof before);
    ASSERT_EQ(murb_tarmel_pfw_stop(), 0u);
    EXPECT_EQ(shm->u8PfwEnable, 1);
    Strings dels;
    for (int n = 1; n <= 15; ++n) {
        // Stop passes the number without a leading zero and "none" in place of the IP versions, so
        // entry 7 gives del|7|none| where a clear gives del|07| and the versions.
        dels.push_back("del|" + std::to_string(n) + "|none|");
    }
    EXPECT_EQ(script_calls(), dels);
    EXPECT_EQ(std::memcmp(before, shm->asPfwEntry, sizeof before), 0);
    EXPECT_NE(section_of(config_text(), "header").find("syspfw_enable = no\n"), std::string::npos);

    tarmel_test::remove_file(kScriptLog);
    ASSERT_EQ(murb_tarmel_pfw_stop(), 0u);
    EXPECT_TRUE(script_calls().empty());

    uint8_t state = 0;
    ASSERT_EQ(murb_tarmel_pfw_get_enable_state(&state), 0u);
    EXPECT_EQ(state, 1);
}

// The script lock is a second lock besides the busy bits: it covers the script run itself. A set
// holds the bit of its entry while it waits for this lock.
TEST_F(PfwService, ScriptWaitsForTheScriptLock)
{
    start_switch();
    int32_t handle = -1;
    ASSERT_EQ(fl_write_lock("/tmp/tarmel_pfw.lock", 0, &handle), 0);
    std::thread setter(
        [&] { EXPECT_EQ(murb_tarmel_pfw_set_service_entry(2, entry(2, "a", 0x41, 1, 3000, "10.0.0.1", 3001)), 0u); });
    // the entry is stored before the script is run
    for (int i = 0; i < 1000 && shm->asPfwEntry[1].u16IngressPort != 3000; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The entry is already stored at this point. The extra 100 ms give a script run that ignored
    // the lock time to show up in the log.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(script_calls().empty());
    EXPECT_NE(shm->pfwProcessLock & 0x2, 0); // the entry stays busy meanwhile
    ASSERT_EQ(fl_write_unlock(handle), 0);
    setter.join();
    EXPECT_EQ(script_calls().size(), 1u);
    EXPECT_EQ(shm->pfwProcessLock, 0);
}

TEST_F(PfwService, IsIPv6Enabled)
{
    shm->asIfConfCurrent[1].ifIPv6.u8Enabled = LAN_TRUE;
    // A null segment pointer is allowed and gives the same answers as shm, so the function finds
    // the segment by itself. Id 2 reads array index 1.
    EXPECT_EQ(IsIPv6enabled(nullptr, 2), 1);
    EXPECT_EQ(IsIPv6enabled(nullptr, 1), 0);
    EXPECT_EQ(IsIPv6enabled(shm, 2), 1);
    EXPECT_EQ(IsIPv6enabled(shm, 1), 0);
    // Ids outside the interface range count as IPv6 off and must not index the array.
    for (uint8_t id : {0, 5, 255}) {
        EXPECT_EQ(IsIPv6enabled(nullptr, id), 0);
        EXPECT_EQ(IsIPv6enabled(shm, id), 0);
    }
}

TEST(PfwNoSegment, OperationsReportTheSegment)
{
    // The 9 shows that the output is written even on failure: a caller that overlooks the status
    // reads 0, which is not started.
    uint8_t state = 9;
    EXPECT_EQ(murb_tarmel_pfw_get_enable_state(&state), 0xa0003u);
    EXPECT_EQ(state, 0);
    TARMEL_PFW_ENTRY e;
    EXPECT_EQ(murb_tarmel_pfw_get_service_entry(1, &e), 0xa0003u);
    // (an egress text that is no address needs no interface record)
    EXPECT_EQ(murb_tarmel_pfw_set_service_entry(1, entry(2, "a", 0x41, 1, 3000, "none", 3001)), 0xa0003u);
    EXPECT_EQ(murb_tarmel_pfw_clear_service_entry(1), 0xa0003u);
    EXPECT_EQ(murb_tarmel_pfw_start(), 0xa0003u);
    EXPECT_EQ(murb_tarmel_pfw_stop(), 0xa0003u);
    EXPECT_TRUE(script_calls().empty());
    EXPECT_TRUE(event_names().empty());
}

} // namespace
