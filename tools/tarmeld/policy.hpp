// Source-based policy routing: traffic from an interface's own addresses
// leaves by that interface, whatever another LAN announces (a rogue router
// or DHCP server on eth1 that installs a route more specific than eth0's
// subnet, or a default route of its own, draws none of eth0's replies).
//
// Each interface abs has a routing table of its own (POLICY_TABLE_BASE +
// abs) holding the on-link subnets of its addresses and the other prefixes
// the main table reaches on its link and, when it has a gateway on one of
// them, a default route by it; one rule per address
// ("from ADDRESS lookup TABLE", priority POLICY_PRIORITY_BASE + abs, ahead
// of the main table) sends the traffic of that address there. A destination
// the table has no route for (an interface without a gateway) falls through
// to the main table as before. Link-local IPv6 addresses take no rule: the
// kernel keeps their traffic on their link already.
//
// The pure part: what is wanted from the addresses and gateways of every
// interface, and what to add and remove given what the kernel holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarmeld {

inline constexpr uint32_t POLICY_TABLE_BASE = 1000;
inline constexpr uint32_t POLICY_PRIORITY_BASE = 1000;
// Interfaces 1..POLICY_INTERFACES_MAX have tables.
inline constexpr int POLICY_INTERFACES_MAX = 4;

bool is_policy_table(uint32_t table);
bool is_policy_priority(uint32_t priority);

struct PolicyRule {
    int family = 0;
    std::string source; // an address, as text
    uint32_t table = 0;
    uint32_t priority = 0;
    bool operator==(const PolicyRule &) const = default;
};

struct PolicyRoute {
    int family = 0;
    std::string dest; // network address; "" with prefix 0 for the default route
    int prefix = 0;
    std::string gateway; // "" for an on-link route
    std::string dev;
    uint32_t table = 0;
    bool operator==(const PolicyRoute &) const = default;
};

struct PolicyState {
    std::vector<PolicyRule> rules;
    std::vector<PolicyRoute> routes;
};

struct PolicyAddress {
    int family = 0;
    std::string address;
    int prefix = 0;
    bool link_local = false; // IPv6 scope link
};

// An interface as the kernel holds it now, with the gateways its settings
// (or its lease) give ("" or the unspecified address: none).
struct PolicyLink {
    int abs = 0;
    std::string dev;
    std::vector<PolicyAddress> addresses;
    // Prefixes the main table reaches on the link without a gateway
    // (address: the network).
    std::vector<PolicyAddress> onlink;
    std::string gateway4, gateway6;
};

PolicyState wanted_policy(const std::vector<PolicyLink> &links);

struct PolicyChanges {
    std::vector<PolicyRule> add_rules, del_rules;
    std::vector<PolicyRoute> add_routes, del_routes;
    bool empty() const { return add_rules.empty() && del_rules.empty() && add_routes.empty() && del_routes.empty(); }
};

// have: the rules and routes of the policy tables and priorities the
// kernel holds. Removals first, then additions (a rule is never left
// pointing at a table that lost its routes for good).
PolicyChanges policy_changes(const PolicyState &want, const PolicyState &have);

// The network address of address/prefix as text ("" when it is none).
std::string network_of(int family, const std::string &address, int prefix);

} // namespace tarmeld
