// Route entry texts: "default", "a.b.c.d/len".
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/text.hpp"
#include "tarmel.h"

extern "C" {

// Splits a route text into an address and a dotted netmask. strtok_r cuts the text in place, so
// route must be writable and is changed by the call. The result is 0 for a rejected text, 1 for
// "default", 2 for a /32 entry, whose mask stays empty, and 3 when the mask was written too.
int parse_route_entry(char *route, char *net, size_t netSize, char *mask, size_t maskSize)
{
    if (route == nullptr || (net == nullptr && netSize != 0) || (mask == nullptr && maskSize != 0)) {
        return 0;
    }
    const bool readable = tarmel::text_in_field(route, tarmel::ROUTE_ENTRY_FIELD).has_value();
    if (netSize != 0) {
        net[0] = '\0';
    }
    if (maskSize != 0) {
        mask[0] = '\0';
    }
    if (!readable) {
        return 0;
    }
    char *position = nullptr;
    const char *address = ::strtok_r(route, "/", &position);
    if (address == nullptr) {
        return 0;
    }
    if (std::strcmp(address, "default") == 0) {
        return 1;
    }
    // Copied before the length is looked at, so net can hold an address even when the result is 0.
    tarmel::copy_text({net, netSize}, address);
    const char *length = ::strtok_r(nullptr, "/", &position);
    if (length == nullptr) {
        return 0;
    }
    // Only the low 8 bits of the length count.
    const unsigned prefix = static_cast<unsigned>(std::strtol(length, nullptr, 10)) & 0xffu;
    if (prefix > 32) {
        return 0;
    }
    if (prefix == 32) {
        return 2;
    }
    const uint32_t netmask = prefix == 0 ? 0u : ~uint32_t{0} << (32 - prefix);
    std::printf("u32netmask is %08x\n", static_cast<unsigned>(netmask));
    tarmel::format_to({mask, maskSize}, "%u.%u.%u.%u", (netmask >> 24) & 0xffu, (netmask >> 16) & 0xffu,
                      (netmask >> 8) & 0xffu, netmask & 0xffu);
    std::printf("sz_netmask is '%s'\n", maskSize != 0 ? mask : "");
    return 3;
}

} // extern "C"
