// An interface named on a command line: its abstract interface ID "1".."4",
// or the device name of an interface of the net mode in force ("eth0").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tarmel.h"

namespace toolcommon {

struct InterfaceArg {
    uint8_t ifid = 0;  // 1..TARMEL_MAX_IF; 0 when not resolved
    uint32_t code = TARMEL_OK; // why not, as a status code
    std::string why;   // why not, in words
};

// A text that is no interface ID and no plain device name is refused
// without a look at the segment (TARMEL_E_INVALID_IFID); a device name is
// looked up among the records in force (TARMEL_E_SHM without the segment).
InterfaceArg resolve_interface(std::string_view text);

} // namespace toolcommon
