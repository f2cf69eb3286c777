// mode, ncsi and pfw against a segment filled by the test (no daemon).
#include "ctl_support.hpp"

using namespace ctl_test;

class CtlMode : public SegmentTest {};

TEST_F(CtlMode, GetAndListTheModes)
{
    // This field holds an interface mode ID, counted from 0, whereas net modes count from 1.
    // Interface mode 1 belongs to net mode 2, as the lines below expect.
    shm_->u8CurNetMode = 1;
    Result r = ctl({"mode"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_TRUE(has_line(r.out, "Interface Mode", "1 (dedicated port)")) << r.out;
    EXPECT_TRUE(has_line(r.out, "Net Mode", "2")) << r.out;
    EXPECT_TRUE(has_line(r.out, "Mode Type", "DEDICATED")) << r.out;
    EXPECT_TRUE(has_line(r.out, "Enabled Net Modes", "1, 2")) << r.out;

    r = ctl({"--json", "mode", "list"});
    ASSERT_EQ(r.code, 0) << r.all();
    // The searches below match fragments and would also succeed in a broken document, so the
    // syntax is checked on its own.
    EXPECT_TRUE(JsonCheck::valid(r.out)) << r.out;
    EXPECT_NE(r.out.find("{\"net_mode\":2,\"name\":\"DEDICATED\",\"interface_modes\":[1],\"enabled\":true,"
                         "\"current\":true,"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"name\":\"bond0\",\"members\":[1,4],\"bond_mode\":\"failover\""), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("{\"id\":3,\"name\":\"SecondaryNetwork\",\"device\":4,\"config_id\":4}"), std::string::npos)
        << r.out;
}

TEST_F(CtlMode, EnableAndDisableRewriteTheEnabledList)
{
    Result r = ctl({"mode", "disable", "0x2"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_TRUE(has_line(r.out, "Enabled Net Modes", "1")) << r.out;
    EXPECT_NE(read_file(NETMODE_CONFIG).find("netmode_enabled = 1,\n"), std::string::npos);
    r = ctl({"mode", "enable", "2"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_NE(read_file(NETMODE_CONFIG).find("netmode_enabled = 1,2,\n"), std::string::npos);

    // Net mode 1 is in force (interface mode 0).
    r = ctl({"mode", "disable", "1"});
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_NE(r.err.find("0x20001 TARMEL_E_MODE_NOT_AVAILABLE: net mode 1 is in force and cannot be disabled"),
              std::string::npos)
        << r.err;
    EXPECT_NE(read_file(NETMODE_CONFIG).find("netmode_enabled = 1,2,\n"), std::string::npos);

    r = ctl({"mode", "enable", "0x4"});
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_NE(r.err.find("enabling the net modes failed: 0x20001 TARMEL_E_MODE_NOT_AVAILABLE: net mode(s) 3 not "
                         "supported (supported: 1, 2)"),
              std::string::npos)
        << r.err;
}

TEST_F(CtlMode, SetModeHandsTheSwitchOver)
{
    Result r = ctl({"mode", "set", "dedicated"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_EQ(shm_->u32NetModeChangeMask, 1u << 1);
    EXPECT_TRUE(has_line(r.out, "Request", "sent to the daemon (--wait follows it)")) << r.out;
    take_request();
    r = ctl({"mode", "set", "9"});
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_NE(r.err.find("0x20001 TARMEL_E_MODE_NOT_AVAILABLE: interface mode IDs are 0..8"), std::string::npos)
        << r.err;
}

TEST_F(CtlMode, NcsiChannels)
{
    // The state file is installed before the gate is opened, so the first failure cannot be blamed
    // on a missing file.
    install_fixture("ncsi/ncsistate_basic", "/tmp/ncsistate");
    Result r = ctl({"ncsi", "discover"});
    EXPECT_EQ(r.code, 1) << "closed readiness gate\n" << r.all();
    EXPECT_NE(r.err.find("0x40000 TARMEL_E_IF_NOT_READY"), std::string::npos) << r.err;

    store_set("interface_ready_state", "1");
    r = ctl({"--json", "ncsi", "discover"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_TRUE(JsonCheck::valid(r.out)) << r.out;
    // Channel 33 is 0x21: the upper three bits give package 1 and the lower five bits give channel
    // 1 within it.
    EXPECT_NE(r.out.find("{\"package\":1,\"channel\":33,\"enabled\":true,\"link\":true}"), std::string::npos) << r.out;

    r = ctl({"--json", "ncsi", "set", "1", "0x21"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_TRUE(JsonCheck::valid(r.out)) << r.out;
    // The channel given as 0x21 must reach the external tool in decimal, as 33.
    EXPECT_NE(read_file("/tmp/stub-dovnicq2.log").find("-e 0:33"), std::string::npos);
    r = ctl({"ncsi", "get", "1"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_TRUE(has_line(r.out, "NC-SI Channel", "0x21 (package 1, channel 1)")) << r.out;

    // This file makes the stub's link test fail. The outcome is then printed as a normal result
    // line on standard output, and the exit code is 1 as well.
    write_file("/tmp/stub-dovnicq2-t.rc", "1\n");
    r = ctl({"ncsi", "test"});
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_TRUE(has_line(r.out, "NC-SI Link Test", "failed")) << r.out;
}

class CtlPfw : public SegmentTest {};

TEST_F(CtlPfw, StartSetClearStop)
{
    // The library prints its progress; the JSON document stays whole.
    Result r = ctl({"--json", "pfw", "start"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_TRUE(JsonCheck::valid(r.out)) << r.out;
    EXPECT_NE(r.out.find("\"output\":\"Starting BMC PortForwarding service"), std::string::npos) << r.out;
    remove_file("/tmp/stub-pfw.log");

    r = ctl({"pfw", "set", "3", "on", "if", "1", "port", "2223", "toport", "2022", "to", "169.254.0.2"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_TRUE(has_line(r.out, "Enabled", "yes")) << r.out;
    EXPECT_TRUE(has_line(r.out, "Service Name", "ssh-host")) << "unnamed settings keep the file's value\n" << r.out;
    EXPECT_TRUE(has_line(r.out, "Ingress Port", "2223")) << r.out;
    EXPECT_NE(read_file("/tmp/stub-pfw.log").find("set|03|on|tcp|eth0|2223|169.254.0.2|2022|"), std::string::npos)
        << read_file("/tmp/stub-pfw.log");

    // 623 is the IPMI port.
    r = ctl({"pfw", "set", "4", "on", "port", "623", "toport", "2000"});
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_NE(r.err.find("0xc0002 TARMEL_E_PORT_IN_USE+0x2"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(IPMI SP)"), std::string::npos) << r.err;
    // The port rule of the library itself.
    r = ctl({"pfw", "set", "4", "on", "port", "2000", "toport", "22"});
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_NE(r.err.find("0xc0000 TARMEL_E_PORT_IN_USE: port rule"), std::string::npos) << r.err;

    r = ctl({"--json", "pfw", "clear", "3"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_TRUE(JsonCheck::valid(r.out)) << r.out;
    EXPECT_NE(r.out.find("\"enabled\":false,\"name\":\"null\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"standing\":\"cleared: the pfw script took its rules away\""), std::string::npos) << r.out;

    r = ctl({"--json", "pfw", "stop"});
    ASSERT_EQ(r.code, 0) << r.all();
    r = ctl({"pfw"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_TRUE(has_line(r.out, "Port Forwarding", "stopped")) << r.out;
}

TEST_F(CtlPfw, ListReadsTheFileWhileForwardingIsNotRunning)
{
    Result r = ctl({"pfw", "list"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_TRUE(has_line(r.out, "Entries From", "the file (forwarding is not running: none in force)")) << r.out;
    EXPECT_TRUE(has_line(r.out, "Service Name", "ssh-host")) << r.out;
    ASSERT_EQ(ctl({"pfw", "start"}).code, 0);
    r = ctl({"--json", "pfw", "list"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_NE(r.out.find("\"source\":\"service\""), std::string::npos) << r.out;
    // Where each stands, as every front end says it.
    EXPECT_NE(r.out.find("\"standing\":\"not in force: the start of forwarding did not take it\""), std::string::npos)
        << r.out;
    ASSERT_EQ(ctl({"pfw", "set", "3", "on", "if", "1", "port", "2223", "toport", "2022"}).code, 0);
    r = ctl({"pfw", "list"});
    EXPECT_TRUE(has_line(r.out, "Standing", "in force: the pfw script installed its rules")) << r.out;
}

TEST_F(CtlPfw, StartSaysWhatItAppliedAndSkipped)
{
    Result r = ctl({"--json", "pfw", "start"});
    // Skipped entries do not make start fail; they are listed with their reasons and the code
    // stays 0.
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_TRUE(JsonCheck::valid(r.out)) << r.out;
    // Entry 3 forwards 2222 to 22: the port rule of entries 1..11 keeps it out.
    EXPECT_NE(r.out.find("{\"entry\":3,\"reason\":\"entries 1..11 need ingress and egress ports above 1024 (it has "
                         "2222 and 22)\"}"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"skipped\":[{\"entry\":1,"), std::string::npos) << r.out;

    // A start while the service is running applies nothing, as the last check of this test shows,
    // so it has to be stopped before the changed file can take effect.
    ASSERT_EQ(ctl({"pfw", "stop"}).code, 0);
    std::string text = read_file(NET_CONFIG);
    // The inner search finds the section of entry 3 and the outer one goes on from there, so the
    // same line in an earlier section is not hit.
    size_t at = text.find("egressport = 22\n", text.find("[pfw-03]"));
    ASSERT_NE(at, std::string::npos);
    // 16 is the length of "egressport = 22\n" with its line break. Entry 3 now forwards 2222 to
    // 2022, both above 1024, and passes the port rule.
    write_file(NET_CONFIG, text.replace(at, 16, "egressport = 2022\n"));
    r = ctl({"pfw", "start"});
    ASSERT_EQ(r.code, 0) << r.all();
    // Taken, but disabled: it forwards nothing and is not counted applied.
    EXPECT_TRUE(has_line(r.out, "Entries Applied", "0")) << r.out;
    // The number before the colon is the count, the one after it the entry: one disabled entry,
    // number 3.
    EXPECT_TRUE(has_line(r.out, "Entries Disabled", "1: 3")) << r.out;
    // There are 15 entries; with none applied and entry 3 disabled, 14 are left as skipped.
    EXPECT_TRUE(has_line(r.out, "Entries Skipped", "14")) << r.out;
    EXPECT_NE(r.out.find("\n  entry 12: entries 12..15 take the ports 139, 445, 3001 and 8443 only"), std::string::npos)
        << r.out;
    r = ctl({"pfw", "start"});
    EXPECT_TRUE(has_line(r.out, "Entries Applied", "none: the service was already started")) << r.out;
}

TEST_F(CtlPfw, SetLeavesMissingStoreKeysToTheLog)
{
    // No management store keys at all: the port check cannot read them.
    clear_log();
    Result r = ctl({"pfw", "set", "3", "on", "port", "2300", "toport", "2301"});
    // Keys that cannot be read do not block the entry. The command succeeds with nothing on
    // standard error, and the log alone tells of the failed reads.
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_EQ(r.err, "");
    EXPECT_NE(log_text().find("failed to get"), std::string::npos) << log_text();
}
