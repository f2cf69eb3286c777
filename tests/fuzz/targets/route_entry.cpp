// Route entry texts ("default", "a.b.c.d/len") through parse_route_entry,
// into fields of several sizes, the empty ones included.
#include <cstring>
#include <string>

#include "fuzz_target.hpp"

// Parses the same text with room for 0, 1 and 16 bytes; with no room the field pointers are null.
// With room 1 the terminator must be the first byte, as the search stops at room.
TARMEL_FUZZ_TARGET(route_entry)
{
    for (size_t room : {size_t{0}, size_t{1}, size_t{16}}) {
        // A new copy each round, since the parser gets a writable pointer.
        std::string route(tarmel_fuzz::text_of(data, size));
        char net[16];
        char mask[16];
        std::memset(net, 0x55, sizeof net);
        std::memset(mask, 0x55, sizeof mask);
        const int kind = parse_route_entry(route.data(), room != 0 ? net : nullptr, room, room != 0 ? mask : nullptr,
                                           room);
        TARMEL_FUZZ_CHECK("route_entry", kind >= 0 && kind <= 3);
        if (room != 0) {
            TARMEL_FUZZ_CHECK("route_entry", std::memchr(net, '\0', room) != nullptr);
            TARMEL_FUZZ_CHECK("route_entry", std::memchr(mask, '\0', room) != nullptr);
        }
    }
    return 0;
}
