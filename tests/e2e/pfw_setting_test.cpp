// Port forwarding made by the daemon on a front end's behalf (settings
// pfw-set, pfw-clear, pfw-service): every argument judged again with the
// shared rules, a conflict refused naming the other service, what became
// of the entry said, the pfw script's refusal included.
#include <string>
#include <vector>

#include "daemon_fixture.hpp"
#include "daemon_setting.hpp"
#include "tarmelsvc.h"

using namespace tarmel_test;
using toolcommon::ControlReply;

namespace {

ControlReply ask(const char *name, const std::vector<std::string> &args)
{
    return toolcommon::ask_daemon_setting(name, args);
}

const std::string SCRIPT_LOG = "/tmp/stub-pfw.log";

} // namespace

class DaemonPfw : public DaemonTest {
protected:
    void TearDown() override
    {
        remove_file("/tmp/stub-pfw.rc");
        DaemonTest::TearDown();
    }
};

TEST_F(DaemonPfw, EntriesAreJudgedAgainAndTheirFateIsSaid)
{
    ASSERT_EQ(qav_config_set_int("pm_int_ssh_port", 22, 1), 1);
    ASSERT_EQ(qav_config_set_int("pm_bool_ssh_enabled", 1, 1), 1);
    const std::vector<std::string> good = {"3", "on", "ssh-host", "tcp/ipv4", "1", "2223", "169.254.0.2", "2022"};
    struct Bad {
        std::vector<std::string> args;
        uint32_t code;
        const char *said;
    };
    const Bad bad[] = {
        {{"16", "on", "x", "tcp/ipv4", "1", "2223", "169.254.0.2", "2022"}, TARMEL_E_INVALID_ARG, "entries are 1..15"},
        {{"3", "yes", "x", "tcp/ipv4", "1", "2223", "169.254.0.2", "2022"}, TARMEL_E_INVALID_ARG, "'on' or 'off'"},
        {{"3", "on", "x", "sctp/ipv4", "1", "2223", "169.254.0.2", "2022"}, TARMEL_E_INVALID_ARG, "tcp|udp|tcp+udp"},
        {{"3", "on", "a\nb", "tcp/ipv4", "1", "2223", "169.254.0.2", "2022"}, TARMEL_E_INVALID_ARG, "printable ASCII"},
        {{"3", "on", "x", "tcp/ipv4", "1", "2223", "$(reboot)", "2022"}, TARMEL_E_INVALID_ARG, "no IPv4 or IPv6"},
        {{"3", "on", "x", "tcp/ipv4", "1", "22", "169.254.0.2", "2022"}, TARMEL_E_PORT_IN_USE,
         "ingress port: port 22 is used by SSH"},
        {{"3", "on", "x", "tcp/ipv4", "1", "2223", "169.254.0.2", "22"}, TARMEL_E_PORT_IN_USE,
         "egress port: entries 1..11 need ingress and egress ports above 1024"},
    };
    for (const Bad &b : bad) {
        ControlReply r = ask("pfw-set", b.args);
        EXPECT_FALSE(r.ok) << r.text;
        EXPECT_EQ(r.code, b.code) << r.text;
        EXPECT_NE(r.text.find(b.said), std::string::npos) << r.text;
    }
    EXPECT_EQ(ask("pfw-service", {"restart"}).code, TARMEL_E_INVALID_ARG);

    // Stopped: stored, said to be not in force, no script run.
    ASSERT_TRUE(ask("pfw-service", {"stop"}).ok);
    remove_file(SCRIPT_LOG);
    ControlReply r = ask("pfw-set", good);
    ASSERT_TRUE(r.ok) << r.text << "\n" << log_text();
    EXPECT_EQ(r.text, "stored; forwarding is stopped, so it is not in force");
    EXPECT_EQ(read_file(SCRIPT_LOG), "");
    TARMEL_PFW_ENTRY e {};
    ASSERT_EQ(murb_tarmel_pfw_get_service_entry(3, &e), 0u);
    EXPECT_EQ(e.u16IngressPort, 2223);

    // Started: installed; a refusal of the script is said.
    r = ask("pfw-service", {"start"});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_NE(r.text.find("started: "), std::string::npos) << r.text;
    write_file("/tmp/stub-pfw.rc", "2\n");
    std::vector<std::string> next = good;
    next[7] = "2023";
    r = ask("pfw-set", next);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, "stored, but the pfw script failed (exit 2): its rules are not installed");
    remove_file("/tmp/stub-pfw.rc");
    r = ask("pfw-set", good);
    EXPECT_EQ(r.text, "in force: the pfw script installed its rules");
    EXPECT_NE(read_file(SCRIPT_LOG).find("set|03|on|tcp|eth0|2223|169.254.0.2|2022|"), std::string::npos)
        << read_file(SCRIPT_LOG);
    // Entries 1..10 forward to the host on the USB LAN: the library puts
    // its address in, and the answer says so.
    ASSERT_EQ(qav_config_set_int("usbif_addr_type", 1, 1), 1);
    r = ask("pfw-set", good);
    EXPECT_EQ(r.text, "in force: the pfw script installed its rules; its egress address is 169.254.95.120, not "
                      "169.254.0.2: entries 1..10 forward to the host on the USB LAN (usbif_addr_type)")
        << r.text;
    r = ask("pfw-clear", {"3"});
    EXPECT_EQ(r.text, "cleared: the pfw script took its rules away") << r.text;
    EXPECT_NE(log_text().find("pfw-set"), std::string::npos) << "every setting is logged with its caller";
}
