// Port forwarding under the manager: the service's switch and its entries,
// changed with the rules tarmelctl pfw set uses, beside a real tarmeld and
// the pfw script stand-in; each entry says where it stands.
#include "redfish_fixture.hpp"

#include "tarmelsvc.h"

namespace tarmel_test {
namespace {

const std::string PFW = "/redfish/v1/Managers/bmc/Oem/Tarmel/PortForwarding";
const std::string ENTRY3 = PFW + "/3";
const std::string SCRIPT_LOG = "/tmp/stub-pfw.log";
const std::string SCRIPT_RC = "/tmp/stub-pfw.rc";

class RedfishPfw : public RedfishTest {
protected:
    void SetUp() override
    {
        // SSH and KVMIP where the library's conflict checks read them.
        ASSERT_EQ(qav_config_set_int("pm_int_ssh_port", 22, 1), 1);
        ASSERT_EQ(qav_config_set_int("pm_bool_ssh_enabled", 1, 1), 1);
        ASSERT_EQ(qav_config_set_int("rp_int_vokp_port", 5900, 1), 1);
        remove_file(SCRIPT_RC);
        RedfishTest::SetUp();
    }
    void TearDown() override
    {
        // Also runs after an assertion has ended a test early, when the script's forced exit code
        // would otherwise stay behind for the next test.
        remove_file(SCRIPT_RC);
        RedfishTest::TearDown();
    }
    static Http post(const std::string &path, const std::string &body = "{}")
    {
        write_file("/tmp/redfish_req", body);
        return curl("-u '" + ADMIN + "' -X POST -H 'Content-Type: application/json' --data-binary @/tmp/redfish_req",
                    path);
    }
    // Returns one section of the file, from its header up to the blank line after it, or an empty
    // string if there is none. With a header at 100 and the blank line at 180 it takes 80
    // characters; in a last section without a blank line the length becomes huge and substr stops
    // at the end of the text.
    static std::string pfw_section(const std::string &name)
    {
        const std::string text = read_file("/etc/sysconfig/network_config/net_config.ini");
        size_t at = text.find("[" + name + "]");
        return at == std::string::npos ? std::string() : text.substr(at, text.find("\n\n", at) - at);
    }
};

TEST_F(RedfishPfw, EntriesAreJudgedByTheSharedRulesAndSayWhereTheyStand)
{
    Http h = get("/redfish/v1/Managers/bmc", READER);
    ASSERT_EQ(h.status, 200) << h.body;
    EXPECT_EQ(h.json()["Oem"]["Tarmel"]["PortForwarding"]["@odata.id"], PFW);
    h = patch("/redfish/v1/Managers/bmc", R"({"Oem": {"Tarmel": {"PortForwarding": {"@odata.id": "/x"}}}})");
    EXPECT_EQ(message_id(h), "PropertyNotWritable") << h.body;
    nlohmann::json s = get(PFW, READER).json();
    EXPECT_EQ(s["Members@odata.count"], 15) << s.dump();
    EXPECT_EQ(s["Members"][14]["@odata.id"], PFW + "/15");
    EXPECT_EQ(get(PFW + "/16", READER).status, 404);
    // Only the plain number is a name: "03" is no second path to entry 3, though the file and the
    // script write the number that way.
    EXPECT_EQ(get(PFW + "/03", READER).status, 404);

    // Started: no entry of the fixture keeps the port rule, and each says so.
    h = patch(PFW, R"({"ServiceEnabled": true})");
    ASSERT_EQ(h.status, 200) << h.body;
    EXPECT_EQ(h.json()["ServiceState"], "Started");
    EXPECT_NE(h.body.find("Started: 0 entries installed; not taken from net_config.ini: 1, 2, 3,"), std::string::npos)
        << h.body;
    // NotSet tells an entry nobody has filled in from one that was filled in but could not be
    // installed.
    EXPECT_EQ(get(PFW + "/1", READER).json()["Standing"]["State"], "NotSet");
    // Entry 5 in force, whole.
    h = patch(PFW + "/5", R"({"Enabled": true, "ServiceName": "web-host", "Protocol": "TCP", "IPVersion": "IPv4",
                              "IngressInterface": 1, "IngressPort": 6000, "EgressAddress": "169.254.0.2",
                              "EgressPort": 6001})");
    ASSERT_EQ(h.status, 200) << h.body;
    EXPECT_EQ(h.json()["Standing"]["State"], "InForce") << h.body;

    // Taken after the service is started and before the first bad body, so that any difference
    // later comes from the table.
    const std::string before = pfw_section("pfw-03");
    struct Bad {
        const char *body;
        const char *id, *pointer, *said;
    };
    // Each row gives the message, the pointer to the field at fault and a part of the text. In the
    // row with ports 2223 and 22 only the second is not above 1024, so the pointer must name
    // EgressPort and not IngressPort.
    const Bad table[] = {
        // The port of another enabled service, or of another entry, named.
        {R"({"Enabled": true, "IngressInterface": 1, "IngressPort": 5900, "EgressPort": 2022})", "PropertyValueIncorrect",
         "#/IngressPort", "Port 5900 is used by KVMIP"},
        {R"({"Enabled": true, "IngressInterface": 1, "IngressPort": 6000, "EgressPort": 2022})", "PropertyValueIncorrect",
         "#/IngressPort", "Port 6000 is used by port-forwarding entry 5"},
        // The library's port rule of entries 1..11, on the field that breaks it.
        {R"({"IngressInterface": 1, "IngressPort": 2223, "EgressPort": 22})", "PropertyValueOutOfRange", "#/EgressPort",
         "Entries 1..11 need ingress and egress ports above 1024"},
        // An interface without a device in the mode in force.
        {R"({"IngressInterface": 4, "EgressPort": 2022})", "PropertyValueIncorrect", "#/IngressInterface",
         "Interface 4 has no device"},
        {R"({"IngressPort": 70000})", "PropertyValueOutOfRange", "#/IngressPort", "from 1 to 65535"},
        {R"({"Protocol": "SCTP"})", "PropertyValueNotInList", "#/Protocol", "TCP, UDP or TCP+UDP"},
        {R"({"ServiceName": "a;b"})", "PropertyValueIncorrect", "#/ServiceName", "printable ASCII only"},
        {R"({"EgressAddress": "host"})", "PropertyValueFormatError", "#/EgressAddress", "no IPv4 or IPv6 address"},
        {R"({"IngressPort": "2223"})", "PropertyValueTypeError", "#/IngressPort", ""},
        {R"({"EventText": "me"})", "PropertyNotWritable", "#/EventText", ""},
        {R"({"Gopher": 1})", "PropertyUnknown", "#/Gopher", ""},
    };
    for (const Bad &b : table) {
        Http r = patch(ENTRY3, b.body);
        EXPECT_EQ(r.status, 400) << b.body << " " << r.body;
        EXPECT_EQ(message_id(r), b.id) << b.body << " " << r.body;
        EXPECT_NE(r.body.find(b.pointer), std::string::npos) << b.body << " " << r.body;
        EXPECT_NE(r.body.find(b.said), std::string::npos) << b.body << " " << r.body;
    }
    // Most rows mix good fields with the bad one; an unchanged section shows that the good ones
    // were not written either.
    EXPECT_EQ(pfw_section("pfw-03"), before) << "nothing was kept";

    // Accepted: stored, written to the file, installed by the script.
    remove_file(SCRIPT_LOG);
    h = patch(ENTRY3, R"({"Enabled": true, "IngressInterface": 1, "IngressPort": 2223, "EgressPort": 2022})");
    ASSERT_EQ(h.status, 200) << h.body;
    nlohmann::json e = h.json();
    EXPECT_EQ(e["Standing"]["State"], "InForce") << e.dump();
    EXPECT_EQ(e["IngressDevice"], "eth0");
    EXPECT_EQ(e["ServiceName"], "ssh-host") << "unnamed fields keep the entry's value";
    EXPECT_EQ(e["EventText"], "tarmel-redfish");
    EXPECT_NE(read_file(SCRIPT_LOG).find("set|03|on|tcp|eth0|2223|169.254.0.2|2022|"), std::string::npos)
        << read_file(SCRIPT_LOG);
    EXPECT_NE(pfw_section("pfw-03").find("ingressport = 2223"), std::string::npos) << pfw_section("pfw-03");

    // The script refuses the next one: stored, and said to be not installed.
    write_file(SCRIPT_RC, "3\n");
    h = patch(ENTRY3, R"({"EgressPort": 2023})");
    ASSERT_EQ(h.status, 200) << h.body;
    EXPECT_EQ(h.json()["@Message.ExtendedInfo"][0]["MessageId"], "Base.1.22.1.GeneralError") << h.body;
    // Read again by a separate GET, so the failure has to be kept with the entry and not only be
    // told in the PATCH's answer.
    e = get(ENTRY3, READER).json();
    EXPECT_EQ(e["Standing"]["State"], "ScriptFailed") << e.dump();
    EXPECT_NE(e["Standing"]["Text"].get<std::string>().find("failed (exit 3)"), std::string::npos) << e.dump();
    EXPECT_EQ(e["Status"]["Health"], "Warning");
    // Must go before Clear, which runs the script too and would get the same exit code.
    remove_file(SCRIPT_RC);

    // Cleared by its action.
    remove_file(SCRIPT_LOG);
    h = post(ENTRY3 + "/Actions/TarmelPortForwardingEntry.Clear");
    ASSERT_EQ(h.status, 200) << h.body;
    EXPECT_EQ(h.json()["Enabled"], false);
    // A cleared name is the four-letter string "null", not a JSON null.
    EXPECT_EQ(h.json()["ServiceName"], "null");
    EXPECT_NE(read_file(SCRIPT_LOG).find("del|03|"), std::string::npos) << read_file(SCRIPT_LOG);

    // Stopped: an entry set now is stored, and said to be not in force.
    ASSERT_EQ(patch(PFW, R"({"ServiceEnabled": false})").json()["ServiceState"], "Stopped");
    // Removed after the stop, so that whatever the stop itself logs does not count against the
    // check below.
    remove_file(SCRIPT_LOG);
    // All fields are sent, since Clear has just emptied the entry and there are no earlier values
    // to fall back on.
    h = patch(ENTRY3, R"({"Enabled": true, "ServiceName": "ssh-host", "Protocol": "TCP", "IPVersion": "IPv4",
                          "IngressInterface": 1, "IngressPort": 2224, "EgressAddress": "169.254.0.2", "EgressPort": 2022})");
    ASSERT_EQ(h.status, 200) << h.body;
    EXPECT_EQ(h.json()["Standing"]["State"], "Stopped") << h.body;
    EXPECT_NE(h.body.find("forwarding is stopped, so it is not in force"), std::string::npos) << h.body;
    EXPECT_EQ(read_file(SCRIPT_LOG), "") << "no script runs while stopped";
    EXPECT_NE(pfw_section("pfw-03").find("ingressport = 2224"), std::string::npos) << pfw_section("pfw-03");
}

// A fleet tool's way: redfishtool's raw PATCH of an entry and its read back.
TEST_F(RedfishPfw, RedfishtoolSetsAnEntryAndReadsItBack)
{
    const std::string tool = "env -u REQUESTS_CA_BUNDLE -u CURL_CA_BUNDLE redfishtool -S Always -T 30 -r 127.0.0.1:" +
                             std::to_string(REDFISH_PORT) + " -u alice -p Admin-pw-1 raw ";
    std::string out;
    // The exit status is checked as well as the output, so an error answer that the tool reports
    // as a failure ends the test here.
    ASSERT_EQ(run(tool + "PATCH " + PFW + "/5 -d '{\"Enabled\": true, \"ServiceName\": \"web-host\", "
                         "\"IngressInterface\": 1, \"IngressPort\": 6000, \"EgressAddress\": \"169.254.0.2\", "
                         "\"EgressPort\": 6001}' 2>&1",
                  &out),
              0)
        << out;
    ASSERT_EQ(run(tool + "GET " + PFW + "/5 2>&1", &out), 0) << out;
    // Parsing without exceptions: any text that is no JSON becomes a value that fails the next
    // assertion, with the output shown.
    nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << out;
    EXPECT_EQ(j["IngressPort"], 6000);
    EXPECT_EQ(j["Standing"]["State"], "Stopped") << "forwarding is not started: stored, not in force";
    TARMEL_PFW_ENTRY e {};
    // Asks the library directly instead of the service, so a service that merely echoed what it
    // was sent would fail here.
    ASSERT_EQ(murb_tarmel_pfw_get_service_entry(5, &e), 0u);
    EXPECT_EQ(e.u16EgressPort, 6001);
}

// As its own user outside group tarmel-control the service may neither run
// the pfw script nor have the daemon run it: refused for permission, the
// entry and the file untouched.
TEST_F(RedfishPfw, OutsideTheControlGroupAChangeIsRefusedForPermission)
{
    // The fixture has started the service with more rights, so it is stopped and started again as
    // the new user. The directory work must lie between the two.
    stop_service();
    ASSERT_EQ(run("useradd --system -M tarmel-redfish && mkdir -p /tmp/redfish-own && "
                  "chown tarmel-redfish /tmp/redfish-own && chmod 700 /tmp/redfish-own"),
              0);
    // The link leads the service's usual path to a directory its new user owns. The old directory
    // goes first, since ln -s onto an existing one would put the link inside it.
    run("rm -rf /tmp/redfish && ln -s /tmp/redfish-own /tmp/redfish");
    // shadow is the only extra group, which leaves tarmel-control out. With no capabilities in the
    // bounding set and no new privileges allowed, the process cannot gain the missing right by
    // running another program.
    start_service("", {"/usr/bin/setpriv", "--reuid=tarmel-redfish", "--regid=tarmel-redfish", "--groups=shadow",
                       "--inh-caps=-all", "--bounding-set=-all", "--no-new-privs"});
    const std::string before = pfw_section("pfw-03");
    // With the service in its usual setup this body is accepted in the first test, so what refuses
    // it here is the process's own rights, not the entry or the account.
    Http h = patch(ENTRY3, R"({"Enabled": true, "IngressInterface": 1, "IngressPort": 2223, "EgressPort": 2022})");
    EXPECT_EQ(h.status, 403) << h.body;
    EXPECT_EQ(message_id(h), "InsufficientPrivilege") << h.body;
    EXPECT_NE(h.body.find("serves root and group tarmel-control only"), std::string::npos) << h.body;
    h = patch(PFW, R"({"ServiceEnabled": true})");
    EXPECT_EQ(h.status, 403) << h.body;
    EXPECT_EQ(pfw_section("pfw-03"), before);
    // Starts at an otherwise unused value and is read from the library, so the check does not rest
    // on the service's word.
    uint8_t state = 9;
    EXPECT_EQ(murb_tarmel_pfw_get_enable_state(&state), 0u);
    EXPECT_NE(state, 2) << "not started";
}

} // namespace
} // namespace tarmel_test
