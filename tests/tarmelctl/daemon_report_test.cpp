// What the tool makes of the daemon's run-time status: whether it runs, the
// outcome it publishes for a request, and its view of each interface. The
// test plays the daemon: it holds the lock, takes requests from the
// segment and writes the status report.
#include <sys/socket.h>
#include <sys/un.h>

#include <thread>

#include "ctl_support.hpp"
#include "emulation.hpp"

using namespace ctl_test;

namespace {

// One entry of the report's outcomes array. The strings go into the JSON as they stand, so a value
// that needs escaping must already be escaped by the caller.
struct Outcome {
    long seq;
    std::string kind;
    int ifid;
    int netmode;
    std::string result, code, reason;
    std::vector<std::string> recorded_only;
};

// Builds the whole report as one line of JSON. The top-level seq is passed apart from the
// outcomes, so a report can count further than its last entry. The interfaces text is spliced in
// unchanged and must be comma-separated objects without a trailing comma; empty text gives an
// empty array.
std::string report(long seq, const std::vector<Outcome> &outcomes, const std::string &interfaces = "")
{
    std::string o;
    for (const Outcome &x : outcomes) {
        std::string parts;
        for (const std::string &p : x.recorded_only) {
            // The first item gets only an opening quote, later ones a comma before it: a and b
            // become "a","b", and no items leave the array empty.
            parts += (parts.empty() ? "\"" : ",\"") + p + "\"";
        }
        o += (o.empty() ? "" : ",") + std::string("{\"seq\":") + std::to_string(x.seq) + ",\"kind\":\"" + x.kind +
             "\",\"if\":" + std::to_string(x.ifid) + ",\"netmode\":" + std::to_string(x.netmode) +
             ",\"tag\":\"tarmelctl\",\"result\":\"" + x.result + "\",\"code\":\"" + x.code + "\",\"reason\":\"" +
             x.reason + "\",\"recorded_only\":[" + parts + "]}";
    }
    return "{\"pid\":1,\"state\":\"ready\",\"status\":\"serving\",\"net_mode\":1,\"seq\":" + std::to_string(seq) +
           ",\"problems\":[],\"interfaces\":[" + interfaces + "],\"outcomes\":[" + o + "]}\n";
}

} // namespace

class CtlReport : public SegmentTest {
protected:
    void SetUp() override
    {
        SegmentTest::SetUp();
        // The tests with a real daemon wait for this same value after starting one, so here it
        // stands for a daemon that has come up.
        store_set("procsync_proc_tarmel", "10");
    }

    // Run the tool while this test takes the request it hands over and
    // publishes `after` as the report.
    Result run_taken(const std::vector<std::string> &args, uint16_t bit, const std::string &after)
    {
        Result r;
        // With --wait the tool does not return until its request is answered, so it runs beside
        // the test, which has to give that answer. The thread writes r, which may be read only
        // after the join.
        std::thread tool([&] { r = ctl(args); });
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Polls until the expected request bit shows in the segment. After 10 s the loop gives up
        // and goes on, so a request that never comes shows up in the caller's checks on the result
        // instead of looping here for good.
        while ((shm_->u16ConfChangeMask & bit) == 0 && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The report must be in place before the request is taken: a tool that sees its request
        // gone may look for the outcome at once, and would otherwise find the earlier report.
        write_file(DAEMON_STATUS, after);
        take_request();
        tool.join();
        return r;
    }
};

TEST_F(CtlReport, WaitReportsThePublishedOutcome)
{
    // The code is the tool's exit status: 0 only for a change fully in force, 1 for one refused or
    // partly applied. The err text is a part of stderr, not the whole.
    struct Case {
        std::vector<Outcome> outcomes;
        int code;
        std::string request, outcome_line, err;
    };
    const Case cases[] = {
        {{{8, "interface", 1, 0, "applied", "0x0", "", {}}},
         0,
         "taken by the daemon, in force",
         "applied",
         ""},
        {{{8, "interface", 1, 0, "refused", "0x50015", "MTU above the device limit", {}}},
         1,
         "taken by the daemon, NOT in force",
         "refused (0x50015 TARMEL_E_REQ_MTU): MTU above the device limit",
         "the change is not in force: the daemon refused it (0x50015 TARMEL_E_REQ_MTU): MTU above the device limit"},
        {{{8, "interface", 1, 0, "partial", "0x50016", "vlan recorded", {"vlan: kernel has no 802.1q"}}},
         1,
         "taken by the daemon, partly in force",
         "partly applied (0x50016 TARMEL_E_REQ_VLAN_ENABLED): vlan recorded",
         "recorded only: vlan: kernel has no 802.1q"},
        // Older outcomes and those of other requests are not the answer.
        {{{7, "interface", 1, 0, "refused", "0x1", "old", {}},
          {8, "interface", 2, 0, "refused", "0x1", "other interface", {}},
          {9, "global", 0, 0, "refused", "0x1", "global", {}},
          {10, "interface", 1, 0, "applied", "0x0", "", {}}},
         0,
         "taken by the daemon, in force",
         "applied",
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.outcome_line);
        // Sets the starting point at sequence 7 before the tool runs. Only a later outcome of kind
        // interface for interface 1 can answer the request, so in the last case 7 is too old, 8 is
        // for another interface, 9 is global, and 10 decides.
        write_file(DAEMON_STATUS, report(7, {}));
        // Bit 1 of the mask is the request for interface 1; bit 0 is the one for the global
        // settings, as the hostname change below uses.
        Result r = run_taken({"set", "1", "mtu", "1500", "--wait", "--timeout", "5"}, 1u << 1, report(10, c.outcomes));
        EXPECT_EQ(r.code, c.code) << r.all();
        EXPECT_TRUE(has_line(r.out, "Request", c.request)) << r.out;
        EXPECT_TRUE(has_line(r.out, "Daemon Outcome", c.outcome_line)) << r.out;
        // An empty expected text is found at position 0 of any string, so the applied cases put no
        // condition on stderr.
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }

    // The starting point is now 3, so outcome 4 is the answer. Its reason holds a JSON escape for
    // a control character, which the tool must write out escaped again for its own output to stay
    // valid.
    write_file(DAEMON_STATUS, report(3, {}));
    Result r = run_taken({"--json", "set", "1", "mtu", "1500", "--wait"}, 1u << 1,
                         report(4, {{4, "interface", 1, 0, "partial", "0x50016", "r\\u0001", {"vlan: none"}}}));
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_TRUE(JsonCheck::valid(r.out)) << r.out;
    EXPECT_NE(r.out.find("\"outcome\":{\"seq\":4,\"result\":\"partial\",\"code\":\"0x50016\",\"reason\":\"r\\u0001\","
                         "\"recorded_only\":[\"vlan: none\"]}"),
              std::string::npos)
        << r.out;

    // No report at all (an older daemon): the record in force decides.
    remove_file(DAEMON_STATUS);
    // An empty report is published, so it holds no outcome to go by. The test takes the request
    // without changing the record in force, which still has the old host name, hence the exit
    // status of 1.
    r = run_taken({"set", "hostname", "other-host", "--wait"}, 1u, "");
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_TRUE(has_line(r.out, "Host Name", "requested other-host, configured bmc-r640-07 (not in force)")) << r.out;
}

TEST_F(CtlReport, WithoutADaemonNothingIsSent)
{
    // Only the lock is given up; the PID file stays until it is removed further down. The tool
    // must therefore not take the file's presence as proof of a running daemon.
    daemon_lock_.release(); // the PID file of a daemon that has gone
    const std::vector<std::vector<std::string>> cases = {
        {"set", "1", "mtu", "1400"},
        {"set", "hostname", "a-host", "--wait"},
        {"mode", "set", "dedicated"},
    };
    for (const auto &args : cases) {
        Result r = ctl(args);
        EXPECT_EQ(r.code, 1) << r.all();
        EXPECT_NE(r.err.find("the daemon is not running"), std::string::npos) << r.all();
        // Interface and global changes are announced in this mask and mode switches in the next
        // one, so both must stay zero for the three commands.
        EXPECT_EQ(shm_->u16ConfChangeMask, 0);
        EXPECT_EQ(shm_->u32NetModeChangeMask, 0u);
    }

    // Without the PID file, a listener on the daemon's socket counts.
    remove_file(DAEMON_PID);
    // With neither a PID file nor a listener the request is still refused, which shows that the
    // listener alone makes the difference below.
    EXPECT_EQ(ctl({"set", "1", "mtu", "1400"}).code, 1);
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "/tmp/tarmel_sock");
    ASSERT_EQ(bind(s, reinterpret_cast<struct sockaddr *>(&a), sizeof a), 0);
    // Nothing accepts here: a connection to a listening Unix socket completes while there is room
    // in the backlog.
    ASSERT_EQ(listen(s, 4), 0);
    Result r = ctl({"set", "1", "mtu", "1400"});
    close(s);
    // Without --wait, success means only that the request was handed over. Nobody takes it, so its
    // bit is still set.
    EXPECT_EQ(r.code, 0) << r.all();
    EXPECT_EQ(shm_->u16ConfChangeMask, 1u << 1);
}

TEST_F(CtlReport, ShowTakesTheDaemonsViewOfEachInterface)
{
    write_file(DAEMON_STATUS,
               report(1, {},
                      "{\"if\":1,\"device\":\"eth0\",\"state\":\"applied\",\"reason\":\"\",\"source\":\"static\"},"
                      "{\"if\":2,\"device\":\"usb0\",\"state\":\"degraded\",\"reason\":\"factory defaults\","
                      "\"source\":\"factory-default\"},"
                      "{\"if\":3,\"device\":\"eth1\",\"state\":\"not loaded\",\"reason\":\"bad key v4_addr\","
                      "\"source\":\"none\"},"
                      "{\"if\":4,\"device\":\"\",\"state\":\"not in mode\",\"reason\":\"\",\"source\":\"none\"}"));
    // The reason is joined to the state after a colon when there is one; compare interface 4,
    // whose reason is empty.
    Result r = ctl({"show", "3"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_TRUE(has_line(r.out, "State", "not loaded: bad key v4_addr")) << r.out;
    EXPECT_EQ(r.out.find("IP Address"), std::string::npos) << "no record lines for a section not loaded\n" << r.out;

    r = ctl({"show", "4"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_EQ(r.out, "Interface               : 4: not part of net mode 1\n");
    r = ctl({"show", "link", "4"});
    // Asking for interface 4 as a whole succeeds with a plain statement, but asking for its link
    // fails, since there is no port to read.
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_NE(r.err.find("interface 4 has no port: it is not part of net mode 1"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("PORT_IN_USE"), std::string::npos) << r.err;

    r = ctl({"show", "--brief"});
    ASSERT_EQ(r.code, 0) << r.all();
    std::vector<std::string> lines;
    // Cuts the output at each newline. Text after the last newline would be dropped, so the count
    // of four also needs the last row to end in one.
    for (size_t s = 0, nl; (nl = r.out.find('\n', s)) != std::string::npos; s = nl + 1) {
        lines.push_back(r.out.substr(s, nl - s));
    }
    ASSERT_EQ(lines.size(), 4u) << r.out;
    const std::vector<std::vector<std::string>> want = {
        {"1", "eth0", "static", "192.168.10.41/24", "[applied]"},
        {"2", "usb0", "factory-default", "[degraded: factory defaults]"},
        {"3", "eth1", "[not loaded: bad key v4_addr]"},
        {"4", "-", "none", "[not in mode]"},
    };
    for (size_t i = 0; i < want.size(); ++i) {
        // Searching backwards from position 0 tests for a prefix. The added space keeps ID 1 from
        // matching a row that starts with 10.
        EXPECT_EQ(lines[i].rfind(want[i][0] + " ", 0), 0u) << lines[i];
        for (const std::string &w : want[i]) {
            // The words may stand anywhere in the row; their order is not checked.
            EXPECT_NE(lines[i].find(w), std::string::npos) << w << " in\n" << lines[i];
        }
    }
    Result st = ctl({"status"});
    EXPECT_EQ(st.out, r.out) << "status without codes is show --brief";

    r = ctl({"--json", "show", "--brief"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_TRUE(JsonCheck::valid(r.out)) << r.out;
    EXPECT_NE(r.out.find("{\"id\":2,\"device\":\"usb0\",\"link\":"), std::string::npos) << r.out;
    // Addresses are what the kernel holds (usb0 holds none here); the
    // configured one is named apart.
    EXPECT_NE(r.out.find("\"source\":\"factory-default\",\"addresses\":[],\"configured_not_held\":"
                         "[\"169.254.0.17/24\"],\"daemon_state\":\"degraded\",\"daemon_reason\":\"factory defaults\"}"),
              std::string::npos)
        << r.out;
}

TEST_F(CtlReport, EmptyValuesReadNoneAndTheKernelViewStandsApart)
{
    TARMEL_IFCONF &r1 = shm_->asIfConfCurrent[0];
    std::snprintf(r1.ifIPv4.szGW, sizeof r1.ifIPv4.szGW, "0.0.0.0");
    r1.ifIPv6.szGW[0] = '\0';
    r1.ifIPv6.u8Enabled = LAN_FALSE;
    // An address is left in the record while IPv6 is off, so the tool must go by the switch and
    // not show fe80::1.
    std::snprintf(r1.ifIPv6_linklocal.szAddr, sizeof r1.ifIPv6_linklocal.szAddr, "fe80::1");
    shm_->sGlbConfCurrent.szDomainName[0] = '\0';
    Result r = ctl({"show", "1"});
    ASSERT_EQ(r.code, 0) << r.all();
    for (const char *label : {"Default Gateway IP", "IPv6 Default Gateway"}) {
        EXPECT_TRUE(has_line(r.out, label, "none")) << label << "\n" << r.out;
    }
    EXPECT_TRUE(has_line(r.out, "IPv6 Link-Local Address", "none (IPv6 is off)")) << r.out;
    // Kept because r is reused below, while the last check, which some environments skip, still
    // needs this output.
    const std::string shown = r.out;
    r = ctl({"show", "global"});
    EXPECT_TRUE(has_line(r.out, "Domain Name", "none")) << r.out;

    // A lease the library knows of is shown beside the DHCP switch.
    write_file("/tmp/eth1_dhcpinfo", read_file(std::string(TARMEL_FIXTURE_DIR) + "/status/dhcpinfo_full"));
    r = ctl({"show", "3"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_TRUE(has_line(r.out, "IP Address Source", "DHCP Address")) << r.out;
    EXPECT_TRUE(has_line(r.out, "DHCP Address", "192.168.1.20")) << r.out;
    EXPECT_TRUE(has_line(r.out, "Static Address (not in use)", "none")) << r.out;
    EXPECT_EQ(r.err, "") << "a missing lease file is no error";

    // The sandbox's veth ports do not negotiate; the fixture asks for it.
    TARMEL_SKIP_WITHOUT(Facility::EthtoolIoctl);
    EXPECT_TRUE(has_line(shown, "Kernel Auto Negotiation", "off (configured on)")) << shown;
}
