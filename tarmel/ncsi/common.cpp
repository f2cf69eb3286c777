// Helpers shared by the NC-SI operations: readiness gate, package of a
// device name, NC-SI mode of a package, the internal channel list text and
// the load and write-back of netmode_conf.ini around one net mode.
#include <cstdlib>
#include <cstring>

#include "core/log.hpp"
#include "core/text.hpp"
#include "ncsi/ncsi.hpp"
#include "netmode/netmode.hpp"
#include "tarmelsvc.h"

namespace tarmel::ncsi {
namespace {

// Supplies the checks and conversions that the NC-SI operations build on. A package number leads
// to its mode through the type file for packages 0 and 1 and through a card state setting for
// higher ones. The INI helpers stack: load_for_mode calls load_mode_count, which fills the
// caller's IniFile, and set_and_commit then changes that same object and writes it back.
constexpr int MAX_NETMODE_COUNT = 32;
constexpr size_t CARD_KEY_SIZE = 32;
constexpr size_t CARD_VALUE_SIZE = 64;

// Decimal with optional blanks around it, nothing else.
bool parse_decimal(std::string_view s, long &out) noexcept
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    // Nine characters at most keep the value within int32_t, since 999999999 is below 2147483647.
    if (s.empty() || s.size() > 9) {
        return false;
    }
    size_t pos = 0;
    int32_t v = 0;
    // The scan must reach the end of the text, so "2x" is refused instead of being read as 2.
    if (!netmode::scan_decimal(s, pos, v) || pos != s.size()) {
        return false;
    }
    out = v;
    return true;
}

} // namespace

bool interface_ready() noexcept
{
    int32_t state = 0;
    // A failed read counts as not ready, and so does any state other than 1.
    return qav_config_get_int(READY_KEY, &state) != 0 && state == 1;
}

bool package_from_name(const char *name, uint8_t &package) noexcept
{
    if (!text_in_field(name, NAME_FIELD) || std::strncmp(name, "eth", 3) != 0) {
        return false;
    }
    const char *digits = name + 3;
    size_t n = std::strspn(digits, "0123456789");
    // One to three digits and nothing after them: "eth12" gives 12, while "eth", "eth0.5" and
    // "eth1234" are refused. Three digits can still exceed 255, as in "eth256", hence the later
    // check.
    if (n == 0 || n > 3 || digits[n] != '\0') {
        return false;
    }
    long v = std::strtol(digits, nullptr, 10);
    if (v > 255) {
        return false;
    }
    package = static_cast<uint8_t>(v);
    return true;
}

uint32_t ncsi_mode_of_package(uint32_t package, uint8_t &mode) noexcept
{
    if (package <= 1) {
        switch (read_type_file_mode(package, mode)) {
        case TypeRead::Ok:
            return TARMEL_OK;
        case TypeRead::Missing:
            return TARMEL_E_CONFIG_INCONSISTENT;
        case TypeRead::Empty:
            return TARMEL_E_INI_KEY;
        case TypeRead::TokenAbsent:
            return TARMEL_E_DEVICE_TYPE_INVALID;
        }
        return TARMEL_E_CONFIG_INCONSISTENT;
    }
    // Package P is plug-in card P-1.
    char key[CARD_KEY_SIZE];
    // Package 2 reads "state_of_optional_card1".
    format_to(key, "%s%u", CARD_STATE_KEY, package - 1);
    char value[CARD_VALUE_SIZE] = {};
    if (qav_config_get_str_n(key, value, sizeof value) == 0) {
        return TARMEL_E_CONFIG_INCONSISTENT;
    }
    std::string_view text = field_text(value);
    size_t comma = text.find(',');
    long state = 0;
    // Only the number before the first comma matters, and a value without a comma is refused. A
    // leading 2 gives mode 0, any other number mode 1.
    if (comma == std::string_view::npos || !parse_decimal(text.substr(0, comma), state)) {
        return TARMEL_E_CONFIG_INCONSISTENT;
    }
    mode = state == 2 ? 0 : 1;
    return TARMEL_OK;
}

bool render_internal_channels(std::span<const uint32_t, TARMEL_NETMODEIF_MAX> list, std::span<char, 64> out) noexcept
{
    size_t used = 0;
    out[0] = '\0';
    for (uint32_t v : list) {
        char piece[16];
        // The cast makes 0xFFFFFFFF appear as "-1,". The longest piece, "-2147483648,", has 12
        // characters and fits.
        size_t n = format_to(piece, "%d,", static_cast<int32_t>(v));
        // One byte is kept for the terminator. Nine entries of "31," take only 27 characters; on
        // overflow the text is emptied so that no partial list is left.
        if (used + n > out.size() - 1) {
            out[0] = '\0';
            return false;
        }
        std::memcpy(out.data() + used, piece, n);
        used += n;
        out[used] = '\0';
    }
    return true;
}

uint32_t load_mode_count(IniFile &ini, int &count) noexcept
{
    ini = IniFile::load(NETMODE_CONFIG_PATH);
    if (!ini) {
        return TARMEL_E_CONFIG_INCONSISTENT;
    }
    // The default -1 puts a missing key into the same error as a negative count.
    int v = ini.get_int("header:netmode_num", -1);
    if (v < 0 || v > MAX_NETMODE_COUNT) {
        return TARMEL_E_MODE_COUNT_MISSING;
    }
    count = v;
    return TARMEL_OK;
}

uint32_t load_for_mode(IniFile &ini, int32_t netmode) noexcept
{
    int count = 0;
    uint32_t status = load_mode_count(ini, count);
    if (status != TARMEL_OK) {
        return status;
    }
    // The count itself is still accepted: with 4 modes, 4 passes and 5 does not. There is no lower
    // bound here, so negative numbers are up to the caller.
    return netmode > count ? TARMEL_E_MODE_NOT_AVAILABLE : TARMEL_OK;
}

uint32_t set_and_commit(IniFile &ini, const char *fn, const char *key, const char *value) noexcept
{
    if (ini.set(fn, key, value) != TARMEL_OK) {
        return TARMEL_E_KERNEL_TABLE;
    }
    return commit(ini, fn, NET_MODE_CRC_KEY);
}

} // namespace tarmel::ncsi
