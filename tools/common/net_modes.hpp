// The network modes of netmode_conf.ini as a list for front ends that show
// them whole (with mode_words.hpp for their names), and the mode in force.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mode_words.hpp"
#include "tarmel.h"

namespace toolcommon {

// Interface mode in force and the net mode number it stands for (0: none).
uint32_t current_mode(uint8_t *if_mode, uint8_t *net_mode);

struct NetModeDevice {
    std::string name; // "eth0"
    std::string type; // "NCSI", "DEDICATED", "USB", "BONDING", ...
};
struct NetModeEntry {
    int net_mode = 0;
    std::string name; // its descriptor in netmode_conf.ini ("DEDICATED")
    bool enabled = false;
    bool in_force = false;
    std::vector<uint32_t> interface_modes; // the IDs that switch to it
    std::vector<NetModeDevice> devices;
};
// The supported net modes of netmode_conf.ini; status: of the library's
// reads (the list stops at the first that fails).
std::vector<NetModeEntry> list_net_modes(uint32_t *status);

} // namespace toolcommon
