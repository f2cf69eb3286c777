// NC-SI facts and rules for the front ends (see ncsi_view.hpp).
#include "ncsi_view.hpp"

#include <unistd.h>

#include <cstdio>

#include "net_modes.hpp"
#include "status_names.hpp"
#include "values.hpp"

namespace toolcommon {

std::string ncsi_part_refusal(const FieldRange &r, long long value)
{
    if (value >= static_cast<long long>(r.lo) && value <= static_cast<long long>(r.hi)) {
        return {};
    }
    const char *where = &r == &NCSI_PACKAGE_RANGE   ? " (bits 7..5 of the channel ID)"
                        : &r == &NCSI_CHANNEL_RANGE ? " (bits 4..0 of the channel ID)"
                                                    : "";
    return std::string(r.what) + " " + std::to_string(value) + " is outside " + range_text(r) + where;
}

std::string ncsi_channel_text(uint8_t id)
{
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", id);
    return std::string(hex) + " (package " + std::to_string(ncsi_package_of(id)) + ", channel " +
           std::to_string(ncsi_internal_of(id)) + ")";
}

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

NcsiChannels read_ncsi_channels()
{
    NcsiChannels out;
    uint8_t count = 0;
    TARMEL_NCSICHANNEL list[TARMEL_NCSICHANNEL_MAX] = {};
    out.status = murb_tarmel_discoverNCSIChannel(&count, list);
    if (out.status != TARMEL_OK) {
        out.why = ncsi_refusal_reason(out.status, NcsiOp::Discover);
        return out;
    }
    out.list.assign(list, list + (count < TARMEL_NCSICHANNEL_MAX ? count : TARMEL_NCSICHANNEL_MAX));
    return out;
}

std::string ncsi_refusal_reason(uint32_t status, NcsiOp op, uint8_t channel)
{
    const std::string state = NCSI_STATE_PATH;
    const bool missing = ::access(NCSI_STATE_PATH, F_OK) != 0;
    switch (status) {
    case TARMEL_E_IF_NOT_READY:
        return "the network daemon is not ready for NC-SI (a mode switch is under way, or it has not started)";
    case TARMEL_E_INVALID_IFID:
        return "the interface is not one of 1..4";
    case TARMEL_E_INI_KEY:
        return op == NcsiOp::Discover
                   ? "a line of " + state + " is not \"PACKAGE:CHANNEL<tab>e|d<tab>c|n\" (package 0..4, channel 0..255)"
                   : "the device of the interface has no ncsi_channel in netmode_conf.ini";
    case TARMEL_E_SECTION_UNUSABLE:
        if (op == NcsiOp::SafeSet) {
            return missing ? "the NC-SI state file " + state + " is missing, so no channel can be confirmed"
                           : "channel " + hex(channel) + " is not listed in " + state;
        }
        return op == NcsiOp::Test ? "the test script could not be written" : "";
    case TARMEL_E_DEVICE_NOT_FOUND:
        return "the interface's device in the net mode in force is not an NC-SI device (eth0, eth1, ...)";
    case TARMEL_E_INI_PARSE:
        if (op == NcsiOp::Discover) {
            return "the NC-SI state file " + state +
                   (missing ? " is missing (the NC-SI tool has not written it)" : " cannot be read");
        }
        return "netmode_conf.ini cannot be read or written";
    default:
        return {};
    }
}

} // namespace toolcommon
