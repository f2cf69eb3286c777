// From a record in force and the run-time facts to what the kernel should hold.
#include "desired_state.hpp"

#include <arpa/inet.h>

#include <cstring>

#include "records.hpp"

namespace tarmeld {
namespace {

constexpr int V6_PREFIX_DEFAULT = 64;

// A record's field may fill its array with no terminating NUL, so the length is bounded by the
// array.
std::string text(const char *field, size_t size)
{
    return std::string(field, strnlen(field, size));
}

} // namespace

// Computes a value and touches nothing. A disabled interface asks for link down, with no addresses
// or routes.
WantedInterface desired_interface(int abs, const TARMEL_IFCONF &rec, const RunTimeFacts &facts)
{
    WantedInterface w;
    w.abs = abs;
    w.dev = facts.dev;
    if (rec.u8IfEnabled == LAN_FALSE) {
        w.up = false;
        return w;
    }
    // With a value other than the two constants, up stays nullopt and the link is left alone,
    // though addresses are still worked out.
    if (rec.u8IfEnabled == LAN_TRUE) {
        w.up = true;
    }
    w.mtu = rec.ifDev.MTU;

    if (rec.ifIPv4.u8Enabled != LAN_FALSE) {
        const bool dhcp = (rec.ifIPv4.DHCP & 0x80) != 0;
        const std::string addr = text(rec.ifIPv4.addr, sizeof rec.ifIPv4.addr);
        const std::string gw = text(rec.ifIPv4.szGW, sizeof rec.ifIPv4.szGW);
        const int prefix = prefix_of_netmask(text(rec.ifIPv4.Netmask, sizeof rec.ifIPv4.Netmask).c_str());
        // With DHCP on, the lease decides and the static address counts only once the fallback is
        // set. Until either comes, no IPv4 address is wanted.
        if (dhcp && facts.lease) {
            w.addresses.push_back({AF_INET, facts.lease->address, facts.lease->prefix, facts.lease->expires_s});
            if (facts.route_owner && has_v4(facts.lease->router.c_str())) {
                w.default_routes.push_back({AF_INET, facts.lease->router});
            }
        } else if ((!dhcp || facts.fallback) && has_v4(addr.c_str()) && prefix > 0) {
            w.addresses.push_back({AF_INET, addr, prefix, 0});
            if (facts.route_owner && has_v4(gw.c_str())) {
                w.default_routes.push_back({AF_INET, gw});
            }
        }
    }

    if (rec.ifIPv6.u8Enabled == LAN_TRUE) {
        const TARMEL_V6ADDR &s = rec.ifIPv6_static;
        const std::string addr = text(s.szAddr, sizeof s.szAddr);
        if ((rec.ifIPv6.AutoConf & 0x20) != 0 && s.AddrEna != LAN_FALSE && has_v6(addr.c_str())) {
            // A prefix length above 128 can not be valid and becomes 64.
            w.addresses.push_back({AF_INET6, addr, s.PrefL <= 128 ? s.PrefL : V6_PREFIX_DEFAULT, 0});
        }
        // Unlike IPv4, the lease's address stands beside the static one and does not replace it.
        if (facts.lease6) {
            w.addresses.push_back({AF_INET6, facts.lease6->address, facts.lease6->prefix, facts.lease6->expires_s});
        }
        const std::string gw = text(rec.ifIPv6.szGW, sizeof rec.ifIPv6.szGW);
        if (facts.route_owner && has_v6(gw.c_str())) {
            w.default_routes.push_back({AF_INET6, gw});
        }
    }
    return w;
}

} // namespace tarmeld
