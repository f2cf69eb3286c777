// What the daemon wants the kernel to hold on each device of the mode: a
// plain value, computed from the record in force and what the daemon learned
// at run time (a DHCP lease, the static fallback, which interface carries the
// default route). It is compared with the kernel by reconcile.hpp; a trial
// change keeps a copy of it to go back to.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tarmel.h"

namespace tarmeld {

struct WantedAddress {
    int family = 0; // AF_INET / AF_INET6
    std::string address;
    int prefix = 0;
    // A lease's address ends with the lease: when it ends (seconds of the
    // monotonic clock; 0 never) and the lifetime the kernel is given.
    int64_t expires_s = 0;
    bool operator==(const WantedAddress &) const = default;
};

struct WantedRoute {
    int family = 0;
    std::string gateway; // the default route on the device, main table
    bool operator==(const WantedRoute &) const = default;
};

struct WantedInterface {
    int abs = 0;         // abstract interface ID; 0: not part of the mode
    std::string dev;
    std::optional<bool> up; // nullopt: the link is left as it is
    uint32_t mtu = 0;       // 0: left as it is
    std::vector<WantedAddress> addresses;
    std::vector<WantedRoute> default_routes;
    bool operator==(const WantedInterface &) const = default;
};

struct DesiredState {
    std::array<WantedInterface, TARMEL_MAX_IF> interfaces {};
    bool operator==(const DesiredState &) const = default;
};

// What the daemon learned at run time beside the record.
struct RunTimeFacts {
    std::string dev;
    bool route_owner = false;   // this interface carries the default route
    struct Grant {              // an address a DHCP lease grants
        std::string address;
        int prefix = 0;         // IPv4: from the lease's netmask
        std::string router;     // IPv4 only; empty: none
        int64_t expires_s = 0;  // 0: the lease sets no end
    };
    std::optional<Grant> lease;  // IPv4 lease in force
    std::optional<Grant> lease6; // DHCPv6 lease in force
    bool fallback = false;       // the static address stands in for a lease that did not come
};

// The kernel state the record rec of interface abs asks for.
WantedInterface desired_interface(int abs, const TARMEL_IFCONF &rec, const RunTimeFacts &facts);

} // namespace tarmeld
