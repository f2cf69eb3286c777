// The list of the network modes (see net_modes.hpp).
#include "net_modes.hpp"

#include "values.hpp"

namespace toolcommon {

uint32_t current_mode(uint8_t *if_mode, uint8_t *net_mode)
{
    uint32_t st = murb_tarmel_netmgetmode(if_mode);
    if (st != TARMEL_OK) {
        return st;
    }
    uint8_t n = *if_mode;
    st = murb_tarmel_netmodeConvert_interface_to_tarmelConf(&n);
    *net_mode = st == TARMEL_OK ? n : 0;
    return TARMEL_OK;
}

std::vector<NetModeEntry> list_net_modes(uint32_t *status)
{
    std::vector<NetModeEntry> out;
    uint32_t supported = 0, enabled = 0;
    *status = murb_tarmel_netmgetmodemask(&supported, &enabled);
    if (*status != TARMEL_OK) {
        return out;
    }
    uint8_t if_mode = 0, current = 0;
    if (current_mode(&if_mode, &current) != TARMEL_OK) {
        current = 0;
    }
    const ModeFile file = read_mode_file();
    for (int n = 1; n <= TARMEL_NETMODE_MAX; ++n) {
        if ((supported & (1u << (n - 1))) == 0) {
            continue;
        }
        NetModeEntry e;
        e.net_mode = n;
        e.name = file.name(n);
        e.enabled = (enabled & (1u << (n - 1))) != 0;
        e.in_force = n == current;
        for (uint32_t id = 0; id <= TARMEL_MAX_INTERFACE_NETMODE_N; ++id) {
            if (net_mode_of(id) == n) {
                e.interface_modes.push_back(id);
            }
        }
        TARMEL_DEVDESC devs[TARMEL_NETMODE_DEV_MAX] = {};
        uint8_t count = 0;
        uint32_t size = sizeof devs;
        *status = murb_tarmel_netmgetdev(n, &count, devs, &size);
        if (*status != TARMEL_OK) {
            return out;
        }
        for (uint8_t i = 0; i < count && i < TARMEL_NETMODE_DEV_MAX; ++i) {
            const char *type = string_token_get_string(asAcceptDevType, asAcceptDevType_size, devs[i].u8Type);
            e.devices.push_back({field(devs[i].szDevName), type != nullptr ? type : ""});
        }
        out.push_back(std::move(e));
    }
    return out;
}

} // namespace toolcommon
