// The BMC's network protocols: host name, HTTPS (this service) and IPMI
// (enabled when something listens on UDP port 623 now).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ethernet_view.hpp"
#include "service.hpp"

namespace redfish {
namespace {

// Reports the network protocols for a GET, with the names from global_names, the HTTPS port from
// the settings and the IPMI state from the kernel's socket tables. udp_listening reads those
// tables anew for each request, so the answer follows the IPMI service as it starts and stops.
bool udp_listening(int port)
{
    for (const char *table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        // Skips the heading row. A table that cannot be opened fails here and in the loop
        // condition, and counts as having no sockets.
        std::getline(in, line);
        for (int n = 0; n < 65536 && std::getline(in, line); ++n) {
            std::istringstream f(line);
            std::string slot, local;
            if (f >> slot >> local) {
                size_t colon = local.rfind(':');
                // The port follows the last colon in hex: 623 appears as 026F. The address before
                // it is ignored, so a socket bound to a single address counts too.
                if (colon != std::string::npos &&
                    std::strtol(local.c_str() + colon + 1, nullptr, 16) == port) {
                    return true;
                }
            }
        }
    }
    return false;
}

} // namespace

void add_network_protocol(Service &svc)
{
    svc.router.add("/redfish/v1/Managers/bmc/NetworkProtocol", "GET", Privilege::Login, [](Ctx &c) {
        // FQDN needs a host: "bmc" and "lab" give "bmc.lab", "bmc" alone stays "bmc", and a domain
        // without a host gives an empty string.
        Names n = global_names();
        return json_answer(c.req,
                           {{"@odata.id", "/redfish/v1/Managers/bmc/NetworkProtocol"},
                            {"@odata.type", "#ManagerNetworkProtocol.v1_10_1.ManagerNetworkProtocol"},
                            {"Id", "NetworkProtocol"},
                            {"Name", "Manager Network Protocol"},
                            {"HostName", n.host},
                            {"FQDN", n.host.empty() ? std::string() : n.host + (n.domain.empty() ? "" : "." + n.domain)},
                            {"Status", {{"State", "Enabled"}, {"Health", "OK"}}},
                            {"HTTPS", {{"ProtocolEnabled", true}, {"Port", c.svc.settings.port}}},
                            {"HTTP", {{"ProtocolEnabled", false}, {"Port", nullptr}}},
                            {"IPMI", {{"ProtocolEnabled", udp_listening(IPMI_PORT)}, {"Port", IPMI_PORT}}}});
    });
}

} // namespace redfish
