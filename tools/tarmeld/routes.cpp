/*
 * Looks up routes and devices in netmode_conf.ini by building "section:key" names from counters.
 * Each query loads the file anew and holds it only until it returns, so results are copied out and
 * edits to the file are seen by the next call. A file that can not be loaded gives 0 or an empty
 * list.
 */
#include "routes.hpp"

#include <iniparser.h>

#include <cstdio>
#include <cstring>

#include "tarmel.h"

namespace tarmeld {
namespace {

constexpr const char *NETMODE_FILE = "/etc/sysconfig/network_config/netmode_conf.ini";
constexpr int ROUTE_ENTRIES_MAX = 16;

// The dictionary of netmode_conf.ini under the library's INI lock.
class NetmodeFile {
public:
    NetmodeFile() : d_(tarmel_iniparser_load(NETMODE_FILE)) {}
    ~NetmodeFile() { tarmel_iniparser_freedict(d_); }
    NetmodeFile(const NetmodeFile &) = delete;
    NetmodeFile &operator=(const NetmodeFile &) = delete;
    explicit operator bool() const { return d_ != nullptr; }
    // The text belongs to the dictionary and is valid only while this object lives.
    const char *text(const char *key) const { return iniparser_getstring(d_, key, nullptr); }
    // A missing number reads as -1, so the counting loops below do not run at all.
    int number(const char *key) const { return iniparser_getint(d_, key, -1); }

private:
    dictionary *d_;
};

} // namespace

int default_route_owner(int netmode, int abs_count)
{
    NetmodeFile f;
    if (!f) {
        return 0;
    }
    char key[96];
    for (int a = 1; a <= abs_count; ++a) {
        for (int k = 1; k <= ROUTE_ENTRIES_MAX; ++k) {
            std::snprintf(key, sizeof key, "netmode-%d_abs-%d:route_entry-%d", netmode, a, k);
            const char *v = f.text(key);
            // Entries must be numbered without gaps: with route_entry-1 and route_entry-3 only,
            // the third is not reached.
            if (v == nullptr) {
                break;
            }
            char route[64], net[64], mask[64];
            std::snprintf(route, sizeof route, "%s", v);
            if (std::strcmp(route, "default") == 0 && parse_route_entry(route, net, sizeof net, mask, sizeof mask) == 1) {
                // The first match wins, so the lowest interface number owns the route if several
                // have a default entry.
                return a;
            }
        }
    }
    return 0;
}

std::vector<std::string> described_devices()
{
    std::vector<std::string> out;
    NetmodeFile f;
    if (!f) {
        return out;
    }
    int modes = f.number("header:netmode_num");
    char key[96];
    // The fixed limits of 32 modes and 16 devices bound the work whatever counts the file claims.
    for (int n = 1; n <= modes && n <= 32; ++n) {
        std::snprintf(key, sizeof key, "netmode-%d:device_num", n);
        int devs = f.number(key);
        for (int m = 1; m <= devs && m <= 16; ++m) {
            std::snprintf(key, sizeof key, "netmode-%d_dev-%d:devname", n, m);
            const char *name = f.text(key);
            // Unlike a missing route entry, a missing name skips only that device.
            if (name == nullptr || *name == '\0') {
                continue;
            }
            // A device may appear in several modes but is listed once, in order of first
            // appearance.
            bool known = false;
            for (const auto &o : out) {
                known = known || o == name;
            }
            if (!known) {
                out.emplace_back(name);
            }
        }
    }
    return out;
}

} // namespace tarmeld
