// What the kernel says of a device beyond kernel_state.hpp's rtnetlink read:
// its speed and duplex (sysfs), and the resolver's name servers.
#pragma once

#include <string>
#include <vector>

namespace toolcommon {

struct LinkSpeed {
    long speed_mbps = -1; // -1 unknown
    int full_duplex = -1; // 1 full, 0 half, -1 unknown
};
// Of a device with a plain name (is_device_name); unknown otherwise.
LinkSpeed read_link_speed(const std::string &dev);
// The "nameserver" entries of the resolver configuration, in order.
std::vector<std::string> resolver_nameservers(const char *path = "/etc/resolv.conf");

} // namespace toolcommon
