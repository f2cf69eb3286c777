/*
 * Asks the library for an interface's DHCP lease and returns its fields as strings; a failed call
 * and an empty address both give nullopt.
 */
#include "lease_view.hpp"

#include "stream_capture.hpp"
#include "tarmel.h"
#include "values.hpp"

namespace toolcommon {

std::optional<LeasedV4> leased_v4(uint8_t id)
{
    TARMEL_V4DHCP lease {};
    StreamCapture quiet(2);
    if (murb_tarmel_ifconfv4_getdhcp(id, &lease) != TARMEL_OK || empty_v4(field(lease.addr))) {
        return std::nullopt;
    }
    return LeasedV4 {field(lease.addr), field(lease.Netmask), field(lease.szGW), field(lease.szServerID)};
}

} // namespace toolcommon
