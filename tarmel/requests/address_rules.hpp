// The rules an interface's addresses, netmask, gateway, name servers and
// names keep, whoever brings them: the library's change-request check and
// the daemon's intake of DHCP leases call these same functions, so a DHCP
// server gets nothing into the kernel that a request could not.
//
// Each function returns nullptr when the value keeps its rule, else the rule
// it breaks in words (for log lines and the daemon's status report). Texts
// are C strings; the validators read no further than their own limits.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>

#include "tarmelsvc.h"

namespace tarmel::rules {

inline constexpr const char *V4_NETMASK = "a netmask: contiguous one bits, /1 to /32";
inline constexpr const char *V4_UNICAST =
    "a unicast IPv4 address: not 0/8, loopback, multicast, class E, broadcast, "
    "nor the network or broadcast address of its subnet";
inline constexpr const char *V4_SET = "an address other than 0.0.0.0";
inline constexpr const char *NOT_OWN = "not the interface's own address";
inline constexpr const char *V6_UNICAST =
    "a unicast IPv6 address: not loopback or multicast, and an IPv4-mapped one a unicast IPv4 address other "
    "than 0.0.0.0";
inline constexpr const char *V6_GLOBAL =
    "a global IPv6 address: not ::, loopback, multicast, link-local or IPv4-mapped";
inline constexpr const char *ON_LINK = "an address of the interface's own subnet";
inline constexpr const char *V6_PREFIX = "a prefix length 1 to 128";
inline constexpr const char *HOST_NAME =
    "a host name: 1 to 63 characters, labels of letters, digits and '-', not digits and dots only";
inline constexpr const char *DOMAIN_NAME = "a domain: at most 63 characters, labels of letters, digits and '-'";

// An IPv4 netmask.
inline const char *v4_netmask(const char *mask) noexcept
{
    return IsValidNetmask(mask) != 0 ? nullptr : V4_NETMASK;
}

// An IPv4 address, gateway or name server ("0.0.0.0" is the empty one);
// judged against its subnet when mask is a netmask.
inline const char *v4_unicast(const char *addr, const char *mask) noexcept
{
    return IsValidAddress(AF_INET, addr, mask) != 0 ? nullptr : V4_UNICAST;
}

// True when the text is the address of its family that means "none".
inline bool is_unspecified(int family, const char *text) noexcept
{
    unsigned char a[sizeof(in6_addr)] = {};
    static const unsigned char zero[sizeof(in6_addr)] = {};
    return text != nullptr && ::inet_pton(family, text, a) == 1 && std::memcmp(a, zero, sizeof a) == 0;
}

// An address an interface holds: a unicast address of its subnet, and set.
inline const char *v4_host_address(const char *addr, const char *mask) noexcept
{
    if (const char *rule = v4_unicast(addr, mask)) {
        return rule;
    }
    return is_unspecified(AF_INET, addr) ? V4_SET : nullptr;
}

// Two texts that name the same address, other than the unspecified one.
inline bool same_address(int family, const char *x, const char *y) noexcept
{
    unsigned char a[sizeof(in6_addr)] = {};
    unsigned char b[sizeof(in6_addr)] = {};
    return x != nullptr && y != nullptr && ::inet_pton(family, x, a) == 1 && ::inet_pton(family, y, b) == 1 &&
           std::memcmp(a, b, sizeof a) == 0 && !is_unspecified(family, x);
}

// A gateway is never the interface's own address.
inline const char *not_own(int family, const char *gateway, const char *own) noexcept
{
    return same_address(family, gateway, own) ? NOT_OWN : nullptr;
}

// True when an IPv6 text stands for an IPv4 address, IPv4-mapped
// (::ffff:a.b.c.d) or IPv4-compatible (::a.b.c.d), with that address as
// text in v4. "::" and "::1" are neither.
inline bool v4_inside_v6(const char *addr, char (&v4)[INET_ADDRSTRLEN]) noexcept
{
    struct in6_addr a {};
    if (addr == nullptr || ::inet_pton(AF_INET6, addr, &a) != 1) {
        return false;
    }
    if (!IN6_IS_ADDR_V4MAPPED(&a) && !IN6_IS_ADDR_V4COMPAT(&a)) {
        return false;
    }
    return ::inet_ntop(AF_INET, &a.s6_addr[12], v4, sizeof v4) != nullptr;
}

// An IPv6 address, gateway or name server ("::" is the empty one). An
// address that stands for an IPv4 one is judged by the IPv4 rules, and
// never as the empty one: ::ffff:127.0.0.1 is loopback, ::ffff:0.0.0.0 is
// no address.
inline const char *v6_unicast(const char *addr) noexcept
{
    if (IsValidAddress(AF_INET6, addr, nullptr) == 0) {
        return V6_UNICAST;
    }
    char v4[INET_ADDRSTRLEN] = {};
    if (v4_inside_v6(addr, v4) && v4_host_address(v4, nullptr) != nullptr) {
        return V6_UNICAST;
    }
    return nullptr;
}

// A DHCPv6 address: global, so not "::", not link-local, and no IPv4
// address in IPv6 form (an interface holds those as IPv4 addresses).
inline const char *v6_global(const char *addr) noexcept
{
    char v4[INET_ADDRSTRLEN] = {};
    if (v6_unicast(addr) != nullptr || is_unspecified(AF_INET6, addr) || v4_inside_v6(addr, v4)) {
        return V6_GLOBAL;
    }
    unsigned char a[sizeof(in6_addr)] = {};
    ::inet_pton(AF_INET6, addr, a);
    return (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) ? V6_GLOBAL : nullptr;
}

// A gateway an interface reaches directly: inside the subnet of its address
// addr/mask (both valid IPv4 texts; a /32 reaches none but itself).
inline const char *v4_on_link(const char *gateway, const char *addr, const char *mask) noexcept
{
    struct in_addr g {}, a {}, m {};
    if (::inet_pton(AF_INET, gateway, &g) != 1 || ::inet_pton(AF_INET, addr, &a) != 1 ||
        ::inet_pton(AF_INET, mask, &m) != 1) {
        return ON_LINK;
    }
    return ((g.s_addr ^ a.s_addr) & m.s_addr) == 0 ? nullptr : ON_LINK;
}

// The prefix length of an address an interface holds.
inline const char *v6_prefix(unsigned prefix) noexcept
{
    return prefix >= 1 && prefix <= 0xFF && IsValidPrefix(static_cast<uint8_t>(prefix)) != 0 ? nullptr : V6_PREFIX;
}

inline const char *host_name(const char *name) noexcept
{
    return IsValidHostname(name) != 0 ? nullptr : HOST_NAME;
}

// The empty text is a valid domain (none).
inline const char *domain_name(const char *name) noexcept
{
    return IsValidDomain(name) != 0 ? nullptr : DOMAIN_NAME;
}

} // namespace tarmel::rules
