// The settings the daemon makes on a front end's behalf: one line each.
#include "setting.hpp"

namespace tarmeld {
namespace {

constexpr SettingEntry TABLE[] = {
    // The network mode switch, as tarmelctl mode set makes it; a trial of
    // TRIAL_SECONDS (0: none) through the daemon's trial control.
    {"mode", 1, 2, handle_mode, "IFMODE [TRIAL_SECONDS]"},
    // Service ports and switches in the platform store, judged whole with
    // the library's service-port checks: NAME PORT|- on|off|-, one or two services.
    {"service", 3, 6, handle_service, "NAME PORT|- on|off|- [NAME PORT|- on|off|-]"},
    // The interface of the mode in force that owns the default route, in
    // netmode_conf.ini; the route follows at once.
    {"route-owner", 1, 1, handle_route_owner, "ABS"},
    // Port forwarding, as tarmelctl pfw makes it (the pfw script, net_config.ini):
    // a whole entry judged with the shared rules, a clear, the service's switch.
    {"pfw-set", 8, 8, handle_pfw_set, "N on|off NAME PROTOCOL/IPVERSION IF PORT ADDRESS TOPORT"},
    {"pfw-clear", 1, 1, handle_pfw_clear, "N"},
    {"pfw-service", 1, 1, handle_pfw_service, "start|stop"},
    // The address type of the USB LAN to the host: 0 IPv6, 1 the fixed
    // pair, 2 the chosen IPv4 address of the BMC end.
    {"usb-address-type", 1, 1, handle_usb_address_type, "0|1|2"},
    // NC-SI, as tarmelctl ncsi set, test and discover make it: select the
    // channel of an interface (safe: only one the NC-SI tool lists), test
    // the link, read the channels the tool lists.
    {"ncsi-set", 3, 3, handle_ncsi_set, "IFID CHANNEL_ID safe|plain"},
    {"ncsi-test", 0, 0, handle_ncsi_test, ""},
    {"ncsi-discover", 0, 0, handle_ncsi_discover, ""},
};

} // namespace

std::span<const SettingEntry> setting_table()
{
    return TABLE;
}

const SettingEntry *find_setting(std::string_view name)
{
    for (const SettingEntry &e : TABLE) {
        if (name == e.name) {
            return &e;
        }
    }
    return nullptr;
}

} // namespace tarmeld
