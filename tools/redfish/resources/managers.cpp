// The Managers collection and the one manager, the BMC.
#include "errors.hpp"
#include "ethernet_view.hpp"
#include "service.hpp"

namespace redfish {
namespace {

// Warning while the daemon's data cannot be read in time.
nlohmann::json manager_status(const Service &svc)
{
    if (!svc.data_unavailable) {
        return {{"State", "Enabled"}, {"Health", "OK"}};
    }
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
    static const std::string manager_uuid = service_uuid(svc.settings.state_dir, "manager");
    svc.router.add("/redfish/v1/Managers/bmc", "GET", Privilege::Login, [](Ctx &c) {
        return json_answer(c.req, {{"@odata.id", "/redfish/v1/Managers/bmc"},
                                   {"@odata.type", "#Manager.v1_19_3.Manager"},
                                   {"Id", "bmc"},
                                   {"Name", "Manager"},
                                   {"Description", "Baseboard Management Controller"},
                                   {"ManagerType", "BMC"},
                                   {"UUID", manager_uuid},
                                   {"Status", manager_status(c.svc)},
                                   {"EthernetInterfaces", {{"@odata.id", INTERFACES_URI}}},
                                   {"NetworkProtocol", {{"@odata.id", "/redfish/v1/Managers/bmc/NetworkProtocol"}}}});
    }, Runs::Loop);
}

} // namespace redfish
