// Setting "route-owner ABS": the abstract interface of the mode in force
// that owns the default route (netmode_conf.ini's "default" route entry),
// written with the shared writer (route_owner_file.hpp), then taken by the
// loop: the route leaves the old owner and follows the new one's gateway
// (or lease). No trial: the replies to a client connected to an address of
// the BMC leave by that address's own policy table (policy.hpp), whatever
// owns the main table's default route, so the move cuts no connection to
// the BMC.
#include <string>

#include "args.hpp"
#include "loop_tasks.hpp"
#include "route_owner_file.hpp"
#include "setting.hpp"
#include "status_names.hpp"
#include "tarmel.h"

namespace tarmeld {
namespace {

constexpr std::chrono::milliseconds LOOP_WAIT {10000};

} // namespace

toolcommon::ControlReply handle_route_owner(std::span<const std::string> args, const SettingCaller &who)
{
    const std::optional<long> abs = setting_number(args[0], 1, TARMEL_MAX_IF);
    if (!abs) {
        return {false, TARMEL_E_INVALID_IFID, "interfaces are 1.." + std::to_string(TARMEL_MAX_IF)};
    }
    uint8_t net_mode = 0;
    if (murb_tarmel_netmgetmode(&net_mode) != TARMEL_OK ||
        murb_tarmel_netmodeConvert_interface_to_tarmelConf(&net_mode) != TARMEL_OK) {
        return {false, TARMEL_E_NOT_FOUND, "the mode in force is not known"};
    }
    uint8_t devs = 0, abs_count = 0, config = 0;
    if (uint32_t st = tarmel_netmode_get_netmode_descriptor(net_mode, &devs, &abs_count); st != TARMEL_OK) {
        return {false, st, "net mode " + std::to_string(net_mode) + " is not described: " + toolcommon::status_text(st)};
    }
    if (*abs > abs_count || murb_tarmel_getConfigID(net_mode, static_cast<int32_t>(*abs), &config) != TARMEL_OK ||
        config == 0) {
        return {false, TARMEL_E_INVALID_IFID,
                "net mode " + std::to_string(net_mode) + " in force has interfaces 1.." + std::to_string(abs_count)};
    }
    std::string why;
    if (uint32_t st = toolcommon::write_default_route_owner(net_mode, static_cast<int>(*abs), &why); st != TARMEL_OK) {
        return {false, st, why};
    }
    if (who.loop == nullptr) {
        return {false, TARMEL_E_DAEMON_NOT_READY, "recorded, but the daemon cannot move the route now"};
    }
    std::optional<std::string> left = who.loop->run("routes", LOOP_WAIT, &why);
    if (!left) {
        return {false, TARMEL_E_DAEMON_NOT_READY, "recorded in netmode_conf.ini, but the route is not moved yet: " + why};
    }
    const std::string done = "interface " + std::to_string(*abs) + " owns the default route of net mode " +
                             std::to_string(net_mode);
    if (!left->empty()) {
        return {false, TARMEL_E_KERNEL_TABLE, done + " (recorded); the kernel did not take it all: " + *left};
    }
    return {true, 0, done};
}

} // namespace tarmeld
