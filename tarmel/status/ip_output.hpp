// The outputs of the `ip` tool that the views read: the neighbour table
// (`ip -6 neigh show`) and an interface's address list
// (`ip -6 addr list dev NAME`). `ip` runs from an argument vector; its
// output is filtered here, in the library.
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

inline constexpr const char *IP_PROGRAM = "/sbin/ip";
inline constexpr int IP_TIME_LIMIT_S = 30;

// Runs /sbin/ip with args (after the program name) and captures its
// standard output. false when it could not be started or ran past the time
// limit (then output is empty).
bool run_ip(std::initializer_list<std::string_view> args, std::string &output);

// "52:54:0:12:34:56": six groups of one or two hexadecimal digits.
bool parse_mac_word(std::string_view word, std::array<uint8_t, 6> &mac) noexcept;

// The MAC of the neighbour whose address field is exactly addr (compared as
// addresses, so fe80::1 never takes the line of fe80::10); the last such
// line with a link-layer address wins. false when no line gives one.
bool neighbour_mac(std::string_view output, const V6Bytes &addr, std::array<uint8_t, 6> &mac) noexcept;

// Gateway serving an address (prefix length, address text) written into
// the 46-byte field gw when one is found.
using GatewayLookup = std::function<void(uint32_t prefix_len, const char *addr, char *gw)>;

// Every entry of list: zeroed, then szAddr and szGW "::".
void prepare_addr_info(std::span<TARMEL_V6ADDRINFO, TARMEL_V6_ACTIVE_MAX> list) noexcept;

// Reads the output of `ip -6 addr list dev NAME` into list (prepared
// beforehand). The first line (the interface header) is skipped; an inet6
// line gives an entry, completed by its lifetime line when the address is
// dynamic, else the lifetime line after it is skipped. A lifetime of
// "forever" (a router's infinite lifetime, a permanent address) is -1. An
// entry whose lines cannot be read (or whose valid lifetime is 0) is left
// out and the rest of the list is read on. static_addr (may be null) marks
// the configured static address. Returns 0 with count set.
uint32_t parse_addr_list(std::string_view output, const TARMEL_V6ADDR *static_addr, const GatewayLookup &gateway,
                         std::span<TARMEL_V6ADDRINFO, TARMEL_V6_ACTIVE_MAX> list, uint8_t &count);

} // namespace tarmel::status
