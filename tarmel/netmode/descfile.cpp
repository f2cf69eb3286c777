// The network mode description file netmode_conf.ini: the mode, device and
// abstract interface descriptors, the mode masks and route entries, the
// list operations with their caller-buffer size protocol, and the setters
// of the abstract interface map, the bond members and the enabled modes.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/wait.hpp"
#include "files/ini.hpp"
#include "files/tokens.hpp"
#include "netmode/netmode.hpp"
#include "tarmel.h"
#include "tarmelsvc.h"

namespace tarmel::netmode {
namespace {

// Keys of the header section. The mode count is read before a mode number is compared with it, and
// the same count decides which modes the enabled list may name.
constexpr const char *KEY_NETMODE_NUM = "header:netmode_num";
constexpr const char *KEY_NETMODE_ENABLED = "header:netmode_enabled";

constexpr const char *FN_INTERNAL = "tarmel_netmode_get_ncsi_internal_channel";
constexpr const char *FN_ROUTE = "tarmel_netmode_get_route_entry";
constexpr const char *FN_SET_ABS_MAP = "tarmel_netmode_set_abs_map";
constexpr const char *FN_SET_BONDED = "tarmel_netmode_set_bonded";
constexpr const char *FN_SET_ENABLE = "tarmel_netmode_set_netmode_enable";

// Sixteen members of two digits, each with its comma, take 48 characters, so the longest list
// check_bonded_args lets through fits.
constexpr size_t BOND_VALUE_MAX = 63;   // characters of a bonddev value
// Modes 1 to 9 take two characters each with the comma and modes 10 to 32 take three: 18 + 69 =
// 87, so even a mask with all 32 bits set fits.
constexpr size_t ENABLE_VALUE_MAX = 99; // characters of a netmode_enabled value

// Logs the refused text and returns the key error, so a caller can do both in one return
// statement. The length is passed with the text because a piece of a list is not zero-terminated
// where the piece ends.
uint32_t invalid_text(const char *fn, std::string_view value, const char *key) noexcept
{
    debug(LOG_FILE, "%s - Error: invalid data \"%.*s\" for key \"%s\"\n", fn, static_cast<int>(value.size()),
          value.data(), key);
    return TARMEL_E_INI_KEY;
}

// A number that is 0 or more (a negative or missing one is "empty").
uint32_t read_count(const IniFile &ini, const char *fn, const char *key, int &out) noexcept
{
    // Zero passes this rule. A caller for which 0 is wrong, such as the abstract interface count,
    // has to test for it itself.
    return read_int(ini, fn, key, IntRule{0, INT_MAX}, out);
}

// A comma list of token names: the ids of the known names OR-ed; unknown
// names are warned about and skipped.
uint8_t read_option_list(const char *fn, const char *key, TokenTable table, std::string_view value)
{
    auto warn = [fn, key](std::string_view piece) {
        debug(LOG_FILE, "%s - Warning: invalid data \"%.*s\" for key \"%s\"\n", fn, static_cast<int>(piece.size()),
              piece.data(), key);
    };
    // The result is 0 when no name was known. That is not an error here; read_link_option turns it
    // into one.
    return static_cast<uint8_t>(parse_token_list(table, value, warn, ","));
}

// One Ethernet option key of a device (netmode-<k>_dev-<n>:<name>): the
// option list must name at least one known option ("no available <what>").
uint32_t read_link_option(const IniFile &ini, const char *fn, int32_t netmode, int32_t devId, const char *name,
                          TokenTable table, const char *what, uint8_t &out)
{
    // Reads the value, ORs the known names into out and fails if that leaves 0. One known name is
    // enough: an unknown one beside it costs a warning and nothing more.
    IniKey key("netmode-%d_dev-%d:%s", netmode, devId, name);
    const char *v = nullptr;
    uint32_t status = read_value(ini, fn, key, v);
    if (status != TARMEL_OK) {
        return status;
    }
    out = read_option_list(fn, key, table, v);
    if (out == 0) {
        debug(LOG_FILE, "%s - Error: no available %s for key \"%s\"\n", fn, what, key.c_str());
        return TARMEL_E_INI_KEY;
    }
    return TARMEL_OK;
}

// Ethernet options of a device that is not a bond: autoneg, then speed
// and duplex when "off" is listed.
uint32_t read_link_options(const IniFile &ini, const char *fn, int32_t netmode, int32_t devId,
                           TARMEL_DEVDESC &d) noexcept
{
    // read_link_option may throw, while this function is noexcept. Without the catch an exception
    // would end the process instead of becoming a status.
    try {
        uint32_t status = read_link_option(ini, fn, netmode, devId, "autoneg", TokenTable(asAcceptDevAutoNeg),
                                           "auto-neg", d.u8AutoNeg);
        // Speed and duplex are read only when bit 0x01 of the auto-negotiation options is set.
        // Otherwise this returns OK with both fields still 0 and their keys are not looked at, so
        // a file may leave them out.
        if (status != TARMEL_OK || (d.u8AutoNeg & 0x01) == 0) {
            return status;
        }
        status = read_link_option(ini, fn, netmode, devId, "speed", TokenTable(asAcceptDevSpeed), "device speed",
                                  d.u8Speed);
        if (status != TARMEL_OK) {
            return status;
        }
        return read_link_option(ini, fn, netmode, devId, "duplex", TokenTable(asAcceptDevDuplex), "device duplex",
                                d.u8Duplex);
    } catch (...) {
        return TARMEL_E_BUFFER_TOO_SMALL; // memory for the warning callback
    }
}

// Members and mode of a bonding device.
uint32_t read_bond(const IniFile &ini, const char *fn, int32_t netmode, int32_t devId, TARMEL_DEVDESC &d) noexcept
{
    // Fills the member array in file order, so the first number listed becomes entry 0, the place
    // murb_tarmel_netmsetbondprim uses for the primary. The array must come in zeroed, because the
    // entries after the last member are what ends the list for later loops.
    IniKey key("netmode-%d_dev-%d:bonddev", netmode, devId);
    const char *v = nullptr;
    uint32_t status = read_value(ini, fn, key, v);
    if (status != TARMEL_OK) {
        return status;
    }
    size_t count = 0;
    for_each_piece(v, true, [&](std::string_view piece) {
        // The room is tested before the piece is parsed, so a piece too many fails with this
        // message whatever its text is. The entries are single bytes, which is why sizeof serves
        // as their number.
        if (count == sizeof d.au8BondDev) {
            debug(LOG_FILE, "%s - Error: total bonded device is more than %d for key \"%s\"\n", fn,
                  static_cast<int>(sizeof d.au8BondDev), key.c_str());
            // The callback can only stop the walk by returning false, so the reason travels in the
            // captured status, which is tested after the walk.
            status = TARMEL_E_INI_KEY;
            return false;
        }
        // A member is a device number of the mode; anything else (a 0
        // would end the list early) makes the whole list invalid.
        Decimal member = read_decimal(piece);
        // With a limit of 16, "3" is stored as 3, while "0", "17" and "3x" each fail the whole
        // list.
        if (!member.whole || member.value < 1 || member.value > TARMEL_NETMODE_DEV_MAX) {
            status = invalid_text(fn, piece, key);
            return false;
        }
        d.au8BondDev[count++] = static_cast<uint8_t>(member.value);
        return true;
    });
    if (status != TARMEL_OK) {
        return status;
    }
    if (count == 0) {
        debug(LOG_FILE, "%s - Error: there is no bonded device for key \"%s\"\n", fn, key.c_str());
        return TARMEL_E_INI_KEY;
    }

    IniKey mode_key("netmode-%d_dev-%d:bondmode", netmode, devId);
    // v is reused from here on. The member text is no longer needed, as the numbers have been
    // copied into the descriptor.
    status = read_value(ini, fn, mode_key, v);
    if (status != TARMEL_OK) {
        return status;
    }
    d.u8BondMode = token_id(TokenTable(asAcceptDevBondMode), v);
    // An id of 0 counts as an unknown mode name. Unlike the option lists, a bond mode is a single
    // name, so there is nothing to skip and the device is refused.
    if (d.u8BondMode == 0) {
        return invalid_text(fn, v, mode_key);
    }
    return TARMEL_OK;
}

// ncsi_internal_channel of a device as bytes (out is written only on success).
uint32_t read_internal_channels(const IniFile &ini, const char *fn, int32_t netmode, int32_t devId,
                                std::span<uint8_t, TARMEL_NCSI_INTERNAL_CHANNELS> out) noexcept
{
    const char *v = nullptr;
    uint32_t status = read_value(ini, fn, IniKey("netmode-%d_dev-%d:ncsi_internal_channel", netmode, devId), v);
    if (status == TARMEL_OK) {
        // The text is parsed into a temporary array first, so a failed read leaves the caller's
        // bytes as they were.
        internal_channel_bytes(parse_internal_channels(v), out);
    }
    return status;
}

// The first checks of an operation on one device or abstract interface of
// a mode: the net mode number, then the device or interface number
// (id_fault when it is not positive).
uint32_t check_mode_and_id(int32_t netmode, int32_t id, uint32_t id_fault) noexcept
{
    // The mode is tested first, so its code wins when both numbers are bad. The upper limits are
    // not known here: they depend on the file and are tested after it is loaded.
    if (netmode <= 0) {
        return TARMEL_E_MODE_NOT_AVAILABLE;
    }
    return id <= 0 ? id_fault : TARMEL_OK;
}

// The counts of a mode as callers see them: read_mode_counts, then the
// platform adjustment.
uint32_t read_visible_counts(const IniFile &ini, int32_t netmode, uint8_t &dev, uint8_t &abs) noexcept
{
    // Messages from this read carry the mode descriptor's name, whichever operation asked for the
    // counts.
    uint32_t status = read_mode_counts(ini, FN_MODE_DESC, netmode, &dev, &abs);
    if (status == TARMEL_OK) {
        // The adjustment must follow a successful read, since before it the two counts have no
        // meaning. A file with 3 devices may appear here as 2.
        apply_platform_ports(dev, abs);
    }
    return status;
}

// ---- setters on a loaded file -------------------------------------------

uint32_t check_abs_map_args(int32_t netmode, int32_t absIFId, int32_t devId) noexcept
{
    // Tests the lower bounds only, in the order mode, interface, device, and each has its own
    // error code. check_map_in_counts is the other half, with the upper bounds.
    uint32_t status = check_mode_and_id(netmode, absIFId, TARMEL_E_INVALID_IFID);
    if (status != TARMEL_OK) {
        return status;
    }
    return devId <= 0 ? TARMEL_E_DEVICE_TYPE_INVALID : TARMEL_OK;
}

// The abstract interface and the device are among the mode's counts (the
// file's, or those the platform leaves visible).
uint32_t check_map_in_counts(const char *fn, int32_t absIFId, int32_t devId, uint8_t dev, uint8_t abs) noexcept
{
    // Only the upper bounds are tested, so 0 or a negative number passes. Callers pair this with
    // check_abs_map_args to close the range at both ends.
    if (absIFId > abs) {
        debug(LOG_NETMODE, "%s - Error: invalid abstract interface ID(%x)\n", fn, static_cast<unsigned>(absIFId));
        return TARMEL_E_INVALID_IFID;
    }
    if (devId > dev) {
        debug(LOG_NETMODE, "%s - Error: invalid device ID(%x)\n", fn, static_cast<unsigned>(devId));
        return TARMEL_E_DEVICE_TYPE_INVALID;
    }
    return TARMEL_OK;
}

uint32_t set_abs_map(IniFile &ini, int32_t netmode, int32_t absIFId, int32_t devId) noexcept
{
    // Changes one key of the loaded file and checks nothing. Callers must have tested all three
    // numbers, or a key for an unknown mode or interface could be set.
    return ini.set_int(FN_SET_ABS_MAP, IniKey("netmode-%d_abs-%d:deviceid", netmode, absIFId), devId);
}

uint32_t check_bonded_args(const char *fn, int32_t netmode, int32_t devId, const uint8_t *members) noexcept
{
    // A bad device number gives the interface code in this setter. murb_tarmel_netmsetbondprim
    // tests the same number earlier with the device code, so its callers see that one.
    uint32_t status = check_mode_and_id(netmode, devId, TARMEL_E_INVALID_IFID);
    if (status != TARMEL_OK) {
        return status;
    }
    if (members == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    // A leading 0 would make the list empty, and read_bond refuses a bond without members.
    if (members[0] == 0) {
        debug(LOG_FILE, "%s - Error: primary bonded device can't be null\n", fn);
        return TARMEL_E_DEVICE_TYPE_INVALID;
    }
    // The list ends at the first 0 or at the full array, so {2, 0, 40} is accepted as the single
    // member 2. set_bonded stops at the same place, which keeps the checked entries and the
    // written ones the same.
    for (size_t i = 0; i < TARMEL_NETMODE_DEV_MAX && members[i] != 0; ++i) {
        if (members[i] > TARMEL_NETMODE_DEV_MAX) {
            debug(LOG_FILE, "%s - Error: invalid bonded device ID(%d)\n", fn, members[i]);
            return TARMEL_E_DEVICE_TYPE_INVALID;
        }
    }
    return TARMEL_OK;
}

// members holds 16 entries, checked by check_bonded_args.
uint32_t set_bonded(IniFile &ini, int32_t netmode, int32_t devId, const uint8_t *members) noexcept
{
    // Zero-filled, so the value is terminated even before the first number is added.
    char value[BOND_VALUE_MAX + 1] = {};
    size_t used = 0;
    for (size_t i = 0; i < TARMEL_NETMODE_DEV_MAX && members[i] != 0; ++i) {
        // Each number is appended where the last one ended, followed by a comma: {2, 1, 0, ...}
        // gives "2,1,". The order is kept because the first member is the primary.
        used += format_to(std::span<char>(value).subspan(used), "%u,", static_cast<unsigned>(members[i]));
    }
    return ini.set(FN_SET_BONDED, IniKey("netmode-%d_dev-%d:bonddev", netmode, devId), value);
}

uint32_t raise_changed_event(const char *fn, int32_t netmode) noexcept
{
    // The event data is one byte holding the mode number, to match the length of 1 in the call.
    const uint8_t data = static_cast<uint8_t>(netmode);
    // A result of 0 means failure here, the reverse of the status codes. The callers raise the
    // event after write_back has returned OK, so the event error does not mean that the setting
    // was refused.
    if (qav_event_type_occurred(EVENT_CATEGORY, EVENT_NETMODECFG_CHANGED, 1, &data) == 0) {
        debug(LOG_NETMODE, "%s() - qav_event_occurred for %s FAILED\n", fn, EVENT_NETMODECFG_CHANGED);
        return TARMEL_E_EVENT;
    }
    return TARMEL_OK;
}

// Shared body of the two list operations: one load, the counts, the size
// protocol, then every record of the mode.
template <class Record, class ReadOne>
uint32_t list_records(const char *fn, int32_t netmode, bool devices, uint8_t *count, Record *records,
                      uint32_t *size, ReadOne read_one) noexcept
{
    // The mode sign is tested before the load, so a mode of 0 or less costs no file access. The
    // test against the file's mode count is in read_mode_counts.
    if (netmode <= 0) {
        return TARMEL_E_MODE_NOT_AVAILABLE;
    }
    return read_ini(FN_MODE_DESC, NETMODE_CONFIG_PATH, [&](const IniFile &ini) -> uint32_t {
        uint8_t dev = 0;
        uint8_t abs = 0;
        uint32_t status = read_visible_counts(ini, netmode, dev, abs);
        if (status != TARMEL_OK) {
            return status;
        }
        // The pointers are tested after the counts, so an unavailable mode is reported as such
        // even when a pointer is null. All three must be set, also for a call that just asks for
        // the size.
        if (count == nullptr || records == nullptr || size == nullptr) {
            debug(LOG_NETMODE, "%s - Error: parameter failed, null pu8DevNum/psDevDescriptor/pu32BufSize\n", fn);
            return TARMEL_E_INVALID_ARG;
        }
        // The count is the visible one. If the platform hides the last device, its record is
        // neither sized nor read.
        const uint8_t n = devices ? dev : abs;
        const uint32_t required = static_cast<uint32_t>(n) * static_cast<uint32_t>(sizeof(Record));
        // With 3 records, anything below 3 * sizeof(Record) bytes is refused: *size then holds the
        // needed bytes, and *count and the records stay untouched. The caller can repeat the call
        // with a buffer of that size.
        if (*size < required) {
            debug(LOG_NETMODE, "%s - Error: buffer size not enough; available %d, required %d\n", fn,
                  static_cast<int>(*size), static_cast<int>(required));
            *size = required;
            return TARMEL_E_BUFFER_TOO_SMALL;
        }
        for (uint8_t i = 0; i < n; ++i) {
            // Records are numbered from 1 in the file and from 0 in the buffer. A failure midway
            // leaves the earlier records filled but *count and *size unchanged, so the buffer
            // counts only when the status is OK.
            status = read_one(ini, netmode, static_cast<int32_t>(i + 1), records[i]);
            if (status != TARMEL_OK) {
                return status;
            }
        }
        *count = n;
        *size = required;
        return TARMEL_OK;
    });
}

} // namespace

// ---- value lists ------------------------------------------------------------

bool scan_decimal(std::string_view text, size_t &pos, int32_t &value) noexcept
{
    // Works on a copy of pos, so text without a digit, such as "" or "-", returns false with pos
    // and value unchanged.
    size_t i = pos;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    const size_t first = i;
    int64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Stops adding digits once v has passed 2^31, yet the loop still consumes them, so pos
        // ends after the whole number. The largest v is 2147483648 * 10 + 9, well within 64 bits.
        if (v <= static_cast<int64_t>(INT32_MAX) + 1) {
            v = v * 10 + (text[i] - '0');
        }
    }
    if (i == first) {
        return false;
    }
    if (negative) {
        v = -v;
    }
    // Out-of-range numbers are clamped, not wrapped: "99999999999" gives 2147483647, which later
    // range tests still see as too large. "-2147483648" passes exactly, since the sign is applied
    // in 64 bits.
    value = static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
    pos = i;
    return true;
}

// Takes blanks around one number and reports whether anything else follows. " 12 " gives 12 and
// whole; "12x" gives 12 and not whole; text without a number gives a default result. Callers that
// need a strict number must test whole as well as value.
Decimal read_decimal(std::string_view text) noexcept
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    size_t i = 0;
    while (i < text.size() && blank(text[i])) {
        ++i;
    }
    int32_t v = 0;
    if (!scan_decimal(text, i, v)) {
        return {};
    }
    while (i < text.size() && blank(text[i])) {
        ++i;
    }
    return Decimal{v, i == text.size()};
}

InternalChannels parse_internal_channels(std::string_view text) noexcept
{
    InternalChannels entries{};
    size_t i = 0;
    for_each_piece(text, false, [&](std::string_view piece) {
        // The whole flag is ignored here, unlike in the member and mode lists: "7x" counts as 7,
        // and no piece makes the parse fail.
        entries[i] = static_cast<int32_t>(read_decimal(piece).value);
        // Returning false once the array is full ends the walk. Without it, one more value in the
        // text would be written past the end; as it is, surplus values are ignored and missing
        // ones stay 0.
        return ++i < entries.size();
    });
    return entries;
}

void internal_channel_bytes(const InternalChannels &entries, std::span<uint8_t, TARMEL_NCSI_INTERNAL_CHANNELS> out) noexcept
{
    for (size_t i = 0; i < entries.size(); ++i) {
        // Keeps the low eight bits: 5 stays 5, 256 becomes 0 and -1 becomes 255.
        out[i] = static_cast<uint8_t>(static_cast<uint32_t>(entries[i]) & 0xFFu);
    }
}

// ---- readers ------------------------------------------------------------------

uint32_t read_mode_counts(const IniFile &ini, const char *fn, int32_t netmode, uint8_t *devNum,
                          uint8_t *absNum) noexcept
{
    // The mode count comes first because it decides whether the keys of this mode may be asked for
    // at all. Both outputs are settled only on OK: the device count is already stored when the
    // interface count is read and may still fail.
    int modes = 0;
    uint32_t status = read_int(ini, fn, KEY_NETMODE_NUM, IntRule{1, TARMEL_NETMODE_MAX}, modes);
    if (status != TARMEL_OK) {
        return status;
    }
    if (netmode <= 0 || netmode > modes) {
        return TARMEL_E_MODE_NOT_AVAILABLE;
    }
    int dev = 0;
    status = read_int(ini, fn, IniKey("netmode-%d:device_num", netmode), IntRule{1, TARMEL_NETMODE_DEV_MAX}, dev);
    if (status != TARMEL_OK) {
        return status;
    }
    *devNum = static_cast<uint8_t>(dev);
    int abs = 0;
    status = read_count(ini, fn, IniKey("netmode-%d:abs_if_num", netmode), abs);
    if (status != TARMEL_OK) {
        return status;
    }
    // read_count lets through 0 and any large number, so both ends are tested here. This also
    // keeps the value within the byte it is stored in.
    if (abs == 0 || abs > TARMEL_NETMODE_ABS_MAX) {
        debug(LOG_FILE, "%s - Error: abs if number %d more than %d or equal 0\n", fn, abs, TARMEL_NETMODE_ABS_MAX);
        return TARMEL_E_INI_KEY;
    }
    *absNum = static_cast<uint8_t>(abs);
    return TARMEL_OK;
}

void apply_platform_ports(uint8_t &devNum, uint8_t &absNum) noexcept
{
    const char *family = std::getenv("NETWORK_FAMILY");
    // The family is searched for "eth2" anywhere in its text. Without the variable or the match,
    // the counts stay as the file gives them.
    if (family == nullptr || std::strstr(family, "eth2") == nullptr) {
        return;
    }
    // Starts at 0, so if the call leaves it unwritten the second port counts as absent.
    int32_t has_second = 0;
    qav_config_get_int(HAS_2ND_PORT_KEY, &has_second);
    // A mode with 3 devices and 2 interfaces becomes 2 and 1. Modes with fewer than 3 devices are
    // left alone, so the device count never drops below 2 here.
    if (devNum >= 3 && has_second == 0) {
        --devNum;
        if (absNum > 0) {
            --absNum;
        }
    }
}

uint32_t read_device(const IniFile &ini, const char *fn, int32_t netmode, int32_t devId, TARMEL_DEVDESC &out) noexcept
{
    // Everything is gathered in a zeroed local and copied to out at the end, so a failure at any
    // key leaves the caller's record unchanged. Fields that do not apply, such as the members of a
    // device that is no bond, read as 0.
    TARMEL_DEVDESC d{};
    // The number is not compared with the mode's device count. A device the file does not describe
    // fails at its first key, the type.
    d.u8DevID = static_cast<uint8_t>(devId);

    IniKey type_key("netmode-%d_dev-%d:type", netmode, devId);
    const char *v = nullptr;
    uint32_t status = read_value(ini, fn, type_key, v);
    if (status != TARMEL_OK) {
        return status;
    }
    d.u8Type = token_id(TokenTable(asAcceptDevType), v);
    // The range test also catches an unknown name if its id falls outside the known types, and the
    // read stops before the type is used to choose which keys follow.
    if (d.u8Type < TARMEL_DEVTYPE_DEDICATED || d.u8Type > TARMEL_DEVTYPE_BONDING) {
        return invalid_text(fn, v, type_key);
    }

    status = read_text(ini, fn, IniKey("netmode-%d_dev-%d:devname", netmode, devId), d.szDevName);
    if (status != TARMEL_OK) {
        return status;
    }

    // The type decides which keys must exist: a bond needs members and a mode, any other device
    // its link options. The NCSI keys after this are read for both.
    status = d.u8Type == TARMEL_DEVTYPE_BONDING ? read_bond(ini, fn, netmode, devId, d)
                                                 : read_link_options(ini, fn, netmode, devId, d);
    if (status != TARMEL_OK) {
        return status;
    }

    int channel = 0;
    status = read_count(ini, fn, IniKey("netmode-%d_dev-%d:ncsi_channel", netmode, devId), channel);
    if (status != TARMEL_OK) {
        return status;
    }
    // A channel above 255 is refused because the field is one byte; cutting it down would silently
    // select another channel. The shift below is treated differently and just loses its high bits,
    // so 300 becomes 44.
    if (channel > 255) {
        debug(LOG_FILE, "%s - Error: NCSI channel %d is exceeded\n", fn, channel);
        return TARMEL_E_INI_KEY;
    }
    d.u8NCSIChannel = static_cast<uint8_t>(channel);

    int shift = 0;
    status = read_count(ini, fn, IniKey("netmode-%d_dev-%d:ncsi_special_shift", netmode, devId), shift);
    if (status != TARMEL_OK) {
        return status;
    }
    d.u8NCSISpecialShift = static_cast<uint8_t>(shift & 0xFF);
    // The longest name, with an 11-character mode number, is 34 characters and fits.
    char env_name[48];
    format_to(env_name, "PLT_NETMODE%d_CHLSHIFT_EN", netmode);
    const char *shift_on = std::getenv(env_name);
    // The shift is always stored, but added to the channel only when the variable is exactly "1".
    // Channel 3 with shift 4 becomes 7, and the sum wraps in a byte: 250 + 10 gives 4. The file's
    // own channel is then no longer visible in the record.
    if (shift_on != nullptr && std::strcmp(shift_on, "1") == 0) {
        d.u8NCSIChannel = static_cast<uint8_t>((d.u8NCSIChannel + d.u8NCSISpecialShift) & 0xFF);
    }

    status = read_internal_channels(ini, fn, netmode, devId, d.au8NCSIInternalChannel);
    if (status != TARMEL_OK) {
        return status;
    }

    out = d;
    return TARMEL_OK;
}

uint32_t read_abstract_interface(const IniFile &ini, const char *fn, int32_t netmode, int32_t absIFId,
                                 TARMEL_ABSDESC &out) noexcept
{
    // Filled as a local copy and handed over at the end, so out stays unchanged on failure, as in
    // read_device.
    TARMEL_ABSDESC a{};
    a.u8AbsIFId = static_cast<uint8_t>(absIFId);
    // The config id is held to the same range as the device id, from 1 to the largest device
    // number.
    const IntRule device_rule{1, TARMEL_NETMODE_DEV_MAX};
    int v = 0;
    uint32_t status = read_int(ini, fn, IniKey("netmode-%d_abs-%d:deviceid", netmode, absIFId), device_rule, v);
    if (status != TARMEL_OK) {
        return status;
    }
    a.u8DevID = static_cast<uint8_t>(v);
    status = read_int(ini, fn, IniKey("netmode-%d_abs-%d:configid", netmode, absIFId), device_rule, v);
    if (status != TARMEL_OK) {
        return status;
    }
    a.u8ConfigID = static_cast<uint8_t>(v);
    status = read_text(ini, fn, IniKey("netmode-%d_abs-%d:ifname", netmode, absIFId), a.szIfName);
    if (status != TARMEL_OK) {
        return status;
    }
    out = a;
    return TARMEL_OK;
}

// Bit n-1 for every mode n of 1..modes.
uint32_t supported_mask(int modes) noexcept
{
    // Three modes give 0b111. The case for 32 is separate because shifting a 32-bit value by 32 is
    // undefined in C++.
    return modes >= 32 ? 0xFFFFFFFFu : (1u << modes) - 1u;
}

uint32_t read_masks(const IniFile &ini, const char *fn, uint32_t &supported, uint32_t &enabled) noexcept
{
    int modes = 0;
    uint32_t status = read_int(ini, fn, KEY_NETMODE_NUM, IntRule{1, TARMEL_NETMODE_MAX}, modes);
    if (status != TARMEL_OK) {
        return status;
    }
    // Both outputs are written before the enabled list is checked, and enabled grows piece by
    // piece. After an error they may hold part of an answer.
    supported = supported_mask(modes);
    enabled = 0;
    const char *v = nullptr;
    status = read_value(ini, fn, KEY_NETMODE_ENABLED, v);
    if (status != TARMEL_OK) {
        return status;
    }
    for_each_piece(v, true, [&](std::string_view piece) {
        // Only a whole mode number counts: "257" is not mode 1.
        Decimal n = read_decimal(piece);
        if (!n.whole || n.value < 1 || n.value > TARMEL_NETMODE_MAX) {
            status = TARMEL_E_INI_KEY;
            return false;
        }
        // The range test above keeps the shift valid. A mode listed twice sets the same bit again,
        // so duplicates do no harm.
        enabled |= 1u << (n.value - 1);
        return true;
    });
    if (status != TARMEL_OK) {
        return status;
    }
    // With 2 modes and the list "1,3", enabled is 5 and supported 3. Bit 4 is left over, so the
    // file is refused.
    return (enabled & ~supported) != 0 ? TARMEL_E_INI_KEY : TARMEL_OK;
}

uint32_t set_enabled_list(IniFile &ini, uint32_t mask) noexcept
{
    char value[ENABLE_VALUE_MAX + 1] = {};
    size_t used = 0;
    for (unsigned bit = 0; bit < 32; ++bit) {
        if ((mask & (1u << bit)) != 0) {
            // Bit 0 is mode 1, the inverse of read_masks: mask 5 is written as "1,3,". Modes
            // always come out in rising order, whatever order the file had.
            used += format_to(std::span<char>(value).subspan(used), "%u,", bit + 1);
        }
    }
    return ini.set(FN_SET_ENABLE, KEY_NETMODE_ENABLED, value);
}

} // namespace tarmel::netmode

using namespace tarmel;
using namespace tarmel::netmode;

extern "C" {

// ---- file-level operations ---------------------------------------------------

TARMEL_API uint32_t tarmel_netmode_get_netmode_descriptor(int32_t netmode, uint8_t *devNum, uint8_t *absIfNum)
{
    const tarmel::OperationBound bound;
    if (netmode <= 0) {
        return TARMEL_E_MODE_NOT_AVAILABLE;
    }
    if (devNum == nullptr || absIfNum == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    uint32_t status = read_ini(FN_MODE_DESC, NETMODE_CONFIG_PATH, [&](const IniFile &ini) {
        return read_mode_counts(ini, FN_MODE_DESC, netmode, devNum, absIfNum);
    });
    if (status == TARMEL_OK) {
        // Adjusts the caller's counts in place, and only after OK, since before that they may be
        // unset.
        apply_platform_ports(*devNum, *absIfNum);
    }
    return status;
}

TARMEL_API uint32_t tarmel_netmode_get_device_descriptor(int32_t netmode, int32_t devId, TARMEL_DEVDESC *out)
{
    const tarmel::OperationBound bound;
    uint32_t status = check_mode_and_id(netmode, devId, TARMEL_E_DEVICE_TYPE_INVALID);
    if (status != TARMEL_OK) {
        return status;
    }
    if (out == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    return read_ini(FN_DEV_DESC, NETMODE_CONFIG_PATH,
                    [&](const IniFile &ini) { return read_device(ini, FN_DEV_DESC, netmode, devId, *out); });
}

TARMEL_API uint32_t tarmel_netmode_get_ncsi_internal_channel(int32_t netmode, int32_t devId, uint8_t *channels)
{
    const tarmel::OperationBound bound;
    uint32_t status = check_mode_and_id(netmode, devId, TARMEL_E_DEVICE_TYPE_INVALID);
    if (status != TARMEL_OK) {
        return status;
    }
    if (channels == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    // The caller passes no size, so the buffer must hold TARMEL_NCSI_INTERNAL_CHANNELS bytes; all
    // of them are written on success.
    const std::span<uint8_t, TARMEL_NCSI_INTERNAL_CHANNELS> out(channels, TARMEL_NCSI_INTERNAL_CHANNELS);
    return read_ini(FN_INTERNAL, NETMODE_CONFIG_PATH,
                    [&](const IniFile &ini) { return read_internal_channels(ini, FN_INTERNAL, netmode, devId, out); });
}

TARMEL_API uint32_t tarmel_netmode_get_abstract_interface_descriptor(int32_t netmode, int32_t absIFId,
                                                                     TARMEL_ABSDESC *out)
{
    const tarmel::OperationBound bound;
    uint32_t status = check_mode_and_id(netmode, absIFId, TARMEL_E_INVALID_IFID);
    if (status != TARMEL_OK) {
        return status;
    }
    if (out == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    return read_ini(FN_ABS_DESC, NETMODE_CONFIG_PATH, [&](const IniFile &ini) {
        return read_abstract_interface(ini, FN_ABS_DESC, netmode, absIFId, *out);
    });
}

TARMEL_API uint32_t tarmel_netmode_get_netmode_bitmask(uint32_t *supported, uint32_t *enabled)
{
    const tarmel::OperationBound bound;
    if (supported == nullptr || enabled == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    return read_ini(FN_BITMASK, NETMODE_CONFIG_PATH,
                    [&](const IniFile &ini) { return read_masks(ini, FN_BITMASK, *supported, *enabled); });
}

TARMEL_API uint32_t tarmel_netmode_get_route_entry(int32_t netmode, int32_t absIFId, int32_t index, char *out)
{
    const tarmel::OperationBound bound;
    if (out == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    return read_ini(FN_ROUTE, NETMODE_CONFIG_PATH, [&](const IniFile &ini) {
        const char *v = nullptr;
        // The three numbers are not range-tested. They only form the key, so a mode, interface or
        // index the file does not have ends as a failed read.
        uint32_t st = read_value(ini, FN_ROUTE, IniKey("netmode-%d_abs-%d:route_entry-%d", netmode, absIFId, index), v);
        if (st == TARMEL_OK) {
            // The caller's buffer must have room for 64 characters, as no size is passed. It is
            // left alone when the read fails.
            copy_text(std::span<char>(out, 64), v);
        }
        return st;
    });
}

TARMEL_API uint32_t tarmel_netmode_set_abs_map(int32_t netmode, int32_t absIFId, int32_t devId)
{
    const tarmel::OperationBound bound;
    uint32_t status = check_abs_map_args(netmode, absIFId, devId);
    if (status != TARMEL_OK) {
        return status;
    }
    // Never a map the readers refuse: the mode, the abstract interface and
    // the device exist in the file.
    return write_back(FN_SET_ABS_MAP, NETMODE_CONFIG_PATH, NET_MODE_CRC_KEY, [&](IniFile &ini) {
        uint8_t dev = 0;
        uint8_t abs = 0;
        uint32_t st = read_mode_counts(ini, FN_SET_ABS_MAP, netmode, &dev, &abs);
        if (st == TARMEL_OK) {
            // Uses the file's own counts, not the visible ones. A device hidden by the platform
            // can be mapped here, while murb_tarmel_netmsetifmap refuses it.
            st = check_map_in_counts(FN_SET_ABS_MAP, absIFId, devId, dev, abs);
        }
        return st != TARMEL_OK ? st : set_abs_map(ini, netmode, absIFId, devId);
    });
}

TARMEL_API uint32_t tarmel_netmode_set_bonded(int32_t netmode, int32_t devId, const uint8_t *members)
{
    const tarmel::OperationBound bound;
    uint32_t status = check_bonded_args(FN_SET_BONDED, netmode, devId, members);
    if (status != TARMEL_OK) {
        return status;
    }
    return write_back(FN_SET_BONDED, NETMODE_CONFIG_PATH, NET_MODE_CRC_KEY, [&](IniFile &ini) {
        uint8_t dev = 0;
        uint8_t abs = 0;
        uint32_t st = read_mode_counts(ini, FN_SET_BONDED, netmode, &dev, &abs);
        if (st == TARMEL_OK && devId > dev) {
            st = TARMEL_E_INVALID_IFID; // the device number code of this setter
        }
        return st != TARMEL_OK ? st : set_bonded(ini, netmode, devId, members);
    });
}

TARMEL_API uint32_t tarmel_netmode_set_netmode_enable(uint32_t enabledMask)
{
    const tarmel::OperationBound bound;
    // No mode enabled leaves no mode to run; a mode beyond netmode_num is
    // one the mask reader refuses.
    if (enabledMask == 0) {
        return TARMEL_E_INVALID_ARG;
    }
    return write_back(FN_SET_ENABLE, NETMODE_CONFIG_PATH, NET_MODE_CRC_KEY, [&](IniFile &ini) {
        int modes = 0;
        uint32_t st = read_int(ini, FN_SET_ENABLE, KEY_NETMODE_NUM, IntRule{1, TARMEL_NETMODE_MAX}, modes);
        // Computed before the status is tested, but it has a say only when the read was OK;
        // otherwise the read's status is returned and nothing is set.
        const uint32_t supported = supported_mask(modes);
        if (st == TARMEL_OK && (enabledMask & ~supported) != 0) {
            st = TARMEL_E_INI_KEY;
        }
        return st != TARMEL_OK ? st : set_enabled_list(ini, enabledMask);
    });
}

// ---- public operations ---------------------------------------------------------

TARMEL_API uint32_t murb_tarmel_netmgetdes(int32_t netmode, uint8_t *devNum, uint8_t *absIfNum)
{
    const tarmel::OperationBound bound;
    return tarmel_netmode_get_netmode_descriptor(netmode, devNum, absIfNum);
}

TARMEL_API uint32_t murb_tarmel_netmdevgetdes(int32_t netmode, int32_t devId, TARMEL_DEVDESC *out)
{
    const tarmel::OperationBound bound;
    return tarmel_netmode_get_device_descriptor(netmode, devId, out);
}

TARMEL_API uint32_t murb_tarmel_netmifgetdes(int32_t netmode, int32_t absIFId, TARMEL_ABSDESC *out)
{
    const tarmel::OperationBound bound;
    return tarmel_netmode_get_abstract_interface_descriptor(netmode, absIFId, out);
}

TARMEL_API uint32_t murb_tarmel_netmgetdev(int32_t netmode, uint8_t *pu8DevNum, TARMEL_DEVDESC *psDevDescriptor,
                                           uint32_t *pu32BufSize)
{
    const tarmel::OperationBound bound;
    // The flag selects the device count, and it must match the record type and the reader passed
    // along with it.
    return list_records("murb_tarmel_netmgetdev", netmode, true, pu8DevNum, psDevDescriptor, pu32BufSize,
                        [](const IniFile &ini, int32_t n, int32_t m, TARMEL_DEVDESC &rec) {
                            return read_device(ini, FN_DEV_DESC, n, m, rec);
                        });
}

TARMEL_API uint32_t murb_tarmel_netmgetif(int32_t netmode, uint8_t *pu8AbsIfNum, TARMEL_ABSDESC *psAbsDescriptor,
                                          uint32_t *pu32BufSize)
{
    const tarmel::OperationBound bound;
    return list_records("murb_tarmel_netmgetif", netmode, false, pu8AbsIfNum, psAbsDescriptor, pu32BufSize,
                        [](const IniFile &ini, int32_t n, int32_t a, TARMEL_ABSDESC &rec) {
                            return read_abstract_interface(ini, FN_ABS_DESC, n, a, rec);
                        });
}

TARMEL_API uint32_t murb_tarmel_netmsetifmap(int32_t netmode, int32_t absIFId, int32_t devId)
{
    const tarmel::OperationBound bound;
    static constexpr const char *fn = "murb_tarmel_netmsetifmap";
    if (netmode <= 0) {
        return TARMEL_E_MODE_NOT_AVAILABLE;
    }
    // The counts are checked and the map is set under one load, so the
    // check holds for the text that is rewritten.
    uint32_t status = write_back(FN_SET_ABS_MAP, NETMODE_CONFIG_PATH, NET_MODE_CRC_KEY, [&](IniFile &ini) {
        uint8_t dev = 0;
        uint8_t abs = 0;
        uint32_t st = read_visible_counts(ini, netmode, dev, abs);
        if (st != TARMEL_OK) {
            return st;
        }
        // Only upper bounds here, so the interface or device number 0 is caught by
        // check_abs_map_args below. In this order a number that is too large is reported before
        // one that is too small.
        st = check_map_in_counts(fn, absIFId, devId, dev, abs);
        if (st != TARMEL_OK) {
            return st;
        }
        st = check_abs_map_args(netmode, absIFId, devId);
        return st != TARMEL_OK ? st : set_abs_map(ini, netmode, absIFId, devId);
    });
    if (status != TARMEL_OK) {
        return status;
    }
    return raise_changed_event(fn, netmode);
}

TARMEL_API uint32_t murb_tarmel_netmsetbondprim(int32_t netmode, int32_t devId, int32_t primary)
{
    const tarmel::OperationBound bound;
    static constexpr const char *fn = "murb_tarmel_netmsetbondprim";
    uint32_t status = check_mode_and_id(netmode, devId, TARMEL_E_DEVICE_TYPE_INVALID);
    if (status != TARMEL_OK) {
        debug(LOG_NETMODE, "%s - Error: failed to get bond device description\n", fn);
        return status;
    }
    // The member list is read, reordered and written under one load.
    status = write_back(FN_SET_BONDED, NETMODE_CONFIG_PATH, NET_MODE_CRC_KEY, [&](IniFile &ini) {
        TARMEL_DEVDESC d{};
        // Reads the whole device, so any bad key of it, not just the member list, stops the change
        // before anything is written.
        uint32_t st = read_device(ini, FN_DEV_DESC, netmode, devId, d);
        if (st != TARMEL_OK) {
            debug(LOG_NETMODE, "%s - Error: failed to get bond device description\n", fn);
            return st;
        }
        if (d.u8Type != TARMEL_DEVTYPE_BONDING) {
            debug(LOG_NETMODE, "%s - Error: device ID(%x) is not a bond device\n", fn, static_cast<unsigned>(devId));
            return TARMEL_E_DEVICE_TYPE_INVALID;
        }
        // Only the members count: the zeros after the last one are no
        // device a caller can make primary.
        size_t found = sizeof d.au8BondDev;
        for (size_t i = 0; i < sizeof d.au8BondDev && d.au8BondDev[i] != 0; ++i) {
            if (d.au8BondDev[i] == primary) {
                found = i;
                break;
            }
        }
        if (found == sizeof d.au8BondDev) {
            debug(LOG_NETMODE, "%s - Error: primary device ID(%x) is not a bonded device\n", fn,
                  static_cast<unsigned>(primary));
            return TARMEL_E_DEVICE_TYPE_INVALID;
        }
        // Swaps the two places and does not shift the rest: with members 1,2,3 and primary 3 the
        // list becomes 3,2,1. If the primary is already first, the list stays the same but is
        // still set and the event still raised.
        std::swap(d.au8BondDev[0], d.au8BondDev[found]);
        st = check_bonded_args(FN_SET_BONDED, netmode, devId, d.au8BondDev);
        return st != TARMEL_OK ? st : set_bonded(ini, netmode, devId, d.au8BondDev);
    });
    if (status != TARMEL_OK) {
        return status;
    }
    return raise_changed_event(fn, netmode);
}

TARMEL_API uint32_t murb_tarmel_netmgetmodemask(uint32_t *supported, uint32_t *enabled)
{
    const tarmel::OperationBound bound;
    if (supported == nullptr || enabled == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    return tarmel_netmode_get_netmode_bitmask(supported, enabled);
}

TARMEL_API int IsValidNetMode(int32_t netmode)
{
    const tarmel::OperationBound bound;
    static constexpr const char *fn = "IsValidNetMode";
    uint32_t supported = 0;
    uint32_t enabled = 0;
    uint32_t status = murb_tarmel_netmgetmodemask(&supported, &enabled);
    if (status != TARMEL_OK) {
        debug(LOG_NETMODE, "%s - failed to murb_tarmel_netmgetmodemask, status %x\n", fn, status);
        return 0;
    }
    // A mode outside 1 to 32 gets no bit, which keeps the shift valid and makes the supported test
    // below fail. Mode 3 gets bit 4; with supported 7 and enabled 5 it is valid, while mode 2 is
    // supported but not enabled.
    const uint32_t bit = netmode >= 1 && netmode <= 32 ? 1u << (netmode - 1) : 0u;
    if ((supported & bit) == 0) {
        debug(LOG_NETMODE, "%s - not available netmode ID %x\n", fn, static_cast<unsigned>(netmode));
        return 0;
    }
    if ((enabled & bit) == 0) {
        debug(LOG_NETMODE, "%s - not enabled netmode ID %x\n", fn, static_cast<unsigned>(netmode));
        return 0;
    }
    // Returns 1 for yes and 0 for no, unlike the status codes of the other operations. A file that
    // cannot be read also counts as no.
    return 1;
}

} // extern "C"
