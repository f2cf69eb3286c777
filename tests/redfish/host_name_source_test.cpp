// Where an interface's host name comes from: read and set through Redfish
// (Oem.Tarmel.HostNameFromDHCP) and tarmelctl by one rule, the library's
// (the lease's name taken and the own one not sent, or the other way).
#include "redfish_fixture.hpp"

namespace tarmel_test {
namespace {

const std::string IF1 = "/redfish/v1/Managers/bmc/EthernetInterfaces/eth1";
constexpr uint16_t SEND = 0x01, TAKE = 0x08;

std::string ctl(const std::string &args)
{
    std::string out;
    run(std::string(TARMEL_BINARY_DIR) + "/tools/tarmelctl " + args + " 2>&1", &out);
    return out;
}

TEST_F(RedfishTest, HostNameSourceIsOneRuleInRedfishAndTarmelctl)
{
    // eth1 sends its own name (fixture: v4_dhcp_send_hostname).
    nlohmann::json t = get(IF1, ADMIN).json()["Oem"]["Tarmel"];
    EXPECT_EQ(t["HostNameFromDHCP"], false) << t.dump();
    EXPECT_EQ(t["HostNameSource"], "the BMC's own (sent to the DHCP server)") << t.dump();
    EXPECT_NE(ctl("show 3").find("the BMC's own (sent to the DHCP server)"), std::string::npos) << ctl("show 3");

    Http bad = patch(IF1, R"({"Oem": {"Tarmel": {"HostNameFromDHCP": "yes"}}})");
    EXPECT_EQ(bad.status, 400) << bad.body;
    EXPECT_EQ(message_id(bad), "PropertyValueTypeError") << bad.body;
    bad = patch(IF1, R"({"Oem": {"Tarmel": {"HostNameSource": "DHCP"}}})");
    EXPECT_EQ(message_id(bad), "PropertyNotWritable") << bad.body;

    // From the lease, through Redfish: the bits the library's call sets.
    Http h = patch(IF1, R"({"Oem": {"Tarmel": {"HostNameFromDHCP": true}}})");
    ASSERT_EQ(h.status, 200) << h.body;
    EXPECT_EQ(h.json()["Oem"]["Tarmel"]["HostNameFromDHCP"], true) << h.body;
    EXPECT_EQ(current(3).ifIPv4.DHCP & (SEND | TAKE), TAKE);
    EXPECT_EQ(current(3).ifIPv4.DHCP & 0x06, 0x06) << "the other sources stay";
    EXPECT_NE(ctl("show 3").find("Host Name Source") , std::string::npos);
    EXPECT_NE(ctl("show 3").find("from the DHCPv4 lease"), std::string::npos) << ctl("show 3");

    // Back to its own, through tarmelctl: Redfish says the same.
    EXPECT_NE(ctl("set 3 hostname-source static --wait").find("applied"), std::string::npos)
        << ctl("show 3");
    EXPECT_EQ(current(3).ifIPv4.DHCP & (SEND | TAKE), SEND);
    EXPECT_EQ(get(IF1, ADMIN).json()["Oem"]["Tarmel"]["HostNameFromDHCP"], false);
    EXPECT_NE(ctl("set 3 hostname-source lease").find("usage"), std::string::npos);
}

} // namespace
} // namespace tarmel_test
