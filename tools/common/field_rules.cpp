// The front ends' table of ranges and their cross-field rules.
#include "field_rules.hpp"

#include "tarmel.h"
#include "values.hpp"

namespace toolcommon {
namespace {

// Puts the limits on network settings into words and checks two of them, the MTU and the IPv4
// gateway. The two refusal functions return an empty string when the value is accepted and
// otherwise a phrase with the reason. allowed_text works from the other end: given the status code
// of a refusal, it says what would have been accepted. Most numbers in the texts come from the
// same range constants as the table, so a changed limit shows up in both.
constexpr const char *V4_RULE = "an IPv4 address that is not loopback (127.0.0.0/8), multicast or class E "
                                "(224.0.0.0 and above), and not the network or broadcast address of its subnet "
                                "(except on /31 and /32)";
constexpr const char *V6_RULE = "an IPv6 address of at most 45 characters that is not loopback (::1) or multicast "
                                "(ff00::/8); one in IPv4 form (::ffff:a.b.c.d) as an IPv4 address";

constexpr FieldRange ALL_RANGES[] = {MTU_RANGE,       VLAN_ID_RANGE,   VLAN_PRIORITY_RANGE,
                                     V4_PREFIX_RANGE, V6_PREFIX_RANGE, TRIAL_RANGE};

} // namespace

// The span views a constant array that lives as long as the program, so a caller may keep it.
std::span<const FieldRange> field_ranges()
{
    return ALL_RANGES;
}

std::string range_text(const FieldRange &r)
{
    return std::to_string(r.lo) + ".." + std::to_string(r.hi);
}

std::string mtu_allowed_text()
{
    return range_text(MTU_RANGE) + ", at least " + std::to_string(MTU_MIN_WITH_IPV6) + " while IPv6 is on";
}

std::string mtu_refusal(uint32_t mtu, bool ipv6_on)
{
    if (mtu < MTU_RANGE.lo || mtu > MTU_RANGE.hi) {
        return "MTU " + std::to_string(mtu) + " is outside " + range_text(MTU_RANGE);
    }
    // Reached only by an MTU within the general range; one that breaks both limits is reported as
    // outside the range.
    if (ipv6_on && mtu < MTU_MIN_WITH_IPV6) {
        return "MTU " + std::to_string(mtu) + " is below " + std::to_string(MTU_MIN_WITH_IPV6) +
               ", the least an interface with IPv6 on may have";
    }
    return {};
}

std::string v4_gateway_refusal(const std::string &addr, const std::string &netmask, const std::string &gw)
{
    // An empty gateway means none and passes. Past this test the gateway is known to be unusable,
    // and the checks below only pick the reason to give.
    if (empty_v4(gw) || v4_gateway_usable(addr, gw, netmask)) {
        return {};
    }
    const int prefix = prefix_of(netmask);
    const std::string subnet = addr + (prefix >= 0 ? "/" + std::to_string(prefix) : " (netmask " + netmask + ")");
    if (empty_v4(addr)) {
        return "it needs a static address on its subnet";
    }
    if (same_address(addr, gw)) {
        return "it is the interface's own address";
    }
    if (same_subnet(addr, gw, netmask)) {
        return "it is the network or broadcast address of " + subnet;
    }
    return "it is not on the subnet of " + subnet + ", so it could not be reached";
}

std::string allowed_text(uint32_t status)
{
    switch (status) {
    case TARMEL_E_REQ_MTU:
        return mtu_allowed_text();
    case TARMEL_E_REQ_VLAN_ID:
        return range_text(VLAN_ID_RANGE);
    case TARMEL_E_REQ_VLAN_PRIORITY:
        return range_text(VLAN_PRIORITY_RANGE);
    case TARMEL_E_REQ_VLAN_NCSI_FILTER:
        return "1..3";
    case TARMEL_E_REQ_V4_NETMASK:
        return "prefix lengths " + range_text(V4_PREFIX_RANGE) + ", or a dotted netmask";
    case TARMEL_E_REQ_V6_PREFIX:
        return "prefix lengths " + range_text(V6_PREFIX_RANGE);
    case TARMEL_E_REQ_V4_ADDR:
        // V4_RULE and V6_RULE are plain char pointers, which + cannot join with a literal, hence
        // the std::string around them.
        return std::string(V4_RULE) + "; 0.0.0.0 only while IPv4 is off or the address comes from DHCP";
    case TARMEL_E_REQ_V4_GW:
        return std::string(V4_RULE) + ", other than the interface's own address, on its subnet; 0.0.0.0 means none";
    case TARMEL_E_REQ_V4_DNS1:
    case TARMEL_E_REQ_V4_DNS2:
    case TARMEL_E_REQ_V4_DNS3:
        return std::string(V4_RULE) + "; 0.0.0.0 means none";
    case TARMEL_E_REQ_V6_ADDR:
    case TARMEL_E_REQ_V6_DNS1:
    case TARMEL_E_REQ_V6_DNS2:
    case TARMEL_E_REQ_V6_DNS3:
        return std::string(V6_RULE) + "; :: means none";
    case TARMEL_E_REQ_V6_GW:
        return std::string(V6_RULE) + ", other than the interface's own static address; :: means none";
    case TARMEL_E_REQ_MAC:
        return "a unicast address (bit 0 of the first byte clear) other than 00:00:00:00:00:00; "
               "ff:ff:ff:ff:ff:ff asks for the default MAC";
    case TARMEL_E_GLB_HOSTNAME:
        return "1..63 characters in dot-separated labels of [A-Za-z0-9-], no label starting or ending with '-', "
               "not digits and dots only";
    case TARMEL_E_GLB_DOMAIN:
        return "empty, or at most 63 characters in dot-separated labels of [A-Za-z0-9-], no label starting or "
               "ending with '-'";
    // An empty result means there is no text for this status, so a caller should test for it
    // before building a sentence around it.
    default:
        return {};
    }
}

} // namespace toolcommon
