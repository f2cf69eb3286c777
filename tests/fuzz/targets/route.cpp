// /proc/net/route text: the line parser and the IPv4 gateway lookup.
#include <cstring>

#include "fuzz_target.hpp"
#include "status/kernel_tables.hpp"
#include "status/routes.hpp"

using namespace tarmel::status;

TARMEL_FUZZ_TARGET(route)
{
    const std::string_view table = tarmel_fuzz::text_of(data, size);
    for_each_route4(table, [](const Ipv4RouteLine &l) {
        TARMEL_FUZZ_CHECK("route", !l.dev.empty());
        return true;
    });
    // The last prefix, 33, is one longer than an IPv4 address has bits, so the lookup is also
    // asked for an impossible length.
    for (uint32_t prefix : {0u, 24u, 32u, 33u}) {
        char gw[TARMEL_V4_ADDR_LEN];
        // The fill holds no NUL, so a terminator found after success was written by the lookup.
        std::memset(gw, 0x55, sizeof gw);
        if (mapped_gateway(2, prefix, "192.168.0.10", table, gw) == TARMEL_OK) {
            TARMEL_FUZZ_CHECK("route", std::memchr(gw, '\0', sizeof gw) != nullptr);
        }
    }
    return 0;
}
