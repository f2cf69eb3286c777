// One change of an interface (and the global record with it) handed to the
// daemon through the library, and the daemon's outcome, waited for within a
// bound. Blocks: runs on the change worker.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tarmel.h"

namespace redfish {

struct ChangeResult {
    enum class Kind {
        Applied,   // in force
        Partial,   // in force except what is recorded only (or the reason)
        Refused,   // by the library or the daemon: code and reason
        Unknown,   // taken, but no outcome within the bound
        NoDaemon,  // nothing sent
    } kind = Kind::Unknown;
    uint32_t code = TARMEL_OK;
    std::string reason;
    std::string where; // "interface" or "global"
    std::vector<std::string> recorded_only;
};

// Sends the global request first (when global_changes), then the interface
// request; stops at the first refusal.
ChangeResult apply_change(uint8_t ifid, TARMEL_IFCONF request, bool interface_changes, TARMEL_GLBCONF global,
                          bool global_changes, int wait_s);

} // namespace redfish
