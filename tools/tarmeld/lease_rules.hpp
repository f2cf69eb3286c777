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
//   Nor is "bad": udhcpc's replacement of a name it would not pass on (the
//   server sent shell or control characters), which is no name at all.
// - An IPv4 router must be inside the leased subnet (as a request's
//   gateway must be reachable on the link, else it is refused whole).
// - An empty router or name server, or "0.0.0.0" / "::", is none (as in a
//   request).
// - A lease time of 0, or none, is the client's default (CLIENT_LEASE_S);
//   one longer than LEASE_TIME_MAX_S, "for ever" (0xffffffff) among them,
//   is taken as one of LEASE_TIME_MAX_S, and the daemon has the client
//   renew it in time (lease_renew_after()).
// - A lease, a DHCPv6 address or a router's prefix that overlaps what
//   another interface holds or is configured with is refused
//   (overlap_fault()): a stranger on one LAN never draws another LAN's
//   traffic to its own.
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

// The longest lease time taken: a week. The kernel never holds a leased
// address "for ever", so a server that went away, or one that should not
// have answered, loses its hold within a week.
inline constexpr uint32_t LEASE_TIME_MAX_S = 7 * 24 * 3600;

// The name udhcpc hands its script in place of a host name or domain it
// would not pass on.
inline constexpr const char *CLIENT_REPLACED_NAME = "bad";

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
// client's default and caps one above LEASE_TIME_MAX_S, and tells whether
// the rest may be taken. Events that hold no address are never refused.
LeaseVerdict judge_lease(Lease &l);

// True when an IPv4 lease names a router (not empty, not "0.0.0.0").
bool lease_has_router(const Lease &l);

// "router 0.0.0.1: must be <rule>"; the value escaped for a log line.
std::string fault_text(const LeaseFault &f);

// The valid and preferred lifetime of a leased address in the kernel:
// max(lease_s, ADDRESS_LIFETIME_MIN_S).
uint32_t address_lifetime(uint32_t lease_s);

// Seconds after it was taken at which the daemon asks the client to renew
// a lease judged to LEASE_TIME_MAX_S (udhcpc itself would wait for half the
// time the server gave, long after the kernel let the address go); 0 for a
// shorter lease, which the client renews in time by itself.
uint32_t lease_renew_after(uint32_t lease_s);

// A network an interface holds or is configured with: an address and its
// prefix length (32 / 128 for an address alone).
struct HeldNet {
    int family = 0; // AF_INET or AF_INET6
    std::string address;
    unsigned prefix = 0;
    int abs = 0; // the interface that holds it
};

// True when a/pa and b/pb share an address: one network holds the other
// (or they are the same). False for texts that are not addresses of family.
bool nets_overlap(int family, const std::string &a, unsigned pa, const std::string &b, unsigned pb);

// The first of others (of other interfaces) that the network net/prefix of
// family overlaps; nullptr when none does.
const HeldNet *overlapping(int family, const std::string &net, unsigned prefix, const std::vector<HeldNet> &others);

// The fault of a lease whose address or subnet overlaps what another
// interface holds (others): field "address" (or "subnet"), rule
// OVERLAP_RULE; nullopt when it overlaps none. For a lease that holds an
// address only.
std::optional<LeaseFault> overlap_fault(const Lease &l, const std::vector<HeldNet> &others);
inline constexpr const char *OVERLAP_RULE = "outside every address and subnet of the other interfaces";

// True when next is a lease too short for the client to renew in time that
// was not already in force as such in prev (so it is logged once).
bool newly_short(const Lease &prev, const Lease &next);

} // namespace tarmeld
