// check: the linter of net_config.ini and netmode_conf.ini.
#include <algorithm>

#include "ctl_support.hpp"

using namespace ctl_test;

namespace {

// Replace the first occurrence of from (which must exist) after the section
// header in the file.
void edit(const std::string &path, const std::string &section, const std::string &from, const std::string &to)
{
    std::string text = read_file(path);
    size_t s = text.find("[" + section + "]");
    // A failed ASSERT leaves only this helper. The calling test goes on with the file unedited, so
    // its later failures may just follow from this one.
    ASSERT_NE(s, std::string::npos) << section;
    // The search does not stop at the end of the section, so from has to occur in the section
    // itself; otherwise the same text in a later section would be changed.
    size_t at = text.find(from, s);
    ASSERT_NE(at, std::string::npos) << section << ": " << from;
    text.replace(at, from.size(), to);
    write_file(path, text);
}

// Splits at newlines and drops them. Text after the last newline is left out: "a\nb" gives only
// "a".
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    for (size_t s = 0, nl; (nl = text.find('\n', s)) != std::string::npos; s = nl + 1) {
        out.push_back(text.substr(s, nl - s));
    }
    return out;
}

} // namespace

// Every test starts from the same pair of fixture files, adjusted so that check finds nothing
// wrong. A test then damages them in known places, so each problem reported comes from its own
// edits.
class CtlCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        install_fixture("net_config.ini", NET_CONFIG);
        install_fixture("netmode_conf.ini", NETMODE_CONFIG);
        // The enabled entries of the fixture forward to well-known ports,
        // which the port rule of entries 1..11 does not allow.
        edit(NET_CONFIG, "pfw-01", "egressport = 443\n", "egressport = 1443\n");
        edit(NET_CONFIG, "pfw-02", "egressport = 514\n", "egressport = 1514\n");
    }
};

TEST_F(CtlCheck, CleanFilesPass)
{
    Result r = ctl({"check"});
    EXPECT_EQ(r.code, 0) << r.all();
    EXPECT_NE(r.out.find("check: no problems found"), std::string::npos) << r.out;
    // The verdict also goes to the diagnostic log, once per run. The count is taken before the
    // second run below, so it covers the text run alone.
    EXPECT_EQ(count_log_containing("check of /etc/sysconfig/network_config/net_config.ini and "
                                   "/etc/sysconfig/network_config/netmode_conf.ini: no problems found",
                                   0x10),
              1u)
        << log_text();

    r = ctl({"--json", "check"});
    EXPECT_EQ(r.code, 0) << r.all();
    EXPECT_TRUE(JsonCheck::valid(r.out)) << r.out;
    EXPECT_NE(r.out.find("\"ok\":true"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"problems\":[]"), std::string::npos) << r.out;
}

TEST_F(CtlCheck, EveryProblemIsReportedWithFileKeyAndStatus)
{
    edit(NET_CONFIG, "ifconfig-2", "ifconfig_dev_mtu = 1500", "ifconfig_dev_mtu = 9000");
    edit(NET_CONFIG, "ifconfig-4", "ifconfig_v4_enable = yes", "ifconfig_v4_enable = Yes");
    // The text replaced ends right after the equals sign and its space, so the unknown option is
    // put in front of whatever value the line already has.
    edit(NET_CONFIG, "ifconfig-1", "ifconfig_v4_dhcp_opt = ", "ifconfig_v4_dhcp_opt = v4_dhcp_bogus,");
    // The newline goes with the key, so the line disappears completely. A missing key is expected
    // to give the same status as a value that is not allowed.
    edit(NET_CONFIG, "glbconfig", "ddns_enable = no\n", "");
    // Renaming the key makes the expected one missing. The report names it as EgressAddr, not in
    // the lower case of the file.
    edit(NET_CONFIG, "pfw-07", "egressaddr", "egress_addr");
    edit(NETMODE_CONFIG, "netmode-1_dev-2", "type = USB", "type = WIFI");
    edit(NETMODE_CONFIG, "netmode-2_abs-3", "configid = 4", "configid = 9");
    edit(NETMODE_CONFIG, "netmode-2_dev-3", "bonddev = 1,4,", "bonddev = 1,7,");

    struct Want {
        std::string file, key, status; // status "" for a problem without a library status
    };
    // One entry for each of the eight edits above. An edit added or removed there needs its entry
    // here and a new total in the summary checked below.
    const Want wants[] = {
        {NET_CONFIG, "ifconfig-2:ifconfig_dev_mtu", "0xa0002 TARMEL_E_INI_KEY"},
        {NET_CONFIG, "ifconfig-4:ifconfig_v4_enable", "0xa0002 TARMEL_E_INI_KEY"},
        {NET_CONFIG, "ifconfig-1:ifconfig_v4_dhcp_opt", ""},
        {NET_CONFIG, "glbconfig:ddns_enable", "0xa0002 TARMEL_E_INI_KEY"},
        {NET_CONFIG, "pfw-07:EgressAddr", ""},
        {NETMODE_CONFIG, "netmode-1_dev-2:type", "0xa0002 TARMEL_E_INI_KEY"},
        {NETMODE_CONFIG, "netmode-2_abs-3:configid", ""},
        {NETMODE_CONFIG, "netmode-2_dev-3:bonddev", ""},
    };
    Result r = ctl({"check"});
    EXPECT_EQ(r.code, 1) << r.all();
    std::vector<std::string> lines = lines_of(r.out);
    for (const Want &w : wants) {
        bool found = false;
        for (const std::string &l : lines) {
            // File, key and status must stand on the same line, so a status printed for another
            // key does not count. An empty status is found in any line, which leaves file and key
            // to decide.
            if (l.find(w.file + " [") != std::string::npos && l.find(" " + w.key + ": ") != std::string::npos &&
                l.find(w.status) != std::string::npos) {
                found = true;
            }
        }
        EXPECT_TRUE(found) << w.key << " " << w.status << "\n" << r.out;
    }
    EXPECT_NE(r.out.find("Error: invalid data '9000' for key \"ifconfig-2:ifconfig_dev_mtu\""), std::string::npos)
        << "the loader's own message names the problem\n"
        << r.out;
    // The loop above only proves that the wanted problems are present. The exact total also
    // catches extra ones: a problem reported twice would make it 9.
    EXPECT_NE(r.out.find("check: 8 problem(s)"), std::string::npos) << r.out;

    r = ctl({"--json", "check"});
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_TRUE(JsonCheck::valid(r.out)) << r.out;
    // The fields are compared as one string, so their order and the lack of spaces between them
    // are part of what is checked.
    EXPECT_NE(r.out.find("{\"file\":\"" + NET_CONFIG +
                         "\",\"section\":\"ifconfig-2\",\"key\":\"ifconfig-2:ifconfig_dev_mtu\",\"severity\":"
                         "\"error\",\"operation\":\"tarmel_netconfig_load_netconfig\",\"status\":\"0xa0002\","
                         "\"status_name\":\"TARMEL_E_INI_KEY\""),
              std::string::npos)
        << r.out;
}

TEST_F(CtlCheck, UnreadableFiles)
{
    // The section header is never closed, which spoils the parse of the whole file. The other file
    // is removed in the same test to show that a failure in the first does not keep the second
    // from being looked at.
    write_file(NET_CONFIG, read_file(NET_CONFIG) + "[broken\n");
    remove_file(NETMODE_CONFIG);
    Result r = ctl({"check"});
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_NE(r.out.find(NET_CONFIG + ": 0xa0001 TARMEL_E_INI_PARSE: the file cannot be loaded"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(NETMODE_CONFIG + ": file not found"), std::string::npos) << r.out;
}

TEST_F(CtlCheck, RulesTheDaemonAndThePortForwardingServiceApply)
{
    // Only one port of the pair breaks the rule: 2222 is above 1024, 22 is not. The message has to
    // show both.
    edit(NET_CONFIG, "pfw-03", "enable = no", "enable = yes");           // 2222 -> 22
    edit(NET_CONFIG, "pfw-12", "enable = no", "enable = yes");           // ports 0
    // Modes 1 and 2 stay in the list, so the message must pick out 5 alone.
    edit(NETMODE_CONFIG, "header", "netmode_enabled = 1,2,", "netmode_enabled = 1,2,5,");
    Result r = ctl({"check"});
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_NE(r.out.find("[pfw-03] pfw-03:egressport: entry 3 is enabled but entries 1..11 need ingress and egress "
                         "ports above 1024 (it has 2222 and 22)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("[pfw-12] pfw-12:ingressport: entry 12 is enabled but entries 12..15 take the ports 139, "
                         "445, 3001 and 8443 only"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("header:netmode_enabled: netmode_enabled lists net mode(s) 5 that are not supported"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("loads"), std::string::npos) << r.out;

    // A file cut short, as a failed write leaves it.
    std::string text = read_file(NET_CONFIG);
    // The cut falls 28 characters after the start of the gateway key in [ifconfig-3]. The key name
    // takes 19 of them, so the text stops inside that line, without a newline. [ifconfig-4] is
    // lost with the rest while the header still announces 4 sets, hence the two reports expected
    // below.
    write_file(NET_CONFIG, text.substr(0, text.find("ifconfig_v4_gateway", text.find("[ifconfig-3]")) + 28));
    r = ctl({"check"});
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_NE(r.out.find("the file ends inside a line: it was cut short (truncated)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("section [ifconfig-4] is missing (header:conf_set_num is 4)"), std::string::npos) << r.out;
}

// A stray line is named with its number and text, and the check goes on to
// the other problems of the file.
TEST_F(CtlCheck, StrayLineIsNamedAndTheCheckGoesOn)
{
    Result r = ctl({"check"}); // (loads the good file: its copy is kept)
    ASSERT_EQ(r.code, 0) << r.all();
    edit(NET_CONFIG, "ifconfig-2", "ifconfig_dev_mtu = 1500", "ifconfig_dev_mtu = 9000");
    const std::string text = read_file(NET_CONFIG);
    const size_t stray = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    write_file(NET_CONFIG, text + "garbage line\nanother one\n");
    r = ctl({"check"});
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_NE(r.out.find(NET_CONFIG + ": 0xa0001 TARMEL_E_INI_PARSE: the file cannot be loaded: syntax error in " +
                         NET_CONFIG + " line " + std::to_string(stray) + ": \"garbage line\""),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("net_config.ini line " + std::to_string(stray) +
                         " does not parse (\"garbage line\"): using the copy of "),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.all().find("iniparser"), std::string::npos) << "no parser noise\n" << r.all();
    // Two stray lines were appended, but only the first is quoted; the second appears just in the
    // count.
    EXPECT_NE(r.out.find("\"garbage line\" (and 1 more lines that do not parse); "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("; the other lines are checked without it"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Error: invalid data '9000' for key \"ifconfig-2:ifconfig_dev_mtu\""), std::string::npos)
        << r.out;
    // The two are the parse failure, which covers both stray lines, and the MTU of 9000. Counting
    // each stray line would give 3.
    EXPECT_NE(r.out.find("check: 2 problem(s)"), std::string::npos) << r.out;
}

TEST_F(CtlCheck, AFileThatIsNotIniIsOneLine)
{
    std::string junk;
    // No line has a section header or an equals sign, so each of the 400 is an error to the
    // parser.
    for (int i = 0; i < 400; ++i) {
        junk += "line " + std::to_string(i) + " of something else\n";
    }
    write_file(NET_CONFIG, junk);
    Result r = ctl({"check"});
    EXPECT_EQ(r.code, 1) << r.all();
    std::vector<std::string> lines = lines_of(r.out);
    // An ASSERT, because lines[0] is read below and must exist.
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_NE(lines[0].find(NET_CONFIG + ": 0xa0001 TARMEL_E_INI_PARSE: the file cannot be loaded: iniparser: "),
              std::string::npos)
        << lines[0];
    // One message is quoted and the other 399 are only counted, which accounts for all 400 lines.
    EXPECT_NE(lines[0].find("(and 399 more parser messages)"), std::string::npos) << lines[0];
    // The junk itself is more than 10000 bytes long, so output that repeated it line by line would
    // go far past this limit.
    EXPECT_LT(r.out.size(), 600u) << r.out;
}
