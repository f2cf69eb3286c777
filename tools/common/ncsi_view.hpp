// The device an abstract interface runs on in the net mode in force: an
// NC-SI device or not (see ncsi_rules.hpp for the rest of NC-SI).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ncsi_rules.hpp"
#include "tarmel.h"

namespace toolcommon {

// The device of abstract interface ifid in the net mode in force.
struct NcsiDevice {
    uint8_t net_mode = 0;
    TARMEL_DEVDESC desc {};
    bool ncsi() const { return desc.u8Type == TARMEL_DEVTYPE_NCSI; }
    std::string name() const;
    std::string type() const; // "NCSI", "DEDICATED", ...
};
std::optional<NcsiDevice> interface_device(uint8_t ifid);

} // namespace toolcommon
