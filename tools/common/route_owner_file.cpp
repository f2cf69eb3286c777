/*
 * Moves the "default" route entry of one net mode to a chosen interface by editing
 * netmode_conf.ini. The whole edit runs in a callback given to the library's write_back: it
 * validates the mode and interface, then reads each interface's entry list, builds the list it
 * should have and rewrites only those that differ. The callback's status tells write_back whether
 * there is something to save, and a reason text is collected beside it.
 */
#include "route_owner_file.hpp"

#include <iniparser.h>

#include <cstring>
#include <vector>

#include "files/ini.hpp"
#include "tarmel.h"

namespace toolcommon {
namespace {

constexpr const char *FN = "write_default_route_owner";

// Reads upward from entry 1 and stops at the first missing number, so entries behind a gap are not
// seen. The values are copied into strings, which lets the list outlive the unsetting of the same
// keys in put_entries.
std::vector<std::string> entries(const tarmel::IniFile &ini, int netmode, int abs)
{
    std::vector<std::string> out;
    for (int k = 1; k <= ROUTE_ENTRIES_MAX; ++k) {
        const char *v = ini.find(tarmel::IniKey("netmode-%d_abs-%d:route_entry-%d", netmode, abs, k));
        if (v == nullptr) {
            break;
        }
        out.emplace_back(v);
    }
    return out;
}

// Removes all old keys before writing, so that a shorter list leaves no stale tail: {default, x}
// becoming {x} puts x at entry 1 and entry 2 is gone. Pass the old list's size as before.
uint32_t put_entries(tarmel::IniFile &ini, int netmode, int abs, size_t before, const std::vector<std::string> &list)
{
    for (size_t k = 1; k <= before; ++k) {
        iniparser_unset(ini.get(), tarmel::IniKey("netmode-%d_abs-%d:route_entry-%zu", netmode, abs, k));
    }
    for (size_t k = 0; k < list.size(); ++k) {
        const uint32_t st =
            ini.set(FN, tarmel::IniKey("netmode-%d_abs-%d:route_entry-%zu", netmode, abs, k + 1), list[k].c_str());
        if (st != TARMEL_OK) {
            return st;
        }
    }
    return TARMEL_OK;
}

} // namespace

uint32_t write_default_route_owner(int netmode, int abs, std::string *why)
{
    std::string said;
    const uint32_t st = tarmel::write_back(
        FN, tarmel::NETMODE_CONFIG_PATH, tarmel::NET_MODE_CRC_KEY, [&](tarmel::IniFile &ini) -> uint32_t {
            int count = 0;
            if (ini.parse_int(tarmel::IniKey("netmode-%d:abs_if_num", netmode), count) != tarmel::IniFile::Number::Ok) {
                said = "net mode " + std::to_string(netmode) + " is not described in netmode_conf.ini";
                return TARMEL_E_NOT_FOUND;
            }
            if (abs < 1 || abs > count || abs > TARMEL_MAX_IF) {
                said = "net mode " + std::to_string(netmode) + " has interfaces 1.." + std::to_string(count);
                return TARMEL_E_INVALID_IFID;
            }
            bool changed = false;
            for (int a = 1; a <= count && a <= TARMEL_MAX_IF; ++a) {
                const std::vector<std::string> old = entries(ini, netmode, a);
                std::vector<std::string> next;
                bool had = false;
                for (const std::string &e : old) {
                    if (e == DEFAULT_ROUTE_ENTRY) {
                        had = true;
                    } else {
                        next.push_back(e);
                    }
                }
                if (a == abs) {
                    // Exactly one "default" was dropped, so nothing needs to change, wherever it
                    // stands in the list. With {default, x, default} old has 3 entries and next
                    // has 1; 3 is not 2, so the list is rewritten as {x, default}.
                    if (had && old.size() == next.size() + 1) {
                        continue; // it owns it, once
                    }
                    // entries() reads no further than ROUTE_ENTRIES_MAX, so a seventeenth entry
                    // would be written but never read back.
                    if (next.size() >= ROUTE_ENTRIES_MAX) {
                        said = "interface " + std::to_string(a) + " has " + std::to_string(ROUTE_ENTRIES_MAX) +
                               " route entries already";
                        return TARMEL_E_OUT_OF_RANGE;
                    }
                    next.push_back(DEFAULT_ROUTE_ENTRY);
                } else if (!had) {
                    continue;
                }
                if (uint32_t s = put_entries(ini, netmode, a, old.size(), next); s != TARMEL_OK) {
                    said = "the route entries of interface " + std::to_string(a) + " could not be set";
                    return s;
                }
                changed = true;
            }
            // Distinguishes "already as asked" from a real edit, so an unchanged file need not be
            // written again.
            return changed ? TARMEL_OK : tarmel::INI_EDIT_NOTHING;
        });
    // The callback left no reason, so the failure came from write_back itself; only its number can
    // be told.
    if (st != TARMEL_OK && said.empty()) {
        said = "netmode_conf.ini could not be written (" + std::to_string(st) + ")";
    }
    if (why != nullptr) {
        *why = said;
    }
    return st;
}

} // namespace toolcommon
