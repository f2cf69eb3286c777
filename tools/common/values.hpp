// Parsing of the values the tools take on their command lines and the
// formatting of record values: numbers, addresses, MACs, record text fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace toolcommon {

// A value on the command line that does not parse; the message names it
// and what was expected.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- parsing (throw UsageError) ------------------------------------------
// Decimal or 0x-hexadecimal, no sign, within [lo, hi].
// allowed: what the usage error names instead of "expected lo..hi" (for a
// field the library narrows further and explains when it refuses).
uint32_t parse_number(std::string_view text, uint32_t lo, uint32_t hi, const char *what,
                      const std::string &allowed = {});
uint8_t parse_ifid(std::string_view text);
bool is_ipv4(std::string_view text);
bool is_ipv6(std::string_view text);
std::string parse_ipv4(std::string_view text, const char *what);
std::string parse_ipv6(std::string_view text, const char *what);
// ADDR/PREFIX; for IPv4 also ADDR/NETMASK (192.168.10.80/255.255.255.0).
struct AddrPrefix {
    std::string addr;
    uint32_t prefix;
};
// allowed_prefix: as parse_number's allowed, for the prefix length.
AddrPrefix parse_addr_prefix(std::string_view text, bool v6, const std::string &allowed_prefix = {});
std::string netmask_of_prefix(uint32_t prefix);

// Why the front ends refuse a static IPv6 prefix length the library takes
// ("" when they do not): with /0 the kernel puts every IPv6 destination
// on-link (a ::/0 route on the device), so the gateway is never used and
// remote hosts become unreachable.
std::string v6_static_prefix_refusal(uint32_t prefix);
// xx:xx:xx:xx:xx:xx, one or two hex digits a byte.
void parse_mac(std::string_view text, uint8_t out[6]);

// ---- record text fields ----------------------------------------------------
// The text of a fixed-size record field (up to its first NUL).
template <size_t N> std::string field(const char (&f)[N])
{
    size_t n = 0;
    while (n < N && f[n] != '\0') {
        ++n;
    }
    return std::string(f, n);
}
// Writes text into a record field, cut to fit, the rest zero-filled.
template <size_t N> void put(char (&f)[N], std::string_view text)
{
    size_t n = text.size() < N - 1 ? text.size() : N - 1;
    for (size_t i = 0; i < n; ++i) {
        f[i] = text[i];
    }
    for (size_t i = n; i < N; ++i) {
        f[i] = '\0';
    }
}

// ---- addresses -------------------------------------------------------------
std::string mac_text(const uint8_t mac[6]);
// The same address, in any spelling; the empty forms ("", "0.0.0.0", "::")
// are one value.
bool same_address(const std::string &a, const std::string &b);
bool empty_v4(const std::string &a);
bool empty_v6(const std::string &a);
// The prefix length of a valid IPv4 netmask; -1 for a text that is none.
int prefix_of(const std::string &netmask);
// Both IPv4 addresses in the subnet of netmask (by the library's own
// comparison); false when any of the three is not an IPv4 address.
bool same_subnet(const std::string &a, const std::string &b, const std::string &netmask);
// gw can be the default gateway of an interface at addr/netmask: a host of
// that subnet (not its network or broadcast address) other than addr.
// False for an empty addr.
bool v4_gateway_usable(const std::string &addr, const std::string &gw, const std::string &netmask);

} // namespace toolcommon
