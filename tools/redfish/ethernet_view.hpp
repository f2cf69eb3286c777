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

#include "tarmel.h"

namespace redfish {

inline constexpr const char *INTERFACES_URI = "/redfish/v1/Managers/bmc/EthernetInterfaces";
inline constexpr const char *ETHERNET_TYPE = "#EthernetInterface.v1_12_4.EthernetInterface";

struct InterfaceRef {
    uint8_t ifid;
    std::string device;
};
// One per abstract interface of the net mode in force (a device name in
// its record).
std::vector<InterfaceRef> interfaces_in_force();
std::optional<InterfaceRef> interface_of_device(const std::string &device);

// The resource as it stands now; nullopt when the record cannot be read.
std::optional<nlohmann::json> interface_resource(const InterfaceRef &ref);
// What the resource is built from (pure part, for tests).
struct InterfaceFacts;
nlohmann::json interface_body(const InterfaceFacts &f);

// Host name and domain of the global record in force.
struct Names {
    std::string host, domain;
};
Names global_names();

} // namespace redfish
