// /proc/net/if_inet6 text: every line through the line parser, and the
// walk over the lines of one device.
#include <cstring>

#include "fuzz_target.hpp"
#include "status/kernel_tables.hpp"

using namespace tarmel::status;

namespace {

// Turns the address into text and back, so writer and reader must agree on the same bytes.
void check(const Inet6Line &l)
{
    TARMEL_FUZZ_CHECK("if_inet6", l.prefix_len <= 128 && l.scope <= 0xffff && !l.dev.empty());
    char text[TARMEL_V6_ADDR_LEN];
    v6_text(l.addr, text, sizeof text);
    V6Bytes back{};
    TARMEL_FUZZ_CHECK("if_inet6", v6_bytes(text, back) && back == l.addr);
}

} // namespace

TARMEL_FUZZ_TARGET(if_inet6)
{
    const std::string_view table = tarmel_fuzz::text_of(data, size);
    for_each_line(table, [](std::string_view line) {
        Inet6Line l;
        if (parse_if_inet6_line(line, l)) {
            check(l);
        }
        // True even after a line that does not parse, so the lines behind it are still visited.
        return true;
    });
    for (const char *dev : {"eth0", "eth1"}) {
        for_each_inet6_of(table, dev, [dev](const Inet6Line &l) {
            check(l);
            // Each device gets its own walk over the whole table; an eth1 line handed to the eth0
            // walk aborts here.
            TARMEL_FUZZ_CHECK("if_inet6", l.dev == dev);
            return true;
        });
    }
    return 0;
}
