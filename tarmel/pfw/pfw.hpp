// Port forwarding inside the library: the egress address helpers, the
// service port check helpers and the constants the pfw files share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "tarmel.h"

namespace tarmel {

inline constexpr uint8_t PFW_ENTRIES = TARMEL_PFW_MAX;       // entries 1..15
inline constexpr uint8_t PFW_EGRESS_OFF = 0xFF;              // au8PfwEntryState of a switched-off entry
inline constexpr int PFW_EVENT_CATEGORY = 4;

inline constexpr const char *PFW_NO_OUT_ADDR = "256.256.256.256"; // no own address in the egress subnet
inline constexpr const char *USB_HOST_FIXED_ADDR = "169.254.95.120";
inline constexpr const char *PELMAX_CONFIG_DIR = "/sys/bus/platform/devices/qvr_pelmax.0/config/";

// Egress completion of entry n (a step of the set operation): the address
// an entry really forwards to. egress is the entry's 46-byte field and may
// be replaced. 0, or TARMEL_E_STORE when the host address of entries 1..10
// cannot be read. Touches only the configuration store and sysfs.
uint32_t complete_egress(uint8_t n, std::span<char, TARMEL_V6_ADDR_LEN> egress) noexcept;

// True when the environment names the chassis platform family.
bool is_chassis_family() noexcept;

} // namespace tarmel

extern "C" {

// The abstract interface (1..4) through which egress is reached, 2 when no
// interface matches, 0 when egress is no IPv4 text or an IPv6 address list
// (or the active chassis module) cannot be read. out receives the own
// address in the egress subnet, or "256.256.256.256". Attaches the segment:
// never call it attached.
int getoutaddr(char *out, uint32_t size, const char *egress);
// Address of the chassis management module: the link-local address of the
// MAC in the store, else the platform device's cmm_addr_N. Non-zero when an
// address was written, 0 when "::" was.
int get_cmm_addr(char *out, uint32_t size);
// A number or a text of the platform configuration device: 0, or -1.
int get_pelmax_int(const char *name, uint32_t *out);
int get_pelmax_str(const char *name, char *out, uint32_t size);

// Management variable readers: true when the variable was read (out is
// left as it was otherwise, after a line on standard output).
bool tesk_tarmel_doGet_BOOL(const char *path, uint8_t *out);
bool tesk_tarmel_doGet_UINT(const char *path, uint32_t *out);
// 1 when the port-forwarding entries take part in the port checks.
int tarmel_pfw_check_active(void);
// 0, or the conflict code of the first enabled entry (not self) on port.
uint32_t tarmel_pfw_check_ports(uint32_t port, uint32_t self);

} // extern "C"
