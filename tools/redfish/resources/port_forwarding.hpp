// Port forwarding under the manager (see port_forwarding.cpp): its URIs,
// types and the schema of the extension (pfw_schema.cpp).
#pragma once

#include <nlohmann/json.hpp>

namespace redfish {

class Service;

inline constexpr const char *PFW_URI = "/redfish/v1/Managers/bmc/Oem/Tarmel/PortForwarding";
inline constexpr const char *PFW_TYPE = "#TarmelPortForwarding.v1_0_0.TarmelPortForwarding";
inline constexpr const char *PFW_ENTRY_TYPE = "#TarmelPortForwardingEntry.v1_0_0.TarmelPortForwardingEntry";
inline constexpr const char *PFW_SCHEMA_NAME = "TarmelPortForwarding";
inline constexpr const char *PFW_ENTRY_SCHEMA_NAME = "TarmelPortForwardingEntry";
inline constexpr const char *PFW_CSDL_URI = "/redfish/v1/schemas/TarmelPortForwarding_v1.xml";
inline constexpr const char *PFW_CLEAR_ACTION = "TarmelPortForwardingEntry.Clear";

void add_port_forwarding(Service &svc);

// The JSON schemas of the two resources, and their CSDL (served at
// PFW_CSDL_URI, referenced from $metadata).
nlohmann::json pfw_schema();
nlohmann::json pfw_entry_schema();
extern const char *const PFW_CSDL;

} // namespace redfish
