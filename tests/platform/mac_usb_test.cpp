/*
 * Checks how a default MAC address and the USB interface's address choice are stored and passed
 * on. A setter keeps its value in the shared segment or the store; where the change has to reach
 * the daemon, it also leaves a request in the segment, sets the interface's bit in the change mask
 * and sends a message whose tag names the source. Tests that read such a message create the
 * listener before the call. Refused input is followed by a look at the stored state, which must be
 * unchanged.
 */
#include <vector>

#include "daemon_listener.hpp"
#include "platform_fixture.hpp"

using namespace tarmel_test;

namespace {

// The first byte 0x02 has the multicast bit clear and the locally administered bit set, so this is
// a valid address for a single device.
const uint8_t NEW_MAC[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// The tag starts at byte 5 of the payload and is read up to a zero byte, so the message must carry
// one at or after that position.
std::string tag_of(const DaemonMessage &m)
{
    return std::string(reinterpret_cast<const char *>(m.payload.data()) + 5);
}

} // namespace

class MacTest : public PlatformTest {};

TEST_F(MacTest, SetDefaultRefusesBadInput)
{
    const uint8_t zero[6] = {};
    const uint8_t clear[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    const uint8_t multicast[6] = {0x01, 0x00, 0x5e, 0, 0, 1};
    // The all-ones address is refused as a default because requests use it to mean a cleared MAC;
    // 0x01 in the first byte marks a multicast address.
    for (const uint8_t *m : {zero, clear, multicast}) {
        EXPECT_EQ(murb_tarmel_setdefmac(1, m, 0), TARMEL_E_INVALID_ARG);
    }
    EXPECT_EQ(murb_tarmel_setdefmac(1, nullptr, 0), TARMEL_E_INVALID_ARG);
    for (uint32_t id : {0u, 5u}) {
        EXPECT_EQ(murb_tarmel_setdefmac(id, NEW_MAC, 0), TARMEL_E_INVALID_IFID);
    }
    // Refusals come before any write: the table entry of interface 1 is still zero and no request
    // is pending.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(shm_->aau8DefMAC[0][i], 0);
    }
    EXPECT_EQ(shm_->u16ConfChangeMask, 0);
}

TEST_F(MacTest, SetDefaultWithoutApplyStoresAndRequests)
{
    // The record names a VLAN device, but the request below must carry eth0, without the ".100",
    // because the MAC is set on the base device.
    set_record(1, "eth0.100");
    DaemonListener daemon;
    ASSERT_EQ(murb_tarmel_setdefmac(1, NEW_MAC, 0), 0u);
    EXPECT_EQ(std::memcmp(shm_->aau8DefMAC[0], NEW_MAC, 6), 0);
    uint8_t out[6] = {};
    EXPECT_EQ(murb_tarmel_getdefmac(1, out), 0u);
    EXPECT_EQ(std::memcmp(out, NEW_MAC, 6), 0);

    // The pending request: clear MAC, the new default, the base device.
    EXPECT_EQ(shm_->u16ConfChangeMask, 0x2);
    TARMEL_IFCONF req = pending(1);
    const uint8_t clear[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(std::memcmp(req.ifDev.au8MAC, clear, 6), 0);
    EXPECT_EQ(std::memcmp(req.ifDev.au8DefMAC, NEW_MAC, 6), 0);
    EXPECT_STREQ(req.szDevName, "eth0");
    ASSERT_TRUE(daemon.wait_for(1));
    auto msgs = daemon.messages();
    EXPECT_EQ(msgs[0].payload[1], 1);
    EXPECT_EQ(tag_of(msgs[0]), "tarmel_murb_tarmel_setdefmac_208");
}

TEST_F(MacTest, SetDefaultWithApplyProgramsTheDevice)
{
    // A last argument of 1 programs the device during the call, so the new address can be read
    // back from the kernel at once.
    ASSERT_EQ(murb_tarmel_setdefmac(1, NEW_MAC, 1), 0u);
    std::string out;
    run("ip link show eth0", &out);
    EXPECT_NE(out.find("link/ether 02:11:22:33:44:55"), std::string::npos) << out;
    EXPECT_NE(log_text().find("done!"), std::string::npos);

    // A device that does not exist: the table is updated, the call fails.
    set_record(3, "eth9");
    // The table entry, at index 2 for interface 3, is written before the device is programmed and
    // is not rolled back, so a caller that gets this error already has a new default.
    EXPECT_EQ(murb_tarmel_setdefmac(3, NEW_MAC, 1), TARMEL_E_MAC_PROGRAM);
    EXPECT_EQ(std::memcmp(shm_->aau8DefMAC[2], NEW_MAC, 6), 0);
    EXPECT_NE(log_text().find("failed! (status"), std::string::npos);
}

TEST_F(MacTest, BuiltInMacChange)
{
    testing::internal::CaptureStdout();
    // The number passed here is not an interface number: 3 changes the entry of interface 2. Both
    // 0 and 4 are out of range, which accounts for the two errors counted below.
    murb_tarmel_BIMAC_changed(3, NEW_MAC);
    murb_tarmel_BIMAC_changed(0, NEW_MAC);
    murb_tarmel_BIMAC_changed(4, NEW_MAC);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::memcmp(shm_->aau8DefMAC[1], NEW_MAC, 6), 0); // usb0 is interface 2
    std::string journal = read_file("/run/tarmel/events.jsonl");
    EXPECT_NE(journal.find("\"event\":\"ReloadDefaultMAC\""), std::string::npos) << journal;
    size_t errors = 0;
    // Each search resumes one character after the last match, so every message is counted once.
    for (size_t p = out.find("Error! index is out of range"); p != std::string::npos;
         p = out.find("Error! index is out of range", p + 1)) {
        ++errors;
    }
    EXPECT_EQ(errors, 2u);
    // This message prints bytes without a leading zero, so 0x02 appears as 2.
    EXPECT_NE(out.find("murb_tarmel_BIMAC_changed:MAC To 3 is 2:11:22:33:44:55"), std::string::npos) << out;
}

TEST_F(MacTest, LocallyAdministeredMacFromTheFile)
{
    uint8_t mac[6] = {};
    // Net mode 2, interface 1 uses ifconfig-3 in the fixture.
    ASSERT_EQ(murb_tarmel_get_LAmac(2, 1, mac), 0u);
    const uint8_t want[6] = {0x00, 0xc0, 0xa8, 0x1a, 0x2b, 0x3d};
    EXPECT_EQ(std::memcmp(mac, want, 6), 0);
    EXPECT_EQ(murb_tarmel_get_LAmac(2, 4, mac), TARMEL_E_INI_KEY); // no configid

    std::string text = read_file("/etc/sysconfig/network_config/net_config.ini");
    size_t p = text.find("ifconfig_dev_mac = 0:c0:a8:1a:2b:3d");
    ASSERT_NE(p, std::string::npos);
    // The old text is 35 characters long, 19 up to the value and 16 for the address. The new one
    // has only five parts, and a short address is refused, not filled up with zeros.
    text.replace(p, 35, "ifconfig_dev_mac = 0:c0:a8:1a:2b");
    write_file("/etc/sysconfig/network_config/net_config.ini", text);
    EXPECT_EQ(murb_tarmel_get_LAmac(2, 1, mac), TARMEL_E_INI_KEY);
    EXPECT_NE(log_text().find("murb_tarmel_get_LAmac - Error: invalid for key \"ifconfig-3:ifconfig_dev_mac\""),
              std::string::npos);
}

TEST_F(MacTest, OptionalCardData)
{
    EXPECT_EQ(murb_tarmel_set_optional_card_data(1, 0, NEW_MAC), TARMEL_E_NOT_SUPPORTED);
    EXPECT_EQ(murb_tarmel_set_optional_card_data(1, 2, nullptr), TARMEL_E_INVALID_ARG);
    // Both refusals above leave the store untouched.
    EXPECT_EQ(store_get("state_of_optional_card1"), "");

    EXPECT_EQ(murb_tarmel_set_optional_card_data(1, 2, NEW_MAC), 0u);
    // The stored text is the second argument, a comma and the MAC with two digits per byte.
    EXPECT_EQ(store_get("state_of_optional_card1"), "2,02:11:22:33:44:55");
    EXPECT_EQ(shm_->u16ConfChangeMask, 0) << "mode 0 is not the card's mode: no request";

    // In mode 3 the call also makes a request; in the mode before, it only stored the data.
    shm_->u8CurNetMode = 3;
    DaemonListener daemon;
    EXPECT_EQ(murb_tarmel_set_optional_card_data(1, 1, NEW_MAC), 0u);
    EXPECT_EQ(store_get("state_of_optional_card1"), "1,02:11:22:33:44:55");
    EXPECT_EQ(shm_->u16ConfChangeMask, 0x2);
    // As with a new default MAC, the request carries the all-ones address, meaning a cleared MAC.
    const uint8_t clear[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(std::memcmp(pending(1).ifDev.au8MAC, clear, 6), 0);
    ASSERT_TRUE(daemon.wait_for(1));
    EXPECT_EQ(tag_of(daemon.messages()[0]), "tarmel_murb_tarmel_set_optional_card_data_4777");
}

class UsbTest : public PlatformTest {};

TEST_F(UsbTest, Selection)
{
    uint32_t type = 9;
    // With nothing stored yet, reading the selection is an error and not a silent default.
    EXPECT_EQ(murb_tarmel_usbif_getselection(&type), TARMEL_E_STORE);
    EXPECT_EQ(murb_tarmel_usbif_getselection(nullptr), TARMEL_E_INVALID_ARG);
    EXPECT_EQ(murb_tarmel_usbif_setselection(3), TARMEL_E_INVALID_ARG);
    EXPECT_EQ(store_get("usbif_addr_type"), "");

    // Type 0 is stored but leaves no request, unlike types 1 and 2 below.
    EXPECT_EQ(murb_tarmel_usbif_setselection(0), 0u);
    EXPECT_EQ(murb_tarmel_usbif_getselection(&type), 0u);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(shm_->u16ConfChangeMask, 0);

    DaemonListener daemon;
    EXPECT_EQ(murb_tarmel_usbif_setselection(2), 0u);
    EXPECT_EQ(shm_->u16ConfChangeMask, 0x4);
    TARMEL_IFCONF req = pending(2);
    // No address has been stored yet, so type 2 falls back to the same address that type 1 uses.
    EXPECT_STREQ(req.ifIPv4.addr, "169.254.95.118");
    EXPECT_EQ(req.u32UsbAddrSave, 0u);
    EXPECT_EQ(req.ifIPv4.Netmask[0], 27) << "only the address changes";
    ASSERT_TRUE(daemon.wait_for(1));
    EXPECT_EQ(tag_of(daemon.messages()[0]), "usbif change");
    EXPECT_EQ(daemon.messages()[0].payload[2], 1);
    EXPECT_EQ(store_get("usbif_addr"), "") << "a type-2 request must not store the address again";

    // The chosen address is used once it is stored.
    shm_->u16ConfChangeMask = 0;
    shm_->u16StaticReqMask = 0;
    store_set("usbif_addr", "192.168.7.1");
    EXPECT_EQ(murb_tarmel_usbif_setselection(2), 0u);
    EXPECT_STREQ(pending(2).ifIPv4.addr, "192.168.7.1");

    // The fixed pair takes its own address whatever the user chose.
    shm_->u16ConfChangeMask = 0;
    shm_->u16StaticReqMask = 0;
    EXPECT_EQ(murb_tarmel_usbif_setselection(1), 0u);
    EXPECT_EQ(store_get("usbif_addr_type"), "1");
    EXPECT_STREQ(pending(2).ifIPv4.addr, "169.254.95.118");
    EXPECT_EQ(pending(2).u32UsbAddrSave, 0u);
}

TEST_F(UsbTest, RefusedRequestKeepsTheType)
{
    qav_config_set_int("procsync_proc_tarmel", 5, 0);
    EXPECT_EQ(murb_tarmel_usbif_setselection(1), TARMEL_E_DAEMON_NOT_READY);
    // The type is stored before the request is made and stays stored when the request is refused,
    // so a failed call can still change what a later read returns.
    EXPECT_EQ(store_get("usbif_addr_type"), "1");
    EXPECT_NE(log_text().find("murb_tarmel_usbif_setselection - Error: set error, ret = a0004"), std::string::npos);
}

TEST_F(UsbTest, HostAddress)
{
    char buf[16];
    EXPECT_EQ(murb_tarmel_getOSUSBAddr(0, nullptr, 16), TARMEL_E_INVALID_ARG);
    EXPECT_EQ(murb_tarmel_getOSUSBAddr(0, buf, 0), TARMEL_E_INVALID_ARG);
    EXPECT_EQ(murb_tarmel_getOSUSBAddr(0, buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "169.254.95.120");

    store_set("watchdog_arpecho_finish", "0.0.0.0");
    std::snprintf(shm_->asIfConfCurrent[1].ifIPv4.addr, 16, "%s", "192.168.7.1");
    EXPECT_EQ(murb_tarmel_getOSUSBAddr(0, buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "192.168.7.120");

    // A real stored address wins over the one built from the record.
    store_set("watchdog_arpecho_finish", "10.1.1.9");
    EXPECT_EQ(murb_tarmel_getOSUSBAddr(0, buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "10.1.1.9");

    // Here 1 selects IPv6, the reverse of the DDNS result call. The 46 bytes hold the longest IPv6
    // text with its ending zero.
    char v6[46];
    std::memset(v6, 'x', sizeof v6);
    // IPv6 has no built-in fallback: with nothing stored the call succeeds and clears the whole
    // buffer.
    EXPECT_EQ(murb_tarmel_getOSUSBAddr(1, v6, sizeof v6), 0u);
    for (char c : v6) {
        EXPECT_EQ(c, '\0');
    }
    store_set("watchdog_arpecho_finish_v6", "fe80::1");
    EXPECT_EQ(murb_tarmel_getOSUSBAddr(1, v6, sizeof v6), 0u);
    EXPECT_STREQ(v6, "fe80::1");
}
