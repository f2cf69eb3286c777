// netmode_conf.ini: the mode bit masks, and for the first modes of the file
// their devices, abstract interfaces, internal channels and route entries.
#include <cstring>

#include "files/ini.hpp"
#include "fuzz_target.hpp"

// Writes the input as the mode configuration and reads it back through the exported calls. The
// sandbox check comes first because the file goes to the path the library itself reads. A mode
// whose descriptor does not load is skipped; for the others the device, interface, channel and
// route calls run in turn.
TARMEL_FUZZ_TARGET(netmode)
{
    tarmel_fuzz::require_sandbox();
    tarmel_fuzz::put_file(tarmel::NETMODE_CONFIG_PATH, tarmel_fuzz::text_of(data, size));
    uint32_t supported = 0;
    uint32_t enabled = 0;
    tarmel_netmode_get_netmode_bitmask(&supported, &enabled);
    for (int32_t mode = 1; mode <= 3; ++mode) {
        uint8_t devs = 0;
        uint8_t abss = 0;
        if (tarmel_netmode_get_netmode_descriptor(mode, &devs, &abss) != TARMEL_OK) {
            continue;
        }
        TARMEL_DEVDESC dev[TARMEL_NETMODE_DEV_MAX];
        // Holds the room in the array on entry and the bytes used on return, so it is set again
        // before the next call. Two devices must give exactly 2 * sizeof(TARMEL_DEVDESC).
        uint32_t bytes = sizeof dev;
        uint8_t count = 0;
        if (murb_tarmel_netmgetdev(mode, &count, dev, &bytes) == TARMEL_OK) {
            TARMEL_FUZZ_CHECK("netmode", count <= TARMEL_NETMODE_DEV_MAX && bytes == count * sizeof(TARMEL_DEVDESC));
        }
        TARMEL_ABSDESC abs[TARMEL_NETMODE_ABS_MAX];
        bytes = sizeof abs;
        if (murb_tarmel_netmgetif(mode, &count, abs, &bytes) == TARMEL_OK) {
            TARMEL_FUZZ_CHECK("netmode", count <= TARMEL_NETMODE_ABS_MAX && bytes == count * sizeof(TARMEL_ABSDESC));
        }
        uint8_t channels[TARMEL_NCSI_INTERNAL_CHANNELS];
        tarmel_netmode_get_ncsi_internal_channel(mode, 1, channels);
        for (int32_t a = 1; a <= 2; ++a) {
            for (int32_t index = 0; index < 2; ++index) {
                char route[64];
                std::memset(route, 0x55, sizeof route);
                if (tarmel_netmode_get_route_entry(mode, a, index, route) == TARMEL_OK) {
                    TARMEL_FUZZ_CHECK("netmode", std::memchr(route, '\0', sizeof route) != nullptr);
                }
            }
        }
    }
    return 0;
}
