// Every IPv6 address of an interface with scope, origin, state, lifetimes
// and serving gateway, from `ip -6 addr list dev NAME`.
#include <cstring>
#include <string>

#include "core/ifname.hpp"
#include "core/wait.hpp"
#include "status/ip_output.hpp"
#include "status/kernel_tables.hpp"
#include "status/routes.hpp"
#include "status/status_internal.hpp"
#include "status/v6_internal.hpp"
#include "tarmel.h"

using namespace tarmel;
using namespace tarmel::status;

extern "C" {

TARMEL_API uint32_t murb_tarmel_getAllv6IPInfo(uint32_t absIFId, uint8_t *count, TARMEL_V6ADDRINFO *list)
{
    const tarmel::OperationBound bound;
    return no_throw<uint32_t>(TARMEL_E_BUFFER_TOO_SMALL, [&]() -> uint32_t {
        uint32_t rc = check_view_args(absIFId, count != nullptr && list != nullptr);
        if (rc != TARMEL_OK) {
            return rc;
        }
        *count = 0;
        const std::span<TARMEL_V6ADDRINFO, TARMEL_V6_ACTIVE_MAX> entries(list, TARMEL_V6_ACTIVE_MAX);
        prepare_addr_info(entries);

        TARMEL_IFCONF live;
        if (read_live(absIFId, live) != TARMEL_OK) {
            return TARMEL_E_INVALID_IFID;
        }
        if (live.ifIPv6.u8Enabled == LAN_FALSE) {
            return TARMEL_OK;
        }
        bool have_static = false;
        TARMEL_V6ADDR configured;
        std::memset(&configured, 0, sizeof configured);
        if ((live.ifIPv6.AutoConf & 0x20) != 0) {
            TARMEL_V6STATIC sv;
            if (murb_tarmel_ifconfv6_getstatic(absIFId, &sv) != TARMEL_OK) {
                return TARMEL_E_INI_KEY;
            }
            configured = view_entry(&sv);
            have_static = true;
        }

        // The device name comes from a world-writable segment; it goes to `ip`
        // as one argument, and a name that is no interface name is not run.
        const std::string_view dev = plain_ifname(live.szDevName);
        std::string output;
        if (dev.empty() || !run_ip({"-6", "addr", "list", "dev", dev}, output)) {
            return TARMEL_E_INI_KEY;
        }

        // One read of the route table serves the gateway of every address.
        std::string routes;
        const bool have_routes = read_kernel_table(IPV6_ROUTE_PATH, routes);
        GatewayLookup gateway = [&](uint32_t prefix_len, const char *addr, char *gw) {
            if (have_routes) {
                mapped_gateway(10, prefix_len, addr, routes, gw);
            }
        };
        return parse_addr_list(output, have_static ? &configured : nullptr, gateway, entries, *count);
    });
}

} // extern "C"
