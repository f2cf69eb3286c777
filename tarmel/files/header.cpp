// The "header" and "glbconfig" sections of net_config.ini: the net mode in
// force, the number of configuration sets, the apply delay and the global
// record; and the apply-delay request to the daemon.
#include <cstdint>
#include <cstring>

#include "core/daemon_socket.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "files/ini.hpp"
#include "files/tokens.hpp"
#include "requests/global_rules.hpp"
#include "tarmel.h"
#include "tarmelsvc.h"

namespace tarmel {
namespace {

// The text before the colon is the section, the rest the key. The serialiser leaves out a key
// whose section does not exist in a file that has others, so the section names passed to
// ensure_section below must match these prefixes.
constexpr const char *KEY_CURRENT_NET_MODE = "header:current_net_mode";
constexpr const char *KEY_CONF_SET_NUM = "header:conf_set_num";
constexpr const char *KEY_APPLY_DELAY = "header:apply_delay";
constexpr const char *KEY_HOST_NAME = "glbconfig:host_name";
constexpr const char *KEY_DOMAIN_NAME = "glbconfig:domain_name";
constexpr const char *KEY_DNS_ENABLE = "glbconfig:dns_enable";
constexpr const char *KEY_DDNS_ENABLE = "glbconfig:ddns_enable";
constexpr const char *KEY_V6DNS_PREF = "glbconfig:v6dns_preference";

constexpr int APPLY_DELAY_DEFAULT = 10;
constexpr uint8_t APPLY_DELAY_CODE = 0x80; // byte 0 of the change message
constexpr int EVENT_CATEGORY_NET = 4;

// One table serves both directions, read_token when loading and token_name when saving, so a
// stored word and its number stay a pair. The count must not exceed the entries of asConfBoolean.
TokenTable booleans() noexcept
{
    return TokenTable(asConfBoolean, 3);
}

// A header number 1..32 into one byte.
// The header numbers (net mode in force, number of configuration sets) the
// loader accepts; the saver writes no other.
constexpr IntRule SMALL_NUMBER{1, 32};

// read_int checks the range before the value is narrowed to a byte: a stored 33 gives
// TARMEL_E_INI_KEY, and a negative number is handled like a missing key.
uint32_t load_small_number(const char *fn, const char *key, uint8_t *out) noexcept
{
    if (out == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    return read_ini(fn, NET_CONFIG_PATH, [&](const IniFile &ini) {
        int v = 0;
        uint32_t st = read_int(ini, fn, key, SMALL_NUMBER, v);
        // The caller's byte changes only on success, so after an error it still holds what it held
        // before.
        if (st == TARMEL_OK) {
            *out = static_cast<uint8_t>(v);
        }
        return st;
    });
}

} // namespace
} // namespace tarmel

using namespace tarmel;

extern "C" {

TARMEL_API uint32_t tarmel_netconfig_load_current_netmode(uint8_t *netmode)
{
    return load_small_number("tarmel_netconfig_load_current_netmode", KEY_CURRENT_NET_MODE, netmode);
}

TARMEL_API uint32_t tarmel_netconfig_save_current_netmode(int32_t netmode)
{
    static constexpr const char *fn = "tarmel_netconfig_save_current_netmode";
    // Checked before the file is loaded, so a refused mode costs no wait for the INI lock.
    if (netmode < SMALL_NUMBER.min || netmode > SMALL_NUMBER.max) {
        return TARMEL_E_INI_KEY;
    }
    // The INI lock taken by the load covers the comparison and the write, so no other process
    // using the lock can change the mode in between. The lambda must not call a loader of this
    // library: a second load on the thread that holds the lock is refused.
    return write_back(fn, NET_CONFIG_PATH, NET_CONF_CRC_KEY, [&](IniFile &ini) -> uint32_t {
        int stored = -1;
        IniFile::Number n = ini.parse_int(KEY_CURRENT_NET_MODE, stored);
        // The mode is replaced but not created: a missing, empty or negative entry ends the save
        // without a write. Text that is no number passes both tests and is overwritten.
        if (n == IniFile::Number::Missing || (n == IniFile::Number::Ok && stored < 0)) {
            return TARMEL_E_INI_PARSE;
        }
        if (n == IniFile::Number::Ok && (stored & 0xff) == netmode) {
            // write_back_with turns this into TARMEL_OK and skips commit, so neither the file nor
            // its checksum is touched.
            return INI_EDIT_NOTHING;
        }
        return ini.set_int(fn, KEY_CURRENT_NET_MODE, netmode);
    });
}

TARMEL_API uint32_t tarmel_netconfig_load_number_imp(uint8_t *number)
{
    return load_small_number("tarmel_netconfig_load_number_imp", KEY_CONF_SET_NUM, number);
}

TARMEL_API uint32_t tarmel_netconfig_load_delay(uint8_t *delay)
{
    static constexpr const char *fn = "tarmel_netconfig_load_delay";
    if (delay == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    return read_ini(fn, NET_CONFIG_PATH, [&](const IniFile &ini) -> uint32_t {
        // parse_int writes v only when it returns Ok, so a missing or empty key leaves the default
        // of 10 in place and still succeeds.
        int v = APPLY_DELAY_DEFAULT;
        if (ini.parse_int(KEY_APPLY_DELAY, v) == IniFile::Number::Malformed) {
            debug(LOG_FILE, "%s - Error: invalid for key \"%s\"\n", fn, KEY_APPLY_DELAY);
            return TARMEL_E_INI_KEY;
        }
        *delay = static_cast<uint8_t>(v & 0xff);
        return TARMEL_OK;
    });
}

TARMEL_API uint32_t tarmel_netconfig_save_delay(uint32_t delay)
{
    static constexpr const char *fn = "tarmel_netconfig_save_delay";
    // The loader keeps the low 8 bits: 256 would read back as 0, which is
    // refused here too.
    if (delay == 0 || delay > 255) {
        return TARMEL_E_INVALID_ARG;
    }
    return write_back(fn, NET_CONFIG_PATH, NET_CONF_CRC_KEY, [&](IniFile &ini) -> uint32_t {
        char value[16];
        format_to(value, "%u", static_cast<unsigned>(delay));
        // A file without the section gets it here; otherwise the new key would belong to no
        // section and be dropped when the text is built.
        uint32_t st = ini.ensure_section(fn, "header");
        return st != TARMEL_OK ? st : ini.set(fn, KEY_APPLY_DELAY, value);
    });
}

TARMEL_API uint32_t murb_tarmel_setapplydelay(uint32_t delay)
{
    static constexpr const char *fn = "murb_tarmel_setapplydelay";
    // The file is written before the daemon is told, and a failed save sends nothing. A failed
    // event is not rolled back: the caller gets TARMEL_E_EVENT while the file already holds the
    // new delay.
    uint32_t st = tarmel_netconfig_save_delay(delay);
    if (st != TARMEL_OK) {
        return st;
    }
    // The bytes after the first two stay zero. The save has limited delay to 1..255, so one byte
    // holds it: a delay of 30 is sent as 0x80, 0x1e.
    uint8_t message[CHANGE_MESSAGE_SIZE] = {};
    message[0] = APPLY_DELAY_CODE;
    message[1] = static_cast<uint8_t>(delay & 0xff);
    const char *event = EVENT_NETCHANGE_REQUEST.data(); // a NUL-terminated literal
    // Here 0 means failure, unlike the status codes of this library.
    if (qav_event_type_occurred(EVENT_CATEGORY_NET, event, static_cast<uint32_t>(sizeof message), message) == 0) {
        debug(LOG_REQ, "%s() - qav_event_occurred for %s FAILED\n", fn, event);
        return TARMEL_E_EVENT;
    }
    return TARMEL_OK;
}

TARMEL_API uint32_t tarmel_netconfig_load_global_imp(TARMEL_GLBCONF *out)
{
    static constexpr const char *fn = "tarmel_netconfig_load_global_imp";
    if (out == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    return read_ini(fn, NET_CONFIG_PATH, [&](const IniFile &ini) {
        // Fields are stored as they are read: a later missing key leaves the
        // earlier ones filled.
        uint32_t st = read_text(ini, fn, KEY_HOST_NAME, out->szHostName);
        if (st == TARMEL_OK) {
            st = read_text(ini, fn, KEY_DOMAIN_NAME, out->szDomainName);
        }
        // A word the table does not know is stored as 0 and reading goes on, instead of ending
        // with TARMEL_E_INI_KEY.
        const TokenRule lenient{.unknown_is_zero = true};
        if (st == TARMEL_OK) {
            st = read_token(ini, fn, KEY_DNS_ENABLE, booleans(), out->u8DNSEnable, lenient);
        }
        if (st == TARMEL_OK) {
            st = read_token(ini, fn, KEY_DDNS_ENABLE, booleans(), out->u8DDNSEnable, lenient);
        }
        if (st == TARMEL_OK) {
            st = read_token(ini, fn, KEY_V6DNS_PREF, booleans(), out->u8V6DNSPref, lenient);
        }
        return st;
    });
}

TARMEL_API uint32_t tarmel_netconfig_load_global(TARMEL_GLBCONF *out)
{
    uint32_t st = tarmel_netconfig_load_global_imp(out);
    if (st != TARMEL_OK) {
        debug(LOG_REQ, "%s() -tarmel_netconfig_load_global_imp failed, error code is %x\n",
              "tarmel_netconfig_load_global", st);
    }
    return st;
}

TARMEL_API uint32_t tarmel_netconfig_save_global(const TARMEL_GLBCONF *record)
{
    static constexpr const char *fn = "tarmel_netconfig_save_global";
    if (record == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    // A name that fills its field without a NUL is none: refused with the
    // global record's codes rather than cut.
    if (name_unterminated(record->szHostName)) {
        return TARMEL_E_GLB_HOSTNAME;
    }
    if (name_unterminated(record->szDomainName)) {
        return TARMEL_E_GLB_DOMAIN;
    }
    return write_back(fn, NET_CONFIG_PATH, NET_CONF_CRC_KEY, [&](IniFile &ini) -> uint32_t {
        // Sized like the record's fields, so a name that passed the termination checks fits with
        // its NUL.
        char host[sizeof record->szHostName];
        char domain[sizeof record->szDomainName];
        copy_text(host, field_text(record->szHostName));
        copy_text(domain, field_text(record->szDomainName));
        const struct {
            const char *key;
            const char *value;
        } sets[] = {
            {KEY_HOST_NAME, host},
            {KEY_DOMAIN_NAME, domain},
            {KEY_DNS_ENABLE, token_name(booleans(), record->u8DNSEnable)},
            {KEY_DDNS_ENABLE, token_name(booleans(), record->u8DDNSEnable)},
            {KEY_V6DNS_PREF, token_name(booleans(), record->u8V6DNSPref)},
        };
        uint32_t st = ini.ensure_section(fn, "glbconfig");
        for (const auto &s : sets) {
            // The first failure, that of ensure_section included, stops the loop and becomes the
            // lambda's status. write_back_with then returns without commit, so the file gets all
            // five values or none.
            if (st != TARMEL_OK) {
                break;
            }
            st = ini.set(fn, s.key, s.value);
        }
        return st;
    });
}

} // extern "C"
