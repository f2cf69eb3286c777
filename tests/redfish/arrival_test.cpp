// A change of the address the client is connected through: answered first
// (200, with a Warning header and a message that name the trial and its
// deadline), then applied as a trial that the first request of the same
// account at the new address keeps; a client that never comes back gets the
// old address back, and the member says so in its conditions. TrialSeconds
// 0 and the service's --no-address-trials make such a change no trial.
#include "redfish_fixture.hpp"
#include "trial_client.hpp"

namespace tarmel_test {
namespace {

const std::string OLD = "192.168.10.41";
const std::string NEW = "192.168.10.78";

std::string move_to(const std::string &address, const std::string &oem = "")
{
    return R"({"IPv4StaticAddresses": [{"Address": ")" + address + R"("}])" +
           (oem.empty() ? "" : ", " + oem) + "}";
}

class ArrivalTest : public RedfishTest {
protected:
    void SetUp() override
    {
        // A trial second of 200 ms: the default trial of 120 s lasts 24 s,
        // long enough for a client's next request on a loaded (or emulated)
        // machine, short enough to see the rollback.
        setenv("TARMELD_TRIAL_SECOND_MS", "200", 1);
        RedfishTest::SetUp();
    }
    void TearDown() override
    {
        RedfishTest::TearDown();
        unsetenv("TARMELD_TRIAL_SECOND_MS");
    }
    // The PATCH sent through the address from.
    static Http readdress(const std::string &from, const std::string &body)
    {
        write_file("/tmp/redfish_req", body);
        return curl("-u '" + ADMIN + "' -X PATCH -H 'Content-Type: application/json' --data-binary @/tmp/redfish_req",
                    IF0, from);
    }
    static bool holds(const std::string &address)
    {
        return kernel("ip -4 addr show dev eth0").find("inet " + address + "/24") != std::string::npos;
    }
    static bool trial_runs() { return !toolcommon::running_trials().empty(); }
    static std::string conditions(const nlohmann::json &member)
    {
        return member["Status"].value("Conditions", nlohmann::json::array()).dump();
    }
};

TEST_F(ArrivalTest, TheFirstRequestOfTheSameAccountAtTheNewAddressKeepsTheChange)
{
    Http login = curl("-X POST -H 'Content-Type: application/json' "
                      "-d '{\"UserName\":\"alice\",\"Password\":\"Admin-pw-1\"}'",
                      "/redfish/v1/SessionService/Sessions");
    ASSERT_EQ(login.status, 201) << login.body;
    const std::string token = "-H 'X-Auth-Token: " + login.header("x-auth-token") + "'";
    struct Case {
        const char *how;
        std::string from, to, auth;
    };
    // HTTP Basic, then a session opened before the change.
    for (const Case &c : {Case {"Basic", OLD, NEW, "-u '" + ADMIN + "'"}, Case {"session", NEW, OLD, token}}) {
        SCOPED_TRACE(c.how);
        Http h = readdress(c.from, move_to(c.to));
        ASSERT_EQ(h.status, 200) << h.body;
        const std::string warning = h.header("warning");
        EXPECT_EQ(warning.rfind("299 - \"", 0), 0u) << warning;
        EXPECT_NE(warning.find(c.to), std::string::npos) << warning;
        nlohmann::json info = h.json()["@Message.ExtendedInfo"];
        EXPECT_EQ(info[0]["MessageId"], "Base.1.22.1.PropertyValueModified") << h.body;
        EXPECT_NE(info[0].dump().find("arrives at " + c.to + " by "), std::string::npos) << h.body;
        ASSERT_TRUE(wait_until([&] { return holds(c.to) && trial_runs(); }, 10000));

        // Another account at the new address, or this one elsewhere: no arrival.
        nlohmann::json other = curl("-u '" + READER + "'", IF0, c.to).json();
        EXPECT_TRUE(other["Oem"]["Tarmel"].contains("Trial")) << other.dump();
        EXPECT_NE(conditions(other).find("A trial change runs on eth0 until"), std::string::npos) << other.dump();
        EXPECT_TRUE(curl(c.auth, "/redfish/v1/Managers/bmc").status == 200 && trial_runs());

        // Its first request there: confirmed before it is answered.
        Http there = curl(c.auth, IF0, c.to);
        ASSERT_EQ(there.status, 200) << there.body;
        EXPECT_FALSE(there.json()["Oem"]["Tarmel"].contains("Trial")) << there.body;
        EXPECT_NE(there.body.find("that confirmed the trial change on eth0"), std::string::npos) << there.body;
        EXPECT_FALSE(trial_runs());
        EXPECT_TRUE(holds(c.to));
    }
}

TEST_F(ArrivalTest, AChangeNobodyFollowsIsRolledBackAndTheMemberSaysSo)
{
    ASSERT_EQ(readdress(OLD, move_to(NEW)).status, 200);
    ASSERT_TRUE(wait_until([&] { return holds(NEW) && trial_runs(); }, 10000));
    nlohmann::json during = get(IF0, ADMIN).json(); // through 127.0.0.1: no arrival
    EXPECT_NE(conditions(during).find("A trial change runs on eth0"), std::string::npos) << during.dump();
    EXPECT_EQ(during["Status"]["Health"], "Warning");

    ASSERT_TRUE(wait_until([&] { return holds(OLD) && !holds(NEW); }, 90000)) << "not rolled back";
    nlohmann::json after = get(IF0, ADMIN).json();
    const std::string c = conditions(after);
    EXPECT_NE(c.find("A trial change on eth0 was rolled back (the deadline passed)"), std::string::npos) << c;
    EXPECT_NE(c.find("Timestamp"), std::string::npos) << c;
    EXPECT_FALSE(after["Oem"]["Tarmel"].contains("Trial"));
    EXPECT_EQ(after["IPv4Addresses"][0]["Address"], OLD);
}

TEST_F(ArrivalTest, TrialSecondsZeroOrTheServiceSettingMakeItNoTrial)
{
    struct Case {
        const char *how;
        std::string oem;
        std::vector<std::string> options;
    };
    for (const Case &c : {Case {"TrialSeconds 0", R"("Oem": {"Tarmel": {"TrialSeconds": 0}})", {}},
                          Case {"--no-address-trials", "", {"--no-address-trials"}}}) {
        SCOPED_TRACE(c.how);
        stop_service();
        service_options_ = c.options;
        start_service();
        Http h = readdress(OLD, move_to(NEW, c.oem));
        ASSERT_EQ(h.status, 200) << h.body;
        EXPECT_TRUE(h.header("warning").empty()) << h.header("warning");
        EXPECT_NE(h.body.find("not as a trial"), std::string::npos) << h.body;
        ASSERT_TRUE(wait_until([&] { return holds(NEW); }, 10000));
        EXPECT_FALSE(trial_runs());
        // Back, no trial either way.
        ASSERT_EQ(readdress(NEW, move_to(OLD, R"("Oem": {"Tarmel": {"TrialSeconds": 0}})")).status, 200);
        ASSERT_TRUE(wait_until([&] { return holds(OLD) && !holds(NEW); }, 10000));
    }
    // An asked trial still is one with the setting off.
    Http h = readdress(OLD, move_to(NEW, R"("Oem": {"Tarmel": {"TrialSeconds": 30}})"));
    EXPECT_EQ(h.header("warning").rfind("299 - ", 0), 0u) << h.body;
    ASSERT_TRUE(wait_until([&] { return holds(NEW) && trial_runs(); }, 10000));
    // Confirm there ends it itself (not taken for an arrival first).
    Http confirm = curl("-u '" + ADMIN + "' -X POST -H 'Content-Type: application/json' -d '{}'",
                        IF0 + "/Actions/Oem/TarmelEthernetInterface.Confirm", NEW);
    EXPECT_EQ(confirm.status, 200) << confirm.body;
    EXPECT_FALSE(trial_runs());
}

} // namespace
} // namespace tarmel_test
