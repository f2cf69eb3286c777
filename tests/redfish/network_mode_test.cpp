// The network mode on Managers/bmc: read, switched by PATCH, as a trial
// when the client's own interface moves; the default-route owner.
#include "redfish_fixture.hpp"

namespace tarmel_test {
namespace {

const std::string MANAGER = "/redfish/v1/Managers/bmc";

// Yields null when the answer has no such object, so the comparisons on its fields then fail
// rather than find a value.
nlohmann::json mode_of(const Http &h)
{
    return h.json()["Oem"]["Tarmel"]["NetworkMode"];
}

class RedfishMode : public RedfishTest {
protected:
    void SetUp() override
    {
        // The trial control opens to the service's group (here: root's
        // service is a member of every group).
        ASSERT_EQ(run("groupadd --system tarmel-control 2>&1"), 0);
        // Runs after the group is made, so whatever the base fixture starts already finds it.
        RedfishTest::SetUp();
    }
};

TEST_F(RedfishMode, ModesAreListedAndASwitchIsTheDaemons)
{
    Http h = get(MANAGER, ADMIN);
    ASSERT_EQ(h.status, 200) << h.body;
    nlohmann::json nm = mode_of(h);
    EXPECT_EQ(nm["InterfaceMode"], "shared") << nm.dump();
    EXPECT_EQ(nm["NetMode"], 1);
    ASSERT_EQ(nm["Modes"].size(), 2u) << nm.dump();
    EXPECT_EQ(nm["Modes"][1]["Name"], "DEDICATED");
    // SwitchWith tells a client what to send: this "dedicated" is the very value the PATCH further
    // down uses.
    EXPECT_EQ(nm["Modes"][1]["SwitchWith"][0]["InterfaceMode"], "dedicated");
    EXPECT_EQ(nm["Modes"][1]["Devices"][0], nlohmann::json({{"Name", "eth1"}, {"Type", "DEDICATED"}}));
    EXPECT_EQ(h.json()["Oem"]["Tarmel"]["DefaultRouteOwner"]["@odata.id"], IF0);

    struct Bad {
        const char *body;
        const char *id;
    };
    // Each row has one wrong part. The row with TrialSeconds 5 names a mode that is accepted
    // later, so the trial length alone refuses it, and NetMode can be read but not be used to
    // switch.
    const Bad table[] = {
        {R"({"Oem": {"Tarmel": {"NetworkMode": {"InterfaceMode": "wifi"}}}})", "PropertyValueNotInList"},
        {R"({"Oem": {"Tarmel": {"NetworkMode": {"InterfaceMode": 1}}}})", "PropertyValueTypeError"},
        {R"({"Oem": {"Tarmel": {"NetworkMode": {"NetMode": 2}}}})", "PropertyNotWritable"},
        {R"({"Oem": {"Tarmel": {"TrialSeconds": 5, "NetworkMode": {"InterfaceMode": "dedicated"}}}})",
         "PropertyValueOutOfRange"},
        {R"({"UUID": "x"})", "PropertyNotWritable"},
        // Not available: no NC-SI package for the card.
        {R"({"Oem": {"Tarmel": {"NetworkMode": {"InterfaceMode": "card-3"}}}})", "PropertyValueIncorrect"},
    };
    for (const Bad &b : table) {
        Http r = patch(MANAGER, b.body);
        EXPECT_EQ(r.status, 400) << b.body << " " << r.body;
        EXPECT_EQ(message_id(r), b.id) << b.body << " " << r.body;
    }
    // One refused body named the valid mode "dedicated"; still being "shared" shows that a body is
    // refused whole and not applied in part.
    EXPECT_EQ(mode_of(get(MANAGER, ADMIN))["InterfaceMode"], "shared");

    // From 127.0.0.1 no interface of the BMC moves under the client: the
    // switch is answered with its outcome.
    h = patch(MANAGER, R"({"Oem": {"Tarmel": {"NetworkMode": {"InterfaceMode": "dedicated"}}}})");
    ASSERT_EQ(h.status, 200) << h.body;
    EXPECT_EQ(mode_of(h)["InterfaceMode"], "dedicated") << h.body;
    // Starts at a value that is neither mode, so a call that left it untouched could not pass for
    // a success.
    uint8_t mode = 9;
    ASSERT_EQ(murb_tarmel_netmgetmode(&mode), 0u);
    // The library counts differently from NetMode above: there 1 went with shared, here 1 goes
    // with dedicated.
    EXPECT_EQ(mode, 1);
    nlohmann::json members = get("/redfish/v1/Managers/bmc/EthernetInterfaces", ADMIN).json()["Members"];
    // The collection follows the mode in force, so eth1 now comes first.
    EXPECT_EQ(members[0]["@odata.id"], "/redfish/v1/Managers/bmc/EthernetInterfaces/eth1") << members.dump();
}

TEST_F(RedfishMode, ASwitchUnderTheClientIsATrialAnsweredFirst)
{
    settle();
    // Connected through eth0's address: the switch takes it away.
    write_file("/tmp/redfish_req", R"({"Oem": {"Tarmel": {"NetworkMode": {"InterfaceMode": "dedicated"}}}})");
    // The third argument sends the request to eth0's address. With the same body over loopback the
    // switch is made at once and without a trial.
    Http h = curl("-u '" + ADMIN + "' -X PATCH -H 'Content-Type: application/json' --data-binary @/tmp/redfish_req",
                  MANAGER, "192.168.10.41");
    ASSERT_EQ(h.status, 200) << h.body;
    EXPECT_NE(h.body.find("as a trial of 120 s"), std::string::npos) << h.body;
    EXPECT_NE(h.body.find("Reconnect at an address from DHCP"), std::string::npos) << h.body;
    // Declared outside the lambda so that a timeout can print the last state seen.
    nlohmann::json nm;
    // The trial is armed first, then the switch goes.
    ASSERT_TRUE(wait_until(
        [&] {
            nm = mode_of(get(MANAGER, ADMIN));
            // Both conditions are needed: with the trial armed first, a GET can already show Trial
            // while the mode is still shared.
            return nm.contains("Trial") && nm["InterfaceMode"] == "dedicated";
        },
        15000))
        << nm.dump();
    // The daemon records the service as the one who started the trial, not the account that sent
    // the PATCH.
    EXPECT_EQ(nm["Trial"]["By"], "tarmel-redfish");
    // Cancel puts the mode before it back.
    Http c = curl("-u '" + ADMIN + "' -X POST -H 'Content-Type: application/json' -d '{}'",
                  MANAGER + "/Actions/Oem/TarmelManager.CancelNetworkMode");
    ASSERT_EQ(c.status, 200) << c.body;
    // The two waits together take at most about 30 s, well within the 120 s of the trial, so the
    // return to shared comes from Cancel and not from the trial running out.
    ASSERT_TRUE(wait_until([&] { return mode_of(get(MANAGER, ADMIN))["InterfaceMode"] == "shared"; }, 15000));
}

} // namespace
} // namespace tarmel_test

namespace tarmel_test {
namespace {

TEST_F(RedfishMode, TheDefaultRouteOwnerIsPatchedToAMemberOfTheModeInForce)
{
    // A member of the mode in force besides eth0, and so a possible owner; eth2 in the table is
    // none.
    const std::string USB0 = "/redfish/v1/Managers/bmc/EthernetInterfaces/usb0";
    struct Bad {
        std::string body;
        const char *id;
    };
    // The owner must be a link object, not a bare name. The last two rows name the acceptable
    // usb0, so they fail on what stands beside it: a trial, or a mode switch in the same body.
    const Bad table[] = {
        {R"({"Oem": {"Tarmel": {"DefaultRouteOwner": "eth0"}}})", "PropertyValueTypeError"},
        {R"({"Oem": {"Tarmel": {"DefaultRouteOwner": {"@odata.id": "/redfish/v1/Managers/bmc/EthernetInterfaces/eth2"}}}})",
         "PropertyValueIncorrect"},
        {R"({"Oem": {"Tarmel": {"DefaultRouteOwner": {"@odata.id": ")" + USB0 + R"("}, "TrialSeconds": 60}}})",
         "PropertyValueIncorrect"},
        {R"({"Oem": {"Tarmel": {"DefaultRouteOwner": {"@odata.id": ")" + USB0 +
             R"("}, "NetworkMode": {"InterfaceMode": "dedicated"}}}})",
         "PropertyValueConflict"},
    };
    for (const Bad &b : table) {
        Http r = patch(MANAGER, b.body);
        EXPECT_EQ(r.status, 400) << b.body << " " << r.body;
        EXPECT_EQ(message_id(r), b.id) << b.body << " " << r.body;
    }
    // No refused body may have moved the owner, although two of them named a valid one.
    EXPECT_EQ(get(MANAGER, ADMIN).json()["Oem"]["Tarmel"]["DefaultRouteOwner"]["@odata.id"], IF0);

    Http h = patch(MANAGER, R"({"Oem": {"Tarmel": {"DefaultRouteOwner": {"@odata.id": ")" + USB0 + R"("}}}})");
    ASSERT_EQ(h.status, 200) << h.body;
    EXPECT_EQ(h.json()["Oem"]["Tarmel"]["DefaultRouteOwner"]["@odata.id"], USB0) << h.body;
    // Taking the role must also withdraw eth0's default route from the kernel, not just change the
    // record.
    EXPECT_EQ(kernel("ip -4 route show default").find("dev eth0"), std::string::npos);
    EXPECT_NE(read_file("/etc/sysconfig/network_config/netmode_conf.ini").find("route_entry-2 = default"),
              std::string::npos);
    h = patch(MANAGER, R"({"Oem": {"Tarmel": {"DefaultRouteOwner": {"@odata.id": ")" + IF0 + R"("}}}})");
    ASSERT_EQ(h.status, 200) << h.body;
    EXPECT_NE(kernel("ip -4 route show default").find("via 192.168.10.1 dev eth0"), std::string::npos);
}

} // namespace
} // namespace tarmel_test
