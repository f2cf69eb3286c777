// Leave-unchanged records, shared by data-init and by every check that
// compares a request with "changes nothing".
#pragma once

#include "tarmel.h"

namespace tarmel {

void init_nochange_ifconf(TARMEL_IFCONF &r) noexcept;
void init_nochange_glbconf(TARMEL_GLBCONF &r) noexcept;
// Marks szAddr, szPrefixValue and u16PrefixLen; leaves the MAC alone.
void init_nochange_router(TARMEL_V6ROUTER &r) noexcept;

} // namespace tarmel
