// The USB LAN's address type set by the daemon on a front end's behalf
// (setting usb-address-type): judged again, stored with the library's
// call, which gives the BMC end its address for the IPv4 types.
#include <string>
#include <vector>

#include "daemon_fixture.hpp"
#include "daemon_setting.hpp"

using namespace tarmel_test;

class UsbAddressSetting : public DaemonTest {};

TEST_F(UsbAddressSetting, TheTypeIsJudgedStoredAndGivesTheBmcEndItsAddress)
{
    for (const std::vector<std::string> &bad : std::vector<std::vector<std::string>> {{"3"}, {"-1"}, {"x"}, {"1", "2"}}) {
        toolcommon::ControlReply r = toolcommon::ask_daemon_setting("usb-address-type", bad);
        EXPECT_FALSE(r.ok) << bad[0] << ": " << r.text;
        EXPECT_EQ(r.code, TARMEL_E_INVALID_ARG) << r.text;
    }
    EXPECT_EQ(store_get("usbif_addr_type"), "");

    // The chosen address of the BMC end, as the change path keeps it.
    store_set("usbif_addr", "169.254.7.1");
    toolcommon::ControlReply r = toolcommon::ask_daemon_setting("usb-address-type", std::vector<std::string> {"2"});
    ASSERT_TRUE(r.ok) << r.text << "\n" << log_text();
    EXPECT_EQ(store_get("usbif_addr_type"), "2");
    EXPECT_TRUE(wait_until([] { return kernel("ip -4 addr show dev usb0").find("169.254.7.1/") != std::string::npos; },
                           10000))
        << kernel("ip -4 addr show dev usb0");
    // With its caller (the program's name: test_e2e, or its emulator's).
    EXPECT_NE(log_text().find("setting usb-address-type 2 from '"), std::string::npos) << log_text();
    r = toolcommon::ask_daemon_setting("usb-address-type", std::vector<std::string> {"2"});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_NE(r.text.find("already"), std::string::npos) << r.text;
    r = toolcommon::ask_daemon_setting("usb-address-type", std::vector<std::string> {"0"});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(store_get("usbif_addr_type"), "0");
}
