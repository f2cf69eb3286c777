// The tool's explanations hold the library's own rules: each range a
// refusal names is the range the library's validator accepts.
#include <functional>

#include "ctl_support.hpp"

using namespace ctl_test;

namespace {

// The decimal number at text[pos], moving pos past it; -1 when there is none.
long number_at(const std::string &text, size_t &pos)
{
    // Only digits are taken, so a sign or a space at pos ends the scan at once and gives -1 with
    // pos unmoved. That keeps -1 free to mean "no number".
    size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        ++pos;
    }
    // The substring holds digits alone, so std::stol cannot fail to parse it; a run too long for a
    // long would throw std::out_of_range instead of giving -1.
    return pos == start ? -1 : std::stol(text.substr(start, pos - start));
}

// "allowed A..B" in a message, as [A, B]; {-1, -1} when there is none.
std::pair<long, long> allowed_range(const std::string &message, const std::string &after = "allowed ")
{
    // The marker can occur in a message without a range behind it, as in "allowed an IPv4
    // address", so each occurrence is tried until one is followed by two numbers.
    for (size_t at = message.find(after); at != std::string::npos; at = message.find(after, at + 1)) {
        size_t pos = at + after.size();
        long lo = number_at(message, pos);
        // From "allowed 68..1500" lo is 68 and pos stands on the dots. At the end of the message
        // the comparison sees an empty piece, which differs from "..", so nothing is read past the
        // text.
        if (lo < 0 || message.compare(pos, 2, "..") != 0) {
            continue;
        }
        pos += 2;
        long hi = number_at(message, pos);
        if (hi >= 0) {
            return {lo, hi};
        }
    }
    return {-1, -1};
}

// N in "at least N while IPv6 is on"; -1 when it is not there.
long ipv6_least_mtu(const std::string &message)
{
    size_t at = message.find("at least ");
    if (at == std::string::npos) {
        return -1;
    }
    // 9 is the length of "at least ".
    size_t pos = at + 9;
    long n = number_at(message, pos);
    // 17 is the length of " while IPv6 is on". Without a number n is already -1, so that result
    // holds even if the words match. Just the first "at least " is looked at, unlike the search in
    // allowed_range.
    return message.compare(pos, 17, " while IPv6 is on") == 0 ? n : -1;
}

// Builds the dotted mask of a prefix length from 0 to 32, because IsValidNetmask takes the mask as
// text.
std::string netmask(long prefix)
{
    // Prefix 0 needs its own branch: shifting a 32-bit value by 32 is undefined. Prefix 20 shifts
    // by 12, gives 0xFFFFF000 and prints as 255.255.240.0.
    uint32_t m = prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix);
    char buf[20];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", m >> 24, (m >> 16) & 255, (m >> 8) & 255, m & 255);
    return buf;
}

} // namespace

class CtlExplain : public SegmentTest {
protected:
    void SetUp() override
    {
        SegmentTest::SetUp();
        // Without this key set fails with TARMEL_E_DAEMON_NOT_READY, as
        // CtlSet.LibraryRefusalsNameTheStatus expects, and no refusal of a value would be reached.
        store_set("procsync_proc_tarmel", "10");
    }
};

TEST_F(CtlExplain, RefusalRangesAreTheLibrarysRanges)
{
    struct Case {
        std::vector<std::string> args;
        std::string status;
        // The netmask refusal gives its range as prefix lengths, so its marker differs from the
        // "allowed " of the others.
        std::string range_after; // the text the range follows
        // The bound follows the type the value is cast to or, for the netmask, the longest prefix.
        // VLAN values above 32767 turn negative in int16_t and have to be refused like the rest
        // above the range.
        long field_max;          // values tried: 0..field_max
        std::function<bool(long)> library;
    };
    // Each command breaks one rule with a value the command line itself lets through, so the
    // refusal comes from the library with exit code 1 and not as a usage error with 2.
    const Case cases[] = {
        {{"set", "1", "mtu", "9000"}, "0x50015 TARMEL_E_REQ_MTU", "allowed ", 65535,
         [](long v) { return IsValidMtu(static_cast<uint16_t>(v), 68) != 0; }},
        {{"set", "1", "vlan", "4095"}, "0x50017 TARMEL_E_REQ_VLAN_ID", "allowed ", 65535,
         [](long v) { return IsValidVLanId(static_cast<int16_t>(v)) != 0; }},
        {{"set", "1", "vlan", "10", "prio", "9"}, "0x50018 TARMEL_E_REQ_VLAN_PRIORITY", "allowed ", 127,
         [](long v) { return IsValidVLanPriority(static_cast<int8_t>(v)) != 0; }},
        {{"set", "1", "ipv4", "10.0.0.5/0"}, "0x5001c TARMEL_E_REQ_V4_NETMASK", "prefix lengths ", 32,
         [](long v) { return IsValidNetmask(netmask(v).c_str()) != 0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        Result r = ctl(c.args);
        EXPECT_EQ(r.code, 1) << r.all();
        EXPECT_NE(r.err.find("refused (" + c.status + ")"), std::string::npos) << r.err;
        auto [lo, hi] = allowed_range(r.err, c.range_after);
        // A message without a range gives -1..-1. Stopping here reports that, instead of a
        // mismatch at the first value the library accepts.
        ASSERT_GE(lo, 0) << "no range in\n" << r.err;
        for (long v = 0; v <= c.field_max; ++v) {
            // Equality checks both directions: values inside the range must be accepted and values
            // outside refused. For 1..4094 that includes 0 and 4095. ASSERT stops at the first
            // mismatch, which spares thousands of repeated failures.
            ASSERT_EQ(c.library(v), v >= lo && v <= hi) << "value " << v << " against " << lo << ".." << hi;
        }
    }
    // The MTU the library asks for while IPv6 is on (interface 1 has it on).
    Result r = ctl({"set", "1", "mtu", "1279"});
    EXPECT_EQ(r.code, 1) << r.all();
    // 1279 lies inside the general range 68..1500, so this refusal has to come from the IPv6 rule.
    long least = ipv6_least_mtu(r.err);
    ASSERT_GT(least, 0) << r.err;
    // Both sides of the limit are tried: one below the number named is refused, the number itself
    // is accepted.
    EXPECT_EQ(ctl({"set", "1", "mtu", std::to_string(least - 1)}).code, 1);
    EXPECT_EQ(ctl({"set", "1", "mtu", std::to_string(least)}).code, 0) << "the least MTU named is taken";

    // The usage errors name the same ranges as the refusals.
    r = ctl({"set", "1", "vlan", "x"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(allowed_range(r.err), (std::pair<long, long>(1, 4094))) << r.err;
    r = ctl({"set", "1", "ipv4", "10.0.0.5/33"});
    EXPECT_EQ(r.code, 2);
    // Prefix 33 is stopped by the command line with code 2, while prefix 0 in the table above gets
    // as far as the library and returns 1.
    EXPECT_EQ(allowed_range(r.err, "allowed prefix lengths "), (std::pair<long, long>(1, 32))) << r.err;
    r = ctl({"set", "1", "mtu", "70000"});
    EXPECT_EQ(r.code, 2);
    // 70000 does not fit a 16-bit MTU and is a usage error; 9000 fits and is refused by the
    // library. Both must name the same range.
    EXPECT_EQ(allowed_range(r.err), (std::pair<long, long>(68, 1500))) << r.err;
}

TEST_F(CtlExplain, NameRefusalsSayWhichRuleFailed)
{
    struct Case {
        std::string what, name, rule;
    };
    const Case cases[] = {
        {"hostname", "bad_name!", "the character '_' is not allowed"},
        {"hostname", "-web", "the label '-web' starts or ends with '-'"},
        {"hostname", "a..b", "empty label"},
        {"hostname", "10.1.2.3", "digits and dots only"},
        {"hostname", "web.", "ends with a dot"},
        {"domain", "lab..example", "empty label"},
        {"domain", "lab.exa mple", "the character ' ' is not allowed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The library has to refuse the name first; otherwise the text checked below would explain
        // a refusal that is the tool's own.
        ASSERT_EQ(c.what == "hostname" ? IsValidHostname(c.name.c_str()) : IsValidDomain(c.name.c_str()), 0);
        Result r = ctl({"set", c.what, c.name});
        EXPECT_EQ(r.code, 1) << r.all();
        // Just the start of the status is compared, because host names and domains share this
        // table but not one status code.
        EXPECT_NE(r.err.find("'" + c.name + "' refused (0x5000"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.rule), std::string::npos) << r.err;
    }
    // A gateway that is the interface itself.
    Result r = ctl({"set", "1", "ipv4", "192.168.10.41/24", "gw", "192.168.10.41"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("IPv4 gateway 192.168.10.41 refused (0x5001d TARMEL_E_REQ_V4_GW): allowed an IPv4 address"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("other than the interface's own address"), std::string::npos) << r.err;
    // The lowest bit of the first octet, 01, is set, which marks a group address.
    r = ctl({"set", "1", "mac", "01:02:03:04:05:06"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("MAC address 01:02:03:04:05:06 refused (0x50010 TARMEL_E_REQ_MAC): allowed a unicast address"),
              std::string::npos)
        << r.err;
}

TEST_F(CtlExplain, GatewayOffTheNewSubnet)
{
    // The gateway in force, 192.168.10.1, is not on 10.1.1.0/24.
    Result r = ctl({"set", "1", "ipv4", "10.1.1.5/24"});
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_NE(r.err.find("pass 'gw GW' with a gateway on it, or 'gw none'"), std::string::npos) << r.err;
    EXPECT_EQ(shm_->u16ConfChangeMask, 0) << "nothing is handed over";

    ASSERT_EQ(ctl({"set", "1", "ipv4", "192.168.10.50/24"}).code, 0) << "same subnet: no word needed";
    take_request();
    r = ctl({"set", "1", "ipv4", "10.1.1.5/24", "gw", "none"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_STREQ(shm_->asIfConfPending[0].ifIPv4.szGW, "0.0.0.0");
    take_request();
    r = ctl({"set", "1", "ipv4", "off"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_EQ(shm_->asIfConfPending[0].ifIPv4.u8Enabled, LAN_FALSE);
    // Switching IPv4 off changes the flag and leaves the address marked as unchanged.
    EXPECT_EQ(shm_->asIfConfPending[0].ifIPv4.addr[0], TARMEL_TEXT_NOCHANGE);
}

TEST_F(CtlExplain, NcsiAndModeExplanations)
{
    // Opens the readiness gate. While it is closed, discover stops with TARMEL_E_IF_NOT_READY and
    // does not get to the state file.
    store_set("interface_ready_state", "1");
    Result r = ctl({"ncsi", "discover"});
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_NE(r.err.find("the NC-SI state file /tmp/ncsistate is missing"), std::string::npos) << r.err;
    EXPECT_NE(log_text().find("ncsi discover: the NC-SI state file /tmp/ncsistate is missing"), std::string::npos);

    r = ctl({"ncsi", "set", "1", "0x21", "safe"});
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_NE(r.err.find("0x50002 TARMEL_E_SECTION_UNUSABLE: the NC-SI state file /tmp/ncsistate is missing"),
              std::string::npos)
        << r.err;
    // With the state file in place the next refusal is about the channel, not about the file.
    install_fixture("ncsi/ncsistate_basic", "/tmp/ncsistate");
    r = ctl({"ncsi", "set", "1", "0x9f", "safe"});
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_NE(r.err.find("channel 0x9f is not listed in /tmp/ncsistate"), std::string::npos) << r.err;

    // Interface 3 is on eth1, the dedicated port of net mode 1.
    std::string before = read_file(NETMODE_CONFIG);
    r = ctl({"ncsi", "set", "3", "1"});
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_NE(r.err.find("interface 3 is on eth1, a DEDICATED device of net mode 1, not an NC-SI device"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(NETMODE_CONFIG), before) << "nothing changed";
    r = ctl({"--force", "ncsi", "set", "3", "1"});
    EXPECT_EQ(r.code, 0) << r.all();
    // --force turns the same finding into a warning: the text still appears, but the command
    // succeeds and the file is rewritten.
    EXPECT_NE(r.err.find("warning: interface 3 is on eth1"), std::string::npos) << r.err;
    EXPECT_NE(read_file(NETMODE_CONFIG), before);

    r = ctl({"mode", "help"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_NE(r.out.find("bit n-1 stands for net mode n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("net mode 1 (mask 0x1): SHARED, enabled, in force\n"), std::string::npos) << r.out;
    // The line break right after "enabled" makes sure that mode 2 is not also marked as in force.
    EXPECT_NE(r.out.find("net mode 2 (mask 0x2): DEDICATED, enabled\n"), std::string::npos) << r.out;
}
