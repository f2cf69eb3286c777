// IPv6 entry helpers shared by the address, router and information views.
#pragma once

#include <cstdint>
#include <cstring>

#include "status/kernel_tables.hpp"
#include "tarmel.h"

namespace tarmel::status {

// u8Status of an address by its kernel flags: the stateless views test
// optimistic, duplicate, deprecated in this order; the active view tests
// deprecated, optimistic, duplicate.
uint8_t stateless_status(uint32_t flags) noexcept;
uint8_t active_status(uint32_t flags) noexcept;

// An unfilled entry: "::", prefix 0, scope 0, source 0, status 1 (not in use).
void prepare_stateless_entry(TARMEL_V6ADDR &e) noexcept;

// An entry from a line of /proc/net/if_inet6.
TARMEL_V6ADDR entry_from_line(const Inet6Line &line, uint8_t status, uint8_t source) noexcept;

// The v6Addr entry that opens the packed views TARMEL_V6STATIC and
// TARMEL_V6DHCP, copied in and out without forming an unaligned reference.
inline TARMEL_V6ADDR view_entry(const void *view) noexcept
{
    TARMEL_V6ADDR e;
    std::memcpy(&e, view, sizeof e);
    return e;
}
inline void store_view_entry(void *view, const TARMEL_V6ADDR &e) noexcept
{
    std::memcpy(view, &e, sizeof e);
}

// is_static_addr as a truth value.
bool same_address(const TARMEL_V6ADDR &a, const TARMEL_V6ADDR &b) noexcept;

} // namespace tarmel::status
