// Names and lists of the network modes (see net_modes.hpp).
#include "net_modes.hpp"

#include <cctype>

#include "ini_view.hpp"
#include "values.hpp"

namespace toolcommon {

std::string interface_mode_text(uint8_t id)
{
    if (id == 0) {
        return "0 (shared, on-board NC-SI package)";
    }
    if (id == 1) {
        return "1 (dedicated port)";
    }
    if (id <= TARMEL_MAX_INTERFACE_NETMODE_N) {
        return std::to_string(id) + " (plug-in card, NC-SI package " + std::to_string(id - CARD_MODE_FIRST) + ")";
    }
    return std::to_string(id) + " (out of range)";
}

std::string interface_mode_name(uint32_t id)
{
    return id == 0 ? "shared" : id == 1 ? "dedicated" : "card-" + std::to_string(id - CARD_MODE_FIRST);
}

std::string interface_mode_meaning(uint32_t id)
{
    return id == 0   ? "NC-SI shared port on the board"
           : id == 1 ? "dedicated management port"
                     : "NC-SI shared port on plug-in card " + std::to_string(id - CARD_MODE_FIRST);
}

int interface_mode_by_name(const std::string &name)
{
    std::string low;
    for (char c : name) {
        low += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (uint32_t i = 0; i <= TARMEL_MAX_INTERFACE_NETMODE_N; ++i) {
        if (low == interface_mode_name(i)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int net_mode_of(uint32_t id)
{
    uint8_t n = static_cast<uint8_t>(id);
    if (id > TARMEL_MAX_INTERFACE_NETMODE_N || murb_tarmel_netmodeConvert_interface_to_tarmelConf(&n) != TARMEL_OK) {
        return 0;
    }
    return n;
}

const char *net_mode_type_name(uint8_t type)
{
    switch (type) {
    case TARMEL_NETMODE_TYPE_DEDICATED:
        return "DEDICATED";
    case TARMEL_NETMODE_TYPE_SHARED:
        return "SHARED";
    case TARMEL_NETMODE_TYPE_SHARED_1:
        return "SHARED_1";
    case TARMEL_NETMODE_TYPE_PHY_CARD:
        return "PHY_CARD";
    default:
        return "";
    }
}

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
    const IniView ini = read_ini(NETMODE_CONFIG_FILE);
    for (int n = 1; n <= TARMEL_NETMODE_MAX; ++n) {
        if ((supported & (1u << (n - 1))) == 0) {
            continue;
        }
        NetModeEntry e;
        e.net_mode = n;
        auto it = ini.values.find("netmode-" + std::to_string(n) + ":descriptor");
        e.name = it != ini.values.end() ? it->second : std::string();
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
