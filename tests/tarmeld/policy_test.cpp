// What policy routing wants of the interfaces' addresses and gateways, and
// what it changes given what the kernel holds.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "policy.hpp"

using namespace tarmeld;

namespace {

std::vector<PolicyLink> links()
{
    PolicyLink eth0 {1, "eth0",
                     {{AF_INET, "192.168.10.41", 24, false},
                      {AF_INET6, "2001:db8:10::41", 64, false},
                      {AF_INET6, "fe80::2c0:a8ff:fe1a:2b3c", 64, true}},
                     {},
                     "192.168.10.1",
                     "2001:db8:0010:0:0::1"};
    PolicyLink usb0 {2, "usb0", {{AF_INET, "169.254.0.17", 24, false}}, {}, "0.0.0.0", "::"};
    PolicyLink eth1 {3, "eth1", {{AF_INET, "10.66.0.9", 24, false}}, {}, "10.67.0.1", ""}; // gateway off the link
    // A DHCPv6 address of /128 and the prefix a router advertised on-link.
    PolicyLink eth2 {4, "eth2", {{AF_INET6, "2001:db8:77::105", 128, false}},
                     {{AF_INET6, "2001:db8:77::", 64, false}, {AF_INET, "10.1.0.0", 16, false}}, "", "2001:db8:77::1"};
    return {eth0, usb0, eth1, eth2};
}

} // namespace

TEST(Policy, EachAddressLeavesByTheTableOfItsInterface)
{
    const PolicyState s = wanted_policy(links());
    const std::vector<PolicyRule> rules = {
        {AF_INET, "192.168.10.41", 1001, 1001},
        {AF_INET6, "2001:db8:10::41", 1001, 1001},
        {AF_INET, "169.254.0.17", 1002, 1002},
        {AF_INET, "10.66.0.9", 1003, 1003},
        {AF_INET6, "2001:db8:77::105", 1004, 1004},
    };
    EXPECT_EQ(s.rules, rules) << "no rule for a link-local address";
    const std::vector<PolicyRoute> routes = {
        {AF_INET, "192.168.10.0", 24, "", "eth0", 1001},
        {AF_INET6, "2001:db8:10::", 64, "", "eth0", 1001},
        {AF_INET, "", 0, "192.168.10.1", "eth0", 1001},
        {AF_INET6, "", 0, "2001:db8:10::1", "eth0", 1001}, // as the kernel writes it
        {AF_INET, "169.254.0.0", 24, "", "usb0", 1002},    // no gateway: no default route
        {AF_INET, "10.66.0.0", 24, "", "eth1", 1003},      // nor by one off the link
        {AF_INET6, "2001:db8:77::105", 128, "", "eth2", 1004},
        {AF_INET6, "2001:db8:77::", 64, "", "eth2", 1004}, // on the link as in the main table
        {AF_INET6, "", 0, "2001:db8:77::1", "eth2", 1004}, // a gateway on that prefix
    };
    EXPECT_EQ(s.routes, routes);
    EXPECT_TRUE(is_policy_table(1001) && is_policy_table(1004));
    EXPECT_FALSE(is_policy_table(1000) || is_policy_table(1005) || is_policy_table(254));
    EXPECT_TRUE(is_policy_priority(1003));
    EXPECT_FALSE(is_policy_priority(32766));
    EXPECT_EQ(network_of(AF_INET, "192.168.10.100", 25), "192.168.10.0");
    EXPECT_EQ(network_of(AF_INET6, "2001:db8:10::41", 96), "2001:db8:10::");
    EXPECT_EQ(network_of(AF_INET, "x", 24), "");
}

TEST(Policy, ChangesTakeOutWhatIsNoLongerWantedAndAddWhatIsMissing)
{
    const PolicyState want = wanted_policy(links());
    EXPECT_TRUE(policy_changes(want, want).empty()) << "nothing to do when the kernel holds it";
    PolicyState have = want;
    have.rules.erase(have.rules.begin());                           // lost
    have.rules.push_back({AF_INET, "10.66.0.50", 1003, 1003});     // an old lease
    have.routes.push_back({AF_INET, "", 0, "10.66.0.1", "eth1", 1003});
    const PolicyChanges c = policy_changes(want, have);
    EXPECT_EQ(c.add_rules, (std::vector<PolicyRule> {{AF_INET, "192.168.10.41", 1001, 1001}}));
    EXPECT_EQ(c.del_rules, (std::vector<PolicyRule> {{AF_INET, "10.66.0.50", 1003, 1003}}));
    EXPECT_EQ(c.del_routes, (std::vector<PolicyRoute> {{AF_INET, "", 0, "10.66.0.1", "eth1", 1003}}));
    EXPECT_TRUE(c.add_routes.empty());
    EXPECT_EQ(policy_changes({}, want).del_rules.size(), want.rules.size()) << "an interface gone takes its rules";
}
