// The device of an interface in the mode in force (see ncsi_view.hpp).
#include "ncsi_view.hpp"

#include "net_modes.hpp"
#include "values.hpp"

namespace toolcommon {

std::string NcsiDevice::name() const
{
    return field(desc.szDevName);
}

std::string NcsiDevice::type() const
{
    for (uint8_t i = 0; i < asAcceptDevType_size; ++i) {
        if (asAcceptDevType[i].id == desc.u8Type) {
            return field(asAcceptDevType[i].name);
        }
    }
    return std::to_string(desc.u8Type);
}

std::optional<NcsiDevice> interface_device(uint8_t ifid)
{
    NcsiDevice d;
    uint8_t if_mode = 0;
    if (current_mode(&if_mode, &d.net_mode) != TARMEL_OK || d.net_mode == 0) {
        return std::nullopt;
    }
    TARMEL_ABSDESC abs[TARMEL_NETMODE_ABS_MAX] = {};
    uint8_t count = 0;
    uint32_t size = sizeof abs;
    if (murb_tarmel_netmgetif(d.net_mode, &count, abs, &size) != TARMEL_OK) {
        return std::nullopt;
    }
    for (uint8_t i = 0; i < count && i < TARMEL_NETMODE_ABS_MAX; ++i) {
        if (abs[i].u8AbsIFId == ifid) {
            if (tarmel_netmode_get_device_descriptor(d.net_mode, abs[i].u8DevID, &d.desc) != TARMEL_OK) {
                return std::nullopt;
            }
            return d;
        }
    }
    return std::nullopt;
}

} // namespace toolcommon
