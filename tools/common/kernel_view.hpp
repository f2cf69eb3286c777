// What the kernel holds for one network device, read at the moment of the
// call: link flags, carrier, MTU, MAC, speed and duplex from sysfs, the IPv4
// addresses (getifaddrs), the IPv6 addresses with their flags
// (/proc/net/if_inet6), the default routes (/proc/net/route and
// /proc/net/ipv6_route), and the resolver's name servers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace toolcommon {

struct KernelV4Address {
    std::string addr;
    int prefix = 0;
};
// Flags as the kernel gives them (IFA_F_*).
inline constexpr unsigned KERNEL_V6_TEMPORARY = 0x01;
inline constexpr unsigned KERNEL_V6_DADFAILED = 0x08;
inline constexpr unsigned KERNEL_V6_DEPRECATED = 0x20;
inline constexpr unsigned KERNEL_V6_TENTATIVE = 0x40;
inline constexpr unsigned KERNEL_V6_PERMANENT = 0x80;
struct KernelV6Address {
    std::string addr; // canonical text
    int prefix = 0;
    unsigned scope = 0; // 0 global, 0x20 link
    unsigned flags = 0;
};
struct KernelLink {
    bool exists = false;
    bool admin_up = false; // IFF_UP
    bool carrier = false;
    int mtu = 0;
    std::string mac;      // "aa:bb:cc:dd:ee:ff", lower case
    long speed_mbps = -1; // -1 unknown
    int full_duplex = -1; // 1 full, 0 half, -1 unknown
    std::vector<KernelV4Address> v4;
    std::vector<KernelV6Address> v6;
    std::string v4_gateway; // "" when there is no default route on the device
    std::string v6_gateway;
};

// A plain interface name: 1..15 characters, none of '/', whitespace or ':',
// not "." or "..".
bool plain_device_name(std::string_view dev);
// What the kernel holds for dev; exists false when it has no such device
// (or the name is not a plain one).
KernelLink read_kernel_link(const std::string &dev);
// The "nameserver" entries of the resolver configuration, in order.
std::vector<std::string> resolver_nameservers(const char *path = "/etc/resolv.conf");

} // namespace toolcommon
