// The Managers collection and the one manager, the BMC.
#include "errors.hpp"
#include "daemon_state.hpp"
#include "ethernet_view.hpp"
#include "network_mode.hpp"
#include "service.hpp"

namespace redfish {
namespace {

// The network daemon's state is the manager's: Critical while it does not
// run; the rollup is the worst of the interfaces.
nlohmann::json manager_status()
{
    nlohmann::json status = {{"State", "Enabled"}, {"Health", "OK"}};
    if (std::optional<std::string> down = toolcommon::daemon_stale_text(toolcommon::read_daemon_status())) {
        status["Health"] = "Critical";
        status["Conditions"] = nlohmann::json::array(
            {{{"MessageId", "Base.1.22.1.ServiceInUnknownState"},
              {"Message", *down + ": the network is neither watched nor changed."},
              {"Severity", "Critical"}}});
    }
    nlohmann::json rollup = nlohmann::json::array();
    for (const InterfaceRef &r : interfaces_in_force()) {
        if (std::optional<nlohmann::json> j = interface_resource(r)) {
            rollup.push_back({{"Severity", (*j)["Status"].value("Health", "OK")}});
        }
    }
    rollup.push_back({{"Severity", status["Health"]}});
    status["HealthRollup"] = health_of(rollup);
    return status;
}

} // namespace

void add_managers(Service &svc)
{
    svc.router.add("/redfish/v1/Managers", "GET", Privilege::Login, [](Ctx &c) {
        return json_answer(c.req, collection("/redfish/v1/Managers", "#ManagerCollection.ManagerCollection",
                                             "Manager Collection", {"/redfish/v1/Managers/bmc"}));
    }, Runs::Loop);
    svc.router.add("/redfish/v1/Managers/bmc", "GET", Privilege::Login,
                   [](Ctx &c) { return json_answer(c.req, manager_resource(c.svc)); });
    add_network_mode(svc);
}

nlohmann::json manager_resource(Service &svc)
{
    static const std::string manager_uuid = service_uuid(svc.settings.state_dir, "manager");
    return {{"@odata.id", "/redfish/v1/Managers/bmc"},
            {"@odata.type", "#Manager.v1_19_3.Manager"},
            {"Id", "bmc"},
            {"Name", "Manager"},
            {"Description", "Baseboard Management Controller"},
            {"ManagerType", "BMC"},
            {"UUID", manager_uuid},
            {"Status", manager_status()},
            {"EthernetInterfaces", {{"@odata.id", INTERFACES_URI}}},
            {"NetworkProtocol", {{"@odata.id", "/redfish/v1/Managers/bmc/NetworkProtocol"}}},
            {"Oem", {{"Tarmel", manager_oem()}}},
            {"Actions", {{"Oem", manager_actions()}}}};
}

} // namespace redfish
