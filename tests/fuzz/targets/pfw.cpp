// The port forwarding switch and entries of net_config.ini.
#include <cstring>

#include "files/ini.hpp"
#include "fuzz_target.hpp"

// Writes the input as the network configuration, then loads the switch and each entry from 1 to
// TARMEL_PFW_MAX. Entries start zeroed, so a text check fails only when the loader fills a field
// to its last byte.
TARMEL_FUZZ_TARGET(pfw)
{
    tarmel_fuzz::require_sandbox();
    tarmel_fuzz::put_file(tarmel::NET_CONFIG_PATH, tarmel_fuzz::text_of(data, size));
    uint8_t state = 0;
    tarmel_pfwconf_load_state(&state);
    for (uint8_t n = 1; n <= TARMEL_PFW_MAX; ++n) {
        TARMEL_PFW_ENTRY e;
        std::memset(&e, 0, sizeof e);
        if (tarmel_pfwconf_load_entry(n, &e) == TARMEL_OK) {
            TARMEL_FUZZ_CHECK("pfw", std::memchr(e.szServiceName, '\0', sizeof e.szServiceName) != nullptr);
            TARMEL_FUZZ_CHECK("pfw", std::memchr(e.szEgressAddr, '\0', sizeof e.szEgressAddr) != nullptr);
        }
    }
    return 0;
}
