// The interface request check as the library's parts and the daemon call
// it: the same check as murb_tarmel_ifconfcheck, with the requested-change
// report (and the note that the gateway wins over static router 0) left to
// the caller. They belong to the process that makes the request; the
// daemon, which checks a request again when it takes it (and the record the
// request would put in force), writes neither. Faults are logged as ever.
#pragma once

#include <cstdint>

#include "tarmel.h"

namespace tarmel {

enum class ChangeReport { Write, None };

// 0 when request may be handed over, else the code of the first fault; the
// check may adjust request's IPv6 gateway and static routers.
uint32_t check_interface_request(uint32_t absIFId, TARMEL_IFCONF &request, ChangeReport report);

} // namespace tarmel
