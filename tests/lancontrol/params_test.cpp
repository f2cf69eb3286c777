// The IPMI parameter mapping: strict parsing, the one request built from a
// set of parameters, the neighbour table and the daemon's status document.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "lan_params.hpp"
#include "sandbox.hpp"
#include "status_file.hpp"

using namespace lancontrol;

namespace {

TEST(LanParams, NamesRoundTripAndOthersAreUnknown)
{
    for (const char *n : {"ip_addr", "ip_addr_src", "mac_addr", "subnet_mask", "default_gw_ip_addr",
                          "default_gw_mac_addr", "backup_gw_ip_addr", "backup_gw_mac_addr"}) {
        // The assertion has to stop the test on an unknown name, since the next line dereferences
        // the optional.
        std::optional<Param> p = param_of(n);
        ASSERT_TRUE(p) << n;
        EXPECT_STREQ(param_name(*p), n);
    }
    // The lookup is exact: upper case, a trailing blank or a missing underscore makes a name
    // unknown.
    for (const char *n : {"", "IP_ADDR", "ip_addr ", "ipaddr", "vlan_id"}) {
        EXPECT_FALSE(param_of(n)) << n;
    }
}

TEST(LanParams, ValuesAreParsedStrictly)
{
    // Accepted MACs come back in one form: "2:11:22:33:44:5" gains its leading zeros and "AB"
    // becomes "ab". An octet of three digits is refused even where its value would fit, and so is
    // a leading zero in an IPv4 address.
    struct Case {
        const char *param;
        const char *value;
        const char *parsed; // nullptr: refused
    } cases[] = {
        {"ip_addr", "192.168.1.10", "192.168.1.10"},
        {"ip_addr", "192.168.001.10", nullptr},
        {"ip_addr", "1.2.3", nullptr},
        {"ip_addr", "256.1.1.1", nullptr},
        {"ip_addr", " 1.2.3.4", nullptr},
        {"ip_addr", "1.2.3.4 ", nullptr},
        {"ip_addr", "1.2.3.4;reboot", nullptr},
        {"ip_addr", "$(reboot)", nullptr},
        {"ip_addr", "", nullptr},
        {"subnet_mask", "255.255.0.0", "255.255.0.0"},
        {"default_gw_ip_addr", "10.0.0.1\n", nullptr},
        {"mac_addr", "2:11:22:33:44:5", "02:11:22:33:44:05"},
        {"mac_addr", "02:AB:cd:33:44:55", "02:ab:cd:33:44:55"},
        {"mac_addr", "02:11:22:33:44", nullptr},
        {"mac_addr", "02:11:22:33:44:55:66", nullptr},
        {"mac_addr", "02:11:22:33:44:5g", nullptr},
        {"mac_addr", "002:11:22:33:44:55", nullptr},
        {"mac_addr", "02-11-22-33-44-55", nullptr},
        {"mac_addr", "02:11:22:33:44:", nullptr},
        {"ip_addr_src", "static", "static"},
        {"ip_addr_src", "dhcp", "dhcp"},
        {"ip_addr_src", "bios", nullptr},
        {"ip_addr_src", "unknown", nullptr},
        {"ip_addr_src", "dhcp;reboot", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.param) + " '" + c.value + "'");
        if (c.parsed == nullptr) {
            // EXPECT_THROW would show only the type of the exception; catching it by hand lets the
            // status be checked as well.
            try {
                parse_settings({c.param, c.value});
                ADD_FAILURE() << "accepted";
            } catch (const Refused &e) {
                EXPECT_EQ(e.status, TARMEL_E_INVALID_ARG);
            }
        } else {
            std::vector<Setting> s = parse_settings({c.param, c.value});
            // Fatal, because s[0] is read next.
            ASSERT_EQ(s.size(), 1u);
            EXPECT_EQ(s[0].value, c.parsed);
        }
    }
}

TEST(LanParams, CommandLinesOfSettingsAreChecked)
{
    // In order: no words at all, a name without a value, an odd word at the end, the same name
    // twice, and an unknown name.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"ip_addr"},
        {"ip_addr", "10.0.0.2", "subnet_mask"},
        {"ip_addr", "10.0.0.2", "ip_addr", "10.0.0.3"},
        {"address", "10.0.0.2"},
    };
    for (const auto &words : bad) {
        EXPECT_THROW(parse_settings(words), Refused) << words.size();
    }
    std::vector<Setting> s = parse_settings({"ip_addr", "10.0.0.2", "subnet_mask", "255.0.0.0"});
    // Settings keep the order of the words, so index 1 is the mask.
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1].param, Param::SubnetMask);
}

// The values in force and the static ones start out equal. A test that needs to tell them apart
// overrides addr, netmask and gateway and leaves the static_ fields alone, as the DHCP test below
// does.
LanView static_view()
{
    LanView v;
    v.device = "eth0";
    v.addr = v.static_addr = "192.168.10.41";
    v.netmask = v.static_netmask = "255.255.255.0";
    v.gateway = v.static_gateway = "192.168.10.1";
    v.mac = {0x00, 0xc0, 0xa8, 0x1a, 0x2b, 0x3c};
    return v;
}

// A first byte of 27 marks a text field the request leaves alone. Turning it into a readable word
// lets the tables state it and keeps a control character out of failure messages.
std::string text(const char *field)
{
    return static_cast<unsigned char>(field[0]) == 27 ? "<unchanged>" : std::string(field);
}

TEST(LanParams, EachSettingMakesOneConsistentRequest)
{
    struct Case {
        std::vector<std::string> words;
        const char *addr, *netmask, *gateway; // "<unchanged>": the marker
        bool gateway_cleared_note;
    } cases[] = {
        // A new subnet that no longer holds the gateway clears it.
        {{"ip_addr", "10.20.30.40"}, "10.20.30.40", "255.255.255.0", "0.0.0.0", true},
        {{"ip_addr", "192.168.10.99"}, "192.168.10.99", "255.255.255.0", "192.168.10.1", false},
        {{"subnet_mask", "255.255.0.0"}, "192.168.10.41", "255.255.0.0", "192.168.10.1", false},
        {{"subnet_mask", "255.255.255.252"}, "192.168.10.41", "255.255.255.252", "0.0.0.0", true},
        {{"default_gw_ip_addr", "192.168.10.254"}, "192.168.10.41", "255.255.255.0", "192.168.10.254", false},
        {{"default_gw_ip_addr", "0.0.0.0"}, "192.168.10.41", "255.255.255.0", "0.0.0.0", false},
        {{"ip_addr", "10.1.1.5", "subnet_mask", "255.0.0.0", "default_gw_ip_addr", "10.0.0.1"},
         "10.1.1.5", "255.0.0.0", "10.0.0.1", false},
        {{"mac_addr", "2:11:22:33:44:55"}, "<unchanged>", "<unchanged>", "<unchanged>", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words[0] + " " + c.words[1]);
        LanRequest r = build_request(static_view(), parse_settings(c.words));
        EXPECT_FALSE(r.empty);
        EXPECT_EQ(text(r.record.ifIPv4.addr), c.addr);
        EXPECT_EQ(text(r.record.ifIPv4.Netmask), c.netmask);
        EXPECT_EQ(text(r.record.ifIPv4.szGW), c.gateway);
        EXPECT_EQ(r.notes.size(), c.gateway_cleared_note ? 1u : 0u);
        // Nothing else is touched: DHCP bits, DNS servers, IPv6 keep their markers.
        EXPECT_EQ(r.record.ifIPv4.DHCPMask, 0);
        EXPECT_EQ(text(r.record.ifIPv4.szDNS1), "<unchanged>");
        EXPECT_EQ(r.record.ifIPv6.u8Enabled, LAN_NOCHANGE);
    }
    // The table compares only text fields, so the MAC bytes are checked here; the single digit "2"
    // must arrive as 0x02.
    LanRequest mac = build_request(static_view(), parse_settings({"mac_addr", "2:11:22:33:44:55"}));
    const uint8_t want[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(std::memcmp(mac.record.ifDev.au8MAC, want, 6), 0);
}

TEST(LanParams, RefusedSettingsNameTheLibraryCode)
{
    struct Case {
        std::vector<std::string> words;
        uint32_t status;
    } cases[] = {
        {{"ip_addr", "224.0.0.5"}, TARMEL_E_REQ_V4_ADDR},
        {{"ip_addr", "127.0.0.2"}, TARMEL_E_REQ_V4_ADDR},
        {{"ip_addr", "192.168.10.255"}, TARMEL_E_REQ_V4_ADDR},  // the subnet's broadcast
        {{"ip_addr", "192.168.10.0"}, TARMEL_E_REQ_V4_ADDR},    // the subnet's network
        {{"subnet_mask", "255.0.255.0"}, TARMEL_E_REQ_V4_NETMASK},
        {{"default_gw_ip_addr", "10.0.0.1"}, TARMEL_E_REQ_V4_GW},   // outside the subnet
        {{"default_gw_ip_addr", "192.168.10.255"}, TARMEL_E_REQ_V4_GW},
        {{"default_gw_ip_addr", "192.168.10.41"}, TARMEL_E_REQ_V4_GW}, // the address itself
        {{"ip_addr", "10.1.1.5", "default_gw_ip_addr", "192.168.10.1"}, TARMEL_E_REQ_V4_GW},
        {{"mac_addr", "03:11:22:33:44:55"}, TARMEL_E_REQ_MAC},
        {{"mac_addr", "00:00:00:00:00:00"}, TARMEL_E_REQ_MAC},
        {{"backup_gw_ip_addr", "192.168.10.2"}, TARMEL_E_NOT_SUPPORTED},
        {{"backup_gw_mac_addr", "02:00:00:00:00:09"}, TARMEL_E_NOT_SUPPORTED},
        {{"default_gw_mac_addr", "02:00:00:00:00:09"}, TARMEL_E_NOT_SUPPORTED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words[0] + " " + c.words[1]);
        try {
            // Parsing and building share the try block, so a refusal from either one counts and
            // must carry the listed code.
            build_request(static_view(), parse_settings(c.words));
            ADD_FAILURE() << "accepted";
        } catch (const Refused &e) {
            EXPECT_EQ(e.status, c.status) << e.what();
        }
    }
    // The default MAC (ff:ff:ff:ff:ff:ff) where none is recorded would change nothing.
    LanView no_default = static_view();
    // A refusal text in the view is what turns the request for the default MAC down; the same
    // words pass on the plain view below.
    no_default.default_mac_refusal = "interface 1 has no default MAC recorded";
    EXPECT_THROW(build_request(no_default, parse_settings({"mac_addr", "ff:ff:ff:ff:ff:ff"})), Refused);
    EXPECT_FALSE(build_request(static_view(), parse_settings({"mac_addr", "ff:ff:ff:ff:ff:ff"})).empty);
    // The values tarmel reads back for the missing backup gateway are no-ops.
    EXPECT_TRUE(build_request(static_view(), parse_settings({"backup_gw_ip_addr", "0.0.0.0", "backup_gw_mac_addr",
                                                             "00:00:00:00:00:00"}))
                    .empty);
}

TEST(LanParams, SourceChangesKeepTheAddressInForce)
{
    LanView dhcp = static_view();
    dhcp.dhcp = true;
    dhcp.leased = true;
    dhcp.addr = "10.9.8.7";
    dhcp.netmask = "255.255.0.0";
    dhcp.gateway = "10.9.0.1";

    LanRequest to_static = build_request(dhcp, parse_settings({"ip_addr_src", "static"}));
    EXPECT_EQ(to_static.record.ifIPv4.DHCP, 0);
    // The mask tells which bit is being asked for and DHCP gives its new value: 0 under mask 0x80
    // switches it off, 0x80 under the same mask switches it on. A mask of 0, as in the address
    // requests above, asks for nothing.
    EXPECT_EQ(to_static.record.ifIPv4.DHCPMask, 0x80);
    EXPECT_STREQ(to_static.record.ifIPv4.addr, "10.9.8.7");
    EXPECT_STREQ(to_static.record.ifIPv4.Netmask, "255.255.0.0");
    EXPECT_STREQ(to_static.record.ifIPv4.szGW, "10.9.0.1");

    dhcp.leased = false; // no lease: the record's static values stay as they are
    LanRequest no_lease = build_request(dhcp, parse_settings({"ip_addr_src", "static"}));
    EXPECT_EQ(text(no_lease.record.ifIPv4.addr), "<unchanged>");

    LanRequest to_dhcp = build_request(static_view(), parse_settings({"ip_addr_src", "dhcp"}));
    EXPECT_EQ(to_dhcp.record.ifIPv4.DHCP, 0x80);
    EXPECT_EQ(to_dhcp.record.ifIPv4.DHCPMask, 0x80);
    EXPECT_EQ(text(to_dhcp.record.ifIPv4.addr), "<unchanged>");
    // The expectation is an optional bool: first that it is set, then its value, since an optional
    // holding false would pass the first check too.
    ASSERT_TRUE(to_dhcp.expect.dhcp);
    EXPECT_TRUE(*to_dhcp.expect.dhcp);
}

TEST(LanParams, RecordInForceIsComparedWithTheRequest)
{
    LanRequest r = build_request(static_view(), parse_settings({"ip_addr", "10.20.30.40"}));
    // Everything beyond the three fields filled in below stays zero, and the record still counts
    // as in force: what the request did not ask for is not compared.
    TARMEL_IFCONF now {};
    std::strcpy(now.ifIPv4.addr, "10.20.30.40");
    std::strcpy(now.ifIPv4.Netmask, "255.255.255.0");
    std::strcpy(now.ifIPv4.szGW, "0.0.0.0");
    std::string diff;
    EXPECT_TRUE(in_force(r.expect, now, &diff)) << diff;
    // Only the gateway is wrong now, so the difference has to name that parameter.
    std::strcpy(now.ifIPv4.szGW, "192.168.10.1");
    EXPECT_FALSE(in_force(r.expect, now, &diff));
    EXPECT_NE(diff.find("default_gw_ip_addr"), std::string::npos) << diff;
}

TEST(LanParams, GatewayMacComesFromCompleteNeighbourEntries)
{
    const std::string table = "IP address       HW type     Flags       HW address            Mask     Device\n"
                              "192.168.10.1     0x1         0x0         00:00:00:00:00:00     *        eth0\n"
                              "192.168.10.2     0x1         0x2         02:aa:bb:cc:dd:02     *        eth1\n"
                              "192.168.10.2     0x1         0x6         02:aa:bb:cc:dd:ee     *        eth0\n";
    EXPECT_EQ(neighbour_mac(table, "192.168.10.2", "eth0"), (Mac {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0xee}));
    EXPECT_EQ(neighbour_mac(table, "192.168.10.2", "eth1"), (Mac {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x02}));
    // An all-zero Mac is the answer for no usable entry, whether the line is incomplete, absent or
    // the table empty.
    EXPECT_EQ(neighbour_mac(table, "192.168.10.1", "eth0"), Mac {}) << "incomplete entry";
    EXPECT_EQ(neighbour_mac(table, "192.168.10.3", "eth0"), Mac {});
    EXPECT_EQ(neighbour_mac("", "192.168.10.2", "eth0"), Mac {});
}

TEST(LanStatus, OutcomesAreReadFromTheDaemonsDocument)
{
    const std::string doc = R"({"pid": 12, "state": "ready", "status": "a \"quoted\" text", "net_mode": 1,
      "seq": 18, "problems": [], "interfaces": [{"if": 1, "device": "eth0"}],
      "outcomes": [
        {"seq": 16, "kind": "interface", "if": 1, "netmode": 0, "tag": "t", "result": "applied", "code": "0x0",
         "reason": "", "recorded_only": []},
        {"seq": 17, "kind": "global", "if": 0, "netmode": 0, "tag": "t", "result": "applied", "code": "0x0",
         "reason": "", "recorded_only": []},
        {"seq": 18, "kind": "interface", "if": 1, "netmode": 0, "tag": "x\u0001", "result": "refused",
         "code": "0x5001d", "reason": "gateway \u00e9", "recorded_only": ["vlan: kernel has no 802.1q"]}]})";
    std::optional<DaemonStatus> s = parse_status(doc);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->seq, 18);
    EXPECT_EQ(s->state, "ready");
    // Only outcomes later than the given number count, so 16 itself is passed over; 17 is a global
    // one for interface 0, which leaves 18.
    std::optional<Outcome> o = interface_outcome(*s, 16, 1);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->seq, 18);
    EXPECT_EQ(o->result, "refused");
    EXPECT_EQ(o->code, "0x5001d");
    EXPECT_EQ(o->tag, "x\x01");
    EXPECT_EQ(o->reason, "gateway \xe9");
    ASSERT_EQ(o->recorded_only.size(), 1u);
    EXPECT_TRUE(interface_outcome(*s, 15, 1)->seq == 16);
    // With a tag given, a later outcome carrying it wins over an earlier one of another requester:
    // 18 is chosen although 16 also qualifies.
    EXPECT_EQ(interface_outcome(*s, 15, 1, "x\x01")->seq, 18) << "the requester's own outcome first";
    EXPECT_EQ(interface_outcome(*s, 15, 1, "other")->seq, 16) << "else the first one";
    EXPECT_FALSE(interface_outcome(*s, 18, 1));
    EXPECT_FALSE(interface_outcome(*s, 15, 2));
    // Besides cut-off text and a missing value, a document is refused for being an array, for text
    // after its closing brace and for an unknown escape.
    for (const char *broken : {"", "{", "{\"seq\": }", "[1, 2]", "{\"seq\": 1} x", "{\"a\": \"\\q\"}"}) {
        EXPECT_FALSE(parse_status(broken)) << broken;
    }
}

TEST(LanStatus, RunningDaemonIsToldByItsInstanceLock)
{
    const char *path = "/tmp/lancontrol_test.pid";
    tarmel_test::remove_file(path);
    // Without the file there is no lock to ask about, which is kept apart from a daemon known to
    // be stopped.
    EXPECT_EQ(daemon_running(path), Running::Unknown);
    tarmel_test::write_file(path, "123\n");
    // A pid in the file is not enough; nobody holds the lock, so no daemon runs.
    EXPECT_EQ(daemon_running(path), Running::No);
    // A flock lock belongs to the open file description, so a lock held through this descriptor
    // conflicts with a separate open of the path even within the same process. That lets the test
    // play the daemon without a second process.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(daemon_running(path), Running::Yes);
    ::close(fd);
    // Closing the only descriptor dropped the lock, while the file stays in place, so the answer
    // is No and not Unknown.
    EXPECT_EQ(daemon_running(path), Running::No);
}

} // namespace
