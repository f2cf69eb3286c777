// The Redfish host interface (DSP0270): the USB LAN to the host as
// Managers/bmc/HostInterfaces/1, its OEM extension's schema and CSDL (see
// host_interface.cpp, host_interface_schema.cpp).
#pragma once

#include <nlohmann/json.hpp>

namespace redfish {

class Service;

inline constexpr const char *HOST_INTERFACES_URI = "/redfish/v1/Managers/bmc/HostInterfaces";
inline constexpr const char *HOST_INTERFACE_URI = "/redfish/v1/Managers/bmc/HostInterfaces/1";
inline constexpr const char *OEM_HOST_INTERFACE_NAME = "TarmelHostInterface";
inline constexpr const char *OEM_HOST_INTERFACE_TYPE = "#TarmelHostInterface.v1_0_0.TarmelHostInterface";
inline constexpr const char *OEM_HOST_INTERFACE_CSDL_URI = "/redfish/v1/schemas/TarmelHostInterface_v1.xml";

// The collection, the member, its HostEthernetInterfaces and PATCH.
void add_host_interfaces(Service &svc);

// The extension's JSON schema and CSDL.
nlohmann::json host_interface_oem_schema();
const char *host_interface_oem_csdl();

} // namespace redfish
