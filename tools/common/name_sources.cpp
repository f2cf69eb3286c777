// The host name source of an interface (see name_sources.hpp).
#include "name_sources.hpp"

namespace toolcommon {
namespace {

constexpr uint16_t V4_DHCP_ON = 0x80;

} // namespace

bool host_name_from_dhcp(const TARMEL_IFCONF &r)
{
    return (r.ifIPv4.DHCP & V4_DHCP_GET_HOSTNAME) != 0;
}

void set_host_name_source(TARMEL_IFCONF &request, bool from_dhcp)
{
    const uint16_t both = V4_DHCP_GET_HOSTNAME | V4_DHCP_SEND_HOSTNAME;
    // Both bits are cleared before one is set, so the request never asks for both sources. From
    // DHCP, 0x81 becomes 0x80 | 0x08 = 0x88.
    request.ifIPv4.DHCP = static_cast<uint16_t>((request.ifIPv4.DHCP & ~both) |
                                                (from_dhcp ? V4_DHCP_GET_HOSTNAME : V4_DHCP_SEND_HOSTNAME));
    // Both bits go into the mask, so that merge_ifconf also clears the one not chosen. Mask bits
    // set earlier by the caller are kept.
    request.ifIPv4.DHCPMask = static_cast<uint16_t>(request.ifIPv4.DHCPMask | both);
}

std::string host_name_source_words(const TARMEL_IFCONF &r)
{
    const bool dhcp = (r.ifIPv4.DHCP & V4_DHCP_ON) != 0;
    // The get bit is tested first and wins when a record carries both bits.
    if (host_name_from_dhcp(r)) {
        return dhcp ? "from the DHCPv4 lease" : "from the DHCPv4 lease once DHCPv4 runs (off now: the BMC's own stays)";
    }
    return (r.ifIPv4.DHCP & V4_DHCP_SEND_HOSTNAME) != 0 ? "the BMC's own (sent to the DHCP server)" : "the BMC's own";
}

} // namespace toolcommon
