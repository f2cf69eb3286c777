// PATCH of an EthernetInterface end to end: the kernel, net_config.ini and
// the next GET agree; DHCP and back; bad bodies change nothing; ETags; trials.
#include "dhcp_server.hpp"
#include "redfish_fixture.hpp"

namespace tarmel_test {
namespace {

const char *const NET_CONFIG = "/etc/sysconfig/network_config/net_config.ini";

// The arguments go into a shell line as they are, so the caller quotes the JSON. Error output is
// merged into the result and the exit status is dropped: a failure shows when the text does not
// parse as the expected object.
std::string redfishtool(const std::string &args)
{
    std::string out;
    run("env -u REQUESTS_CA_BUNDLE -u CURL_CA_BUNDLE redfishtool -S Always -T 30 -r 127.0.0.1:" +
            std::to_string(REDFISH_PORT) + " -u alice -p Admin-pw-1 " + args + " 2>&1",
        &out);
    return out;
}

TEST_F(RedfishTest, StaticAddressPatchedWithRedfishtoolIsInTheKernelTheFileAndTheNextGet)
{
    // redfishtool GETs the ETag and sends it as If-Match: the resource must
    // not change in between (an address leaving "tentative" changes it).
    settle();
    std::string out = redfishtool("raw PATCH " + IF0 +
                                  " -d '{\"IPv4StaticAddresses\": [{\"Address\": \"192.168.10.77\"}]}'");
    // With exceptions off, text that is no JSON gives a discarded value. That is no object, so the
    // assertion below prints the raw output.
    nlohmann::json answer = nlohmann::json::parse(out, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << out;
    EXPECT_EQ(answer["IPv4Addresses"][0]["Address"], "192.168.10.77") << out;

    EXPECT_NE(kernel("ip -4 addr show dev eth0").find("inet 192.168.10.77/24"), std::string::npos);
    // The new address replaces the old one; it is not added beside it.
    EXPECT_EQ(kernel("ip -4 addr show dev eth0").find("192.168.10.41"), std::string::npos);
    EXPECT_NE(kernel("ip -4 route").find("default via 192.168.10.1 dev eth0"), std::string::npos)
        << "the gateway stayed";
    std::string ini = read_file(NET_CONFIG);
    EXPECT_NE(ini.find("192.168.10.77"), std::string::npos) << ini;

    nlohmann::json now = get(IF0, ADMIN).json();
    // The body named only the address, so the mask and the gateway in this full comparison are
    // those the interface had before.
    EXPECT_EQ(now["IPv4Addresses"][0], nlohmann::json({{"Address", "192.168.10.77"}, {"SubnetMask", "255.255.255.0"},
                                                        {"AddressOrigin", "Static"}, {"Gateway", "192.168.10.1"}}));
    EXPECT_EQ(now["IPv4StaticAddresses"][0]["Address"], "192.168.10.77");
    EXPECT_EQ(now["IPv4StaticAddresses"][0]["Gateway"], "192.168.10.1");
}

TEST_F(RedfishTest, DhcpOnShowsTheLeaseAndStaticAgainKeepsTheGateway)
{
    // Stays in scope to the end of the test, so the server is there for the whole time DHCP is on.
    Dnsmasq server("eth0", "10.77.0");
    Http h = patch(IF0, R"({"DHCPv4": {"DHCPEnabled": true}})");
    ASSERT_EQ(h.status, 200) << h.body;
    nlohmann::json lease;
    // The PATCH can be answered before a lease exists, so the address is polled for up to 30 s.
    ASSERT_TRUE(wait_until(
        [&] {
            nlohmann::json j = get(IF0, ADMIN).json();
            for (const auto &a : j["IPv4Addresses"]) {
                // rfind with position 0 looks at the start only, making this a prefix test. A
                // left-over 192.168.10.x address does not match, and the one that does is copied
                // out because j ends with the lambda.
                if (a["Address"].get<std::string>().rfind("10.77.0.", 0) == 0) {
                    lease = a;
                    return true;
                }
            }
            return false;
        },
        30000))
        << log_text();
    EXPECT_EQ(lease["AddressOrigin"], "DHCP");
    EXPECT_EQ(lease["Gateway"], "10.77.0.1");
    EXPECT_EQ(get(IF0, ADMIN).json()["DHCPv4"]["DHCPEnabled"], true);

    // Back to static in one PATCH, without a word on the gateway.
    h = patch(IF0, R"({"DHCPv4": {"DHCPEnabled": false},
                       "IPv4StaticAddresses": [{"Address": "10.77.0.200", "SubnetMask": "255.255.255.0"}]})");
    ASSERT_EQ(h.status, 200) << h.body;
    nlohmann::json j = h.json();
    EXPECT_EQ(j["DHCPv4"]["DHCPEnabled"], false);
    EXPECT_EQ(j["IPv4StaticAddresses"][0]["Address"], "10.77.0.200");
    EXPECT_EQ(j["IPv4StaticAddresses"][0]["Gateway"], "10.77.0.1");
    EXPECT_NE(kernel("ip -4 route").find("default via 10.77.0.1 dev eth0"), std::string::npos) << kernel("ip -4 route");
    EXPECT_NE(kernel("ip -4 addr show dev eth0").find("inet 10.77.0.200/24"), std::string::npos);
}

TEST_F(RedfishTest, BadBodiesAreRefusedWholeAndChangeNothing)
{
    settle();
    // Taken only after settle(): an address still leaving "tentative" would change the kernel's
    // text and look like an effect of the bad bodies.
    const std::string ini_before = read_file(NET_CONFIG);
    const std::string kernel_before = kernel("ip addr show dev eth0; ip -4 route; ip -6 route show dev eth0");
    const TARMEL_IFCONF record_before = current(1);
    struct Case {
        const char *body;
        const char *id;
    };
    // Several rows pair MTUSize 1400, a value accepted elsewhere in these tests, with one bad
    // field. Were the good half applied before the bad one is found, the comparisons at the end
    // would show it. VLANId 4095 is one past the highest usable VLAN number, 4094.
    const Case table[] = {
        {R"({"MTUSize": )", "MalformedJSON"},
        {R"({})", "EmptyJSON"},
        {R"({"MTUSize": 1400, "Colour": "blue"})", "PropertyUnknown"},
        {R"({"MTUSize": "1400"})", "PropertyValueTypeError"},
        {R"({"MTUSize": 1400, "IPv4StaticAddresses": [{"Address": "192.168.10.300"}]})", "PropertyValueFormatError"},
        {R"({"DHCPv6": {"OperatingMode": "Sometimes"}})", "PropertyValueNotInList"},
        {R"({"VLAN": {"VLANEnable": true, "VLANId": 4095}})", "PropertyValueOutOfRange"},
        {R"({"MTUSize": 1400, "PermanentMACAddress": "00:11:22:33:44:55"})", "PropertyNotWritable"},
        {R"({"IPv4StaticAddresses": [{"Address": "10.9.9.9"}]})", "PropertyValueConflict"},
        // The front ends' table of ranges, with the range named.
        {R"({"MTUSize": 60})", "PropertyValueOutOfRange"},
        // The gateway rule of every front end: off the subnet is refused up front.
        {R"({"IPv4StaticAddresses": [{"Address": "192.168.10.77", "Gateway": "192.168.20.1"}]})",
         "PropertyValueIncorrect"},
        // The library's own check: an address it does not take.
        {R"({"IPv4StaticAddresses": [{"Address": "127.0.0.5", "SubnetMask": "255.0.0.0", "Gateway": null}]})",
         "PropertyValueIncorrect"},
        // The default MAC, where none is recorded: it would change nothing.
        {R"({"MACAddress": "FF:FF:FF:FF:FF:FF"})", "PropertyValueIncorrect"},
    };
    for (const Case &c : table) {
        Http h = patch(IF0, c.body);
        EXPECT_EQ(h.status, 400) << c.body << "\n" << h.body;
        EXPECT_EQ(message_id(h), c.id) << c.body << "\n" << h.body;
    }
    // Lower case here, upper case in the table: both must be recognised as the default MAC, and
    // the message names the interface by number.
    EXPECT_NE(patch(IF0, R"({"MACAddress": "ff:ff:ff:ff:ff:ff"})").body.find("Interface 1 has no default MAC recorded"),
              std::string::npos);
    Http range = patch(IF0, R"({"MTUSize": 60})");
    // 60 is under the lower bound of 68. The text also tells the second bound, so a client does
    // not try 68 and fail again while IPv6 is on.
    EXPECT_NE(range.body.find("68 to 1500, at least 1280 while IPv6 is on"), std::string::npos) << range.body;
    Http gw = patch(IF0, R"({"IPv4StaticAddresses": [{"Address": "192.168.10.77", "Gateway": "192.168.20.1"}]})");
    // The pointer includes the array index 0, so a client can tell which address entry is meant.
    // The /24 in the message comes from the current mask, as the body gave none.
    EXPECT_NE(gw.body.find("#/IPv4StaticAddresses/0/Gateway"), std::string::npos) << gw.body;
    EXPECT_NE(gw.body.find("not on the subnet of 192.168.10.77/24"), std::string::npos) << gw.body;
    Http lib = patch(IF0, R"({"IPv4StaticAddresses": [{"Address": "127.0.0.5", "SubnetMask": "255.0.0.0", "Gateway": null}]})");
    EXPECT_NE(lib.body.find("TARMEL_E_REQ_V4_ADDR"), std::string::npos) << "code and name told: " << lib.body;
    // Three views must agree that nothing moved: the file, the kernel, and the record read by
    // interface number.
    EXPECT_EQ(read_file(NET_CONFIG), ini_before);
    EXPECT_EQ(kernel("ip addr show dev eth0; ip -4 route; ip -6 route show dev eth0"), kernel_before);
    TARMEL_IFCONF record_after = current(1);
    // Compares the raw bytes, so a change in a field no other check names would show as well.
    EXPECT_EQ(std::memcmp(&record_before, &record_after, sizeof record_after), 0);
}

TEST_F(RedfishTest, EtagsGuardAPatchAndSpareAGet)
{
    settle();
    Http h = get(IF0, ADMIN);
    std::string tag = h.header("etag");
    // 16 digits and the two quotes make 18 characters; a weak tag would carry W/ in front and be
    // longer.
    ASSERT_EQ(tag.size(), 18u) << "a strong tag: " << tag;
    EXPECT_EQ(curl("-u '" + ADMIN + "' -H 'If-None-Match: " + tag + "'", IF0).status, 304);

    // This tag has the right form, 16 digits in quotes, so the 412 comes from the mismatch and not
    // from a malformed header.
    Http stale = patch(IF0, R"({"MTUSize": 1400})", ADMIN, "-H 'If-Match: \"0123456789abcdef\"'");
    EXPECT_EQ(stale.status, 412);
    EXPECT_EQ(message_id(stale), "PreconditionFailed");
    EXPECT_EQ(current(1).ifDev.MTU, 1500);

    // The tag from the first GET still holds, because the refused PATCH changed nothing.
    Http fresh = patch(IF0, R"({"MTUSize": 1400})", ADMIN, "-H 'If-Match: " + tag + "'");
    EXPECT_EQ(fresh.status, 200) << fresh.body;
    EXPECT_EQ(fresh.json()["MTUSize"], 1400);
    // The content changed, so the tag must too; a client needs the new one for its next guarded
    // PATCH.
    EXPECT_NE(fresh.header("etag"), tag);
    EXPECT_NE(kernel("ip link show dev eth0").find("mtu 1400"), std::string::npos);
}

TEST_F(RedfishTest, ATrialShowsItselfAndEndsByCancelOrConfirm)
{
    const std::string actions = IF0 + "/Actions/Oem/TarmelEthernetInterface.";
    // Sends an empty object to one of the trial's actions; what is the last word of the action's
    // name.
    auto post = [&](const std::string &what) {
        return curl("-u '" + ADMIN + "' -X POST -H 'Content-Type: application/json' -d '{}'", actions + what);
    };
    Http h = patch(IF0, R"({"MTUSize": 1400, "Oem": {"Tarmel": {"TrialSeconds": 60}}})");
    ASSERT_EQ(h.status, 200) << h.body;
    nlohmann::json j = h.json();
    EXPECT_EQ(j["MTUSize"], 1400);
    ASSERT_TRUE(j["Oem"]["Tarmel"].contains("Trial")) << h.body;
    // A UTC time of the form YYYY-MM-DDThh:mm:ssZ has exactly 20 characters, so this checks the
    // form without knowing the time.
    EXPECT_EQ(j["Oem"]["Tarmel"]["Trial"]["Deadline"].get<std::string>().size(), 20u) << h.body;
    EXPECT_FALSE(j["Oem"]["Tarmel"]["Trial"]["Previous"].empty()) << h.body;
    // The target is compared with the path post() uses, so the advertised action and the one
    // called are the same.
    EXPECT_EQ(j["Actions"]["Oem"]["#TarmelEthernetInterface.Cancel"]["target"], actions + "Cancel");

    EXPECT_EQ(post("Cancel").status, 200);
    // The wait ends after 10 s, long before the 60 s of the trial, so the old MTU comes back
    // through Cancel and not through the deadline.
    EXPECT_TRUE(wait_until([&] { return kernel("ip link show dev eth0").find("mtu 1500") != std::string::npos; }, 10000))
        << "the settings before the trial are back";
    EXPECT_FALSE(get(IF0, ADMIN).json()["Oem"]["Tarmel"].contains("Trial"));
    EXPECT_EQ(message_id(post("Confirm")), "GeneralError") << "no trial runs";

    // Starts from the restored 1500 again, so the 1400 found after Confirm belongs to this second
    // trial.
    ASSERT_EQ(patch(IF0, R"({"MTUSize": 1400, "Oem": {"Tarmel": {"TrialSeconds": 60}}})").status, 200);
    EXPECT_EQ(post("Confirm").status, 200);
    EXPECT_FALSE(get(IF0, ADMIN).json()["Oem"]["Tarmel"].contains("Trial"));
    EXPECT_EQ(current(1).ifDev.MTU, 1400) << "confirmed: the change stays";
    EXPECT_EQ(message_id(patch(IF0, R"({"Oem": {"Tarmel": {"TrialSeconds": 5}}})")), "PropertyValueOutOfRange");
    EXPECT_EQ(get("/redfish/v1/JsonSchemas/TarmelEthernetInterface", ADMIN).json()["Schema"], 
              "#TarmelEthernetInterface.v1_0_0.TarmelEthernetInterface");
}

TEST_F(RedfishTest, AConfiguredStaticAddressInTheLinkLocalRangeIsStatic)
{
    // usb0's configured 169.254.0.17/24 is held by the kernel as configured.
    nlohmann::json usb0 = get("/redfish/v1/Managers/bmc/EthernetInterfaces/usb0", ADMIN).json();
    // Exactly one entry: the address must not show up twice, once as configured and once as found
    // in the kernel.
    ASSERT_EQ(usb0["IPv4Addresses"].size(), 1u) << usb0.dump();
    EXPECT_EQ(usb0["IPv4Addresses"][0]["Address"], "169.254.0.17");
    EXPECT_EQ(usb0["IPv4Addresses"][0]["AddressOrigin"], "Static");
    EXPECT_EQ(usb0["IPv4StaticAddresses"][0]["Address"], "169.254.0.17");
}

TEST_F(RedfishTest, APartRecordedOnlyAnswersWithAWarning)
{
    // The sandbox kernel has no 802.1q: the VLAN is kept in the
    // configuration, not in force.
    Http h = patch(IF0, R"({"VLAN": {"VLANEnable": true, "VLANId": 10}})");
    // The request counts as done because the setting was stored. The shortfall is told by the
    // message and by the health, not by the status code.
    ASSERT_EQ(h.status, 200) << h.body;
    nlohmann::json j = h.json();
    ASSERT_TRUE(j.contains("@Message.ExtendedInfo")) << h.body;
    EXPECT_EQ(j["@Message.ExtendedInfo"][0]["MessageSeverity"], "Warning");
    // Reports the configured value although the kernel does not apply it; Status is what tells the
    // two apart.
    EXPECT_EQ(j["VLAN"]["VLANEnable"], true);
    EXPECT_EQ(j["Status"]["Health"], "Warning");
}

} // namespace
} // namespace tarmel_test
