// /proc/net/ipv6_route text: the line parser, the gateway lookup and the
// learned routers of a device.
#include <cstring>

#include "fuzz_target.hpp"
#include "status/kernel_tables.hpp"
#include "status/routes.hpp"

using namespace tarmel::status;

// Feeds one table text to three readers in turn: the line walk, the gateway lookup and the router
// search. The callback returns true to go on to the next line. Results of the lookup and the
// search are checked only when they report TARMEL_OK.
TARMEL_FUZZ_TARGET(ipv6_route)
{
    const std::string_view table = tarmel_fuzz::text_of(data, size);
    for_each_route6(table, [](const Ipv6RouteLine &l) {
        TARMEL_FUZZ_CHECK("ipv6_route", l.dst_len <= 128 && l.src_len <= 128 && !l.dev.empty());
        return true;
    });

    // 128 is the longest IPv6 prefix, so 129 tries one past the range. The 0x55 fill holds no zero
    // byte, so a terminator found in gw was written by the lookup.
    for (uint32_t prefix : {0u, 64u, 127u, 128u, 129u}) {
        char gw[TARMEL_V6_ADDR_LEN];
        std::memset(gw, 0x55, sizeof gw);
        if (mapped_gateway(10, prefix, "2001:db8::10", table, gw) == TARMEL_OK) {
            TARMEL_FUZZ_CHECK("ipv6_route", std::memchr(gw, '\0', sizeof gw) != nullptr);
        }
    }

    std::array<V6Bytes, TARMEL_V6_STATELESS_MAX> stateless{};
    v6_bytes("2001:db8::5054:ff:fe12:3456", stateless[0]);
    TARMEL_V6ROUTER routers[2];
    std::memset(routers, 0, sizeof routers);
    uint8_t count = 0;
    const MacLookup no_mac = [](TARMEL_V6ROUTER &) {};
    if (dynamic_routers(sorted_lines(table), "eth0", stateless, no_mac, routers, count) == TARMEL_OK) {
        TARMEL_FUZZ_CHECK("ipv6_route", count <= 2);
        for (const TARMEL_V6ROUTER &r : routers) {
            TARMEL_FUZZ_CHECK("ipv6_route", std::memchr(&r, '\0', sizeof r) != nullptr);
        }
    }
    return 0;
}
