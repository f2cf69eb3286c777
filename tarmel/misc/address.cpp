// IPv4/IPv6 text and mask conversions.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

#include "core/text.hpp"
#include "tarmel.h"

// Checks, converts and resets address texts held in fixed-size fields, mostly by passing them
// through inet_pton and inet_ntop. Failures are reported in the result itself: 0, a prefix of 255
// or an emptied text. The assertion pins the family numbers that callers pass to NormalizeAddress.
static_assert(AF_INET == 2 && AF_INET6 == 10, "address family numbers are part of the interface");

extern "C" {

// Null and empty count as the null address. Otherwise only the spelling "::" matches, so a longer
// form such as "0:0:0:0:0:0:0:0" needs NormalizeAddress first.
int IsNullV6Addr(const char *text)
{
    if (text == nullptr || text[0] == '\0') {
        return 1;
    }
    const auto field = tarmel::text_in_field(text, TARMEL_V6_ADDR_LEN);
    return field && *field == "::" ? 1 : 0;
}

uint8_t Netmask2Prefix(const uint8_t *mask16)
{
    if (mask16 == nullptr) {
        return 255;
    }
    unsigned count = 0;
    for (size_t i = 0; i < 16; ++i) {
        const uint8_t b = mask16[i];
        if (b == 0xff) {
            count += 8;
            continue;
        }
        // The first byte that is not all ones ends the walk.
        for (unsigned ones = 0; ones < 8; ++ones) {
            // The cast keeps the low byte of the shifted pattern: ones = 4 gives 0xf0, so ff ff f0
            // returns 16 + 4 = 20. A byte with a gap, such as 0xf1, matches no pattern and ends in
            // 255.
            if (b == static_cast<uint8_t>(0xff00u >> ones)) {
                return static_cast<uint8_t>(count + ones);
            }
        }
        return 255;
    }
    return static_cast<uint8_t>(count); // 128
}

void NormalizeAddress(int family, char *text, size_t size)
{
    if (text == nullptr || size == 0) {
        return;
    }
    if (family != AF_INET && family != AF_INET6) {
        text[0] = '\0';
        return;
    }
    // inet_pton reads up to a terminator, so one must exist within size.
    if (std::memchr(text, '\0', size) == nullptr) { // no text inside the buffer
        text[0] = '\0';
        return;
    }
    unsigned char binary[16];
    if (::inet_pton(family, text, binary) != 1) {
        text[0] = '\0';
        return;
    }
    char canonical[INET6_ADDRSTRLEN];
    if (::inet_ntop(family, binary, canonical, sizeof canonical) == nullptr ||
        std::strlen(canonical) >= size) {
        text[0] = '\0';
        return;
    }
    tarmel::copy_text({text, size}, canonical);
}

void IPv6ClearAddr(TARMEL_V6ADDR *entry)
{
    if (entry == nullptr) {
        return;
    }
    // Three bytes include the terminator; the rest of the field keeps its old content, unlike in
    // IPv6ClearRouter.
    std::memcpy(entry->szAddr, "::", 3);
    entry->PrefL = 0;
}

void IPv6ClearRouter(TARMEL_V6ROUTER *router)
{
    if (router == nullptr) {
        return;
    }
    tarmel::copy_text_zero_fill(router->szAddr, "::");
    router->u16PrefixLen = 0;
    tarmel::copy_text_zero_fill(router->szPrefixValue, "::");
}

int IsLinkLocalAddr(const char *text)
{
    if (!tarmel::text_in_field(text, TARMEL_V6_ADDR_LEN)) {
        return 0;
    }
    unsigned char a[16];
    if (::inet_pton(AF_INET6, text, a) != 1) {
        return 0;
    }
    // Tests the ten-bit prefix fe80::/10: febf::1 passes, fec0::1 does not.
    return (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) ? 1 : 0;
}

} // extern "C"
