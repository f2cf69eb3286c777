// The words of a mode switch, the same in every front end. A switch names an
// interface mode ID, as murb_tarmel_netmsetmode takes it: 0 the shared
// on-board NC-SI port, 1 the dedicated port, 2..8 the plug-in card with
// NC-SI package N-2; each reaches a net mode of netmode_conf.ini (interface
// mode 1 net mode 2, every other one net mode 1). Net mode numbers ('mode
// get', the file's sections) are a second numbering of the same modes, so a
// bare number is taken only where both readings give the same mode in this
// file; otherwise it is refused, naming each meaning and the names to use.
//
//   ModeFile file = read_mode_file();
//   ModeTarget t = mode_target(file, "dedicated"); // t.kind Ok, t.interface_mode 1
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace toolcommon {

inline constexpr const char *NETMODE_FILE_PATH = "/etc/sysconfig/network_config/netmode_conf.ini";
inline constexpr uint32_t CARD_MODE_FIRST = 2; // interface mode IDs from here on: plug-in cards

// What the mode file says about each net mode, read once.
struct ModeFile {
    uint32_t supported = 0; // bit n-1: net mode n is in the file
    uint32_t enabled = 0;
    std::vector<std::string> names; // [n]: the descriptor of net mode n ("" when none)
    std::vector<std::string> devices; // [n]: "TYPE DEV, ..." of net mode n
    bool has(int n) const { return n >= 1 && n <= 32 && (supported & (1u << (n - 1))) != 0; }
    std::string name(int n) const;
};
ModeFile read_mode_file(const char *path = NETMODE_FILE_PATH);

// The net mode an interface mode ID reaches (0 for none).
int net_mode_of(uint32_t interface_mode);
// shared, dedicated, card-P.
std::string interface_mode_name(uint32_t interface_mode);
// "the dedicated port", "the shared on-board NC-SI port", "the plug-in card
// with NC-SI package P".
std::string interface_mode_meaning(uint32_t interface_mode);
// Whether net modes a and b are one mode in this file: the same number, or
// the same name over the same devices.
bool same_mode(const ModeFile &file, int a, int b);
// Whether the bare number n names one mode whichever way it is read.
bool plain_number(const ModeFile &file, uint32_t n);
// The words that switch to net mode n ("mode set 0 | mode set shared; ...").
std::string set_with_text(const ModeFile &file, int n);

struct ModeTarget {
    enum class Kind { Ok, Refused, Unknown };
    Kind kind = Kind::Unknown;
    uint32_t interface_mode = 0;
    std::string why; // Refused: why, naming the words to use; Unknown: what is taken
};
// The interface mode a word stands for: a plain number, shared, dedicated,
// card-P, or the name of a net mode that an interface mode without a card
// reaches.
ModeTarget mode_target(const ModeFile &file, std::string_view word);

} // namespace toolcommon
