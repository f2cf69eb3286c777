// Network modes inside the library: the value lists of netmode_conf.ini,
// the working internal-channel list, and the readers that work on an
// already loaded netmode_conf.ini (so that one operation can read several
// records from one consistent text under one INI lock).
//
// Every reader logs at level 0x01 with the name it is given (the name of
// the file-level operation it stands for) and returns 0 or a status code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "files/ini.hpp"
#include "tarmel.h"

namespace tarmel::netmode {

inline constexpr const char *EVENT_NETMODECFG_CHANGED = "event_netlib_netmodecfg_changed";
inline constexpr const char *READY_STATE_KEY = "interface_ready_state";
inline constexpr const char *HAS_2ND_PORT_KEY = "has_2nd_port";
inline constexpr int EVENT_CATEGORY = 4;

// Names used in log lines of the file-level readers.
inline constexpr const char *FN_MODE_DESC = "tarmel_netmode_get_netmode_descriptor";
inline constexpr const char *FN_DEV_DESC = "tarmel_netmode_get_device_descriptor";
inline constexpr const char *FN_ABS_DESC = "tarmel_netmode_get_abstract_interface_descriptor";
inline constexpr const char *FN_BITMASK = "tarmel_netmode_get_netmode_bitmask";

// Net mode number of the interface mode in force (stored only on success):
// TARMEL_E_NOT_FOUND when the segment cannot be read, TARMEL_E_OUT_OF_RANGE
// when the interface mode has no net mode.
uint32_t current_net_mode(uint8_t &net_mode) noexcept;

// ---- value lists ----------------------------------------------------------

// Calls fn(piece) for every piece of list between commas, in order. With
// skip_empty, empty pieces are left out; otherwise they are passed as well
// (an empty list is then one empty piece, as strsep gives it). fn returns
// false to stop.
template <class Fn> void for_each_piece(std::string_view list, bool skip_empty, Fn &&fn)
{
    size_t pos = 0;
    for (;;) {
        size_t end = list.find(',', pos);
        std::string_view piece =
            end == std::string_view::npos ? list.substr(pos) : list.substr(pos, end - pos);
        if (!(skip_empty && piece.empty()) && !fn(piece)) {
            return;
        }
        if (end == std::string_view::npos) {
            return;
        }
        pos = end + 1;
    }
}

// The one decimal scanner of the library's value texts: at text[pos] an
// optional sign, then at least one digit; pos moves past the digits and
// value (written only then) is the number, saturated at the int32 range.
// No blanks are skipped. false when no digit follows.
bool scan_decimal(std::string_view text, size_t &pos, int32_t &value) noexcept;

// A decimal as strtol reads it: leading blanks, an optional sign, digits.
// value is the number read (0 when there is none), clamped to the int32
// range; whole is true when digits were read and only blanks follow them.
struct Decimal {
    int64_t value = 0;
    bool whole = false;
};
Decimal read_decimal(std::string_view text) noexcept;

// ---- working internal channels --------------------------------------------

// The nine entries of an ncsi_internal_channel value, one per interface
// mode ID 0..8, as they were written: the value is split at commas and
// entry i is the signed decimal of piece i (-1, 10, ...); an entry without
// a piece, or a piece without a number, is 0. Single digits separated by
// single commas ("0,1,2,") read the same as at fixed character positions.
using InternalChannels = std::array<int32_t, TARMEL_NCSI_INTERNAL_CHANNELS>;
InternalChannels parse_internal_channels(std::string_view text) noexcept;
// The entries as bytes (low 8 bits: -1 gives 0xFF).
void internal_channel_bytes(const InternalChannels &entries,
                            std::span<uint8_t, TARMEL_NCSI_INTERNAL_CHANNELS> out) noexcept;

// ---- readers on a loaded netmode_conf.ini ---------------------------------

// Device and abstract interface counts of a mode, checked against the file
// limits (netmode_num 1..32, device_num 1..16, abs_if_num 1..4). The
// device count is stored to *devNum as soon as it is read. The platform
// adjustment (apply_platform_ports) is not made here.
uint32_t read_mode_counts(const IniFile &ini, const char *fn, int32_t netmode, uint8_t *devNum,
                          uint8_t *absNum) noexcept;
// On a platform of the "eth2" family without a second port, the last
// device and the last abstract interface of modes with 3 or more devices
// are hidden.
void apply_platform_ports(uint8_t &devNum, uint8_t &absNum) noexcept;

// One device descriptor (out is written only on success).
uint32_t read_device(const IniFile &ini, const char *fn, int32_t netmode, int32_t devId,
                     TARMEL_DEVDESC &out) noexcept;
// One abstract interface descriptor (out is written only on success).
uint32_t read_abstract_interface(const IniFile &ini, const char *fn, int32_t netmode, int32_t absIFId,
                                 TARMEL_ABSDESC &out) noexcept;
// Supported and enabled masks; both are stored as they are known (see
// tarmel_netmode_get_netmode_bitmask).
uint32_t read_masks(const IniFile &ini, const char *fn, uint32_t &supported, uint32_t &enabled) noexcept;

// Sets header:netmode_enabled of a loaded file to the modes of mask
// ("1,3," for 0x5; "" for 0); the caller writes the file back.
uint32_t set_enabled_list(IniFile &ini, uint32_t mask) noexcept;

} // namespace tarmel::netmode
