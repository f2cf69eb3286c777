// What the daemon and its DHCP hook take from a lease. Every value a DHCP
// server or a DHCPv6 server sends is judged by the library's own rules for a
// change request (requests/address_rules.hpp): a server gets nothing into
// the kernel, the lease file or the resolver that a request could not.
//
// - The address, netmask, router and name servers decide the lease: the
//   first of them that breaks its rule refuses the whole lease; the lease
//   (or the static fallback) in force stays.
// - A host name or domain that breaks its rule, or is too long, is not
//   taken (the lease is); it is never cut or cleaned into another name.
// - An empty router or name server, or "0.0.0.0" / "::", is none (as in a
//   request).
// - A lease time of 0, or none, is the client's default (CLIENT_LEASE_S).
// - The address lifetime given to the kernel is never shorter than the
//   client can renew within: see address_lifetime().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lease_hook.hpp"

namespace tarmeld {

// udhcpc takes a lease without a lease time as one of an hour; so does the
// daemon, never "for ever".
inline constexpr uint32_t CLIENT_LEASE_S = 3600;

// The shortest address lifetime the daemon gives the kernel. udhcpc treats
// a lease under 16 s as one of 16 s and renews at half of it; a renewal
// that goes unanswered is retried 4 times 3 s apart (-t 4 -T 3) before the
// client starts over after 3 s (-A 3). One such cycle takes at most about
// 31 s: 120 s covers two of them with room to spare, so a renewal that
// comes late never finds the address gone.
inline constexpr uint32_t ADDRESS_LIFETIME_MIN_S = 120;

// A value that was refused or not taken: which one, what it was (raw), the
// rule it broke and the request fault of that rule.
struct LeaseFault {
    std::string field; // "address", "netmask", "router", "dns2", "hostname", ...
    std::string value;
    const char *rule = "";
    uint32_t code = 0;
};

struct LeaseVerdict {
    std::optional<LeaseFault> refused; // set: the lease is not taken
    std::vector<LeaseFault> dropped;   // names not taken from a lease that is
};

// Judges a lease that holds an address ("bound", "renew", "bound6"): drops
// the names that break their rule from l, gives a lease time of 0 the
// client's default, and tells whether the rest may be taken. Events that
// hold no address are never refused.
LeaseVerdict judge_lease(Lease &l);

// True when an IPv4 lease names a router (not empty, not "0.0.0.0").
bool lease_has_router(const Lease &l);

// "router 0.0.0.1: must be <rule>"; the value escaped for a log line.
std::string fault_text(const LeaseFault &f);

// The valid and preferred lifetime of a leased address in the kernel:
// max(lease_s, ADDRESS_LIFETIME_MIN_S).
uint32_t address_lifetime(uint32_t lease_s);

// True when next is a lease too short for the client to renew in time that
// was not already in force as such in prev (so it is logged once).
bool newly_short(const Lease &prev, const Lease &next);

} // namespace tarmeld
