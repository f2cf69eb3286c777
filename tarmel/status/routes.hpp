// Gateway and router lookups on the kernel route tables, as functions of
// the table text so that one read can serve many lookups.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "status/kernel_tables.hpp"
#include "tarmel.h"

namespace tarmel::status {

// a and b agree in their first bits bits: whole bytes, then the next byte
// under the mask of the remaining bits (0 remaining bits always agree).
// bits must not exceed 8 * size.
bool same_prefix(const uint8_t *a, const uint8_t *b, uint32_t bits) noexcept;

// The default route of table (the text of /proc/net/ipv6_route for family
// 10, of /proc/net/route otherwise) whose gateway lies in the subnet of
// addr (prefix_len bits): its text into gw (46 bytes for IPv6, 16 for
// IPv4). 0 found, TARMEL_E_DEVICE_NOT_FOUND none (also for a prefix length
// beyond the family's address), TARMEL_E_KERNEL_TABLE addr not convertible,
// TARMEL_E_INI_KEY a malformed line.
uint32_t mapped_gateway(int32_t family, uint32_t prefix_len, const char *addr, std::string_view table,
                        char *gw) noexcept;

// Fills a router entry's MAC (update_router_mac).
using MacLookup = std::function<void(TARMEL_V6ROUTER &)>;

// Learned routers and on-link prefixes of dev from the route table text,
// its lines in sorted order; stateless holds the binary stateless
// addresses (zero: empty slot). Writes up to the two slots of out (a slot
// no line writes keeps its content) and the count (at most 2). 0, or
// TARMEL_E_INI_KEY when a line of dev is malformed.
uint32_t dynamic_routers(std::string_view table, std::string_view dev,
                         std::span<const V6Bytes, TARMEL_V6_STATELESS_MAX> stateless, const MacLookup &mac_lookup,
                         std::span<TARMEL_V6ROUTER, 2> out, uint8_t &count);

// The lines of text in byte order (as `sort` orders them in the C locale),
// joined with line ends.
std::string sorted_lines(std::string_view text);

} // namespace tarmel::status
