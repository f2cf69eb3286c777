// The front ends' table of ranges and their cross-field rules.
#include "field_rules.hpp"

#include "values.hpp"

namespace toolcommon {
namespace {

constexpr FieldRange ALL_RANGES[] = {MTU_RANGE,       VLAN_ID_RANGE,   VLAN_PRIORITY_RANGE,
                                     V4_PREFIX_RANGE, V6_PREFIX_RANGE, TRIAL_RANGE};

} // namespace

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
    if (ipv6_on && mtu < MTU_MIN_WITH_IPV6) {
        return "MTU " + std::to_string(mtu) + " is below " + std::to_string(MTU_MIN_WITH_IPV6) +
               ", the least an interface with IPv6 on may have";
    }
    return {};
}

std::string v4_gateway_refusal(const std::string &addr, const std::string &netmask, const std::string &gw)
{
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

} // namespace toolcommon
