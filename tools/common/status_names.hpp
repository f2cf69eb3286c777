// Names of the library's status codes, for messages of the tools.
#pragma once

#include <cstdint>
#include <string>

namespace toolcommon {

// "0x50019"
std::string hex(uint32_t value);
// "TARMEL_E_DAEMON_NOT_READY" ("UNKNOWN" for a code the library does not define)
std::string status_name(uint32_t status);
// One line of what a code means ("" for a code the library does not define).
std::string status_meaning(uint32_t status);
// "0xa0004 TARMEL_E_DAEMON_NOT_READY"; with_service: a port conflict code
// also names the service it is with (only where the code is a conflict).
std::string status_text(uint32_t status, bool with_service = false);

} // namespace toolcommon
