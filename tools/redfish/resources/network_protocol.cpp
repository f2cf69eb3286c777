// The BMC's network protocols: host name, HTTPS (this service), IPMI
// (enabled when something listens on UDP port 623 now), and the service
// ports the library's conflict checks read (SSH, Telnet, KVMIP, SNMP,
// HTTP) from the platform store. PATCH of Port and ProtocolEnabled is
// judged whole with those checks, then stored where the library reads it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "errors.hpp"
#include "ethernet_view.hpp"
#include "service.hpp"
#include "service_ports.hpp"

namespace redfish {
namespace {

constexpr const char *PROTOCOL_URI = "/redfish/v1/Managers/bmc/NetworkProtocol";
constexpr const char *DEFAULT_STORE_DIR = "/var/lib/tarmel/store";

bool udp_listening(int port)
{
    for (const char *table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        for (int n = 0; n < 65536 && std::getline(in, line); ++n) {
            std::istringstream f(line);
            std::string slot, local;
            if (f >> slot >> local) {
                size_t colon = local.rfind(':');
                if (colon != std::string::npos &&
                    std::strtol(local.c_str() + colon + 1, nullptr, 16) == port) {
                    return true;
                }
            }
        }
    }
    return false;
}

nlohmann::json protocol_resource(const Service &svc)
{
    Names n = global_names();
    nlohmann::json j = {{"@odata.id", PROTOCOL_URI},
                        {"@odata.type", "#ManagerNetworkProtocol.v1_10_1.ManagerNetworkProtocol"},
                        {"Id", "NetworkProtocol"},
                        {"Name", "Manager Network Protocol"},
                        {"HostName", n.host},
                        {"FQDN", n.host.empty() ? std::string() : n.host + (n.domain.empty() ? "" : "." + n.domain)},
                        {"Status", {{"State", "Enabled"}, {"Health", "OK"}}}};
    for (const toolcommon::ServicePort &s : toolcommon::service_ports()) {
        const toolcommon::ServiceState st = toolcommon::read_service(s);
        nlohmann::json p = {{"Port", st.port ? nlohmann::json(*st.port) : nlohmann::json(nullptr)}};
        const std::string name = s.name;
        if (name == "HTTPS") {
            p = {{"ProtocolEnabled", true}, {"Port", svc.settings.port}};
        } else if (name == "HTTP") {
            p["ProtocolEnabled"] = false; // no service of this BMC answers HTTP
        } else if (name == "IPMI") {
            p["ProtocolEnabled"] = udp_listening(static_cast<int>(s.fixed_port));
        } else if (name == "KVMIP") {
            p["ProtocolEnabled"] = st.port.has_value();
        } else {
            p["ProtocolEnabled"] = st.enabled.value_or(false);
        }
        j[name] = p;
    }
    return j;
}

// Why a member of a protocol cannot be changed here ("" when it can).
std::string fixed_here(const std::string &name, const std::string &member, const nlohmann::json &v, const Service &svc,
                       const toolcommon::ServiceState &st)
{
    if (member == "Port") {
        if (name == "IPMI" && v != 623) {
            return "IPMI answers on port 623 only";
        }
        if (name == "HTTPS" && v != svc.settings.port) {
            return "this service listens on port " + std::to_string(svc.settings.port) +
                   " as it was started (--port); it does not move by PATCH";
        }
        return {};
    }
    const bool on = v.get<bool>();
    if (name == "HTTP" && on) {
        return "no service of this BMC answers HTTP";
    }
    if (name == "HTTPS" && !on) {
        return "this service is the HTTPS service: it does not switch itself off";
    }
    if ((name == "IPMI" || name == "KVMIP") && on != (name == "IPMI" ? udp_listening(623) : st.port.has_value())) {
        return name + " is not switched on or off here";
    }
    if (name == "SNMP" && on != st.enabled.value_or(false)) {
        return "SNMP is switched by its versions (v1, v3) in the SNMP settings";
    }
    return {};
}

Response patch_protocols(Ctx &c)
{
    nlohmann::json body;
    if (std::optional<Response> r = body_object(c.req, body)) {
        return *r;
    }
    std::vector<nlohmann::json> faults;
    std::vector<toolcommon::PortChange> changes;
    for (auto it = body.begin(); it != body.end(); ++it) {
        const std::string k = it.key();
        if (k.find('@') != std::string::npos) {
            continue;
        }
        const toolcommon::ServicePort *s = toolcommon::service_port(k);
        if (s == nullptr) {
            static const char *const KNOWN[] = {"@odata.id", "Id", "Name", "Description", "Status", "HostName", "FQDN",
                                                "NTP", "DHCP", "DHCPv6", "SSDP", "VirtualMedia", "RDP", "RFB", "FTP",
                                                "FTPS", "SFTP", "Proxy", "Oem", "Actions"};
            bool known = false;
            for (const char *n : KNOWN) {
                known = known || k == n;
            }
            // HostName is read-only by the schema: the interface's takes it.
            faults.push_back(message(known ? "PropertyNotWritable" : "PropertyUnknown", {k}, "/" + k));
            continue;
        }
        if (!it->is_object()) {
            faults.push_back(message("PropertyValueTypeError", {value_text(*it), k}, "/" + k));
            continue;
        }
        const toolcommon::ServiceState st = toolcommon::read_service(*s);
        toolcommon::PortChange ch;
        ch.service = s;
        for (auto m = it->begin(); m != it->end(); ++m) {
            const std::string ptr = "/" + k + "/" + m.key();
            if (m.key() != "Port" && m.key() != "ProtocolEnabled") {
                faults.push_back(message(k == "SNMP" ? "PropertyNotWritable" : "PropertyUnknown", {k + "/" + m.key()}, ptr));
                continue;
            }
            const bool port = m.key() == "Port";
            if (port ? !m->is_number_integer() : !m->is_boolean()) {
                faults.push_back(message("PropertyValueTypeError", {value_text(*m), k + "/" + m.key()}, ptr));
                continue;
            }
            if (port && (m->get<long long>() < 1 || m->get<long long>() > 65535)) {
                faults.push_back(message("PropertyValueOutOfRange", {value_text(*m), k + "/Port"}, ptr,
                                         "Use a port from 1 to 65535."));
                continue;
            }
            if (std::string why = fixed_here(k, m.key(), *m, c.svc, st); !why.empty()) {
                faults.push_back(message("PropertyValueIncorrect", {k + "/" + m.key(), value_text(*m)}, ptr,
                                         "Refused: " + why + "."));
                continue;
            }
            if (port && s->port_key != nullptr) {
                ch.port = static_cast<uint32_t>(m->get<long long>());
            } else if (!port && s->enabled_key != nullptr) {
                ch.enabled = m->get<bool>();
            }
        }
        if (ch.port || ch.enabled) {
            changes.push_back(ch);
        }
    }
    if (faults.empty()) {
        for (const toolcommon::PortFault &f : toolcommon::judge_ports(changes)) {
            const std::string what = f.about_port ? "Port" : "ProtocolEnabled";
            const std::string ptr = std::string("/") + f.service->name + "/" + what;
            nlohmann::json v = body[f.service->name].value(what, nlohmann::json(nullptr));
            faults.push_back(message("PropertyValueIncorrect", {std::string(f.service->name) + "/" + what, value_text(v)},
                                     ptr, "Refused: " + f.why + "."));
        }
    }
    if (!faults.empty()) {
        return error_response(400, faults);
    }
    if (!changes.empty()) {
        const char *dir = std::getenv("TARMEL_STORE_DIR");
        if (::access(dir != nullptr && *dir != '\0' ? dir : DEFAULT_STORE_DIR, W_OK) != 0) {
            return error_response(400, std::vector<nlohmann::json> {message(
                                           "PropertyValueIncorrect",
                                           {changes[0].service->name, "(the change)"},
                                           std::string("/") + changes[0].service->name,
                                           "Refused: this service may not write the platform store where the "
                                           "service ports are kept: nothing was changed.")});
        }
        if (std::vector<std::string> failed = toolcommon::store_ports(changes); !failed.empty()) {
            std::string keys;
            for (const std::string &k : failed) {
                keys += (keys.empty() ? "" : ", ") + k;
            }
            return error_response(500, std::vector<nlohmann::json> {message(
                                           "InternalError", {}, {},
                                           "The platform store did not take " + keys +
                                               "; GET the resource to see what is kept.")});
        }
    }
    return json_answer(c.req, protocol_resource(c.svc));
}

} // namespace

void add_network_protocol(Service &svc)
{
    svc.router.add(PROTOCOL_URI, "GET", Privilege::Login,
                   [](Ctx &c) { return json_answer(c.req, protocol_resource(c.svc)); });
    svc.router.add(PROTOCOL_URI, "PATCH", Privilege::ConfigureManager, patch_protocols);
}

} // namespace redfish
