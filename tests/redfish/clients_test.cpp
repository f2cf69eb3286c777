// Real Redfish clients against the service: redfishtool and python3-sushy
// read the interfaces, the host interface and the network mode; every payload is checked against the DMTF schema
// of its type (with python3-jsonschema, from ../shared/redfish beside the
// source tree).
#include "redfish_fixture.hpp"

namespace tarmel_test {
namespace {

// Runs outside client programs through the shell against the service the fixture brings up, then
// judges what they print. Standard error is folded into the captured text, so a failed assertion
// shows the client's own complaint. The redfishtool output is parsed as a whole or searched for a
// string, while the sushy scripts give their result as JSON on their last line. The schema test
// changes state first, by starting a trial on eth0, and then relies on the validator's exit status
// and summary.
const std::string BASE = "https://127.0.0.1:" + std::to_string(REDFISH_PORT);
const std::string SCRIPTS = std::string(TARMEL_SOURCE_DIR) + "/tests/redfish/";
// Python's requests library takes a CA bundle from these two variables, so a value inherited from
// the caller's environment could change how a client verifies the service's certificate. The
// trailing space lets a command follow directly.
const std::string CLEAN_ENV = "env -u REQUESTS_CA_BUNDLE -u CURL_CA_BUNDLE ";

TEST_F(RedfishTest, RedfishtoolReadsTheManagersInterface)
{
    std::string out;
    ASSERT_EQ(run(CLEAN_ENV + "redfishtool -S Always -T 30 -r 127.0.0.1:" + std::to_string(REDFISH_PORT) +
                      " -u alice -p Admin-pw-1 raw GET " + IF0 + " 2>&1",
                  &out),
              0)
        << out;
    // With false as the last argument a parse error gives a discarded value instead of an
    // exception, so the is_object check fails and prints the output.
    nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << out;
    EXPECT_EQ(j["Id"], "eth0");
    EXPECT_EQ(j["IPv4Addresses"][0]["Address"], "192.168.10.41");
    ASSERT_EQ(run(CLEAN_ENV + "redfishtool -S Always -T 30 -r 127.0.0.1:" + std::to_string(REDFISH_PORT) +
                      " -u alice -p Admin-pw-1 Managers -I bmc 2>&1",
                  &out),
              0)
        << out;
    EXPECT_NE(out.find("\"ManagerType\": \"BMC\""), std::string::npos) << out;
}

TEST_F(RedfishTest, SushyReadsTheInterfacesOfTheManager)
{
    std::string out;
    ASSERT_EQ(run(CLEAN_ENV + "/usr/bin/python3 " + SCRIPTS + "sushy_read.py " + BASE + " alice Admin-pw-1 2>&1", &out),
              0)
        << out;
    // Takes the last line only, so warnings printed earlier do no harm. Starting at size - 2 steps
    // over the final newline: in "warn\n[1]\n" (9 characters) the search from 7 finds the newline
    // at 4, and the text from 5 on is parsed. With no earlier newline, npos + 1 is 0 and the whole
    // output is taken.
    nlohmann::json j = nlohmann::json::parse(out.substr(out.rfind('\n', out.size() - 2) + 1), nullptr, false);
    ASSERT_TRUE(j.is_array()) << out;
    std::vector<std::string> ids;
    for (const auto &nic : j) {
        ids.push_back(nic["id"]);
    }
    // Compares the order too; the checks on j[0] below need eth0 to come first.
    EXPECT_EQ(ids, (std::vector<std::string> {"eth0", "usb0", "eth1"}));
    EXPECT_EQ(j[0]["ipv4"], nlohmann::json({"192.168.10.41"}));
    EXPECT_EQ(j[0]["mac"], "00:C0:A8:1A:2B:3C");
}

// The resources beyond the interfaces: the host interface and the network
// mode on the Manager, as redfishtool and sushy read them.
TEST_F(RedfishTest, RedfishtoolReadsTheHostInterfaceAndTheNetworkMode)
{
    const std::string tool = CLEAN_ENV + "redfishtool -S Always -T 30 -r 127.0.0.1:" + std::to_string(REDFISH_PORT) +
                             " -u alice -p Admin-pw-1 ";
    std::string out;
    ASSERT_EQ(run(tool + "raw GET /redfish/v1/Managers/bmc/HostInterfaces/1 2>&1", &out), 0) << out;
    nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << out;
    EXPECT_EQ(j["HostInterfaceType"], "NetworkHostInterface");
    EXPECT_EQ(j["ManagerEthernetInterface"]["@odata.id"], "/redfish/v1/Managers/bmc/EthernetInterfaces/usb0");
    EXPECT_EQ(j["Oem"]["Tarmel"]["BMCEnd"]["ConfiguredIPv4Address"], "169.254.0.17") << out;
    ASSERT_EQ(run(tool + "Managers -I bmc 2>&1", &out), 0) << out;
    j = nlohmann::json::parse(out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << out;
    EXPECT_EQ(j["Oem"]["Tarmel"]["NetworkMode"]["InterfaceMode"], "shared") << out;
    EXPECT_EQ(j["HostInterfaces"]["@odata.id"], "/redfish/v1/Managers/bmc/HostInterfaces") << out;
}

TEST_F(RedfishTest, SushyReadsTheNetworkModeAndTheHostInterfaces)
{
    std::string out;
    ASSERT_EQ(
        run(CLEAN_ENV + "/usr/bin/python3 " + SCRIPTS + "sushy_manager.py " + BASE + " alice Admin-pw-1 2>&1", &out), 0)
        << out;
    nlohmann::json j = nlohmann::json::parse(out.substr(out.rfind('\n', out.size() - 2) + 1), nullptr, false);
    ASSERT_TRUE(j.is_object()) << out;
    EXPECT_EQ(j["interface_mode"], "shared");
    EXPECT_EQ(j["net_mode"], 1);
    // Neither element is a pair, so the braced list becomes an array, not an object, and the order
    // counts.
    EXPECT_EQ(j["modes"], nlohmann::json({"SHARED", "DEDICATED"}));
    ASSERT_EQ(j["host_interfaces"].size(), 1u) << out;
    const nlohmann::json &h = j["host_interfaces"][0];
    EXPECT_EQ(h["type"], "NetworkHostInterface");
    EXPECT_EQ(h["enabled"], true);
    EXPECT_EQ(h["manager_nic"], "/redfish/v1/Managers/bmc/EthernetInterfaces/usb0");
    // This test records no host address, so the fixed one is expected, as in the first row of the
    // table in host_interface_test.cpp.
    EXPECT_EQ(h["host_end"], "169.254.95.120");
    EXPECT_EQ(h["host_end_source"], "Fixed");
}

TEST_F(RedfishTest, EveryPayloadIsValidAgainstItsSchema)
{
    // Beside the source tree; TARMEL_REDFISH_SCHEMAS names another place.
    const char *elsewhere = std::getenv("TARMEL_REDFISH_SCHEMAS");
    // An empty variable counts as unset.
    const std::string schemas = elsewhere != nullptr && *elsewhere != '\0'
                                    ? std::string(elsewhere)
                                    : std::string(TARMEL_SOURCE_DIR) + "/../shared/redfish/json-schema";
    // ServiceRoot.json stands for the whole directory here; the skip comes before anything is
    // changed.
    if (!file_exists(schemas + "/ServiceRoot.json")) {
        GTEST_SKIP() << "payloads not checked: no DMTF Redfish JSON schemas (DSP8010, ServiceRoot.json and the "
                        "others) at "
                     << schemas << "; they come from https://www.dmtf.org/dsp/DSP8010 (the json-schema directory "
                        "of the bundle): put them there or name the directory in TARMEL_REDFISH_SCHEMAS";
    }
    // Error answers too: a bad PATCH and a missing resource; eth0 with the
    // condition of a running trial.
    patch(IF0, R"({"MTUSize": "x", "Bogus": 1})");
    // The trial has to outlast the validator's run, or eth0's payload would no longer carry the
    // condition.
    ASSERT_EQ(patch(IF0, R"({"MTUSize": 1400, "Oem": {"Tarmel": {"TrialSeconds": 600}}})").status, 200);
    std::string out;
    int rc = run(CLEAN_ENV + "/usr/bin/python3 " + SCRIPTS + "validate_payloads.py " + BASE + " alice Admin-pw-1 " +
                     schemas + " /redfish/v1/Nothing /redfish/v1/SessionService/Sessions/none 2>&1",
                 &out);
    EXPECT_EQ(rc, 0) << out;
    // A zero exit status alone would not show that the script got as far as its summary.
    EXPECT_NE(out.find("resources checked"), std::string::npos) << out;
}

} // namespace
} // namespace tarmel_test
