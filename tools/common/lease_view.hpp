// The IPv4 DHCP lease of an interface as the library reports it: what the
// front ends show as the address in force while DHCP is on, and keep as
// the static address when DHCP is turned off.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace toolcommon {

struct LeasedV4 {
    std::string addr;
    std::string netmask;
    std::string gateway; // "0.0.0.0" or empty when the lease names none
    std::string server;
};

// The lease of abstract interface id, or nullopt when there is none (the
// library's notes about a missing lease file are kept off the terminal).
std::optional<LeasedV4> leased_v4(uint8_t id);

} // namespace toolcommon
