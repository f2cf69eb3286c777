// What the daemon knows about the health of each abstract interface and of
// the files it loaded, kept for its status report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarmeld {

struct InterfaceHealth {
    // "applied", "partial" (a setting is recorded only), "degraded", "not
    // loaded" or "not in mode".
    std::string state = "not in mode";
    // Why it is degraded or not loaded; empty when applied.
    std::string reason;
    // Where the address in force comes from: "static", "dhcp", "dhcp-fallback",
    // "factory-default" or "none".
    std::string source = "none";
    // Since when DHCP has run on the interface without a lease (Unix
    // milliseconds; 0: not waiting).
    int64_t lease_wait_since_ms = 0;
};

// A problem found while loading the files at start-up or after a switch.
struct LoadProblem {
    std::string file;
    std::string section;
    std::string key;
    uint32_t code = 0;
    std::string reason;
};

} // namespace tarmeld
