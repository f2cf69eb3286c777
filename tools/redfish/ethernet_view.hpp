// The EthernetInterface resource of one abstract interface: what the
// kernel holds (addresses, link, MTU, MAC, name servers) beside what is
// configured (the record in force and net_config.ini), with the daemon's
// word on its health.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "interface_notes.hpp"
#include "tarmel.h"

namespace redfish {

inline constexpr const char *INTERFACES_URI = "/redfish/v1/Managers/bmc/EthernetInterfaces";
inline constexpr const char *ETHERNET_TYPE = "#EthernetInterface.v1_12_4.EthernetInterface";
// The service's OEM extension (its schema: /redfish/v1/JsonSchemas).
inline constexpr const char *OEM_TYPE = "#TarmelEthernetInterface.v1_0_0.TarmelEthernetInterface";
// Its CSDL, referenced from $metadata.
inline constexpr const char *OEM_CSDL_URI = "/redfish/v1/schemas/TarmelEthernetInterface_v1.xml";
inline constexpr const char *OEM_CONFIRM = "#TarmelEthernetInterface.Confirm";
inline constexpr const char *OEM_CANCEL = "#TarmelEthernetInterface.Cancel";

struct InterfaceRef {
    uint8_t ifid;
    std::string device;
};
// One per abstract interface of the net mode in force (a device name in
// its record).
// The AddressOrigin of an IPv4 address the kernel holds: the configured
// static address (empty while DHCP runs) is "Static" wherever it lies, in
// 169.254/16 too; another 169.254/16 address is "IPv4LinkLocal"; the rest
// is "DHCP" while DHCP runs, else "Static".
const char *ipv4_origin(const std::string &address, const std::string &configured_static, bool dhcp);

std::vector<InterfaceRef> interfaces_in_force();
std::optional<InterfaceRef> interface_of_device(const std::string &device);

// The resource as it stands now; nullopt when the record cannot be read.
std::optional<nlohmann::json> interface_resource(const InterfaceRef &ref);
// What the resource is built from (pure part, for tests).
struct InterfaceFacts;
nlohmann::json interface_body(const InterfaceFacts &f);

// Status.Conditions of the notes every front end shows, and the worst of
// their severities as Health.
nlohmann::json conditions_of(const std::vector<toolcommon::InterfaceNote> &notes);
std::string health_of(const nlohmann::json &conditions);

// Unix milliseconds as "2026-12-25T10:00:00Z".
std::string iso_time(long long ms);

// Host name and domain of the global record in force.
struct Names {
    std::string host, domain;
};
Names global_names();

} // namespace redfish
