// Diagnostic log levels used by the library's subsystems.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarmel.h"

namespace tarmel {

inline constexpr uint32_t LOG_FILE = 0x01;    // configuration files
inline constexpr uint32_t LOG_NETMODE = 0x04; // network modes, NC-SI, address checks
inline constexpr uint32_t LOG_PFW = 0x08;     // port forwarding
inline constexpr uint32_t LOG_REQ = 0x10;     // requests and general progress
inline constexpr uint32_t LOG_SHM = 0x40;     // shared segment and locks
inline constexpr uint32_t LOG_NETMODE_DETAIL = 0x80;
inline constexpr uint32_t LOG_PORT = 0x100;   // port checks (never written)

inline constexpr const char *LOG_PATH = "/tmp/network_config/network.log";
inline constexpr const char *LOG_OLD_PATH = "/tmp/network_config/network.old.log";
// A generation of the log ends with the line that takes it to this size; it
// then becomes the old log. 2 MiB keeps the lines of more than a thousand
// requests (about 1.1 KiB each, requester and daemon together) in each
// generation, and the start-up lines survive as many.
inline constexpr size_t LOG_ROTATE_AT = 0x200000;

} // namespace tarmel
