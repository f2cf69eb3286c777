// The output of `ip -6 addr list dev NAME` through the address list
// reader, with and without a configured static address.
#include <cstdio>
#include <cstring>

#include "fuzz_target.hpp"
#include "status/ip_output.hpp"

using namespace tarmel::status;

// Runs the address list parser twice over the same input, first with no static address and then
// with 2001:db8::10/64. The gateway callback is a stub that checks the prefix length and address
// the parser hands it, then answers fe80::1. Every slot of the list is checked, not just the first
// count, so the slots the parser leaves unused must be terminated as well.
TARMEL_FUZZ_TARGET(ip_addr)
{
    const std::string_view output = tarmel_fuzz::text_of(data, size);
    TARMEL_V6ADDR configured;
    std::memset(&configured, 0, sizeof configured);
    std::snprintf(configured.szAddr, sizeof configured.szAddr, "%s", "2001:db8::10");
    configured.PrefL = 64;
    const GatewayLookup gateway = [](uint32_t prefix_len, const char *addr, char *gw) {
        TARMEL_FUZZ_CHECK("ip_addr", prefix_len <= 128 && std::memchr(addr, '\0', TARMEL_V6_ADDR_LEN) != nullptr);
        std::snprintf(gw, TARMEL_V6_ADDR_LEN, "%s", "fe80::1");
    };
    for (const TARMEL_V6ADDR *static_addr : {static_cast<const TARMEL_V6ADDR *>(nullptr), static_cast<const TARMEL_V6ADDR *>(&configured)}) {
        TARMEL_V6ADDRINFO list[TARMEL_V6_ACTIVE_MAX];
        prepare_addr_info(list);
        // Starts at a value that is not 0, so a parser that fails without resetting the count is
        // caught below.
        uint8_t count = 0xff;
        const uint32_t rc = parse_addr_list(output, static_addr, gateway, list, count);
        TARMEL_FUZZ_CHECK("ip_addr", count <= TARMEL_V6_ACTIVE_MAX);
        TARMEL_FUZZ_CHECK("ip_addr", rc == TARMEL_OK || count == 0);
        for (const TARMEL_V6ADDRINFO &e : list) {
            TARMEL_FUZZ_CHECK("ip_addr", std::memchr(e.szAddr, '\0', sizeof e.szAddr) != nullptr);
            TARMEL_FUZZ_CHECK("ip_addr", std::memchr(e.szGW, '\0', sizeof e.szGW) != nullptr);
        }
    }
    return 0;
}
