// Merging a change request into the record in force: a field changes only
// when the request carries a value for it (not its leave-unchanged marker);
// a bit set changes only the bits set in its mask. tarmeld merges every
// request so; the judge of a whole record (record_judge.hpp) uses it.
#pragma once

#include "tarmel.h"

namespace toolcommon {

// default_mac: the interface's default MAC, taken when the request carries
// the clear MAC ff:ff:ff:ff:ff:ff.
TARMEL_IFCONF merge_ifconf(const TARMEL_IFCONF &current, const TARMEL_IFCONF &request, const uint8_t *default_mac);
TARMEL_GLBCONF merge_glbconf(const TARMEL_GLBCONF &current, const TARMEL_GLBCONF &request);

} // namespace toolcommon
