// The rules of the ifconfig-N sections, for the change-request check: a
// request may set only values the section loader reads back.
#pragma once

#include <cstdint>

#include "tarmel.h"

namespace tarmel {

// A change request whose NC-SI VLAN filter (ifVlan.NCSIFilter) is outside
// the 1..3 a section holds.
inline constexpr uint32_t REQ_VLAN_NCSI_FILTER = TARMEL_E_REQ_VLAN_NCSI_FILTER;

// The status of the first field, in the order of the section's keys, that
// request changes (differs from unchanged, the leave-unchanged record) to a
// value the loader of an ifconfig-N section would refuse: a token without
// spelling, a number outside its range, a text that fails its format check
// or cannot be written. 0 when every changed field would load.
uint32_t netconfig_request_fault(const TARMEL_IFCONF &request, const TARMEL_IFCONF &unchanged) noexcept;

} // namespace tarmel
