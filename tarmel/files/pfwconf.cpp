// Port-forwarding records of net_config.ini: the global switch
// "header:syspfw_enable" and the sections pfw-01 .. pfw-15.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/log.hpp"
#include "core/text.hpp"
#include "files/ini.hpp"
#include "files/tokens.hpp"
#include "tarmel.h"

namespace tarmel {
namespace {

constexpr const char *KEY_SWITCH = "header:syspfw_enable";
constexpr uint32_t ENTRY_MAX = TARMEL_PFW_MAX;
constexpr uint32_t LOG_PFW_DATA = 0x09; // file layer and port forwarding

// Key formats of an entry, in the order they are read and written.
constexpr const char *FMT_ENABLE = "pfw-%02d:enable";
constexpr const char *FMT_NAME = "pfw-%02d:servicename";
constexpr const char *FMT_PROTOCOL = "pfw-%02d:protocol";
constexpr const char *FMT_IPVER = "pfw-%02d:IPver";
constexpr const char *FMT_INGRESS_IF = "pfw-%02d:IngressIf";
constexpr const char *FMT_INGRESS_PORT = "pfw-%02d:IngressPort";
constexpr const char *FMT_EGRESS_ADDR = "pfw-%02d:EgressAddr";
constexpr const char *FMT_EGRESS_PORT = "pfw-%02d:EgressPort";

TokenTable booleans() noexcept
{
    return TokenTable(asConfBoolean, 3);
}
TokenTable protocols() noexcept
{
    return TokenTable(aspfwprotocol, 2);
}
TokenTable ip_versions() noexcept
{
    return TokenTable(aspfwIPver, 2);
}

bool entry_out_of_range(uint8_t n) noexcept
{
    return static_cast<uint32_t>(n) - 1u > ENTRY_MAX - 1u;
}

// The file has a section for the entry: keys set outside an existing
// section would be dropped by the serialiser, so a save refuses instead of
// reporting a write that never happens.
uint32_t require_section(IniFile &ini, const char *fn, const char *section, const char *first_key,
                         const char *value) noexcept
{
    if (ini.has(section)) {
        return TARMEL_OK;
    }
    debug(LOG_FILE, "%s - failed to set \"%s\" to [%s]\n", fn, value != nullptr ? value : "", first_key);
    return TARMEL_E_INI_SET;
}

} // namespace
} // namespace tarmel

using namespace tarmel;

extern "C" {

TARMEL_API uint32_t tarmel_pfwconf_load_state(uint8_t *out)
{
    static constexpr const char *fn = "tarmel_pfwconf_load_state";
    if (out == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    // read_token stores only on success.
    return read_ini(fn, NET_CONFIG_PATH, [&](const IniFile &ini) {
        return read_token(ini, fn, KEY_SWITCH, booleans(), *out, {.missing = Missing::Fail, .unknown_is_zero = true});
    });
}

TARMEL_API uint32_t tarmel_pfwconf_save_state(uint8_t state)
{
    static constexpr const char *fn = "tarmel_pfwconf_save_state";
    // Only the two switch positions have a meaning (and a token to write).
    if (state != LAN_FALSE && state != LAN_TRUE) {
        return TARMEL_E_INVALID_ARG;
    }
    const char *value = token_name(booleans(), state);
    return write_back(fn, NET_CONFIG_PATH, NET_CONF_CRC_KEY, [&](IniFile &ini) -> uint32_t {
        const char *stored = ini.find(KEY_SWITCH);
        if (stored != nullptr && token_id(booleans(), stored) == state) {
            return INI_EDIT_NOTHING;
        }
        uint32_t st = require_section(ini, fn, "header", KEY_SWITCH, value);
        return st != TARMEL_OK ? st : ini.set(fn, KEY_SWITCH, value);
    });
}

TARMEL_API uint32_t tarmel_pfwconf_load_entry(uint8_t n, TARMEL_PFW_ENTRY *out)
{
    static constexpr const char *fn = "tarmel_pfwconf_load_entry";
    TARMEL_PFW_ENTRY work;
    std::memset(&work, 0, sizeof work);
    if (entry_out_of_range(n) || out == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    uint32_t st = read_ini(fn, NET_CONFIG_PATH, [&](const IniFile &ini) -> uint32_t {
        const int k = n;
        // The readers below cannot fail with these rules: every key but
        // EgressAddr has a default, and unknown tokens read as 0.
        read_token(ini, fn, IniKey(FMT_ENABLE, k), booleans(), work.u8Enable,
                   {.missing = Missing::DefaultSilent, .fallback = "no", .unknown_is_zero = true});
        read_text(ini, fn, IniKey(FMT_NAME, k), work.szServiceName,
                  {.missing = Missing::DefaultSilent, .fallback = "pfwname"});
        uint8_t proto = 0;
        uint8_t ipver = 0;
        read_token_list(ini, fn, IniKey(FMT_PROTOCOL, k), protocols(), proto, {.fallback = "TCP"});
        read_token_list(ini, fn, IniKey(FMT_IPVER, k), ip_versions(), ipver, {.fallback = "IPv4"});
        work.u8ProtoIPver = static_cast<uint8_t>(proto | ipver);
        // Numbers keep the file layer's integer reading (base 0, trailing
        // characters ignored) and are cut to the field width.
        work.u8IngressIfID = static_cast<uint8_t>(ini.get_int(IniKey(FMT_INGRESS_IF, k), 1));
        work.u16IngressPort = static_cast<uint16_t>(ini.get_int(IniKey(FMT_INGRESS_PORT, k), 0));
        IniKey egress_key(FMT_EGRESS_ADDR, k);
        const char *egress = ini.find(egress_key);
        if (egress == nullptr) {
            std::printf("%s - ERROR. Failed to get string token for '%s'\n", fn, egress_key.c_str());
            std::fflush(stdout);
        } else {
            copy_text_zero_fill(work.szEgressAddr, egress);
        }
        work.u16EgressPort = static_cast<uint16_t>(ini.get_int(IniKey(FMT_EGRESS_PORT, k), 0));
        return TARMEL_OK;
    });
    if (st != TARMEL_OK) {
        return st;
    }
    std::memcpy(out, &work, sizeof work);

    const uint8_t b = work.u8ProtoIPver;
    debug(LOG_PFW_DATA, "%s, data from %s: \n", fn, NET_CONFIG_PATH);
    debug(LOG_PFW_DATA, "  [%d] =>  %s, %s %s %s %s, %d->%s:%d\n", n, work.szServiceName, (b & 0x01) ? "TCP" : "",
          (b & 0x02) ? "UDP" : "", (b & 0x40) ? "IPv4" : "", (b & 0x80) ? "IPv6" : "", work.u16IngressPort,
          work.szEgressAddr, work.u16EgressPort);
    return TARMEL_OK;
}

TARMEL_API uint32_t tarmel_pfwconf_save_entry(uint8_t n, TARMEL_PFW_ENTRY entry)
{
    static constexpr const char *fn = "tarmel_pfwconf_save_entry";
    if (entry_out_of_range(n)) {
        return TARMEL_E_INVALID_ARG;
    }
    // The switch of an entry has a spelling only for its two positions.
    if (entry.u8Enable != LAN_FALSE && entry.u8Enable != LAN_TRUE) {
        return TARMEL_E_INVALID_ARG;
    }
    TARMEL_PFW_ENTRY current;
    if (tarmel_pfwconf_load_entry(n, &current) == TARMEL_OK && std::memcmp(&current, &entry, sizeof entry) == 0) {
        return TARMEL_OK;
    }

    // Texts of a caller record are bounded by their fields, terminated or not.
    char name[sizeof entry.szServiceName];
    char egress[sizeof entry.szEgressAddr];
    copy_text(name, field_text(entry.szServiceName));
    copy_text(egress, field_text(entry.szEgressAddr));
    std::string proto;
    std::string ipver;
    try {
        proto = format_token_list(protocols(), entry.u8ProtoIPver & 0x03u);
        ipver = format_token_list(ip_versions(), entry.u8ProtoIPver & 0xC0u);
    } catch (...) {
        debug(LOG_FILE, "%s - failed to allocate memory \n", fn);
        return TARMEL_E_BUFFER_TOO_SMALL;
    }

    return write_back(fn, NET_CONFIG_PATH, NET_CONF_CRC_KEY, [&](IniFile &ini) -> uint32_t {
        const int k = n;
        char section[8];
        format_to(section, "pfw-%02d", k);
        char ingress_if[16];
        char ingress_port[16];
        char egress_port[16];
        format_to(ingress_if, "%d", entry.u8IngressIfID);
        format_to(ingress_port, "%d", entry.u16IngressPort);
        format_to(egress_port, "%d", entry.u16EgressPort);
        const struct {
            const char *fmt;
            const char *value;
        } sets[] = {
            {FMT_ENABLE, token_name(booleans(), entry.u8Enable)},
            {FMT_NAME, name},
            {FMT_PROTOCOL, proto.c_str()},
            {FMT_IPVER, ipver.c_str()},
            {FMT_INGRESS_IF, ingress_if},
            {FMT_INGRESS_PORT, ingress_port},
            {FMT_EGRESS_ADDR, egress},
            {FMT_EGRESS_PORT, egress_port},
        };
        uint32_t st = require_section(ini, fn, section, IniKey(sets[0].fmt, k), sets[0].value);
        for (const auto &s : sets) {
            if (st != TARMEL_OK) {
                break;
            }
            st = ini.set(fn, IniKey(s.fmt, k), s.value);
        }
        return st;
    });
}

} // extern "C"
