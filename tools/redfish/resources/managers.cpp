// The Managers collection and the one manager, the BMC.
#include "errors.hpp"
#include "daemon_state.hpp"
#include "ethernet_view.hpp"
#include "host_interface.hpp"
#include "network_mode.hpp"
#include "port_forwarding.hpp"
#include "service.hpp"

namespace redfish {
namespace {

// The network daemon's state is the manager's: Critical while it does not
// run (each interface says the same, with its own conditions beside).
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
    return status;
}

// While the daemon's data cannot be read in time the manager says so, on
// the event loop, without reading anything.
nlohmann::json unavailable_status()
{
    nlohmann::json m = message("ServiceTemporarilyUnavailable", {std::to_string(RETRY_AFTER_S)});
    return {{"State", "Enabled"},
            {"Health", "Warning"},
            {"Conditions",
             {{{"MessageId", m["MessageId"]},
               {"Message", "The network daemon's data could not be read in time (its segment lock is held, or "
                           "the daemon is not running): the interfaces answer 503."},
               {"MessageArgs", m["MessageArgs"]},
               {"Severity", "Warning"}}}}};
}

} // namespace

void add_managers(Service &svc)
{
    svc.router.add("/redfish/v1/Managers", "GET", Privilege::Login, [](Ctx &c) {
        return json_answer(c.req, collection("/redfish/v1/Managers", "#ManagerCollection.ManagerCollection",
                                             "Manager Collection", {"/redfish/v1/Managers/bmc"}));
    }, Runs::Loop);
    svc.router.add("/redfish/v1/Managers/bmc", "GET", Privilege::Login, [](Ctx &c) {
        // On the loop while reads stall; else read off it.
        if (c.svc.data_unavailable) {
            nlohmann::json j = manager_resource(c.svc, false);
            return json_answer(c.req, j);
        }
        Service *svc = &c.svc;
        const Request req = c.req;
        Response later;
        later.lane = Lane::Read;
        later.offload = [svc, req]() -> Continuation {
            Response r = json_answer(req, manager_resource(*svc, true));
            return [r]() { return r; };
        };
        return later;
    }, Runs::Loop);
    add_network_mode(svc);
    add_port_forwarding(svc);
    add_host_interfaces(svc);
}

nlohmann::json manager_resource(Service &svc, bool read)
{
    static const std::string manager_uuid = service_uuid(svc.settings.state_dir, "manager");
    nlohmann::json j = {{"@odata.id", "/redfish/v1/Managers/bmc"},
                        {"@odata.type", "#Manager.v1_19_3.Manager"},
                        {"Id", "bmc"},
                        {"Name", "Manager"},
                        {"Description", "Baseboard Management Controller"},
                        {"ManagerType", "BMC"},
                        {"UUID", manager_uuid},
                        {"Status", read ? manager_status() : unavailable_status()},
                        {"EthernetInterfaces", {{"@odata.id", INTERFACES_URI}}},
                        {"HostInterfaces", {{"@odata.id", HOST_INTERFACES_URI}}},
                        {"NetworkProtocol", {{"@odata.id", "/redfish/v1/Managers/bmc/NetworkProtocol"}}}};
    if (read) {
        j["Oem"] = {{"Tarmel", manager_oem()}};
        j["Actions"] = {{"Oem", manager_actions()}};
    }
    return j;
}

} // namespace redfish
