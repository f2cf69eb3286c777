// The ranges and cross-field rules every front end states and applies
// before a request is sent: one table, so that the command line, IPMI,
// Redfish and the page name the same bounds. The library's own check
// stays the authority; these mirror it (tests hold them against it) and
// add the rules it does not make (an off-subnet IPv4 gateway, a static IPv6
// prefix of 0).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "control_protocol.hpp"

namespace toolcommon {

struct FieldRange {
    const char *key;  // stable name, as the page and the Redfish OEM limits carry it
    const char *what; // in words: "MTU"
    uint32_t lo;
    uint32_t hi;
};

inline constexpr FieldRange MTU_RANGE {"MTUSize", "MTU", 68, 1500};
// The least MTU an interface with IPv6 on may have.
inline constexpr uint32_t MTU_MIN_WITH_IPV6 = 1280;
inline constexpr FieldRange VLAN_ID_RANGE {"VLANId", "VLAN ID", 1, 4094};
inline constexpr FieldRange VLAN_PRIORITY_RANGE {"VLANPriority", "VLAN priority", 0, 7};
inline constexpr FieldRange V4_PREFIX_RANGE {"IPv4PrefixLength", "IPv4 prefix length", 1, 32};
// 0 is refused by the front ends (see v6_static_prefix_refusal).
inline constexpr FieldRange V6_PREFIX_RANGE {"IPv6PrefixLength", "IPv6 prefix length", 1, 128};
inline constexpr FieldRange TRIAL_RANGE {"TrialSeconds", "trial length in seconds", TRIAL_MIN_S, TRIAL_MAX_S};

// Every range above, in one list (what Redfish publishes for the page).
std::span<const FieldRange> field_ranges();

// "68..1500"
std::string range_text(const FieldRange &r);
// "68..1500, at least 1280 while IPv6 is on"
std::string mtu_allowed_text();

// What the library allows for the field a status code names ("68..1500,
// at least 1280 while IPv6 is on"); "" for a code that names no field.
std::string allowed_text(uint32_t status);

// Why an MTU is refused ("" when it is allowed): outside the range, or
// below the IPv6 minimum while IPv6 is on.
std::string mtu_refusal(uint32_t mtu, bool ipv6_on);

// Why gw cannot be the IPv4 default gateway of an interface at addr/netmask
// ("" when it can, and for an empty gateway, which means none), said of
// the gateway ("it is not on the subnet of 10.0.0.5/24, ..."): a gateway
// must be another host of the interface's subnet, reachable on the link.
std::string v4_gateway_refusal(const std::string &addr, const std::string &netmask, const std::string &gw);

} // namespace toolcommon
