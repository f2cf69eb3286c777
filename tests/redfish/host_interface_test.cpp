// The USB LAN as the Redfish host interface: both ends told as they stand,
// switched off and on through the ordinary change of its interface, a
// trial when the client's own connection runs over it.
#include "redfish_fixture.hpp"

namespace tarmel_test {
namespace {

// Sends requests to the host interface resource and compares the answers with the kernel's view of
// usb0, the interface's record, the stored settings and tarmelctl. The address a request is sent
// to matters: through the USB LAN's own address, switching it off becomes a trial and a new
// address type is refused, while the same changes sent by another way are applied at once.
// Addresses appear on usb0 some time after a change is asked for, so the tests poll for them
// before relying on them.
const std::string MANAGER = "/redfish/v1/Managers/bmc";
const std::string HOST_IFS = "/redfish/v1/Managers/bmc/HostInterfaces";
const std::string HOST_IF = "/redfish/v1/Managers/bmc/HostInterfaces/1";
const std::string USB = "/redfish/v1/Managers/bmc/EthernetInterfaces/usb0";
const std::string USB_ADDRESS = "169.254.0.17";

class RedfishHostInterface : public RedfishTest {
protected:
    void SetUp() override
    {
        // The trial control opens to the service's group.
        ASSERT_EQ(run("groupadd --system tarmel-control 2>&1"), 0);
        // Comes after the groupadd so that the group exists by the time the base set-up runs.
        // groupadd fails if the group is already there, and the assertion then leaves SetUp early,
        // so each test has to start on a system without it.
        RedfishTest::SetUp();
    }
    // Looks for the address, whereas usb_down looks at the link state. They are not opposites: an
    // address can stay listed on a link that is down, so a test that needs the link down must ask
    // usb_down.
    static bool usb_up() { return kernel("ip -4 addr show dev usb0").find(USB_ADDRESS) != std::string::npos; }
    static bool usb_down() { return kernel("ip link show dev usb0").find("state DOWN") != std::string::npos; }
};

TEST_F(RedfishHostInterface, TheUsbLanIsTheHostInterfaceWithBothEnds)
{
    EXPECT_EQ(get(MANAGER, ADMIN).json()["HostInterfaces"]["@odata.id"], HOST_IFS);
    nlohmann::json c = get(HOST_IFS, ADMIN).json();
    ASSERT_EQ(c["Members"].size(), 1u) << c.dump();
    EXPECT_EQ(c["Members"][0]["@odata.id"], HOST_IF);

    // The in-force list checked below can hold the address only once the kernel has it.
    ASSERT_TRUE(wait_until(usb_up, 10000)) << kernel("ip addr show dev usb0");
    Http h = get(HOST_IF, ADMIN);
    ASSERT_EQ(h.status, 200) << h.body;
    nlohmann::json j = h.json();
    EXPECT_EQ(j["HostInterfaceType"], "NetworkHostInterface");
    EXPECT_EQ(j["InterfaceEnabled"], true);
    EXPECT_EQ(j["Status"]["State"], "Enabled");
    EXPECT_EQ(j["ManagerEthernetInterface"]["@odata.id"], USB);
    const nlohmann::json bmc = j["Oem"]["Tarmel"]["BMCEnd"];
    EXPECT_EQ(bmc["Device"], "usb0");
    EXPECT_EQ(bmc["ConfiguredIPv4Address"], USB_ADDRESS) << bmc.dump();
    EXPECT_EQ(bmc["IPv4AddressesInForce"], nlohmann::json::array({USB_ADDRESS})) << bmc.dump();
    // Follows the link from the payload instead of a fixed path: the collection must answer even
    // though it has no members.
    Http nics = get(j["HostEthernetInterfaces"]["@odata.id"].get<std::string>(), ADMIN);
    ASSERT_EQ(nics.status, 200) << nics.body;
    EXPECT_EQ(nics.json()["Members@odata.count"], 0);

    // The host end as the library gives it, and where that comes from.
    struct Case {
        const char *recorded; // "watchdog_arpecho_finish"; nullptr: none
        const char *address, *source;
    };
    const Case table[] = {
        {nullptr, "169.254.95.120", "Fixed"},
        {"0.0.0.0", "169.254.0.120", "Derived"},
        {"169.254.0.99", "169.254.0.99", "Recorded"},
    };
    for (const Case &t : table) {
        if (t.recorded != nullptr) {
            store_set("watchdog_arpecho_finish", t.recorded);
        }
        const nlohmann::json host = get(HOST_IF, ADMIN).json()["Oem"]["Tarmel"]["HostEnd"];
        EXPECT_EQ(host["IPv4Address"], t.address) << host.dump();
        EXPECT_EQ(host["IPv4AddressSource"], t.source) << host.dump();
        // tarmelctl says the same, in the same words.
        std::string shown;
        // 2 is usb0's record number. The search wants the address followed by the resource's
        // Meaning text in brackets, so the wording of the tool and the service must change
        // together.
        run(std::string(TARMEL_BINARY_DIR) + "/tools/tarmelctl show 2 2>&1", &shown);
        EXPECT_NE(shown.find(std::string(t.address) + " (" + host["Meaning"].get<std::string>() + ")"),
                  std::string::npos)
            << shown;
    }
    // The next GET must show the new value with no restart. The last test checks the opposite
    // direction, where a PATCH to FixedPair stores "1".
    store_set("usbif_addr_type", "1");
    EXPECT_EQ(get(HOST_IF, ADMIN).json()["Oem"]["Tarmel"]["AddressType"], "FixedPair");
}

TEST_F(RedfishHostInterface, InterfaceEnabledSwitchesTheUsbLanOffAndOn)
{
    ASSERT_TRUE(wait_until(usb_up, 10000));
    struct Bad {
        const char *body;
        const char *id;
    };
    // Each body must give status 400 and the message id beside it. The last row pairs a valid
    // switch-off with a bad TrialSeconds: one bad property refuses the whole request.
    const Bad table[] = {
        {R"({"InterfaceEnabled": "no"})", "PropertyValueTypeError"},
        {R"({"HostInterfaceType": "Other"})", "PropertyNotWritable"},
        {R"({"Colour": "red"})", "PropertyUnknown"},
        {R"({"Oem": {"Tarmel": {"AddressType": "Serial"}}})", "PropertyValueNotInList"},
        {R"({"Oem": {"Tarmel": {"AddressType": 1}}})", "PropertyValueTypeError"},
        {R"({"Oem": {"Tarmel": {"HostEnd": {"IPv4Address": "169.254.0.9"}}}})", "PropertyNotWritable"},
        {R"({"InterfaceEnabled": false, "Oem": {"Tarmel": {"TrialSeconds": 5}}})", "PropertyValueOutOfRange"},
    };
    for (const Bad &b : table) {
        Http r = patch(HOST_IF, b.body);
        EXPECT_EQ(r.status, 400) << b.body << " " << r.body;
        EXPECT_EQ(message_id(r), b.id) << b.body << " " << r.body;
    }
    // Both bodies are valid in themselves: the first is refused for the account, the second for an
    // ETag that does not match.
    EXPECT_EQ(patch(HOST_IF, R"({"InterfaceEnabled": false})", READER).status, 403);
    EXPECT_EQ(patch(HOST_IF, R"({"InterfaceEnabled": false})", ADMIN, "-H 'If-Match: \"0000\"'").status, 412);
    EXPECT_TRUE(usb_up()) << "nothing refused may change anything";

    // What a GET shows, sent back, is no fault.
    Http same = patch(HOST_IF, get(HOST_IF, ADMIN).body);
    EXPECT_EQ(same.status, 200) << same.body;

    Http off = patch(HOST_IF, R"({"InterfaceEnabled": false})");
    ASSERT_EQ(off.status, 200) << off.body;
    EXPECT_EQ(off.json()["InterfaceEnabled"], false) << off.body;
    EXPECT_EQ(off.json()["Status"]["State"], "Disabled");
    // Checked without polling: the answer to an ordinary switch-off comes only after the link is
    // down and the record changed.
    EXPECT_TRUE(usb_down()) << kernel("ip link show dev usb0");
    EXPECT_EQ(current(2).u8IfEnabled, LAN_FALSE);
    EXPECT_EQ(get(USB, ADMIN).json()["InterfaceEnabled"], false);
    // The kernel keeps the address on the link it took down: not in force.
    const nlohmann::json bmc = off.json()["Oem"]["Tarmel"]["BMCEnd"];
    EXPECT_EQ(bmc["LinkStatus"], "LinkDown") << bmc.dump();
    EXPECT_EQ(bmc["IPv4AddressesInForce"], nlohmann::json::array()) << bmc.dump();
    EXPECT_EQ(bmc["ConfiguredIPv4Address"], USB_ADDRESS) << bmc.dump();

    // The ETag is fetched afresh because the switch-off changed the resource. The header value
    // brings its own double quotes, so only the shell's single quotes are added.
    Http on = patch(HOST_IF, R"({"InterfaceEnabled": true})", ADMIN,
                    "-H 'If-Match: " + get(HOST_IF, ADMIN).header("etag") + "'");
    ASSERT_EQ(on.status, 200) << on.body;
    EXPECT_EQ(on.json()["InterfaceEnabled"], true);
    EXPECT_TRUE(wait_until(usb_up, 10000)) << kernel("ip addr show dev usb0");
}

TEST_F(RedfishHostInterface, SwitchingOffTheLanOfTheConnectionIsATrial)
{
    ASSERT_TRUE(wait_until(usb_up, 10000));
    write_file("/tmp/redfish_req", R"({"InterfaceEnabled": false})");
    // Calls curl directly to choose the address the request goes through, which is what makes this
    // change a trial. The body asks for none, so the default of 120 s applies.
    Http h = curl("-u '" + ADMIN + "' -X PATCH -H 'Content-Type: application/json' --data-binary @/tmp/redfish_req",
                  HOST_IF, USB_ADDRESS);
    ASSERT_EQ(h.status, 200) << h.body;
    EXPECT_NE(h.body.find("as a trial of 120 s"), std::string::npos) << h.body;
    EXPECT_NE(h.header("warning").find("the USB LAN comes back on"), std::string::npos) << h.header("warning");
    nlohmann::json member;
    // The answer is sent before the link goes down, so the trial and the link state are polled
    // together. The lambda keeps the last payload in member for the failure message and the check
    // after it.
    ASSERT_TRUE(wait_until(
        [&] {
            member = get(USB, ADMIN).json();
            return member["Oem"]["Tarmel"].contains("Trial") && usb_down();
        },
        15000))
        << member.dump();
    EXPECT_EQ(member["Oem"]["Tarmel"]["Trial"]["By"], "tarmel-redfish");
    // Cancelled through another address: the USB LAN is back.
    Http c = curl("-u '" + ADMIN + "' -X POST -H 'Content-Type: application/json' -d '{}'",
                  USB + "/Actions/Oem/TarmelEthernetInterface.Cancel");
    ASSERT_EQ(c.status, 200) << c.body;
    EXPECT_TRUE(wait_until(usb_up, 15000)) << kernel("ip addr show dev usb0");
    EXPECT_EQ(get(HOST_IF, ADMIN).json()["InterfaceEnabled"], true);
}

TEST_F(RedfishHostInterface, TheAddressTypeIsSetByTheDaemonOnTheServicesBehalf)
{
    ASSERT_TRUE(wait_until(usb_up, 10000));
    // Through the USB LAN itself: refused, the type moves its address.
    write_file("/tmp/redfish_req", R"({"Oem": {"Tarmel": {"AddressType": "FixedPair"}}})");
    Http h = curl("-u '" + ADMIN + "' -X PATCH -H 'Content-Type: application/json' --data-binary @/tmp/redfish_req",
                  HOST_IF, USB_ADDRESS);
    EXPECT_EQ(h.status, 400) << h.body;
    EXPECT_EQ(message_id(h), "PropertyValueIncorrect") << h.body;
    EXPECT_EQ(store_get("usbif_addr_type"), "");

    // The fixed pair: stored, and the BMC end takes its address.
    h = patch(HOST_IF, R"({"Oem": {"Tarmel": {"AddressType": "FixedPair"}}})");
    ASSERT_EQ(h.status, 200) << h.body;
    EXPECT_EQ(h.json()["Oem"]["Tarmel"]["AddressType"], "FixedPair") << h.body;
    EXPECT_EQ(store_get("usbif_addr_type"), "1");
    EXPECT_TRUE(wait_until([] { return kernel("ip -4 addr show dev usb0").find("169.254.95.118") != std::string::npos; },
                           10000))
        << kernel("ip -4 addr show dev usb0");
    EXPECT_EQ(get(HOST_IF, ADMIN).json()["Oem"]["Tarmel"]["BMCEnd"]["ConfiguredIPv4Address"], "169.254.95.118");
    // IPv6: stored, no request.
    h = patch(HOST_IF, R"({"Oem": {"Tarmel": {"AddressType": "IPv6"}}})");
    ASSERT_EQ(h.status, 200) << h.body;
    // Goes from the "1" stored above to "0", so the check shows that an existing value is
    // replaced.
    EXPECT_EQ(store_get("usbif_addr_type"), "0");
}

} // namespace
} // namespace tarmel_test
