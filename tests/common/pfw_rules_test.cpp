// The rules of a port-forwarding entry every front end and the daemon use:
// each field alone, the words of the bits, and the library's port rule.
#include <gtest/gtest.h>

#include "pfw_rules.hpp"

using namespace toolcommon;

TEST(PfwRules, FieldsAloneAndTheWordsOfTheBits)
{
    struct Name {
        const char *text;
        bool taken;
    };
    // Spaces are accepted inside a name but not at its start, and a letter outside ASCII is
    // refused.
    const Name names[] = {{"ssh-host", true}, {"web host 2", true}, {"", false}, {" lead", false}, {"a;b", false},
                          {"a#b", false},     {"a=b", false},       {"x\ny", false}, {"caf\xc3\xa9", false}};
    for (const Name &n : names) {
        // The refusal functions return the reason as text, and an empty text means the value is
        // accepted.
        EXPECT_EQ(pfw_name_refused(n.text).empty(), n.taken) << n.text;
    }
    EXPECT_EQ(pfw_name_refused(std::string(PFW_NAME_MAX, 'a')), "");
    EXPECT_NE(pfw_name_refused(std::string(PFW_NAME_MAX + 1, 'a')), "");
    for (const char *a : {"169.254.0.2", "fd00:1::10", "fe80::1"}) {
        EXPECT_EQ(pfw_address_refused(a), "") << a;
    }
    // The last value starts with a valid address, so the whole text has to be an address, not just
    // its beginning.
    for (const char *a : {"", "host", "1.2.3", "$(reboot)", "169.254.0.2 --x"}) {
        EXPECT_NE(pfw_address_refused(a), "") << a;
    }
    EXPECT_EQ(pfw_port_refused(1), "");
    EXPECT_NE(pfw_port_refused(0), "");
    EXPECT_NE(pfw_port_refused(65536), "");
    EXPECT_EQ(pfw_protocol_bits("TCP+UDP"), PFW_PROTO_BITS);
    EXPECT_EQ(pfw_ipver_bits("ipv6"), PFW_IP_V6);
    EXPECT_EQ(pfw_protocol_bits("sctp"), 0);
    // Protocol and IP version bits share one value, and each word function looks only at its own
    // bits.
    EXPECT_EQ(pfw_protocol_word(PFW_PROTO_UDP | PFW_IP_V4), "udp");
    EXPECT_EQ(pfw_ipver_word(PFW_IP_BITS), "ipv4+ipv6");
    EXPECT_EQ(pfw_ipver_word(0), "none");
}

TEST(PfwRules, PortRuleOfTheEntryNumber)
{
    struct Case {
        int n;
        uint16_t in, out;
        bool holds;
    };
    // The limits depend on the entry number: entry 5 refuses port 1024 as the incoming one, while
    // entry 12 accepts 445. For entry 12 with 139 as the second port, changing 445 to 80 is enough
    // to break the rule.
    const Case cases[] = {{5, 1025, 1025, true}, {5, 1024, 2000, false}, {11, 2000, 22, false},
                          {12, 445, 139, true},  {15, 8443, 3001, true}, {12, 80, 139, false}};
    for (const Case &c : cases) {
        EXPECT_EQ(pfw_port_rule_broken(c.n, c.in, c.out).empty(), c.holds) << c.n << " " << c.in << " " << c.out;
    }
}
