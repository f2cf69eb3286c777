// The network mode and the default-route owner on Managers/bmc (see
// network_mode.cpp).
#pragma once

#include <nlohmann/json.hpp>

namespace redfish {

class Service;

inline constexpr const char *OEM_MANAGER_TYPE = "#TarmelManager.v1_0_0.TarmelManager";
// Its CSDL, referenced from $metadata.
inline constexpr const char *OEM_MANAGER_CSDL_URI = "/redfish/v1/schemas/TarmelManager_v1.xml";

// Oem.Tarmel of the manager, as it stands now.
nlohmann::json manager_oem();
// Actions.Oem of the manager: confirm or cancel a mode trial.
nlohmann::json manager_actions();
// The manager resource as GET answers it; read: with what it reads of the
// daemon, the files and the kernel (else only what needs no read, while
// reads stall).
nlohmann::json manager_resource(Service &svc, bool read = true);
// PATCH of the manager and its actions.
void add_network_mode(Service &svc);

} // namespace redfish
