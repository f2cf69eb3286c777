// Settings the daemon makes on a front end's behalf (`setting` on its
// control socket) beside the real daemon: the mode switch and the service
// ports, judged again by the daemon, answered with the library's codes,
// logged with their caller; kept from users outside root and the group.
#include <string>
#include <vector>

#include "daemon_fixture.hpp"
#include "daemon_setting.hpp"
#include "peer.hpp"
#include "status_reader.hpp"
#include "trial_client.hpp"

using namespace tarmel_test;
using toolcommon::ControlReply;

namespace {

ControlReply ask(const char *name, const std::vector<std::string> &args)
{
    return toolcommon::ask_daemon_setting(name, args);
}

// The caller's program as the daemon reads it (/proc/PID/comm): the test
// binary, or its emulator under user-mode emulation.
std::string own_program()
{
    std::string program = read_file("/proc/self/comm");
    while (!program.empty() && program.back() == '\n') {
        program.pop_back();
    }
    return program;
}

uint8_t mode_in_force()
{
    uint8_t m = 0xff;
    EXPECT_EQ(murb_tarmel_netmgetmode(&m), 0u);
    return m;
}

} // namespace

class DaemonSettings : public DaemonTest {};

TEST_F(DaemonSettings, ModeSwitchesAsTheCallerAndAsATrial)
{
    struct Bad {
        std::vector<std::string> args;
        uint32_t code;
    };
    const Bad bad[] = {
        {{}, TARMEL_E_INVALID_ARG},                  // too few
        {{"1", "0", "x"}, TARMEL_E_INVALID_ARG},     // too many
        {{"9"}, TARMEL_E_MODE_NOT_AVAILABLE},        // beyond the interface mode IDs
        {{"01x"}, TARMEL_E_MODE_NOT_AVAILABLE},
        {{"1", "5"}, TARMEL_E_INVALID_ARG},          // a trial lasts 10..3600 s
        {{"3"}, TARMEL_E_MODE_NOT_AVAILABLE},        // no NC-SI package for the card
    };
    for (const Bad &b : bad) {
        ControlReply r = ask("mode", b.args);
        EXPECT_FALSE(r.ok) << r.text;
        EXPECT_EQ(r.code, b.code) << r.text;
    }
    ControlReply r = ask("no-such-setting", {});
    EXPECT_EQ(r.code, TARMEL_E_NOT_SUPPORTED) << r.text;
    EXPECT_EQ(mode_in_force(), 0);

    r = ask("mode", {"1", "0"});
    ASSERT_TRUE(r.ok) << r.text << "\n" << log_text();
    EXPECT_NE(r.text.find("applied"), std::string::npos) << r.text;
    EXPECT_EQ(mode_in_force(), 1);
    // The switch's outcome names the caller, not the daemon.
    const std::vector<StatusOutcome> all = status_outcomes(status_text());
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().kind, "netmode");
    EXPECT_EQ(all.back().tag, own_program()) << all.back().line;
    EXPECT_NE(log_text().find("setting mode 1 0 from '" + own_program() + "' (uid 0, pid "), std::string::npos)
        << log_text();

    r = ask("mode", {"1"});
    EXPECT_TRUE(r.ok) << r.text;
    EXPECT_NE(r.text.find("in force already"), std::string::npos) << r.text;

    // As a trial: armed for the caller, cancelled back.
    r = ask("mode", {"0", "60"});
    ASSERT_TRUE(r.ok) << r.text << "\n" << log_text();
    EXPECT_NE(r.text.find("as a trial of 60 s"), std::string::npos) << r.text;
    std::optional<toolcommon::RunningTrial> t = toolcommon::running_trial(
        toolcommon::read_daemon_status().value_or(toolcommon::DaemonStatus {}), toolcommon::TRIAL_SLOT_MODE);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->tag, own_program());
    EXPECT_EQ(mode_in_force(), 0);
    ASSERT_TRUE(toolcommon::cancel_trial(toolcommon::TRIAL_SLOT_MODE, "test").ok);
    EXPECT_TRUE(wait_until([] { return mode_in_force() == 1; }, 10000));
}

TEST_F(DaemonSettings, ServicePortsAreJudgedWholeAndKeptInTheStore)
{
    store_set("pm_int_ssh_port", "22");
    store_set("pm_bool_ssh_enabled", "1");
    store_set("rp_int_vokp_port", "5900");
    struct Bad {
        std::vector<std::string> args;
        uint32_t code;
        const char *says;
    };
    const Bad bad[] = {
        {{"SSH", "5900", "-"}, TARMEL_E_PORT_IN_USE + 4, "port 5900 is used by KVMIP"},
        {{"SSH", "0", "-"}, TARMEL_E_INVALID_ARG, "1..65535"},
        {{"SSH", "22", "maybe"}, TARMEL_E_INVALID_ARG, "'on', 'off'"},
        {{"FTP", "21", "on"}, TARMEL_E_INVALID_ARG, "no service named 'FTP'"},
        {{"IPMI", "624", "-"}, TARMEL_E_NOT_SUPPORTED, "623 only"},
        {{"KVMIP", "-", "off"}, TARMEL_E_NOT_SUPPORTED, "no switch"},
        {{"SSH", "2222", "on", "SSH", "2223", "on"}, TARMEL_E_INVALID_ARG, "twice"},
        {{"SSH", "2222"}, TARMEL_E_INVALID_ARG, "takes"},
        // Judged whole: the second one's move does not make room for the first.
        {{"SSH", "5900", "-", "Telnet", "2323", "-"}, TARMEL_E_PORT_IN_USE + 4, "used by KVMIP"},
    };
    for (const Bad &b : bad) {
        ControlReply r = ask("service", b.args);
        EXPECT_FALSE(r.ok) << b.args[0] << " " << b.args[1] << ": " << r.text;
        EXPECT_EQ(r.code, b.code) << r.text;
        EXPECT_NE(r.text.find(b.says), std::string::npos) << r.text;
    }
    EXPECT_EQ(store_get("pm_int_ssh_port"), "22");
    EXPECT_EQ(store_get("pm_int_telnet_port").find("2323"), std::string::npos);

    // Two at once, the second moving off the port the first takes.
    ControlReply r = ask("service", {"KVMIP", "5901", "-", "SSH", "5900", "on"});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(store_get("pm_int_ssh_port"), "5900");
    EXPECT_EQ(store_get("rp_int_vokp_port"), "5901");
    r = ask("service", {"SSH", "-", "off"});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(store_get("pm_bool_ssh_enabled"), "0");
    EXPECT_NE(log_text().find("setting service SSH - off from '" + own_program() + "'"), std::string::npos)
        << log_text();
}

TEST_F(DaemonSettings, AUserOutsideRootAndTheGroupIsRefused)
{
    stop_daemon(SIGTERM);
    ASSERT_EQ(std::system("groupadd tarmel-control"), 0);
    start_daemon();
    store_set("pm_int_ssh_port", "22");
    store_set("pm_bool_ssh_enabled", "1");
    EXPECT_EQ(run_as_peer([] {
                  ControlReply r = toolcommon::ask_daemon_setting("service", std::vector<std::string> {"SSH", "2222", "on"});
                  return !r.ok && r.code == TARMEL_E_PERMISSION_DENIED ? 0 : 1;
              }),
              0);
    EXPECT_EQ(run_as_peer([] {
                  ControlReply r = toolcommon::ask_daemon_setting("mode", std::vector<std::string> {"1"});
                  return !r.ok && r.code == TARMEL_E_PERMISSION_DENIED ? 0 : 1;
              }),
              0);
    EXPECT_EQ(store_get("pm_int_ssh_port"), "22");
    EXPECT_EQ(mode_in_force(), 0);
}

TEST_F(DaemonSettings, TheDefaultRouteFollowsItsOwnerAndTheFileKeepsIt)
{
    const auto route = [] { return kernel("ip -4 route show default"); };
    const auto owner = [] {
        return toolcommon::read_daemon_status().value_or(toolcommon::DaemonStatus {}).route_owner();
    };
    ASSERT_TRUE(wait_until([&] { return route().find("via 192.168.10.1 dev eth0") != std::string::npos; }, 10000))
        << route();
    EXPECT_EQ(owner(), 1);
    for (const char *bad : {"4", "0", "x", "1 "}) {
        ControlReply r = ask("route-owner", {bad});
        EXPECT_EQ(r.code, TARMEL_E_INVALID_IFID) << bad << ": " << r.text;
    }
    EXPECT_EQ(ask("route-owner", {"1", "2"}).code, TARMEL_E_INVALID_ARG);

    // To usb0, which has no gateway: eth0's route goes, none comes.
    ControlReply r = ask("route-owner", {"2"});
    ASSERT_TRUE(r.ok) << r.text << "\n" << log_text();
    EXPECT_EQ(route().find("dev eth0"), std::string::npos) << route();
    EXPECT_EQ(owner(), 2);
    const std::string file = read_file("/etc/sysconfig/network_config/netmode_conf.ini");
    EXPECT_NE(file.find("[netmode-1_abs-2]\ndeviceid = 2\nconfigid = 2\nifname = Usb\nroute_entry-1 = 169.254.0.0/16\n"
                        "route_entry-2 = default\n"),
              std::string::npos)
        << file;
    EXPECT_NE(file.find("ifname = PrimaryNetwork\n\n"), std::string::npos) << "its only entry gone: " << file;
    // The other net mode keeps its own.
    EXPECT_NE(file.find("route_entry-1 = default\nroute_entry-2 = 10.0.0.0/8"), std::string::npos) << file;

    // Kept across a restart, with a checksum the file agrees with.
    stop_daemon(SIGTERM);
    start_daemon();
    EXPECT_EQ(owner(), 2);
    EXPECT_EQ(read_file("/etc/sysconfig/network_config/netmode_conf.ini"), file) << "loaded without a rewrite";

    r = ask("route-owner", {"1"});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_NE(route().find("via 192.168.10.1 dev eth0"), std::string::npos) << route();
    EXPECT_EQ(owner(), 1);
    r = ask("route-owner", {"1"});
    EXPECT_TRUE(r.ok) << r.text;
}
