// Keeping each LAN's traffic on its own interface, the daemon's side of
// lease_rules.hpp (overlap_fault) and policy.hpp: what the other interfaces
// hold or are configured with, what a router's advertisement on one LAN may
// not route, and the policy tables brought in line with the kernel.
#pragma once

#include <string>
#include <vector>

#include "lease_hook.hpp"
#include "lease_rules.hpp"
#include "netlink.hpp"
#include "policy.hpp"
#include "tarmel.h"

namespace tarmeld {

// One interface of the mode in force as the daemon knows it.
struct InterfaceNets {
    int abs = 0;
    std::string dev;
    const TARMEL_IFCONF *record = nullptr; // in force
    const Lease *lease4 = nullptr;         // taken (holds_address) or none
    const Lease *lease6 = nullptr;
};

// What every interface but abs holds in the kernel (global addresses and
// their subnets), is configured with (static IPv4 and IPv6 addresses) or
// has leased.
std::vector<HeldNet> nets_of_others(int abs, const std::vector<InterfaceNets> &all);

// Takes away the routes a router's advertisements put on dev (abs) for a
// prefix that overlaps what another interface holds, and the addresses the
// kernel formed from such a prefix. Returns a line for the log for each.
std::vector<std::string> drop_overlapping_advertised(Netlink &nl, int abs, const std::string &dev,
                                                      const std::vector<HeldNet> &others);

// The policy links of the interfaces as the kernel holds them now: their
// global addresses, and the gateway of their settings or their lease.
std::vector<PolicyLink> policy_links(const std::vector<InterfaceNets> &all);

// Brings the policy rules and tables in line with links; returns what could
// not be done ("" when the kernel holds it all).
std::string sync_policy(Netlink &nl, const std::vector<PolicyLink> &links);

} // namespace tarmeld
