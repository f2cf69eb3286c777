// Network mode types ("DEDICATED", "SHARED", ...) and the configuration
// IDs that select an abstract interface's ifconfig-N set per net mode.
// The type operations report to standard output, as their callers (the
// command-line back ends) expect.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/wait.hpp"
#include "files/ini.hpp"
#include "ncsi/ncsi.hpp"
#include "netmode/netmode.hpp"
#include "tarmel.h"

namespace tarmel {
namespace {

// Indexed by type; slot 0 stands for a name that is no type.
constexpr std::array<std::string_view, 5> TYPE_NAMES = {"", "DEDICATED", "SHARED", "SHARED_1", "PHY_CARD"};
constexpr size_t ENABLED_COPY_MAX = 63;

void say(const char *fn, const char *what)
{
    std::printf("%s : %s", fn, what);
    std::fflush(stdout);
}

// configid of (netmode, absIFId), low 8 bits; no log lines.
uint32_t read_configid(int32_t netmode, int32_t absIFId, uint8_t *configId) noexcept
{
    if (configId == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    IniFile ini = IniFile::load(NETMODE_CONFIG_PATH);
    if (!ini) {
        return TARMEL_E_INI_PARSE;
    }
    int v = -1;
    if (ini.parse_int(IniKey("netmode-%d_abs-%d:configid", netmode, absIFId), v) != IniFile::Number::Ok || v < 0) {
        return TARMEL_E_INI_KEY;
    }
    *configId = static_cast<uint8_t>(v & 0xFF);
    return TARMEL_OK;
}

} // namespace
} // namespace tarmel

using namespace tarmel;

extern "C" {

TARMEL_API uint32_t murb_tarmel_getNetModeType(uint8_t *type)
{
    const tarmel::OperationBound bound;
    static constexpr const char *fn = "murb_tarmel_getNetModeType";
    if (type == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    *type = 0;
    uint8_t net_mode = 0;
    uint32_t status = netmode::current_net_mode(net_mode);
    if (status == TARMEL_E_NOT_FOUND) {
        say(fn, "get current netmode fail.\n");
        return status;
    }
    if (status != TARMEL_OK) {
        say(fn, "convert netMode fail.\n");
        return status;
    }
    IniFile ini = IniFile::load(fn, NETMODE_CONFIG_PATH);
    if (!ini) {
        return TARMEL_E_INI_PARSE;
    }
    const char *name = ini.find(IniKey("netmode-%d:descriptor", net_mode));
    if (name == nullptr) {
        say(fn, "can't find descriptor.\n");
        return TARMEL_E_INI_KEY;
    }
    for (size_t t = 1; t < TYPE_NAMES.size(); ++t) {
        if (TYPE_NAMES[t] == name) {
            *type = static_cast<uint8_t>(t);
            break;
        }
    }
    return TARMEL_OK;
}

TARMEL_API uint32_t murb_tarmel_setNetModeType(int32_t type)
{
    const tarmel::OperationBound bound;
    static constexpr const char *fn = "murb_tarmel_setNetModeType";
    if (type < 1 || type > 4) {
        say(fn, "wrong netmode type\n");
        return TARMEL_E_SECTION_UNUSABLE;
    }
    int32_t target = 0;
    {
        IniFile ini = IniFile::load(fn, NETMODE_CONFIG_PATH);
        if (!ini) {
            return TARMEL_E_INI_PARSE;
        }
        const char *list = ini.find("header:netmode_enabled");
        if (list == nullptr) {
            say(fn, "can't get enabled netmode.\n");
            return TARMEL_E_INI_KEY;
        }
        char copy[ENABLED_COPY_MAX + 1];
        copy_text(copy, list);

        // Pieces as strsep gives them, empty ones included: the empty
        // piece after the list's trailing comma ends a search that found
        // nothing with "get netmode number error".
        uint32_t status = TARMEL_E_MODE_NOT_AVAILABLE;
        netmode::for_each_piece(field_text(copy), false, [&](std::string_view piece) {
            // Only a whole number names a mode; the key is built from the
            // number, never from the piece's text.
            netmode::Decimal n = netmode::read_decimal(piece);
            if (!n.whole || n.value < 1 || n.value > TARMEL_NETMODE_MAX) {
                say(fn, "get netmode number error\n");
                status = TARMEL_E_INI_KEY;
                return false;
            }
            const char *name = ini.find(IniKey("netmode-%d:descriptor", static_cast<int>(n.value)));
            if (name == nullptr) {
                say(fn, "can't find descriptor.\n");
                status = TARMEL_E_INI_KEY;
                return false;
            }
            if (TYPE_NAMES[static_cast<size_t>(type)] == name) {
                target = static_cast<int32_t>(n.value);
                status = TARMEL_OK;
                return false;
            }
            return true;
        });
        if (status == TARMEL_E_MODE_NOT_AVAILABLE) {
            std::printf("%s : netmode type [%d] is not found.\n", fn, static_cast<int>(type));
            std::fflush(stdout);
        }
        if (status != TARMEL_OK) {
            return status;
        }
    } // the file is released before the switch takes the segment lock

    if (murb_tarmel_netmsetmode(static_cast<uint32_t>(target)) != TARMEL_OK) {
        say(fn, "set netmode fail\n");
        return TARMEL_E_INI_KEY;
    }
    return TARMEL_OK;
}

TARMEL_API uint32_t get_configid(int32_t absIFId, uint8_t *configId)
{
    const tarmel::OperationBound bound;
    if (configId == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    uint8_t net_mode = 0;
    uint32_t status = netmode::current_net_mode(net_mode);
    if (status != TARMEL_OK) {
        return status;
    }
    return read_configid(net_mode, absIFId, configId);
}

TARMEL_API uint32_t murb_tarmel_getConfigID(int32_t netmode, int32_t absIFId, uint8_t *configId)
{
    const tarmel::OperationBound bound;
    return read_configid(netmode, absIFId, configId);
}

TARMEL_API uint32_t murb_tarmel_setConfigIDByMode(int32_t netmode, int32_t absIFId, int32_t configId)
{
    const tarmel::OperationBound bound;
    static constexpr const char *fn = "murb_tarmel_setConfigIDByMode";
    // The abstract interface reader takes 1..16 only (a longer number would
    // also be cut to three characters).
    if (configId < 1 || configId > TARMEL_NETMODE_DEV_MAX) {
        return TARMEL_E_INI_KEY;
    }
    IniFile ini = IniFile::load(NETMODE_CONFIG_PATH);
    if (!ini) {
        return TARMEL_E_CONFIG_INCONSISTENT;
    }
    char value[4];
    format_to(value, "%d", static_cast<int>(configId));
    return ncsi::set_and_commit(ini, fn, IniKey("netmode-%d_abs-%d:configid", netmode, absIFId), value);
}

} // extern "C"
