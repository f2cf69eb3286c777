// The header, global and delay records of net_config.ini.
#include <cstring>

#include "files/ini.hpp"
#include "fuzz_target.hpp"

TARMEL_FUZZ_TARGET(header)
{
    tarmel_fuzz::require_sandbox();
    tarmel_fuzz::put_file(tarmel::NET_CONFIG_PATH, tarmel_fuzz::text_of(data, size));
    uint8_t value = 0;
    // Results are ignored here: arbitrary bytes may load or be refused, and only a crash counts.
    tarmel_netconfig_load_current_netmode(&value);
    tarmel_netconfig_load_number_imp(&value);
    tarmel_netconfig_load_delay(&value);
    TARMEL_GLBCONF g;
    std::memset(&g, 0, sizeof g);
    tarmel_netconfig_load_global_imp(&g);
    // Cleared again so that nothing from the load above reaches the comparison below.
    std::memset(&g, 0, sizeof g);
    // A refused load or save ends the run without a finding; only a saved record must read back
    // the same.
    if (tarmel_netconfig_load_global(&g) == TARMEL_OK && tarmel_netconfig_save_global(&g) == TARMEL_OK) {
        TARMEL_GLBCONF again;
        std::memset(&again, 0, sizeof again);
        TARMEL_FUZZ_CHECK("header", tarmel_netconfig_load_global(&again) == TARMEL_OK);
        tarmel_fuzz::check_same_record("header", &g, &again, sizeof g);
    }
    return 0;
}
