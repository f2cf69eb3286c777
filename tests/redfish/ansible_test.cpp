// The playbooks of examples/ansible, run by ansible-playbook (Debian's
// ansible: community.general's redfish_info / redfish_config and
// ansible.builtin.uri) against the service beside a real tarmeld; the
// kernel is checked afterwards.
#include "redfish_fixture.hpp"
#include "tarmelsvc.h"
#include "trial_client.hpp"
#include "values.hpp"

namespace tarmel_test {
namespace {

const std::string PLAYBOOKS = std::string(TARMEL_SOURCE_DIR) + "/examples/ansible/";
const std::string OLD = "192.168.10.41";
const std::string NEW = "192.168.10.78";

class AnsibleTest : public RedfishTest {
protected:
    void SetUp() override
    {
        if (!file_exists("/usr/bin/ansible-playbook")) {
            GTEST_SKIP() << "no ansible-playbook (Debian package ansible)";
        }
        // A trial second of 250 ms: the default trial of 120 s lasts 30 s,
        // long enough for a client's next request on a loaded (or emulated)
        // machine, short enough to see the rollback.
        setenv("TARMELD_TRIAL_SECOND_MS", "250", 1);
        RedfishTest::SetUp();
        // The modules GET then PATCH with If-Match: eth0's addresses (and so
        // its ETag) must be done changing first.
        settle();
    }
    void TearDown() override
    {
        RedfishTest::TearDown();
        unsetenv("TARMELD_TRIAL_SECOND_MS");
    }
    // The inventory: this BMC at address, to go to new_address.
    static void inventory(const std::string &address, const std::string &new_address)
    {
        write_file("/tmp/ansible/inventory.yml",
                   "all:\n"
                   "  vars:\n"
                   "    ansible_connection: local\n"
                   "    ansible_python_interpreter: /usr/bin/python3\n"
                   "    redfish_port: " + std::to_string(REDFISH_PORT) + "\n"
                   "    redfish_user: alice\n"
                   "    redfish_password: Admin-pw-1\n"
                   "  children:\n"
                   "    bmcs:\n"
                   "      hosts:\n"
                   "        bmc:\n"
                   "          ansible_host: " + address + "\n"
                   "          new_address: " + new_address + "\n");
    }
    // ansible-playbook PLAYBOOK with more arguments; its exit status.
    static int playbook(const std::string &name, const std::string &args = "", std::string *out = nullptr)
    {
        std::string text;
        int rc = run("cd /tmp/ansible && env HOME=/tmp/ansible ANSIBLE_LOCAL_TEMP=/tmp/ansible/tmp "
                     "ANSIBLE_NOCOLOR=1 ANSIBLE_FORCE_COLOR=0 ANSIBLE_STDOUT_CALLBACK=default "
                     "ansible-playbook -i inventory.yml " + PLAYBOOKS + name + " " + args + " 2>&1",
                     &text);
        if (out != nullptr) {
            *out = text;
        }
        return rc;
    }
    static bool holds(const std::string &address)
    {
        return kernel("ip -4 addr show dev eth0").find("inet " + address + "/24") != std::string::npos;
    }
    static bool trial_runs() { return !toolcommon::running_trials().empty(); }
};

TEST_F(AnsibleTest, InventoryAndNameServers)
{
    ASSERT_EQ(run("mkdir -p /tmp/ansible/tmp"), 0);
    inventory(OLD, NEW);
    std::string out;
    ASSERT_EQ(playbook("nic_inventory.yml", "", &out), 0) << out;
    EXPECT_NE(out.find("\"msg\": \"eth0: ['" + OLD + "']\""), std::string::npos) << out;
    ASSERT_EQ(playbook("set_dns.yml", R"(-e '{"dns": ["192.168.10.53", "2001:db8:10::53"]}')", &out), 0) << out;
    EXPECT_NE(out.find("changed=1"), std::string::npos) << out;
    EXPECT_EQ(toolcommon::field(current(1).ifIPv4.szDNS1), "192.168.10.53");
    EXPECT_EQ(toolcommon::field(current(1).ifIPv6.szDNS1), "2001:db8:10::53");
    EXPECT_NE(read_file("/etc/resolv.conf").find("nameserver 192.168.10.53"), std::string::npos)
        << read_file("/etc/resolv.conf");
    EXPECT_TRUE(holds(OLD));
}

TEST_F(AnsibleTest, AReaddressIsKeptByTheReadBackAtTheNewAddressAndRolledBackWithout)
{
    ASSERT_EQ(run("mkdir -p /tmp/ansible/tmp"), 0);
    inventory(OLD, NEW);
    std::string out;
    // Stock SetManagerNic through the old address, then redfish_info at the new one.
    ASSERT_EQ(playbook("readdress.yml", "", &out), 0) << out;
    EXPECT_TRUE(holds(NEW) && !holds(OLD)) << kernel("ip -4 addr show dev eth0");
    EXPECT_FALSE(trial_runs()) << "kept by the arrival";

    // Back without a trial, through ansible.builtin.uri.
    inventory(NEW, OLD);
    ASSERT_EQ(playbook("readdress_no_trial.yml", "", &out), 0) << out;
    EXPECT_TRUE(holds(OLD) && !holds(NEW)) << kernel("ip -4 addr show dev eth0");
    EXPECT_FALSE(trial_runs());

    // The same readdress with no later request: rolled back, and the member says so.
    inventory(OLD, NEW);
    ASSERT_EQ(playbook("readdress.yml", "--skip-tags arrive", &out), 0) << out;
    ASSERT_TRUE(wait_until([&] { return holds(NEW); }, 10000));
    ASSERT_TRUE(wait_until([&] { return holds(OLD) && !holds(NEW); }, 90000)) << "not rolled back";
    nlohmann::json member = get(IF0, ADMIN).json();
    EXPECT_NE(member["Status"].value("Conditions", nlohmann::json::array()).dump().find("was rolled back"),
              std::string::npos)
        << member.dump();
}

TEST_F(AnsibleTest, ServicePortsAreSetWholeAndAConflictIsRefusedNamingTheService)
{
    ASSERT_EQ(run("mkdir -p /tmp/ansible/tmp"), 0);
    ASSERT_EQ(qav_config_set_int("pm_int_ssh_port", 22, 1), 1);
    ASSERT_EQ(qav_config_set_int("pm_bool_ssh_enabled", 1, 1), 1);
    ASSERT_EQ(qav_config_set_int("rp_int_vokp_port", 5900, 1), 1);
    inventory(OLD, NEW);
    std::string out;
    const std::string ssh = R"(-e '{"protocols": {"SSH": {"ProtocolEnabled": true, "Port": 2222}}}')";
    ASSERT_EQ(playbook("set_protocols.yml", ssh, &out), 0) << out;
    EXPECT_NE(out.find("changed=1"), std::string::npos) << out;
    int32_t port = 0;
    ASSERT_EQ(qav_config_get_int("pm_int_ssh_port", &port), 1);
    EXPECT_EQ(port, 2222);
    // Asked again: nothing to change.
    ASSERT_EQ(playbook("set_protocols.yml", ssh, &out), 0) << out;
    EXPECT_NE(out.find("changed=0"), std::string::npos) << out;
    // KVMIP's port: refused (Ansible shows the message, the service's
    // Resolution names KVMIP), and nothing kept.
    EXPECT_NE(playbook("set_protocols.yml", R"(-e '{"protocols": {"SSH": {"Port": 5900}}}')", &out), 0) << out;
    EXPECT_NE(out.find("HTTP Error 400"), std::string::npos) << out;
    EXPECT_NE(out.find("'SSH/Port' with the requested value of '5900'"), std::string::npos) << out;
    ASSERT_EQ(qav_config_get_int("pm_int_ssh_port", &port), 1);
    EXPECT_EQ(port, 2222);
}

TEST_F(AnsibleTest, TheHostInterfaceIsSwitchedOffAndOnBySetHostInterface)
{
    ASSERT_EQ(run("mkdir -p /tmp/ansible/tmp"), 0);
    inventory(OLD, NEW);
    std::string out;
    ASSERT_EQ(playbook("set_host_interface.yml", R"(-e '{"host_interface": {"InterfaceEnabled": false}}')", &out), 0)
        << out;
    EXPECT_NE(out.find("changed=1"), std::string::npos) << out;
    EXPECT_NE(out.find("\"msg\": \"1: off NetworkHostInterface via usb0\""), std::string::npos) << out;
    EXPECT_EQ(current(2).u8IfEnabled, LAN_FALSE);
    EXPECT_NE(kernel("ip link show dev usb0").find("state DOWN"), std::string::npos) << kernel("ip link show dev usb0");
    // Asked again: nothing to change.
    ASSERT_EQ(playbook("set_host_interface.yml", R"(-e '{"host_interface": {"InterfaceEnabled": false}}')", &out), 0)
        << out;
    EXPECT_NE(out.find("changed=0"), std::string::npos) << out;
    ASSERT_EQ(playbook("set_host_interface.yml", "", &out), 0) << out;
    EXPECT_NE(out.find("\"msg\": \"1: on NetworkHostInterface via usb0\""), std::string::npos) << out;
    EXPECT_EQ(current(2).u8IfEnabled, LAN_TRUE);
    EXPECT_TRUE(wait_until([] { return kernel("ip -4 addr show dev usb0").find("169.254.0.17") != std::string::npos; },
                           10000));
}

} // namespace
} // namespace tarmel_test
