// IPv6 routers and gateways: learned routers and on-link prefixes of an
// interface, the router MACs from the neighbour table, the default route
// that serves an address, and two address tests.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/ifname.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/wait.hpp"
#include "status/ip_output.hpp"
#include "status/kernel_tables.hpp"
#include "status/routes.hpp"
#include "status/status_internal.hpp"
#include "tarmel.h"
#include "tarmelsvc.h"

namespace tarmel::status {
namespace {

// Route flag of a local (host's own address) route.
constexpr uint32_t RTF_LOCAL_ROUTE = 0x80000000u;

// Requires the full first 32 bits to be fe80:0000, so fe80::1 passes and fe80:1::1 does not. This
// is narrower than murb_tarmel_IsLinkLocalAddr, which looks at two bytes.
bool in_fe80_32(const V6Bytes &a) noexcept
{
    return a[0] == 0xfe && a[1] == 0x80 && a[2] == 0 && a[3] == 0;
}

// The router address of an entry, when it passes the address check.
bool router_address(const TARMEL_V6ROUTER &entry, V6Bytes &addr) noexcept
{
    FieldText text(entry.szAddr);
    return IsValidAddress(10, text.c_str(), nullptr) != 0 && v6_bytes(text.c_str(), addr);
}

// `ip -6 neigh show`; false (message printed) when it could not be run.
bool run_neighbour_table(std::string &output)
{
    if (!run_ip({"-6", "neigh", "show"}, output)) {
        std::printf("popen() error!\n");
        std::fflush(stdout);
        return false;
    }
    return true;
}

// Without a matching neighbour the entry keeps the MAC it came with, so callers that need a
// defined value must clear it beforehand.
void mac_from_table(TARMEL_V6ROUTER &entry, const V6Bytes &addr, std::string_view table) noexcept
{
    std::array<uint8_t, 6> mac{};
    if (neighbour_mac(table, addr, mac)) {
        std::memcpy(entry.au8MAC, mac.data(), mac.size());
    }
}

} // namespace

bool same_prefix(const uint8_t *a, const uint8_t *b, uint32_t bits) noexcept
{
    const uint32_t whole = bits / 8;
    if (whole > 0 && std::memcmp(a, b, whole) != 0) {
        return false;
    }
    const uint32_t rest = bits % 8;
    // Returning here also keeps the read in bounds: for 128 bits whole is 16, one past the last
    // byte of an IPv6 address.
    if (rest == 0) {
        return true;
    }
    // For 20 bits, whole is 2 and rest is 4: 0xff00 >> 4 is 0xff0, cut to the mask 0xf0, so only
    // the upper half of the third byte is compared.
    const auto mask = static_cast<uint8_t>(0xff00u >> rest); // rest leading one bits
    return ((a[whole] ^ b[whole]) & mask) == 0;
}

uint32_t mapped_gateway(int32_t family, uint32_t prefix_len, const char *addr, std::string_view table,
                        char *gw) noexcept
{
    const bool v6 = family == 10;
    uint8_t a[16] = {};
    // The length is bounded before inet_pton, which reads up to a terminating NUL. The buffer a
    // has room for either family; IPv4 fills its first 4 bytes.
    if (!text_in_field(addr, v6 ? TARMEL_V6_ADDR_LEN : TARMEL_V4_ADDR_LEN) ||
        ::inet_pton(v6 ? AF_INET6 : AF_INET, addr, a) != 1) {
        return TARMEL_E_KERNEL_TABLE;
    }
    uint32_t rc = TARMEL_E_DEVICE_NOT_FOUND;
    bool ok = true;
    if (v6) {
        ok = for_each_route6(table, [&](const Ipv6RouteLine &route) {
            // A destination length of 0 marks a default route. The prefix limit is tested before
            // same_prefix, which relies on it to stay within 16 bytes. A prefix length of 0
            // accepts the first default route.
            if (route.dst_len != 0 || prefix_len > 128 || !same_prefix(route.next_hop.data(), a, prefix_len)) {
                return true;
            }
            v6_text(route.next_hop, gw, TARMEL_V6_ADDR_LEN);
            rc = TARMEL_OK;
            // Returning false ends the walk, so the first matching route in table order wins and
            // gw is written once.
            return false;
        });
    } else {
        // An IPv4 address has 32 bits: a longer prefix matches no gateway.
        ok = for_each_route4(table, [&](const Ipv4RouteLine &route) {
            if (route.mask != V4Bytes{} || prefix_len > 32 || !same_prefix(route.gateway.data(), a, prefix_len)) {
                return true;
            }
            char text[INET_ADDRSTRLEN];
            if (::inet_ntop(AF_INET, route.gateway.data(), text, sizeof text) == nullptr) {
                text[0] = '\0';
            }
            copy_text({gw, TARMEL_V4_ADDR_LEN}, text);
            rc = TARMEL_OK;
            return false;
        });
    }
    // A malformed line takes precedence over "not found", so a caller can tell a damaged table
    // from one without a suitable route.
    return ok ? rc : TARMEL_E_INI_KEY;
}

uint32_t dynamic_routers(std::string_view table, std::string_view dev,
                         std::span<const V6Bytes, TARMEL_V6_STATELESS_MAX> stateless, const MacLookup &mac_lookup,
                         std::span<TARMEL_V6ROUTER, 2> out, uint8_t &count_out)
{
    count_out = 0;
    // Routers and prefixes keep separate slot counters, while count sums both and is capped only
    // at the end.
    unsigned count = 0, routers = 0, prefixes = 0;
    bool ok = for_each_route6_of(table, dev, [&](const Ipv6RouteLine &route) {
        TARMEL_V6ROUTER t;
        // Fields that a branch below does not set, such as the MAC when no neighbour matches,
        // therefore read as zero.
        std::memset(&t, 0, sizeof t);
        const uint32_t len = route.dst_len;
        // On-link prefixes of the stateless addresses (a local route is the
        // address itself, not a prefix).
        if (len != 0 && (route.flags & RTF_LOCAL_ROUTE) == 0) {
            // Zero entries are empty slots and must not take part. For a /64 route, len / 8 is 8,
            // so the first 8 bytes of the address and the destination are compared.
            const bool match = std::any_of(stateless.begin(), stateless.end(), [&](const V6Bytes &s) {
                return !is_zero(s) && std::memcmp(s.data(), route.dst.data(), len / 8) == 0;
            });
            if (match) {
                v6_text(route.dst, t.szAddr, sizeof t.szAddr);
                t.u16PrefixLen = static_cast<uint16_t>(len);
                // The lookup may be an empty std::function, and calling one throws. It runs after
                // szAddr is set, because it finds the neighbour by that text.
                if (mac_lookup) {
                    mac_lookup(t);
                }
                // The first matching prefix fills both slots and the second replaces only slot 1;
                // later ones are counted but not stored.
                if (prefixes < 2) {
                    if (prefixes == 0) {
                        out[0] = t;
                    }
                    out[1] = t;
                }
                ++prefixes;
                ++count;
            }
        }
        // Default routers: a link-local next hop of the default route.
        if (in_fe80_32(route.next_hop) && is_zero(route.dst) && len == 0) {
            // For a router szAddr holds the next hop and szPrefixValue the destination, whereas a
            // prefix entry carries the prefix itself in szAddr.
            v6_text(route.next_hop, t.szAddr, sizeof t.szAddr);
            v6_text(route.dst, t.szPrefixValue, sizeof t.szPrefixValue);
            t.u16PrefixLen = 0;
            if (mac_lookup) {
                mac_lookup(t);
            }
            if (routers < 2) {
                out[routers] = t;
            }
            ++routers;
            ++count;
        }
        return true;
    });
    // On a malformed line count_out stays 0, although slots may already have been written; callers
    // must go by the count.
    if (!ok) {
        return TARMEL_E_INI_KEY;
    }
    // Capped because out has two slots: three routers and one prefix make 4 and are reported as 2.
    count_out = static_cast<uint8_t>(count > 2 ? 2 : count);
    return TARMEL_OK;
}

std::string sorted_lines(std::string_view text)
{
    // The views point into text, so sorting moves no characters; text must stay unchanged until
    // they are appended below.
    std::vector<std::string_view> lines;
    for_each_line(text, [&](std::string_view line) {
        lines.push_back(line);
        return true;
    });
    std::sort(lines.begin(), lines.end());
    std::string out;
    // The extra byte covers a last line without a line end, which gains one in the output.
    out.reserve(text.size() + 1);
    for (std::string_view line : lines) {
        out.append(line);
        out.push_back('\n');
    }
    return out;
}

} // namespace tarmel::status

using namespace tarmel;
using namespace tarmel::status;

extern "C" {

TARMEL_API int32_t update_router_mac(TARMEL_V6ROUTER *entry)
{
    const tarmel::OperationBound bound;
    return no_throw<int32_t>(-1, [&]() -> int32_t {
        V6Bytes addr{};
        if (entry == nullptr || !router_address(*entry, addr)) {
            return -1;
        }
        std::string output;
        if (!run_neighbour_table(output)) {
            return -1;
        }
        // The call returns 0 even when the table has no such neighbour; -1 is kept for an unusable
        // entry or a failed `ip` run.
        mac_from_table(*entry, addr, output);
        return 0;
    });
}

TARMEL_API uint32_t murb_tarmel_ifconfv6_get_dynamic_router(uint32_t absIFId, uint8_t *count, TARMEL_V6ROUTER *routers)
{
    const tarmel::OperationBound bound;
    return no_throw<uint32_t>(TARMEL_E_BUFFER_TOO_SMALL, [&]() -> uint32_t {
        uint32_t rc = check_view_args(absIFId, count != nullptr && routers != nullptr);
        if (rc != TARMEL_OK) {
            return rc;
        }
        *count = 0;
        TARMEL_IFCONF live;
        if (read_live(absIFId, live) != TARMEL_OK) {
            return TARMEL_E_LIVE_RECORD;
        }
        std::array<V6Bytes, TARMEL_V6_STATELESS_MAX> stateless{};
        TARMEL_V6STATELESS view;
        // A failure here does not end the call: the slots stay zero, no prefix can match, and
        // default routers are still reported.
        if (murb_tarmel_ifconfv6_getstateless(absIFId, &view) == TARMEL_OK) {
            for (size_t i = 0; i < stateless.size(); ++i) {
                // An unreadable text is reset to zero, the mark by which dynamic_routers skips a
                // slot.
                if (!field_v6(view.v6Addr[i].szAddr, stateless[i])) {
                    stateless[i] = V6Bytes{};
                }
            }
        }
        std::string table;
        if (!read_kernel_table(IPV6_ROUTE_PATH, table)) {
            return TARMEL_E_KERNEL_TABLE;
        }
        // Sorted text order puts the default routes (destination all zeros)
        // before the prefix routes.
        const std::string sorted = sorted_lines(table);
        // One run of the neighbour table serves every entry of this call.
        std::string neighbours;
        // FAILED is kept apart from NOT_RUN so that a failing command is tried once, not again for
        // each entry. With no entries, `ip` is not run at all.
        enum { NOT_RUN, RAN, FAILED } neighbour_state = NOT_RUN;
        MacLookup lookup = [&](TARMEL_V6ROUTER &t) {
            V6Bytes addr{};
            if (!router_address(t, addr)) {
                return;
            }
            if (neighbour_state == NOT_RUN) {
                neighbour_state = run_neighbour_table(neighbours) ? RAN : FAILED;
            }
            if (neighbour_state == RAN) {
                mac_from_table(t, addr, neighbours);
            }
        };
        return dynamic_routers(sorted, plain_ifname(live.szDevName), stateless, lookup,
                               std::span<TARMEL_V6ROUTER, 2>(routers, 2), *count);
    });
}

TARMEL_API uint32_t murb_tarmel_getIPMappedGW(int32_t family, uint32_t prefixLen, const char *addr, char *gw)
{
    const tarmel::OperationBound bound;
    return no_throw<uint32_t>(TARMEL_E_BUFFER_TOO_SMALL, [&]() -> uint32_t {
        if (gw == nullptr) {
            return TARMEL_E_INVALID_ARG;
        }
        std::string table;
        // This family test must stay the same as the one in mapped_gateway, or the text of one
        // table would be parsed in the other's format.
        if (!read_kernel_table(family == 10 ? IPV6_ROUTE_PATH : IPV4_ROUTE_PATH, table)) {
            return TARMEL_E_KERNEL_TABLE;
        }
        return mapped_gateway(family, prefixLen, addr, table, gw);
    });
}

TARMEL_API int murb_tarmel_checkAddrInSameSubnet(int32_t family, const char *a, const char *b, uint8_t prefixLen)
{
    const bool v4 = family == 2;
    // Besides refusing impossible lengths, this keeps same_prefix inside the 16-byte buffers. A
    // family other than 2 is handled as IPv6.
    if (prefixLen > (v4 ? 32 : 128)) {
        return 0;
    }
    uint8_t x[16] = {}, y[16] = {};
    const int af = v4 ? AF_INET : AF_INET6;
    const size_t field = v4 ? TARMEL_V4_ADDR_LEN : TARMEL_V6_ADDR_LEN;
    if (!text_in_field(a, field) || !text_in_field(b, field) || ::inet_pton(af, a, x) != 1 ||
        ::inet_pton(af, b, y) != 1) {
        debug(LOG_REQ, "\n\n\n<<< inet_pton failed !!! >>>\n\n\n");
        return 0;
    }
    return same_prefix(x, y, prefixLen) ? 1 : 0;
}

TARMEL_API int murb_tarmel_IsLinkLocalAddr(const char *text)
{
    uint8_t a[16] = {};
    // Text that is not IPv6, an IPv4 address included, gives 0 just as an address outside the
    // range does.
    if (!text_in_field(text, TARMEL_V6_ADDR_LEN) || ::inet_pton(AF_INET6, text, a) != 1) {
        return 0;
    }
    return a[0] == 0xfe && a[1] == 0x80 ? 1 : 0;
}

} // extern "C"
