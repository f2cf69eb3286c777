// The BMC's service ports as the library's conflict checks read them (the
// service-port table of murb_tarmel_ValidityCheckServicePort): where each
// service's port and switch are kept in the platform store, and the check
// of a whole new set of ports before any is stored.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace toolcommon {

struct ServicePort {
    const char *name;        // Redfish's name: "SSH", "Telnet", "IPMI", "KVMIP", "SNMP", "HTTP", "HTTPS"
    uint32_t id;             // the library's service ID (0 SSH .. 7 WEB_HTTPS)
    const char *port_key;    // store key of the port; nullptr: fixed_port
    uint32_t fixed_port;     // the port of a service whose port is fixed
    const char *enabled_key; // store key of the switch; nullptr: not switched here
};

std::span<const ServicePort> service_ports();
// The service a conflict code of the library's port checks names, in words:
// "SSH", "port-forwarding entry 3", "the tethered mobile interface (...)".
std::string port_user_word(uint32_t code);
const ServicePort *service_port(const std::string &name);

// What the store holds now.
struct ServiceState {
    std::optional<uint32_t> port;  // nullopt: not readable
    std::optional<bool> enabled;   // nullopt: no switch of its own, or not readable
};
ServiceState read_service(const ServicePort &s);

struct PortChange {
    const ServicePort *service = nullptr;
    std::optional<uint32_t> port;
    std::optional<bool> enabled;
};
struct PortFault {
    const ServicePort *service = nullptr;
    bool about_port = true; // else about ProtocolEnabled
    std::string why;
    uint32_t code = 0; // a status code: TARMEL_E_INVALID_ARG (no valid port), TARMEL_E_PORT_IN_USE + the user's ID
};
// Judges the changes whole: each port valid for its service, and no port
// of an enabled service used by another enabled service or a forwarding
// entry, with the other changes of the same set applied (the library's
// checks, its answers about services this set moves away discounted).
std::vector<PortFault> judge_ports(const std::vector<PortChange> &changes);
// Stores them; the keys that could not be written.
std::vector<std::string> store_ports(const std::vector<PortChange> &changes);

} // namespace toolcommon
