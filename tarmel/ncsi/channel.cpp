// NC-SI channel control: selecting the channel of an abstract interface,
// reading it back, switching NC-SI off, the link test, discovery from the
// NC-SI state file and the working internal channel of each interface mode.
#include <cstring>

#include "core/log.hpp"
#include "core/segment.hpp"
#include "core/text.hpp"
#include "core/wait.hpp"
#include "ncsi/ncsi.hpp"
#include "netmode/netmode.hpp"
#include "tarmelsvc.h"

using namespace tarmel;
using namespace tarmel::ncsi;

namespace {

// Carries the exported NC-SI calls from argument checks down to the configuration file, the shared
// records and the dovnicq2 tool. Both set-channel calls run through set_channel into
// set_channel_imp, which resolves net mode, interface, device and package in that order, rewrites
// netmode_conf.ini and, only if the file changed, raises an event and runs a switch script. The
// discovery calls turn state file lines into caller-owned arrays. The internal channel calls read
// the shared records, and the setter writes the file before it touches the segment.
constexpr const char *SET_IMP = "murb_tarmel_setNCSIChannel_imp";
// The marker is removed first so that one left by an earlier test cannot pass for a success; it is
// created again only when dovnicq2 -t exits with 0.
constexpr const char *TEST_SCRIPT = "rm -f /tmp/ncsi_t;if dovnicq2 -t ;then touch /tmp/ncsi_t;fi";
constexpr int MAX_ABS_IF = 4;
// Highest index into a Records or ChannelList array; mode numbers from outside are compared with
// it before they are used as an index.
constexpr uint8_t MAX_INTERFACE_MODE = TARMEL_NETMODEIF_MAX - 1;

using Records = TARMEL_NETMODEIF[TARMEL_NETMODEIF_MAX];
using ChannelList = uint32_t[TARMEL_NETMODEIF_MAX];

// The nine interface-mode records; all zero when the segment cannot be read.
void read_records(Records &records) noexcept
{
    std::memset(records, 0, sizeof records);
    if (murb_tarmel_getNetmodeInterfaceSharedData(records) != TARMEL_OK) {
        // A failed call may have filled part of the array, so it is cleared again; callers then
        // see no mode as available.
        std::memset(records, 0, sizeof records);
    }
}

// The records and, taken from them, the working internal channel of every
// interface mode: the list a change starts from.
void read_working_channels(Records &records, ChannelList &list) noexcept
{
    read_records(records);
    for (size_t i = 0; i < TARMEL_NETMODEIF_MAX; ++i) {
        list[i] = records[i].workingNcsiInternalChannel;
    }
}

// Sets the internal channel list of the loaded netmode_conf.ini and writes
// the file back when its text changed (written). The file is freed (the
// INI lock released) on return either way.
uint32_t store_internal_channels(IniFile &ini, const char *fn, const ChannelList &list, bool &written) noexcept
{
    written = false;
    char text[64];
    // This code covers both a list that does not fit the text and a refused set; once commit()
    // runs, its own status replaces it.
    uint32_t status = TARMEL_E_KERNEL_TABLE;
    if (render_internal_channels(list, text) && ini.set(fn, INTERNAL_CHANNEL_KEY, text) == TARMEL_OK) {
        status = commit(ini, fn, NET_MODE_CRC_KEY, Checksum::Compare, &written);
    }
    ini.reset();
    return status;
}

// ncsi_channel of the device behind abstract interface absIFId in netmode.
uint32_t read_channel(const char *fn, uint8_t netmode, int32_t absIFId, uint8_t *channel) noexcept
{
    TARMEL_ABSDESC abs{};
    // The device number found here becomes part of the INI key: net mode 1 with device 2 reads
    // "netmode-1_dev-2:ncsi_channel".
    if (tarmel_netmode_get_abstract_interface_descriptor(netmode, absIFId, &abs) != TARMEL_OK) {
        return TARMEL_E_DEVICE_NOT_FOUND;
    }
    IniFile ini = IniFile::load(fn, NETMODE_CONFIG_PATH);
    if (!ini) {
        return TARMEL_E_INI_PARSE;
    }
    // The default -1 lets a missing key and a negative value end in the same error.
    int v = ini.get_int(IniKey("netmode-%d_dev-%d:ncsi_channel", netmode, abs.u8DevID), -1);
    if (v < 0) {
        return TARMEL_E_INI_KEY;
    }
    *channel = static_cast<uint8_t>(v);
    return TARMEL_OK;
}

// The set-channel core shared by the plain and the safe set.
uint32_t set_channel_imp(int32_t absIFId, uint8_t channel, bool safe) noexcept
{
    // Safe set: only a channel that the state file lists, by exact channel ID.
    if (safe && !state_file_lists_channel(channel)) {
        debug(LOG_NETMODE, "%s - NCSI channel %d is not listed in \"%s\"\n", SET_IMP, channel, STATE_PATH);
        return TARMEL_E_SECTION_UNUSABLE;
    }
    uint8_t netmode = 0;
    uint32_t status = tarmel::netmode::current_net_mode(netmode);
    if (status != TARMEL_OK) {
        return status;
    }
    TARMEL_ABSDESC abs{};
    // The order of the two calls matters: the device lookup needs abs.u8DevID, which the interface
    // lookup fills in.
    TARMEL_DEVDESC dev{};
    if (tarmel_netmode_get_abstract_interface_descriptor(netmode, absIFId, &abs) != TARMEL_OK ||
        tarmel_netmode_get_device_descriptor(netmode, abs.u8DevID, &dev) != TARMEL_OK) {
        return TARMEL_E_DEVICE_NOT_FOUND;
    }
    uint8_t package = 0;
    // The package for the switch script comes from the device name, "eth2" giving 2, and not from
    // the upper bits of the channel ID.
    if (!package_from_name(dev.szDevName, package)) {
        return TARMEL_E_DEVICE_NOT_FOUND;
    }

    // The list starts from the records' working channels; the entry indexed
    // by the package bits of the channel ID takes its internal channel.
    Records records;
    ChannelList list;
    read_working_channels(records, list);
    // Channel 69 (0x45) gives entry 69 >> 5 = 2 and internal channel 69 & 31 = 5. An 8-bit ID
    // yields at most index 7, which stays inside the nine entries.
    list[channel >> 5] = channel & 31u;

    IniFile ini = IniFile::load(SET_IMP, NETMODE_CONFIG_PATH);
    if (!ini) {
        return TARMEL_E_INI_PARSE;
    }
    IniKey channel_key("netmode-%d_dev-%d:ncsi_channel", netmode, abs.u8DevID);
    // The key has to exist already; a device without a channel setting is refused instead of
    // getting a new one.
    if (ini.get_int(channel_key, -1) < 0) {
        return TARMEL_E_INI_KEY;
    }
    // Changes the loaded copy only. store_internal_channels adds the list to the same copy, and
    // one commit writes both keys together.
    if (ini.set_int(SET_IMP, channel_key, channel) != TARMEL_OK) {
        return TARMEL_E_KERNEL_TABLE;
    }
    bool written = false;
    status = store_internal_channels(ini, SET_IMP, list, written);
    if (status != TARMEL_OK || !written) {
        // Unchanged file: the same channel again, nothing further to do.
        return status;
    }

    // Payload of the event: interface ID, then channel. The cast loses nothing because set_channel
    // has limited absIFId to 1..4.
    const uint8_t data[2] = {static_cast<uint8_t>(absIFId), channel};
    if (qav_event_type_occurred(4, CHANNEL_EVENT, sizeof data, data) == 0) {
        debug(LOG_REQ, "%s() - qav_event_occurred for %s failed\n", SET_IMP, CHANNEL_EVENT);
        return TARMEL_E_EVENT;
    }

    char script_text[64];
    // Package 1 and channel 33 give "dovnicq2 -d" and then "dovnicq2 -e 1:33", so NC-SI is
    // switched off before the new channel is enabled. The longest text, with 255:255, has 32
    // characters and fits the buffer.
    format_to(script_text, "dovnicq2 -d\ndovnicq2 -e %d:%d\n", package, channel);
    WorkScript script;
    if (!script.create(SWITCH_SCRIPT_PATH, script_text)) {
        debug(LOG_REQ, "%s - failed to open file \"%s\"\n", SET_IMP, SWITCH_SCRIPT_PATH);
        return TARMEL_E_INI_PARSE;
    }
    if (!script.run()) {
        debug(LOG_REQ, "%s - refused to run \"%s\"\n", SET_IMP, SWITCH_SCRIPT_PATH);
        return TARMEL_E_INI_PARSE;
    }
    return TARMEL_OK;
}

// Common entry of both set calls. When several conditions fail, readiness is reported first, then
// the interface ID, then the channel.
uint32_t set_channel(int32_t absIFId, uint32_t channel, bool safe) noexcept
{
    if (!interface_ready()) {
        return TARMEL_E_IF_NOT_READY;
    }
    if (absIFId < 1 || absIFId > MAX_ABS_IF) {
        return TARMEL_E_INVALID_IFID;
    }
    // Has to precede the cast to 8 bits below, which would turn 256 into channel 0.
    if (channel > 0xFF) {
        return TARMEL_E_INVALID_ARG;
    }
    return set_channel_imp(absIFId, static_cast<uint8_t>(channel), safe);
}

} // namespace

extern "C" {

TARMEL_API uint32_t murb_tarmel_setNCSIChannel(int32_t absIFId, uint32_t channel)
{
    const tarmel::OperationBound bound;
    return set_channel(absIFId, channel, false);
}

TARMEL_API uint32_t murb_tarmel_setNCSIChannel_safe(int32_t absIFId, uint32_t channel)
{
    const tarmel::OperationBound bound;
    return set_channel(absIFId, channel, true);
}

// Reads the configured value from netmode_conf.ini, not from the hardware, and unlike the setter
// works without the interface being ready.
TARMEL_API uint32_t murb_tarmel_getNCSIChannel(int32_t absIFId, uint8_t *channel)
{
    const tarmel::OperationBound bound;
    if (absIFId < 1 || absIFId > MAX_ABS_IF) {
        return TARMEL_E_INVALID_IFID;
    }
    if (channel == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    uint8_t netmode = 0;
    uint32_t status = tarmel::netmode::current_net_mode(netmode);
    if (status != TARMEL_OK) {
        return status;
    }
    return read_channel(__func__, netmode, absIFId, channel);
}

TARMEL_API uint32_t murb_tarmel_getNCSIChannel_ocp(int32_t absIFId, uint8_t *channel)
{
    const tarmel::OperationBound bound;
    if (absIFId < 1 || absIFId > MAX_ABS_IF) {
        return TARMEL_E_INVALID_IFID;
    }
    if (channel == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    // Net mode 1 is fixed here, whatever mode is current.
    return read_channel(__func__, 1, absIFId, channel);
}

TARMEL_API uint32_t murb_tarmel_disableNCSIChannel(void)
{
    const tarmel::OperationBound bound;
    if (!interface_ready()) {
        return TARMEL_E_IF_NOT_READY;
    }
    // run_tool reports nothing back, so OK means that the interface was ready, not that the tool
    // succeeded.
    run_tool("-d");
    return TARMEL_OK;
}

TARMEL_API uint32_t murb_tarmel_testNCSIChannel(uint8_t *result)
{
    const tarmel::OperationBound bound;
    if (!interface_ready()) {
        return TARMEL_E_IF_NOT_READY;
    }
    if (result == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    WorkScript script;
    if (!script.create(TEST_SCRIPT_PATH, TEST_SCRIPT) || !script.run()) {
        return TARMEL_E_SECTION_UNUSABLE;
    }
    // Only the existence of the marker counts, its content is not read. O_NONBLOCK keeps the open
    // from waiting if the path is a FIFO, and O_NOFOLLOW refuses a symlink.
    UniqueFd marker(::open(TEST_MARKER_PATH, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    *result = marker ? 1 : 0;
    return TARMEL_OK;
}

TARMEL_API uint32_t murb_tarmel_discoverNCSIChannel(uint8_t *count, TARMEL_NCSICHANNEL *channels)
{
    const tarmel::OperationBound bound;
    if (!interface_ready()) {
        return TARMEL_E_IF_NOT_READY;
    }
    if (count == nullptr || channels == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    StateFile file;
    if (!file.open()) {
        return TARMEL_E_INI_PARSE;
    }
    size_t n = 0;
    StateLine line;
    LineFault fault;
    // The limit is tested before next(), so reading stops quietly after 255 entries and n still
    // fits the 8-bit count. The caller's array needs room for that many.
    while (n < MAX_STATE_ENTRIES && file.next(line, fault)) {
        if (fault != LineFault::None) {
            // Entries stored so far stay in the caller's array, but *count is not set; the array
            // is meaningful only after OK.
            return TARMEL_E_INI_KEY;
        }
        TARMEL_NCSICHANNEL &e = channels[n++];
        e.u8Package = static_cast<uint8_t>(line.package);
        e.u8ChannelID = static_cast<uint8_t>(line.channel);
        // The fault check above leaves only 'e' and 'd' here, so 1 stands for 'd'; likewise a link
        // flag of 0 stands for 'n'.
        e.u8ChannelState = line.state == 'e' ? 2 : 1;
        e.u8LinkFlag = line.link == 'c' ? 1 : 0;
    }
    *count = static_cast<uint8_t>(n);
    return TARMEL_OK;
}

TARMEL_API uint32_t murb_tarmel_discoverNCSIChannel_ocp(uint8_t *count, TARMEL_NETMODEIF *records)
{
    const tarmel::OperationBound bound;
    static constexpr const char *fn = "murb_tarmel_discoverNCSIChannel_ocp";
    if (count == nullptr || records == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    StateFile file;
    if (!file.open()) {
        return TARMEL_E_NCSI_STATE_MISSING;
    }
    bool seen[TARMEL_NETMODEIF_MAX] = {};
    size_t accepted = 0;
    StateLine line;
    LineFault fault;
    // State and link faults pass the switch on purpose: their numbers are valid, so the line still
    // enters count, base and map before the error is returned further down.
    while (file.next(line, fault)) {
        switch (fault) {
        case LineFault::Malformed:
            return TARMEL_E_NCSI_LINE_MALFORMED;
        case LineFault::Package:
            return TARMEL_E_NCSI_PACKAGE_RANGE;
        case LineFault::Channel:
            return TARMEL_E_NCSI_CHANNEL_RANGE;
        default:
            break;
        }
        const uint8_t id = static_cast<uint8_t>(line.channel);
        // The package is taken from the top three bits of the channel ID; the package column of
        // the line is range-checked by the parser but not used here.
        uint8_t package = id >> 5;
        uint8_t mode = 0;
        if (murb_tarmel_netmodeConvert_ncsiPkgId_to_interface(&package, &mode) == 0 || mode > MAX_INTERFACE_MODE) {
            return TARMEL_E_NCSI_PACKAGE_RANGE;
        }
        TARMEL_NETMODEIF &r = records[mode];
        // The first line of a mode restarts its count at 1, whatever the caller's record held;
        // later lines of that mode add to it.
        if (!seen[mode]) {
            seen[mode] = true;
            r.u32ChannelCount = 1;
        } else {
            r.u32ChannelCount += 1;
        }
        r.u8ChannelBase = id & 0xE0;
        // ID 69 sets base 64 and bit 5. Bits are only added, so those already set in the caller's
        // record on entry remain.
        r.ncsiInternalChannelIdMap |= 1u << (id & 31);
        if (fault == LineFault::State) {
            return TARMEL_E_NCSI_STATE_LETTER;
        }
        if (fault == LineFault::Link) {
            return TARMEL_E_NCSI_LINK_LETTER;
        }
        ++accepted;
        r.u8Available = 1;
        r.u8PkgId = package;
        // The 256th good line is an error here, whereas the plain discovery just stops at 255;
        // either way the count fits 8 bits.
        if (accepted > MAX_STATE_ENTRIES) {
            return TARMEL_E_NCSI_TOO_MANY_LINES;
        }
    }
    // A file without lines is still a success, with a count of 0.
    if (accepted == 0) {
        debug(LOG_FILE, "%s - /tmp/ncsistate file exists but no content.\n", fn);
    }
    *count = static_cast<uint8_t>(accepted);
    return TARMEL_OK;
}

TARMEL_API uint32_t murb_tarmel_getNCSIInternalChannel(uint8_t *count, uint8_t *modes, uint8_t *channels)
{
    const tarmel::OperationBound bound;
    if (count == nullptr || modes == nullptr || channels == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    Records records;
    read_records(records);
    uint8_t n = 0;
    for (const TARMEL_NETMODEIF &r : records) {
        // Unavailable modes are left out, so entry n of the output is not mode n; modes[n] tells
        // which one it is. Both arrays need room for TARMEL_NETMODEIF_MAX entries.
        if (r.u8Available != 0) {
            modes[n] = static_cast<uint8_t>(r.u32InterfaceModeID);
            channels[n] = static_cast<uint8_t>(r.workingNcsiInternalChannel);
            ++n;
        }
    }
    *count = n;
    return TARMEL_OK;
}

TARMEL_API uint32_t murb_tarmel_setNCSIInternalChannel(uint32_t count, const uint8_t *modes,
                                                        const uint8_t *channels)
{
    const tarmel::OperationBound bound;
    static constexpr const char *fn = "murb_tarmel_setNCSIInternalChannel";
    if (count > TARMEL_NETMODEIF_MAX) {
        return TARMEL_E_OUT_OF_RANGE;
    }
    if (count > 0 && (modes == nullptr || channels == nullptr)) {
        return TARMEL_E_INVALID_ARG;
    }
    // All modes are checked before the first one is used as an index into records and list.
    for (uint32_t j = 0; j < count; ++j) {
        if (modes[j] > MAX_INTERFACE_MODE) {
            debug(LOG_NETMODE, "%s - interface mode ID %d exceeds %d\n", fn, modes[j], MAX_INTERFACE_MODE);
            return TARMEL_E_OUT_OF_RANGE;
        }
    }
    Records records;
    ChannelList list;
    read_working_channels(records, list);
    // Every pair is verified before the file is loaded, so one bad pair rejects the whole request.
    // Modes not named keep their working channel in list, and for a mode named twice the last pair
    // wins.
    for (uint32_t j = 0; j < count; ++j) {
        const TARMEL_NETMODEIF &r = records[modes[j]];
        if (r.u8Available == 0) {
            return TARMEL_E_MODE_NOT_AVAILABLE;
        }
        // The test for 32 comes first because a shift by 32 or more is undefined. A map of 0x0B
        // allows channels 0, 1 and 3 and refuses 2.
        if (channels[j] >= 32 || (r.ncsiInternalChannelIdMap & (1u << channels[j])) == 0) {
            return TARMEL_E_CHANNEL_NOT_IN_MAP;
        }
        list[modes[j]] = channels[j];
    }

    IniFile ini = IniFile::load(NETMODE_CONFIG_PATH);
    if (!ini) {
        return TARMEL_E_INI_PARSE;
    }
    bool written = false;
    // The INI lock is released before the segment is attached.
    uint32_t status = store_internal_channels(ini, fn, list, written);
    if (status != TARMEL_OK || !written) {
        return status;
    }

    Segment shm = Segment::attach();
    if (!shm) {
        debug(LOG_NETMODE, "%s - failed to attach tarmel shared memory\n", fn);
        return TARMEL_E_SHM;
    }
    // Only the records named by the caller change; the others keep whatever
    // they hold now.
    for (uint32_t j = 0; j < count; ++j) {
        // Taken from list and not from channels[j], so a mode named twice gets the same final
        // value here as in the file.
        shm->asNetModeIf[modes[j]].workingNcsiInternalChannel = list[modes[j]];
    }
    return TARMEL_OK;
}

} // extern "C"
