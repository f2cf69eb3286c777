// The network modes as every front end names them: interface mode IDs
// (what a switch takes: 0 NC-SI shared on the board, 1 dedicated port,
// 2..8 NC-SI on plug-in card N-2), the net modes of netmode_conf.ini they
// stand for, and the list of the file's modes with their devices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tarmel.h"

namespace toolcommon {

inline constexpr uint32_t CARD_MODE_FIRST = 2;

// "1 (dedicated port)"
std::string interface_mode_text(uint8_t id);
// The name a switch takes: "shared", "dedicated", "card-P".
std::string interface_mode_name(uint32_t id);
// What it means: "NC-SI shared port on the board", "dedicated port",
// "NC-SI on plug-in card 0".
std::string interface_mode_meaning(uint32_t id);
// The interface mode ID of a name above; -1 for none.
int interface_mode_by_name(const std::string &name);
// The net mode an interface mode ID switches to (0 for none).
int net_mode_of(uint32_t id);
// "DEDICATED", "SHARED", "SHARED_1", "PHY_CARD"; "" for another type.
const char *net_mode_type_name(uint8_t type);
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
