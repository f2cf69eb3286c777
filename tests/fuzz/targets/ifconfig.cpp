// The interface sections of net_config.ini: every section the file may
// hold is loaded; a section that loads is saved and loaded again, and must
// give the same record.
#include <cstring>

#include "files/ini.hpp"
#include "fuzz_target.hpp"

TARMEL_FUZZ_TARGET(ifconfig)
{
    tarmel_fuzz::require_sandbox();
    tarmel_fuzz::put_file(tarmel::NET_CONFIG_PATH, tarmel_fuzz::text_of(data, size));
    for (int32_t id = 1; id <= 4; ++id) {
        TARMEL_IFCONF first;
        std::memset(&first, 0, sizeof first);
        if (tarmel_netconfig_load_netconfig(id, &first) != TARMEL_OK) {
            continue;
        }
        if (tarmel_netconfig_save_netconfig(id, &first) != TARMEL_OK) {
            continue; // a refused value (too long for a line, say) writes nothing
        }
        TARMEL_IFCONF again;
        std::memset(&again, 0, sizeof again);
        TARMEL_FUZZ_CHECK("ifconfig", tarmel_netconfig_load_netconfig(id, &again) == TARMEL_OK);
        tarmel_fuzz::check_same_record("ifconfig", &first, &again, sizeof first);
    }
    return 0;
}
