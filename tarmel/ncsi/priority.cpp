// Per-mode NC-SI data of netmode_conf.ini: the package of a mode's device
// and whether NC-SI is on for it, the maximum NC-SI channel count and the
// MCAD priority (one number per net mode, or on plug-in card platforms a
// list of eight numbers, one per shared interface mode, under net mode 1).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/wait.hpp"
#include "ncsi/ncsi.hpp"
#include "tarmelsvc.h"

using namespace tarmel;
using namespace tarmel::ncsi;

namespace {

constexpr size_t PRIORITY_COUNT = 8;     // entries of an _ocp priority list
constexpr size_t PRIORITY_TEXT = 32;     // an _ocp list holds at most 31 characters
// Counts the terminator: a piece keeps at most 7 characters of its text.
constexpr size_t PIECE_SIZE = 8;         // pieces of _split_string_calloc
constexpr uint32_t MAX_PRIORITY = 15;
// Both splitters go on counting past their pointer limit, so a caller that compares the count with
// PRIORITY_COUNT notices a list of nine even though only eight pointers fit here.
constexpr int SPLIT_ROOM = 8;            // pointers _split_string stores
constexpr int SPLIT_CALLOC_ROOM = 16;    // pointers _split_string_calloc stores

// The pieces of the last successful _ocp priority read of this thread.
thread_local char t_priorities[PRIORITY_TEXT];

// A per-mode number read as iniparser reads integers (leading number of the
// text; missing or negative: TARMEL_E_MODE_LIMIT_MISSING), low 8 bits.
uint32_t read_mode_byte(const IniFile &ini, const char *key, uint8_t &out) noexcept
{
    // The default of -1 sends a missing key and a negative number down the same error path; 0 is
    // an ordinary value.
    int v = ini.get_int(key, -1);
    if (v < 0) {
        return TARMEL_E_MODE_LIMIT_MISSING;
    }
    // A larger number wraps instead of failing: 300 in the file comes out as 44.
    out = static_cast<uint8_t>(v);
    return TARMEL_OK;
}

// Common body of the channel count and priority getters. key_fmt must hold exactly one %d, which
// takes the net mode. The caller's byte is written only on success, so it keeps its old value
// after any error.
uint32_t get_mode_byte(int32_t netmode, const char *key_fmt, uint8_t *out) noexcept
{
    if (out == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    IniFile ini;
    uint32_t status = load_for_mode(ini, netmode);
    if (status != TARMEL_OK) {
        return status;
    }
    return read_mode_byte(ini, IniKey(key_fmt, netmode), *out);
}

// Sets netmode-<k>:<key> to a decimal and writes the file back.
uint32_t set_mode_number(const char *fn, int32_t netmode, const char *key_fmt, int value) noexcept
{
    // Net mode numbers start at 1: a key under netmode-0 names no section
    // and would never reach the file.
    if (netmode < 1) {
        return TARMEL_E_MODE_NOT_AVAILABLE;
    }
    IniFile ini;
    uint32_t status = load_for_mode(ini, netmode);
    if (status != TARMEL_OK) {
        return status;
    }
    // Room for any 32-bit decimal: the longest, -2147483648, takes 11 characters and the
    // terminator.
    char text[16];
    format_to(text, "%d", value);
    return set_and_commit(ini, fn, IniKey(key_fmt, netmode), text);
}

// netmode_conf.ini loaded for netmode and its netmode-<k>:mcad_priority as
// text, cut to 31 characters.
uint32_t load_priority_text(const char *fn, int32_t netmode, IniFile &ini, std::span<char, PRIORITY_TEXT> out) noexcept
{
    // The load goes into the caller's IniFile, because the list setter changes and commits that
    // same load after it has edited the text.
    uint32_t status = load_for_mode(ini, netmode);
    if (status != TARMEL_OK) {
        return status;
    }
    return read_text(ini, fn, IniKey("netmode-%d:mcad_priority", netmode), out);
}

// Fills one record per net mode, in mode order. size is in bytes, and a null records with size 0
// is accepted, which makes the call a plain query for the mode count.
uint32_t priority_data(TARMEL_NETMODEPRIO *records, uint8_t *number, uint32_t size) noexcept
{
    if (number == nullptr || (records == nullptr && size > 0)) {
        return TARMEL_E_INVALID_ARG;
    }
    const char *family = std::getenv("NETWORK_FAMILY");
    const bool kvd = family != nullptr && std::strcmp(family, "kvd") == 0;

    IniFile ini;
    int count = 0;
    uint32_t status = load_mode_count(ini, count);
    if (status != TARMEL_OK) {
        return status;
    }
    *number = static_cast<uint8_t>(count);
    // Only whole records are filled. *number still reports every configured mode, so it can exceed
    // the records written; a caller has to take the smaller of the two, as
    // murb_tarmel_getAllNetModeByPriority does.
    const size_t n = std::min<size_t>(static_cast<size_t>(count), size / sizeof(TARMEL_NETMODEPRIO));
    if (size > 0) {
        // Clears the whole buffer, a partial record at the end included. The loop relies on this:
        // a record whose package or NC-SI mode can't be found keeps 0 in those fields.
        std::memset(records, 0, size);
    }
    for (size_t i = 0; i < n; ++i) {
        const int k = static_cast<int>(i) + 1;
        TARMEL_NETMODEPRIO &r = records[i];
        // Kept as a full integer here, unlike the single-mode getter, which cuts the same key to
        // one byte.
        int priority = ini.get_int(IniKey("netmode-%d:mcad_priority", k), -1);
        if (priority < 0) {
            // An error inside the loop leaves *number set and the earlier records filled, so the
            // output counts only when the status is TARMEL_OK.
            return TARMEL_E_MODE_LIMIT_MISSING;
        }
        r.u32NetMode = static_cast<uint32_t>(k);
        r.u32Priority = static_cast<uint32_t>(priority);
        int channels = ini.get_int(IniKey("netmode-%d:max_ncsi_ch_num", k), -1);
        if (channels < 0) {
            return TARMEL_E_MODE_LIMIT_MISSING;
        }
        r.u32MaxNCSIChannel = static_cast<uint32_t>(channels);
        const char *devname = ini.find(IniKey("netmode-%d_dev-1:devname", k));
        if (devname == nullptr) {
            return TARMEL_E_MODE_DEVICE_MISSING;
        }
        // Index 1 is net mode 2. On the kvd family its package and NC-SI mode are fixed values and
        // the device name is not interpreted, although the key must still exist to get this far.
        if (i == 1 && kvd) {
            r.u32PkgId = 1;
            r.u32NCSIMode = 0;
            continue;
        }
        uint8_t package = 0;
        // Neither lookup failing is an error. A name without a package leaves both fields 0; a
        // package without a readable mode leaves only u32NCSIMode 0.
        if (package_from_name(devname, package)) {
            r.u32PkgId = package;
            uint8_t mode = 0;
            if (ncsi_mode_of_package(package, mode) == TARMEL_OK) {
                r.u32NCSIMode = mode;
            }
        }
    }
    return TARMEL_OK;
}

// Accepts null slots, since free ignores them, so a caller may pass the full array when it does
// not know how many pieces were stored.
void free_pieces(char **pieces, int stored) noexcept
{
    for (int i = 0; i < stored; ++i) {
        std::free(pieces[i]);
        pieces[i] = nullptr;
    }
}

} // namespace

extern "C" {

TARMEL_API uint32_t murb_tarmel_ifname_to_packageid(const char *ifname, uint8_t *package)
{
    const tarmel::OperationBound bound;
    if (package == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    return package_from_name(ifname, *package) ? TARMEL_OK : TARMEL_E_IF_NOT_READY;
}

TARMEL_API uint32_t murb_tarmel_getNCSIMode(uint32_t package, uint8_t *mode)
{
    const tarmel::OperationBound bound;
    if (mode == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    return ncsi_mode_of_package(package, *mode);
}

TARMEL_API uint32_t murb_tarmel_getNCSIModebyMode(int32_t netmode, uint8_t *mode)
{
    const tarmel::OperationBound bound;
    if (mode == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    uint8_t package = 0;
    {
        // The inner block ends the life of ini before ncsi_mode_of_package runs; only the package
        // number is carried out of it.
        IniFile ini;
        uint32_t status = load_for_mode(ini, netmode);
        if (status != TARMEL_OK) {
            return status;
        }
        const char *devname = ini.find(IniKey("netmode-%d_dev-1:devname", netmode));
        if (devname == nullptr) {
            return TARMEL_E_MODE_DEVICE_MISSING;
        }
        // A device that is not eth followed by a number lies on no package.
        if (!package_from_name(devname, package)) {
            return TARMEL_E_IF_NOT_READY;
        }
    }
    return ncsi_mode_of_package(package, *mode);
}

TARMEL_API uint32_t murb_tarmel_getMAXNCSIChannelByMode(int32_t netmode, uint8_t *count)
{
    const tarmel::OperationBound bound;
    return get_mode_byte(netmode, "netmode-%d:max_ncsi_ch_num", count);
}

TARMEL_API uint32_t murb_tarmel_setMAXNCSIChannelByMode(int32_t netmode, int32_t count)
{
    const tarmel::OperationBound bound;
    // The count is read back as one byte: refuse what would not read back.
    if (count < 0 || count > 255) {
        return TARMEL_E_INVALID_ARG;
    }
    return set_mode_number(__func__, netmode, "netmode-%d:max_ncsi_ch_num", count);
}

TARMEL_API uint32_t murb_tarmel_getAllMAXNCSIChannel(uint8_t *counts, uint8_t *number, uint32_t capacity)
{
    const tarmel::OperationBound bound;
    if (number == nullptr || (counts == nullptr && capacity > 0)) {
        return TARMEL_E_INVALID_ARG;
    }
    IniFile ini;
    int modes = 0;
    uint32_t status = load_mode_count(ini, modes);
    if (status != TARMEL_OK) {
        return status;
    }
    *number = static_cast<uint8_t>(modes);
    // Limits the writes, not the reported number: with three modes and a capacity of 2, *number is
    // 3 and only counts[0] and counts[1] are set.
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(modes), capacity);
    for (uint32_t k = 1; k <= n; ++k) {
        // Net modes count from 1 and the array from 0, so mode k lands in counts[k - 1]. A missing
        // key ends the call with the earlier entries already written.
        status = read_mode_byte(ini, IniKey("netmode-%u:max_ncsi_ch_num", k), counts[k - 1]);
        if (status != TARMEL_OK) {
            return status;
        }
    }
    return TARMEL_OK;
}

// Takes no capacity: counts must have room for TARMEL_NETMODEIF_MAX bytes, one per interface mode.
TARMEL_API uint32_t murb_tarmel_getAllMAXNCSIChannel_ocp(uint8_t *counts, uint8_t *number)
{
    const tarmel::OperationBound bound;
    if (counts == nullptr || number == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    IniFile ini = IniFile::load(NETMODE_CONFIG_PATH);
    if (!ini) {
        return TARMEL_E_CONFIG_INCONSISTENT;
    }
    *number = TARMEL_NETMODEIF_MAX;
    // Interface mode 1 is the dedicated net mode 2; every other interface
    // mode is the shared net mode 1.
    uint8_t dedicated = 0;
    uint8_t shared = 0;
    uint32_t status = read_mode_byte(ini, "netmode-2:max_ncsi_ch_num", dedicated);
    if (status != TARMEL_OK) {
        return status;
    }
    counts[1] = dedicated;
    // By now *number and counts[1] are written, so a failure here returns with the array partly
    // filled.
    status = read_mode_byte(ini, "netmode-1:max_ncsi_ch_num", shared);
    if (status != TARMEL_OK) {
        return status;
    }
    for (size_t i = 0; i < TARMEL_NETMODEIF_MAX; ++i) {
        if (i != 1) {
            counts[i] = shared;
        }
    }
    return TARMEL_OK;
}

TARMEL_API uint32_t murb_tarmel_getMCADPriorityByMode(int32_t netmode, uint8_t *priority)
{
    const tarmel::OperationBound bound;
    // The value is not held against MAX_PRIORITY on reading; only the setters refuse numbers above
    // 15.
    return get_mode_byte(netmode, "netmode-%d:mcad_priority", priority);
}

TARMEL_API uint32_t murb_tarmel_setMCADPriorityByMode(int32_t netmode, uint32_t priority)
{
    const tarmel::OperationBound bound;
    if (priority > MAX_PRIORITY) {
        return TARMEL_E_PRIORITY_RANGE;
    }
    return set_mode_number(__func__, netmode, "netmode-%d:mcad_priority", static_cast<int>(priority));
}

// The eight entries point into this thread's t_priorities. The caller must not free them, and the
// next successful call on the same thread overwrites their text.
TARMEL_API uint32_t murb_tarmel_getMCADPriorityByMode_ocp(int32_t netmode, const char *entries[8])
{
    const tarmel::OperationBound bound;
    static constexpr const char *fn = "murb_tarmel_getMCADPriorityByMode_ocp";
    if (entries == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    IniFile ini;
    char copy[PRIORITY_TEXT];
    uint32_t status = load_priority_text(fn, netmode, ini, copy);
    if (status != TARMEL_OK) {
        return status;
    }
    debug(LOG_FILE, "%s - pData:[%s]\n", fn, copy);
    char *pieces[SPLIT_ROOM] = {};
    // The split writes terminators into copy and returns the full number of pieces, so seven or
    // nine numbers both fail. Empty fields are not counted: "1,,2" has two pieces.
    if (_split_string(copy, pieces, ",") != static_cast<int>(PRIORITY_COUNT)) {
        debug(LOG_FILE, "%s - Error: invalid value for key \"%s\"\n", fn,
              IniKey("netmode-%d:mcad_priority", netmode).c_str());
        return TARMEL_E_INI_KEY;
    }
    // Only a successful read replaces this thread's pieces, so the pointers
    // of an earlier read stay valid across a failed one.
    std::memcpy(t_priorities, copy, sizeof copy);
    for (size_t i = 0; i < PRIORITY_COUNT; ++i) {
        // Moves each pointer from the local copy to the same offset in the thread's buffer. In
        // "3,1,4,..." the second piece starts at offset 2 in both, and its terminator came along
        // because the copy was made after the split.
        entries[i] = t_priorities + (pieces[i] - copy);
    }
    return TARMEL_OK;
}

TARMEL_API uint32_t murb_tarmel_setMCADPriorityByMode_ocp(int32_t netmode, uint32_t interfaceMode,
                                                           uint32_t priority)
{
    const tarmel::OperationBound bound;
    static constexpr const char *fn = "murb_tarmel_setMCADPriorityByMode_ocp";
    if (priority > MAX_PRIORITY) {
        return TARMEL_E_PRIORITY_RANGE;
    }
    if (netmode < 1) {
        return TARMEL_E_MODE_NOT_AVAILABLE;
    }
    IniFile ini;
    char copy[PRIORITY_TEXT];
    uint32_t status = load_priority_text(fn, netmode, ini, copy);
    if (status != TARMEL_OK) {
        return status;
    }
    debug(LOG_FILE, "%s - handleData:[%s] u8InterfaceMode: %d u8Priority: %d \n", fn, copy,
          static_cast<int>(interfaceMode), static_cast<int>(priority));
    char updated[PRIORITY_TEXT] = {};
    // A result of 0 covers the dedicated mode, an interface mode out of range, a list without
    // eight entries and a result that does not fit; all of them are reported with this one status,
    // and nothing is committed.
    if (_modify_tarmel_config_priority(copy, interfaceMode, priority, updated, sizeof updated) == 0) {
        return TARMEL_E_OUT_OF_RANGE;
    }
    return set_and_commit(ini, fn, IniKey("netmode-%d:mcad_priority", netmode), updated);
}

TARMEL_API uint32_t murb_tarmel_getAllNetModePriorityData(TARMEL_NETMODEPRIO *records, uint8_t *number,
                                                           uint32_t size)
{
    const tarmel::OperationBound bound;
    return priority_data(records, number, size);
}

TARMEL_API uint32_t murb_tarmel_getAllNetModeByPriority(TARMEL_NETMODEPRIO *records, uint8_t *number,
                                                         uint32_t size)
{
    const tarmel::OperationBound bound;
    if (number == nullptr || (records == nullptr && size > 0)) {
        return TARMEL_E_INVALID_ARG;
    }
    // Every failure of the read is folded into one status. The argument test above is repeated so
    // that bad pointers keep their own.
    if (priority_data(records, number, size) != TARMEL_OK) {
        return TARMEL_E_CONFIG_INCONSISTENT;
    }
    const size_t n = std::min<size_t>(*number, size / sizeof(TARMEL_NETMODEPRIO));
    // Exchange sort: equal priorities are never exchanged with each other.
    for (size_t i = 0; i + 1 < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
            // Ascending, so the lowest number comes first: 3, 1, 2 becomes 1, 3, 2 and then 1, 2,
            // 3. An exchange may carry a record past an equal one, so records of the same priority
            // need not stay in mode order.
            if (static_cast<int32_t>(records[i].u32Priority) > static_cast<int32_t>(records[j].u32Priority)) {
                std::swap(records[i], records[j]);
            }
        }
    }
    return TARMEL_OK;
}

// Cuts text in place: it must be writable, and the stored pointers lead into it and live only as
// long as it does. With pieces null it still cuts and counts.
TARMEL_API int _split_string(char *text, char **pieces, const char *delimiters)
{
    if (text == nullptr || delimiters == nullptr) {
        return 0;
    }
    int count = 0;
    char *save = nullptr;
    for (char *p = strtok_r(text, delimiters, &save); p != nullptr; p = strtok_r(nullptr, delimiters, &save)) {
        if (pieces != nullptr && count < SPLIT_ROOM) {
            pieces[count] = p;
        }
        ++count;
    }
    return count;
}

// Leaves text unchanged and gives each stored piece its own heap buffer, which the caller must
// free. With pieces null it only counts.
TARMEL_API int _split_string_calloc(const char *text, char **pieces, const char *delimiters)
{
    if (text == nullptr || delimiters == nullptr) {
        return 0;
    }
    int count = 0;
    const char *p = text;
    for (;;) {
        // Skips a whole run of delimiters, so leading, doubled and trailing commas produce no
        // empty pieces, the same as strtok_r does in _split_string.
        p += std::strspn(p, delimiters);
        if (*p == '\0') {
            break;
        }
        const size_t len = std::strcspn(p, delimiters);
        if (pieces != nullptr && count < SPLIT_CALLOC_ROOM) {
            auto *piece = static_cast<char *>(std::calloc(PIECE_SIZE, 1));
            if (piece == nullptr) {
                debug(LOG_REQ, "%s - calloc failed. \n", __func__);
                // Pieces stored before the failure stay in the array and belong to the caller, who
                // needs a zeroed array to tell them from unused slots.
                return -1;
            }
            copy_text(std::span<char>(piece, PIECE_SIZE), std::string_view(p, len));
            pieces[count] = piece;
        }
        ++count;
        p += len;
    }
    return count;
}

TARMEL_API int _modify_tarmel_config_priority(const char *text, uint32_t interfaceMode, uint32_t priority,
                                              char *out, uint8_t size)
{
    const tarmel::OperationBound bound;
    static constexpr const char *fn = "_modify_tarmel_config_priority";
    if (interfaceMode == 1) {
        return 0; // the dedicated mode has no entry
    }
    // The list leaves out interface mode 1, so later modes move down by one: mode 0 is entry 0,
    // mode 2 is entry 1 and mode 8 is entry 7.
    const uint32_t x = interfaceMode == 0 ? 0 : interfaceMode - 1;
    char *pieces[SPLIT_CALLOC_ROOM] = {};
    const int count = _split_string_calloc(text, pieces, ",");
    // After a failed split the number of stored pieces is unknown, so the whole array is released;
    // it was zeroed, which makes the unused slots harmless.
    const int stored = count < 0 ? SPLIT_CALLOC_ROOM : std::min(count, SPLIT_CALLOC_ROOM);
    // Must precede the write to pieces[x]: a mode in range and exactly eight pieces together
    // guarantee that entry x exists.
    if (interfaceMode > TARMEL_NETMODEIF_MAX - 1 || count != static_cast<int>(PRIORITY_COUNT)) {
        debug(LOG_REQ, "%s - tarmel config priority countN: %d convert_interfaceNetmode: %d\n", fn, count,
              static_cast<int>(x));
        free_pieces(pieces, stored);
        return 0;
    }
    // With "0,1,2,3,4,5,6,7", interface mode 3 and priority 9, x is 2 and the joined result is
    // "0,1,9,3,4,5,6,7".
    format_to(std::span<char>(pieces[x], PIECE_SIZE), "%u", priority);
    debug(LOG_REQ, "%s -@- interfaceNetmode: %d count: %d convert_interfaceNetmode: %d "
                   "subStrBuf[convert_interfaceNetmode]: %s\n",
          fn, static_cast<int>(interfaceMode), count, static_cast<int>(x), pieces[x]);
    if (out == nullptr || size == 0) {
        free_pieces(pieces, stored);
        return 0;
    }
    // Joined with commas (each piece holds at most 7 characters, so 8
    // pieces and their commas take at most 64), then the final comma goes.
    // The whole list must fit: a cut list would lose entries.
    char joined[PRIORITY_COUNT * PIECE_SIZE + 1];
    size_t used = 0;
    for (int i = 0; i < count; ++i) {
        const size_t len = std::strlen(pieces[i]);
        std::memcpy(joined + used, pieces[i], len);
        used += len;
        joined[used++] = ',';
    }
    free_pieces(pieces, stored);
    const size_t with_comma = used;
    // The count is 8 here, so there is always a final comma to turn into the terminator.
    joined[--used] = '\0';
    // used excludes the terminator: with 32 bytes a list of 31 characters fits and one of 32 is
    // refused, leaving out empty.
    if (used + 1 > size) {
        out[0] = '\0';
        debug(LOG_REQ, "%s - priority list does not fit in %d bytes\n", fn, size);
        return 0;
    }
    std::memcpy(out, joined, used + 1);
    debug(LOG_REQ, "%s - dstStr: %s offset: %d count: %d \n", fn, out, static_cast<int>(with_comma), count);
    return 1;
}

} // extern "C"
