// Network mode control: the numbering schemes and their conversions, the
// interface-mode records in the shared segment, the mode switch request to
// the network configuration daemon, and enabling and disabling modes.
#include <array>
#include <cstdint>
#include <cstring>

#include "core/daemon_socket.hpp"
#include "core/log.hpp"
#include "core/segment.hpp"
#include "core/text.hpp"
#include "core/wait.hpp"
#include "files/ini.hpp"
#include "ncsi/ncsi.hpp"
#include "netmode/netmode.hpp"
#include "tarmel.h"
#include "tarmelsvc.h"

namespace tarmel {

// The board's rule between interface mode IDs and NC-SI packages: mode 0
// is the on-board package 7, modes 2..8 are the plug-in card packages 0..6,
// mode 1 (the dedicated port) has none.
int _board_netmodeConvert_interface_to_ncsiPkgId(const uint8_t *interfaceModeId, uint8_t *pkgId) noexcept
{
    static constexpr const char *fn = "_board_netmodeConvert_interface_to_ncsiPkgId";
    if (interfaceModeId == nullptr || pkgId == nullptr) {
        // The converters answer 1 for a known ID and 0 otherwise; this is not a TARMEL status and
        // must not be compared with TARMEL_OK.
        return 0;
    }
    const uint8_t mode = *interfaceModeId;
    // Counts as success but leaves *pkgId untouched, so a caller has to give it a value
    // beforehand.
    if (mode == 1) {
        debug(LOG_REQ, "%s() - ipmi netmode(%d) is dedicate.\n", fn, mode);
        return 1;
    }
    if (mode == 0) {
        *pkgId = 7;
        return 1;
    }
    // Mode 0 and mode 1 are handled above, so the subtraction of 2 cannot go below zero; mode 5
    // gives package 3.
    if (mode <= TARMEL_MAX_INTERFACE_NETMODE_N) {
        *pkgId = static_cast<uint8_t>(mode - 2);
        debug(LOG_REQ, "%s() - ipmi netmode(%d) is shared, ncsi pkg id(%d).\n", fn, mode, *pkgId);
        return 1;
    }
    debug(LOG_REQ, "%s() - ipmi netmode(%d) is unexpected.\n", fn, mode);
    return 0;
}

int _board_netmodeConvert_ncsiPkgId_to_interface(const uint8_t *pkgId, uint8_t *interfaceModeId) noexcept
{
    static constexpr const char *fn = "_board_netmodeConvert_ncsiPkgId_to_interface";
    if (pkgId == nullptr || interfaceModeId == nullptr) {
        return 0;
    }
    const uint8_t pkg = *pkgId;
    // The old value of *interfaceModeId is logged before it is replaced, so the caller must
    // initialise it even though it is an output.
    debug(LOG_REQ, "%s - *ipmi_netmode: 0x0%x *ncsi_pkgId: 0x0%X\n", fn, *interfaceModeId, pkg);
    // Package 4 gives mode 6. No package leads to mode 1, so the dedicated port never comes out of
    // this conversion.
    if (pkg <= 6) {
        debug(LOG_REQ, "%s - *ipmi_netmode: 0x0%x *ncsi_pkgId: 0x0%X\n", fn, *interfaceModeId, pkg);
        *interfaceModeId = static_cast<uint8_t>(pkg + 2);
        debug(LOG_REQ, "%s -# ipmi netmode(%d) is external OCP card, ncsi pkg id(%d). \n", fn, *interfaceModeId, pkg);
        return 1;
    }
    if (pkg == 7) {
        *interfaceModeId = 0;
        debug(LOG_REQ, "%s - ipmi netmode(%d) is shared, ncsi pkg id(%d).\n", fn, *interfaceModeId, pkg);
        return 1;
    }
    debug(LOG_REQ, "%s - ncsi_pkgId(%d) is unexpected.\n", fn, pkg);
    // *interfaceModeId keeps the caller's value when the package is above 7.
    return 0;
}

namespace {

// Upper bound on the attempts wait_for_handover makes before a switch request gives up.
constexpr int SWITCH_TRIES = 6001;
constexpr const char *SEND_FN = "send_event_to_tarmel";
constexpr const char *FN_SET_CHANNEL = "murb_tarmel_setNCSIChannelByNetmode";

void log_attach_failure(const char *fn) noexcept
{
    debug(LOG_NETMODE, "%s - failed to attach tarmel shared memory\n", fn);
}

// Copy into or out of the interface-mode records, attached for the copy only.
template <class Copy> uint32_t with_records(const char *fn, Copy copy) noexcept
{
    Segment seg = Segment::attach();
    if (!seg) {
        log_attach_failure(fn);
        return TARMEL_E_SHM;
    }
    copy(seg->asNetModeIf);
    return TARMEL_OK;
}

// Enabled-mode list rewritten from the masks read under the same load:
// change(supported, enabled, new_enabled) returns 0 to write new_enabled.
template <class Change> uint32_t rewrite_enabled(Change change) noexcept
{
    // The masks are read, changed and written inside one write_back callback. Any status other
    // than TARMEL_OK, from read_masks or from change, leaves the callback before set_enabled_list
    // is reached.
    return write_back("tarmel_netmode_set_netmode_enable", NETMODE_CONFIG_PATH, NET_MODE_CRC_KEY,
                      [&](IniFile &ini) -> uint32_t {
                          uint32_t supported = 0;
                          uint32_t enabled = 0;
                          uint32_t st = netmode::read_masks(ini, netmode::FN_BITMASK, supported, enabled);
                          if (st != TARMEL_OK) {
                              return st;
                          }
                          uint32_t next = 0;
                          st = change(supported, enabled, next);
                          if (st != TARMEL_OK) {
                              return st;
                          }
                          return netmode::set_enabled_list(ini, next);
                      });
}

} // namespace

// Joins the two steps needed because the segment holds an interface mode ID and not a net mode.
// net_mode is assigned only after both succeed; a failed read and an ID out of range give
// different statuses.
uint32_t netmode::current_net_mode(uint8_t &net_mode) noexcept
{
    uint8_t mode = 0;
    if (murb_tarmel_netmgetmode(&mode) != TARMEL_OK) {
        return TARMEL_E_NOT_FOUND;
    }
    if (murb_tarmel_netmodeConvert_interface_to_tarmelConf(&mode) != TARMEL_OK) {
        return TARMEL_E_OUT_OF_RANGE;
    }
    net_mode = mode;
    return TARMEL_OK;
}

} // namespace tarmel

using namespace tarmel;

extern "C" {

// ---- numbering schemes --------------------------------------------------------

TARMEL_API uint32_t murb_tarmel_netmodeConvert_interface_to_tarmelConf(uint8_t *pu8NetModeID)
{
    const tarmel::OperationBound bound;
    if (pu8NetModeID == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    // The conversion replaces its input and must be applied once only: interface mode 1 becomes
    // net mode 2, and a second call would take that 2 for an interface mode and return 1. An ID
    // out of range is left as it was.
    if (*pu8NetModeID > TARMEL_MAX_INTERFACE_NETMODE_N) {
        debug(LOG_NETMODE, "%s - parameter range invalid. *pu8NetModeID: %d \n",
              "murb_tarmel_netmodeConvert_interface_to_tarmelConf", *pu8NetModeID);
        return TARMEL_E_OUT_OF_RANGE;
    }
    *pu8NetModeID = *pu8NetModeID == 1 ? 2 : 1;
    return TARMEL_OK;
}

TARMEL_API int murb_tarmel_netmodeConvert_interface_to_ncsiPkgId(const uint8_t *interfaceModeId, uint8_t *pkgId)
{
    return _board_netmodeConvert_interface_to_ncsiPkgId(interfaceModeId, pkgId);
}

TARMEL_API int murb_tarmel_netmodeConvert_ncsiPkgId_to_interface(const uint8_t *pkgId, uint8_t *interfaceModeId)
{
    return _board_netmodeConvert_ncsiPkgId_to_interface(pkgId, interfaceModeId);
}

TARMEL_API int murb_tarmel_isSupportNCSIMode(void)
{
    const tarmel::OperationBound bound;
    uint8_t mode = 0;
    // Looks at the NCSI0 entry only. A missing or empty file, or one without that token, gives 0.
    // When the token is there, read_type_file_mode reports mode 1 unless the second character
    // after it is '0', so "NCSI0=0" gives 0 here and "NCSI0=1" gives 1.
    return ncsi::read_type_file_mode(0, mode) == ncsi::TypeRead::Ok && mode == 1 ? 1 : 0;
}

// ---- interface-mode records ----------------------------------------------------

TARMEL_API uint32_t murb_tarmel_netmgetmode(uint8_t *interfaceModeId)
{
    const tarmel::OperationBound bound;
    if (interfaceModeId == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    // Hands out the interface mode ID (0..8) as stored. Code that needs the net mode has to
    // convert it, as current_net_mode does.
    Segment seg = Segment::attach();
    if (!seg) {
        log_attach_failure("murb_tarmel_netmgetmode");
        return TARMEL_E_SHM;
    }
    *interfaceModeId = seg->u8CurNetMode;
    return TARMEL_OK;
}

TARMEL_API uint32_t murb_tarmel_getNetmodeInterfaceSharedData(TARMEL_NETMODEIF *records)
{
    const tarmel::OperationBound bound;
    if (records == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    // The parameter is a reference to the whole array, so sizeof shm covers all the records; a
    // plain pointer would copy only a few bytes. The caller's array must hold TARMEL_NETMODEIF_MAX
    // entries.
    return with_records("murb_tarmel_getNetmodeInterfaceSharedData", [&](TARMEL_NETMODEIF(&shm)[TARMEL_NETMODEIF_MAX]) {
        std::memcpy(records, shm, sizeof shm);
    });
}

TARMEL_API uint32_t murb_tarmel_setNetmodeInterfaceSharedData(const TARMEL_NETMODEIF *records)
{
    const tarmel::OperationBound bound;
    if (records == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    // Replaces every record, including workingNcsiInternalChannel, which murb_tarmel_netmsetmode
    // later reads. To change a single mode, use the ByNetmode variant, which leaves the other
    // records alone.
    return with_records("murb_tarmel_setNetmodeInterfaceSharedData", [&](TARMEL_NETMODEIF(&shm)[TARMEL_NETMODEIF_MAX]) {
        std::memcpy(shm, records, sizeof shm);
    });
}

TARMEL_API uint32_t murb_tarmel_setNetmodeInterfaceSharedDataByNetmode(uint32_t pu8InterfaceModeID,
                                                                       const TARMEL_NETMODEIF *record)
{
    const tarmel::OperationBound bound;
    static constexpr const char *fn = "murb_tarmel_setNetmodeInterfaceSharedDataByNetmode";
    // Keeps the index used in the copy below inside the record array.
    if (pu8InterfaceModeID > TARMEL_MAX_INTERFACE_NETMODE_N) {
        debug(LOG_NETMODE, "%s - pu8InterfaceModeID invalid value\n", fn);
        return TARMEL_E_OUT_OF_RANGE;
    }
    if (record == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    return with_records(fn, [&](TARMEL_NETMODEIF(&shm)[TARMEL_NETMODEIF_MAX]) {
        std::memcpy(&shm[pu8InterfaceModeID], record, sizeof(TARMEL_NETMODEIF));
    });
}

// ---- the switch channel in netmode_conf.ini -------------------------------------

TARMEL_API uint32_t murb_tarmel_setNCSIChannelByNetmode(int32_t netmode, int32_t channelId, int32_t interfaceModeId,
                                                        int32_t internalChannel)
{
    const tarmel::OperationBound bound;
    static constexpr const char *fn = FN_SET_CHANNEL;
    // The entry index must name one of the nine entries.
    if (interfaceModeId < 0 || interfaceModeId > TARMEL_MAX_INTERFACE_NETMODE_N) {
        return TARMEL_E_OUT_OF_RANGE;
    }
    IniFile ini;
    uint32_t status = ncsi::load_for_mode(ini, netmode);
    if (status != TARMEL_OK) {
        return status;
    }
    // Tested after the load, so a failure status from load_for_mode takes precedence over this
    // one.
    if (netmode <= 0) {
        return TARMEL_E_MODE_NOT_AVAILABLE;
    }
    char channel_text[4];
    // Three characters and the terminator, enough for the 0..255 that the switch request passes.
    format_to(channel_text, "%d", static_cast<int>(channelId));
    // Not committed on its own: set_and_commit at the end follows both changes, and a return in
    // between skips it.
    if (ini.set(fn, IniKey("netmode-%d_dev-1:ncsi_channel", netmode), channel_text) != TARMEL_OK) {
        return TARMEL_E_KERNEL_TABLE;
    }
    IniKey key("netmode-%d_dev-1:ncsi_internal_channel", netmode);
    const char *v = nullptr;
    status = read_value(ini, fn, key, v);
    if (status != TARMEL_OK) {
        return status;
    }
    netmode::InternalChannels entries = netmode::parse_internal_channels(v);
    // Only the entry of this interface mode changes; the other eight are written back as they were
    // parsed.
    entries[static_cast<size_t>(interfaceModeId)] = internalChannel;
    std::array<uint32_t, TARMEL_NETMODEIF_MAX> list{};
    for (size_t i = 0; i < list.size(); ++i) {
        list[i] = static_cast<uint32_t>(entries[i]);
    }
    char value[64];
    if (!ncsi::render_internal_channels(list, value)) {
        // Only entries far outside any channel number make the list longer
        // than its 63 characters; a cut list would say something else.
        debug(LOG_FILE, "%s - Error: invalid for key \"%s\"\n", fn, key.c_str());
        return TARMEL_E_INI_KEY;
    }
    return ncsi::set_and_commit(ini, fn, key, value);
}

// ---- the switch request ------------------------------------------------------------

TARMEL_API uint32_t murb_tarmel_setNetmodeConfigImp(uint32_t interfaceModeId, uint32_t ncsiChannel)
{
    const tarmel::OperationBound bound;
    static constexpr const char *fn = "murb_tarmel_setNetmodeConfigImp";
    // Only the low byte counts, so 0x103 is treated as interface mode 3.
    const uint8_t mode = static_cast<uint8_t>(interfaceModeId & 0xFFu);
    const uint8_t channel = static_cast<uint8_t>(ncsiChannel & 0xFFu);
    const uint8_t mode7 = mode & 0x7F;
    // The channel byte carries the package in its top three bits and the internal channel in the
    // low five: 67 (0x43) is package 2, channel 3.
    const uint8_t internal = channel & 0x1F;

    // An ID outside 0..8 is refused before any wait: it could otherwise
    // match the mode in force through its low seven bits.
    uint8_t net_mode = mode;
    // Converts a copy, because mode is still needed as the interface mode ID that selects the
    // record and the list entry.
    uint32_t status = murb_tarmel_netmodeConvert_interface_to_tarmelConf(&net_mode);
    if (status != TARMEL_OK) {
        debug(LOG_NETMODE_DETAIL, "%s - failed by murb_tarmel_netmodeConvert_interface_to_tarmelConf, status %x\n", fn,
              status);
        return status;
    }

    Segment seg;
    // The callback is asked on each attempt. The mode in force is compared first, so a request for
    // it succeeds even while the handover is not free. After Claim::Taken seg stays attached for
    // the checks and changes that follow.
    switch (wait_for_handover(seg, SWITCH_TRIES, [&](TARMEL_SHM &shm) {
        if (shm.u8CurNetMode == mode7) {
            return Turn::Stop; // already in force: nothing to request
        }
        return handover_free(shm) ? Turn::Take : Turn::Retry;
    })) {
    case Claim::Taken:
        break;
    case Claim::Stopped:
        return TARMEL_OK;
    case Claim::AttachFailed:
        log_attach_failure(fn);
        return TARMEL_E_SHM;
    case Claim::Exhausted:
        debug(LOG_NETMODE, "%s - Try count is reached.\n", fn);
        // Running out of attempts returns the same status as a failed attach; only the log tells
        // them apart.
        return TARMEL_E_SHM;
    }

    debug(LOG_NETMODE_DETAIL, "%s(%d) - u8Tmp(interface): %x u8NetModeID(tarmel config): %x\n", fn, __LINE__, mode7,
          net_mode);
    // mode is at most 8 here, since the conversion above refused anything larger.
    TARMEL_NETMODEIF &record = seg->asNetModeIf[mode];
    // Both checks apply only to the shared net mode with NC-SI mode 1 in the type file; otherwise
    // the request goes on without consulting the map or u8Available.
    if (net_mode == 1 && murb_tarmel_isSupportNCSIMode() == 1) {
        const uint32_t map = record.ncsiInternalChannelIdMap;
        // Bit n of the map stands for internal channel n: a map of 0x06 allows channels 1 and 2,
        // and channel 3 (bit 0x08) is refused. internal is at most 31, so the shift stays within
        // the word.
        if ((map & (1u << internal)) == 0) {
            debug(LOG_NETMODE,
                  "%s - Error: NCSI internal channel %d is not avaliable.(u8InterfaceNetModeID: %d) (pkgId: %d) "
                  "(input channelMap: %d) (ncsiInternalChannelIdMap: %d)\n",
                  fn, internal, mode, channel >> 5, static_cast<int>(1u << internal), static_cast<int>(map));
            return TARMEL_E_CHANNEL_NOT_IN_MAP;
        }
        if (record.u8Available == 0) {
            debug(LOG_NETMODE, "%s - Error: netmode id %d is not avaliable.\n", fn, net_mode);
            return TARMEL_E_MODE_NOT_AVAILABLE;
        }
    }

    // Segment lock first, INI lock second: the file is rewritten while the
    // segment is held.
    status = murb_tarmel_setNCSIChannelByNetmode(net_mode, channel, mode, internal);
    // The configuration is written before the record and the change mask are touched, so a failure
    // here leaves no switch request in the segment.
    if (status != TARMEL_OK) {
        debug(LOG_REQ, "%s:: murb_tarmel_setNCSIChannelByNetmode failed. u8NetModeID: %d, u8NCSIChannel: %d ret: %d\n",
              fn, net_mode, channel, static_cast<int>(status));
        return status;
    }
    // Kept so that murb_tarmel_netmsetmode, which gets no channel from its caller, can later
    // rebuild the channel number from it.
    record.workingNcsiInternalChannel = internal;
    debug(LOG_NETMODE, "%s - to switch to mode %d (%d), workingNcsiInternalChannel (%d)\n", fn, net_mode, mode7,
          internal);
    // The bit number is the interface mode ID, not the net mode: interface mode 3 sets 0x08. Bits
    // already set by other requests are kept.
    seg->u32NetModeChangeMask |= 1u << mode7;
    qav_config_set_int(netmode::READY_STATE_KEY, 0, 0);
    // Let go before the socket is used, so the segment is not held during the exchange with the
    // daemon. record refers into the segment and must not be used after this.
    seg.detach();

    // The message carries the net mode, 1 or 2. Which shared interface mode is meant does not show
    // in it; that is recorded in u32NetModeChangeMask.
    const uint8_t message = net_mode;
    announce_to_daemon(SEND_FN, EVENT_SET_NETMODE, std::span<const uint8_t>(&message, 1));
    return TARMEL_OK;
}

TARMEL_API uint32_t murb_tarmel_netmsetmode(uint32_t interfaceModeId)
{
    const tarmel::OperationBound bound;
    static constexpr const char *fn = "murb_tarmel_netmsetmode";
    const uint8_t mode = static_cast<uint8_t>(interfaceModeId & 0xFFu);
    if (mode > TARMEL_MAX_INTERFACE_NETMODE_N) {
        debug(LOG_NETMODE, "%s - u8NetModeID(%u) exceeds MAX_INTERFACE_NETMODE_N\n", fn, static_cast<unsigned>(mode));
        return TARMEL_E_MODE_NOT_AVAILABLE;
    }
    uint32_t working = 0;
    {
        // The inner block releases the segment before murb_tarmel_setNetmodeConfigImp claims it
        // for itself.
        Segment seg = Segment::attach();
        if (!seg) {
            log_attach_failure(fn);
            return TARMEL_E_SHM;
        }
        working = seg->asNetModeIf[mode].workingNcsiInternalChannel;
    }
    // Starts at 0 because the conversion writes nothing for the dedicated mode, whose channel
    // number is then just the working internal channel.
    uint8_t pkg = 0;
    _board_netmodeConvert_interface_to_ncsiPkgId(&mode, &pkg);
    // Inverse of the split made in murb_tarmel_setNetmodeConfigImp: interface mode 4 is package 2,
    // and with working channel 3 this gives 2 * 32 + 3 = 67.
    const uint8_t channel = static_cast<uint8_t>(((working & 0x1Fu) | (static_cast<uint32_t>(pkg) << 5)) & 0xFFu);
    debug(LOG_NETMODE, "u8NetModeID: %d u8NCSIPkgId: %d u8NCSIChannel: %d\n", mode, pkg, channel);
    return murb_tarmel_setNetmodeConfigImp(mode, channel);
}

// ---- enabled modes --------------------------------------------------------------------

TARMEL_API uint32_t murb_tarmel_netmenablemode(uint32_t mask)
{
    const tarmel::OperationBound bound;
    return rewrite_enabled([&](uint32_t supported, uint32_t enabled, uint32_t &next) -> uint32_t {
        // One unsupported bit refuses the whole request; the supported bits beside it are not
        // enabled.
        if ((mask & ~supported) != 0) {
            return TARMEL_E_MODE_NOT_AVAILABLE;
        }
        next = enabled | mask;
        return TARMEL_OK;
    });
}

TARMEL_API uint32_t murb_tarmel_netmdisablemode(uint32_t mask)
{
    const tarmel::OperationBound bound;
    // The net mode in force cannot be disabled. The segment holds it as an
    // interface mode ID; its net mode number comes from the conversion.
    uint8_t current = 0;
    // The mode in force is read before the configuration is loaded, so a failed attach ends the
    // call with the file untouched.
    uint32_t status = murb_tarmel_netmgetmode(&current);
    if (status != TARMEL_OK) {
        return status;
    }
    status = murb_tarmel_netmodeConvert_interface_to_tarmelConf(&current);
    if (status != TARMEL_OK) {
        return status;
    }
    // Net mode n is bit n - 1. With interface mode 3 in force the net mode is 1, so any mask
    // containing 0x1 is refused as a whole. The conversion yields only 1 or 2, so the shift is 0
    // or 1.
    if ((mask & (1u << (current - 1))) != 0) {
        return TARMEL_E_MODE_NOT_AVAILABLE;
    }
    return rewrite_enabled([&](uint32_t supported, uint32_t enabled, uint32_t &next) -> uint32_t {
        if ((mask & ~supported) != 0) {
            return TARMEL_E_MODE_NOT_AVAILABLE;
        }
        // Bits of modes that are already disabled have no effect.
        next = enabled & ~mask;
        return TARMEL_OK;
    });
}

// ---- bit text --------------------------------------------------------------------------

TARMEL_API void covert_to_bits(uint32_t value, char *buffer, size_t size)
{
    if (buffer == nullptr || size == 0) {
        return;
    }
    // Gives an empty string when size is 1, where the loop below does not run at all.
    buffer[0] = '\0';
    size_t used = 0;
    // Starts at the highest bit and keeps one byte for the terminator, so a short buffer loses the
    // low bits: with size 9 only the top eight digits appear.
    for (int bit = 31; bit >= 0 && used + 1 < size; --bit) {
        buffer[used++] = (value & (1u << bit)) != 0 ? '1' : '0';
        // A space follows each group of eight, the last one included, so the full text is 36
        // characters and needs a buffer of 37 bytes.
        if (bit % 8 == 0 && used + 1 < size) {
            buffer[used++] = ' ';
        }
        buffer[used] = '\0';
    }
}

} // extern "C"
