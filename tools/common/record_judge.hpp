// Judging an interface record as a whole, with the library's request check
// passed in: tarmeld calls it without a report, `tarmelctl check` through
// the public API (one rule for both, so it lives here, shared). Pure apart
// from what the check reads (the segment).
#pragma once

#include <cstdint>

#include "tarmel.h"

namespace toolcommon {

// The library's request check of one request for abstract interface abs_id.
using RequestCheck = uint32_t (*)(uint32_t abs_id, TARMEL_IFCONF &request);

// A copy of a record read from the segment with every text field cut to its
// size (terminated in its last byte at the latest).
TARMEL_IFCONF bounded_ifconf(const TARMEL_IFCONF &raw);
TARMEL_GLBCONF bounded_glbconf(const TARMEL_GLBCONF &raw);

// Merges a pending interface request onto the record in force and checks
// the merged record as a whole (check on the request's own fields, then on
// the request that would set every value the merged record holds, plus the
// daemon's own limits). Returns 0 and the result in *merged, or the code of
// the first fault (then *merged is left alone).
uint32_t judge_interface_request(RequestCheck check, int abs_id, const TARMEL_IFCONF &in_force,
                                 const TARMEL_IFCONF &pending, const uint8_t defmac[6], TARMEL_IFCONF *merged);

// A section that loads is applicable only when it passes the request check
// as a whole: the daemon at start-up and `tarmelctl check` judge it so.
uint32_t judge_loaded_section(RequestCheck check, int abs_id, const TARMEL_IFCONF &loaded);

// The net_config.ini key ("ifconfig_v4_addr") whose value a request fault
// is about; "" when the fault names no single key.
const char *section_key_of_fault(uint32_t status);

} // namespace toolcommon
