// Leave-unchanged records, shared by data-init and by every check that
// compares a request with "changes nothing".
#pragma once

#include "tarmel.h"

namespace tarmel {

void init_nochange_ifconf(TARMEL_IFCONF &r) noexcept;
void init_nochange_glbconf(TARMEL_GLBCONF &r) noexcept;
// Marks szAddr, szPrefixValue and u16PrefixLen; leaves the MAC alone.
void init_nochange_router(TARMEL_V6ROUTER &r) noexcept;

// Largest traffic class and hop limit a change request may carry, and the
// IPv6 router enable bits it may set.
inline constexpr uint16_t V6_BYTE_LIMIT = 255;
inline constexpr uint8_t ROUTER_ENABLE_BITS = 0x0C;

} // namespace tarmel
