// What the service says beyond the records, as the other front ends say
// it: the daemon not running, a lease awaited, a gateway not in force, a
// trial rolled back; and the ranges it publishes.
#include <filesystem>

#include "redfish_fixture.hpp"
#include "sandbox.hpp"
#include "stop_between_locks.hpp"

namespace tarmel_test {
namespace {

const std::string MANAGER = "/redfish/v1/Managers/bmc";
const std::string IF1 = "/redfish/v1/Managers/bmc/EthernetInterfaces/eth1";

// The Message of the first condition that holds text, or "".
std::string condition_with(const nlohmann::json &resource, const std::string &text, std::string *severity = nullptr)
{
    for (const nlohmann::json &c : resource["Status"].value("Conditions", nlohmann::json::array())) {
        const std::string m = c.value("Message", "");
        if (m.find(text) != std::string::npos) {
            if (severity != nullptr) {
                *severity = c.value("Severity", "");
            }
            return m;
        }
    }
    return {};
}

class RedfishTruth : public RedfishTest {
protected:
    bool stop_daemon_between_locks() { return stop_between_locks(pid_); }

    void SetUp() override
    {
        setenv("TARMELD_TRIAL_SECOND_MS", "100", 1); // a 10 s trial runs out in 1 s
        RedfishTest::SetUp();
    }
    void TearDown() override
    {
        RedfishTest::TearDown();
        unsetenv("TARMELD_TRIAL_SECOND_MS");
    }
};

TEST_F(RedfishTruth, DaemonStoppedIsCriticalOnTheManagerAndEveryMember)
{
    EXPECT_EQ(get(MANAGER, ADMIN).json()["Status"]["Health"], "OK");
    stop_daemon(SIGTERM);
    nlohmann::json m = get(MANAGER, ADMIN).json();
    EXPECT_EQ(m["Status"]["Health"], "Critical") << m.dump();
    EXPECT_NE(condition_with(m, "tarmeld is not running"), "") << m.dump();
    for (const std::string dev : {"eth0", "eth1", "usb0"}) {
        nlohmann::json j = get("/redfish/v1/Managers/bmc/EthernetInterfaces/" + dev, ADMIN).json();
        std::string severity;
        EXPECT_NE(condition_with(j, "tarmeld is not running", &severity), "") << dev << ": " << j.dump();
        EXPECT_EQ(severity, "Critical");
        EXPECT_EQ(j["Status"]["Health"], "Critical") << dev;
        EXPECT_FALSE(j["Oem"]["Tarmel"].contains("Trial"));
    }
    start_daemon();
    EXPECT_EQ(get(MANAGER, ADMIN).json()["Status"]["Health"], "OK");
}

// A daemon stopped (SIGSTOP) while the kernel loses eth0's address behind
// it: every front end says the daemon is stopped and none claims the
// address or the interface's state in force.
TEST_F(RedfishTruth, StoppedDaemonAndAnAddressGoneAreSaidAsTheyAre)
{
    ASSERT_TRUE(wait_idle());
    ASSERT_TRUE(stop_daemon_between_locks()) << log_text(); // TearDown resumes it
    ASSERT_EQ(run("ip -4 addr flush dev eth0"), 0);
    const std::string stopped = "tarmeld (pid " + std::to_string(pid_) + ") is stopped";

    nlohmann::json m = get(MANAGER, ADMIN).json();
    EXPECT_EQ(m["Status"]["Health"], "Critical") << m.dump();
    EXPECT_NE(condition_with(m, stopped), "") << m.dump();
    nlohmann::json j = get(IF0, ADMIN).json();
    EXPECT_NE(condition_with(j, stopped), "") << j.dump();
    EXPECT_EQ(j["Status"]["Health"], "Critical") << j.dump();
    EXPECT_EQ(j["IPv4Addresses"], nlohmann::json::array()) << "the kernel holds none";

    const std::string ctl = std::string(TARMEL_BINARY_DIR) + "/tools/tarmelctl";
    std::string out;
    EXPECT_NE(run(ctl + " status 1 2>&1", &out), 0) << out;
    EXPECT_NE(out.find(stopped), std::string::npos) << out;
    EXPECT_NE(out.find("192.168.10.41/24(not-held)"), std::string::npos) << out;
    EXPECT_EQ(out.find("[applied"), std::string::npos) << "a state nobody keeps: " << out;
    EXPECT_NE(run(ctl + " show 1 2>&1", &out), 0) << out;
    EXPECT_NE(out.find(stopped), std::string::npos) << out;
    EXPECT_NE(out.find("IP Address Held         : not held (kernel: none)"), std::string::npos) << out;
    EXPECT_EQ(out.find("State                   : applied"), std::string::npos) << out;
    EXPECT_EQ(run(std::string(TARMEL_BINARY_DIR) + "/tools/tarmel-lancontrol 1 get ip_addr 2>&1", &out), 0);
    EXPECT_NE(out.find("ip_addr:0.0.0.0"), std::string::npos) << out;
    EXPECT_NE(out.find(stopped), std::string::npos) << out;

    // Resumed, the daemon puts the address back and nothing stale is said.
    ASSERT_EQ(kill(pid_, SIGCONT), 0);
    ASSERT_TRUE(wait_until([] { return kernel("ip -4 addr show dev eth0").find("192.168.10.41/24") != std::string::npos; },
                           5000));
    ASSERT_TRUE(wait_until([&] { return get(MANAGER, ADMIN).json()["Status"]["Health"] == "OK"; }, 5000))
        << get(MANAGER, ADMIN).body;
    EXPECT_EQ(run(ctl + " status 1 2>&1", &out), 0) << out;
    EXPECT_NE(out.find("[applied]"), std::string::npos) << out;
}

TEST_F(RedfishTruth, LeaseAwaitedGatewayNotInForceAndRollbackAreConditions)
{
    // eth1 runs DHCP and no server answers.
    ASSERT_TRUE(wait_until([&] { return condition_with(get(IF1, ADMIN).json(), "Waiting for a DHCP lease") != ""; },
                           10000))
        << get(IF1, ADMIN).body;
    EXPECT_EQ(get(IF1, ADMIN).json()["Status"]["Health"], "Warning");
    // Since when: the daemon's time, in the words tarmelctl uses, and as the
    // condition's Timestamp.
    const std::string waiting = condition_with(get(IF1, ADMIN).json(), "Waiting for a DHCP lease since 20");
    ASSERT_NE(waiting, "") << get(IF1, ADMIN).body;
    const size_t since = waiting.find("since ");
    const std::string when = waiting.substr(since, waiting.find(';') - since); // "since 2027-01-04 05:42:35 UTC"
    std::string ctl;
    run(std::string(TARMEL_BINARY_DIR) + "/tools/tarmelctl status 2>&1", &ctl);
    EXPECT_NE(ctl.find("interface 3 (eth1): waiting for a DHCP lease " + when), std::string::npos) << when << "\n" << ctl;
    bool stamped = false;
    const nlohmann::json now = get(IF1, ADMIN).json();
    for (const nlohmann::json &c : now["Status"]["Conditions"]) {
        stamped = stamped || (c.value("Message", "") == waiting && c.value("Timestamp", "").rfind("20", 0) == 0);
    }
    EXPECT_TRUE(stamped) << now.dump();

    // A static address with a gateway: eth1 does not own the default route,
    // so its gateway is configured only, said at OK severity.
    ASSERT_EQ(patch(IF1, R"({"DHCPv4": {"DHCPEnabled": false}, "IPv4StaticAddresses": [{"Address": "192.168.20.41",
                             "SubnetMask": "255.255.255.0", "Gateway": "192.168.20.1"}]})")
                  .status,
              200);
    nlohmann::json j = get(IF1, ADMIN).json();
    std::string severity;
    EXPECT_NE(condition_with(j, "192.168.20.1 is configured, not in force: the default route belongs to interface 1",
                             &severity),
              "")
        << j.dump();
    EXPECT_EQ(severity, "OK");
    EXPECT_EQ(condition_with(j, "Waiting for a DHCP lease"), "");

    // A trial left to run out.
    ASSERT_EQ(patch(IF0, R"({"MTUSize": 1400, "Oem": {"Tarmel": {"TrialSeconds": 10}}})").status, 200);
    std::string said;
    ASSERT_TRUE(wait_until([&] { return !(said = condition_with(get(IF0, ADMIN).json(), "was rolled back")).empty(); },
                           15000));
    EXPECT_NE(said.find("(the deadline passed)"), std::string::npos) << said;
    // In the words of the other front ends, for the page.
    nlohmann::json back = get(IF0, ADMIN).json()["Oem"]["Tarmel"]["LastRollback"];
    EXPECT_EQ(back["By"], "tarmel-redfish") << back.dump();
    EXPECT_NE(back.value("Notice", "").find("the trial on interface 1 from 'tarmel-redfish' was rolled back"),
              std::string::npos)
        << back.dump();
    EXPECT_NE(back.value("Notice", "").find("not confirmed"), std::string::npos) << back.dump();
    // The daemon says when.
    EXPECT_TRUE(back["Time"].is_string()) << back.dump();
    EXPECT_NE(back.value("Notice", "").find("was rolled back at 20"), std::string::npos) << back.dump();
    EXPECT_EQ(current(1).ifDev.MTU, 1500);
    // The next change of the interface ends the notice of the other front ends.
    ASSERT_EQ(patch(IF0, R"({"MTUSize": 1500})").status, 200);
    EXPECT_FALSE(get(IF0, ADMIN).json()["Oem"]["Tarmel"].contains("LastRollback"));
}

TEST_F(RedfishTruth, LimitsAreTheTableTheJudgeApplies)
{
    nlohmann::json limits = get(IF0, ADMIN).json()["Oem"]["Tarmel"]["Limits"];
    // eth0 has IPv6 on.
    EXPECT_EQ(limits["MTUSize"], nlohmann::json({{"Minimum", 1280}, {"Maximum", 1500}})) << limits.dump();
    EXPECT_EQ(limits["VLANId"], nlohmann::json({{"Minimum", 1}, {"Maximum", 4094}}));
    struct Case {
        const char *body;
        int status;
    };
    const Case cases[] = {
        {R"({"MTUSize": 1279})", 400},
        {R"({"MTUSize": 1280})", 200},
        {R"({"MTUSize": 1501})", 400},
        {R"({"MTUSize": 1500})", 200},
    };
    for (const Case &c : cases) {
        Http h = patch(IF0, c.body);
        EXPECT_EQ(h.status, c.status) << c.body << " " << h.body;
        if (c.status == 400) {
            EXPECT_EQ(message_id(h), "PropertyValueOutOfRange") << h.body;
        }
    }
}

} // namespace
} // namespace tarmel_test
