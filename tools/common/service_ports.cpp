// The service-port table and its whole check (see service_ports.hpp).
#include "service_ports.hpp"

#include <map>

#include "tarmel.h"
#include "tarmelsvc.h"

namespace toolcommon {
namespace {

constexpr uint32_t SNMP_ID = 5;

// The ids do double duty: added to TARMEL_E_PORT_IN_USE they form the conflict code that names the
// service, so they must agree with the library's numbering. Number 3 has no row here.
constexpr ServicePort PORTS[] = {
    {"SSH", 0, "pm_int_ssh_port", 0, "pm_bool_ssh_enabled"},
    {"Telnet", 1, "pm_int_telnet_port", 0, "pm_bool_telnet_enabled"},
    {"IPMI", 2, nullptr, 623, nullptr},
    {"KVMIP", 4, "rp_int_vokp_port", 0, nullptr},
    {"SNMP", SNMP_ID, "s/snmp/config/agentPort", 0, nullptr},
    {"HTTP", 6, "s/WebGui/config/httpport", 0, nullptr},
    {"HTTPS", 7, "s/WebGui/config/httpsport", 0, nullptr},
};

// The library compares enabled services only: which are (SSH and Telnet by
// their switch, SNMP by either of its versions, the rest always).
bool enabled_for_checks(const ServicePort &s, const ServiceState &st)
{
    // A switch that could not be read counts as off, so that service is left out of the conflict
    // checks.
    if (s.enabled_key != nullptr) {
        return st.enabled.value_or(false);
    }
    if (s.id == SNMP_ID) {
        return murb_tarmel_snmp_IsEnabled() != 0;
    }
    return true;
}

} // namespace

// Subtracting the base gives the service id: TARMEL_E_PORT_IN_USE + 5 gives "SNMP". A code below
// the base wraps to a huge unsigned number, matches no row and falls through to the library's own
// text.
std::string port_user_word(uint32_t code)
{
    const uint32_t s = code - TARMEL_E_PORT_IN_USE;
    for (const ServicePort &p : PORTS) {
        if (p.id == s) {
            return p.name;
        }
    }
    const char *lib = murb_tarmel_TarmelStatusToStr(code);
    std::string w = lib != nullptr ? lib : "another service";
    // The prefix is 13 characters long, so what remains is the entry number.
    if (w.rfind("PORT_FORWARD_", 0) == 0) {
        return "port-forwarding entry " + w.substr(13);
    }
    return w == "Tethered Mobile Interface" ? "the tethered mobile interface (port 81 is reserved for it)" : w;
}

std::span<const ServicePort> service_ports()
{
    return PORTS;
}

// The match is exact and case-sensitive: "SSH" is found, "ssh" gives nullptr.
const ServicePort *service_port(const std::string &name)
{
    for (const ServicePort &p : PORTS) {
        if (name == p.name) {
            return &p;
        }
    }
    return nullptr;
}

ServiceState read_service(const ServicePort &s)
{
    ServiceState st;
    if (s.port_key == nullptr) {
        st.port = s.fixed_port;
    } else {
        int32_t v = 0;
        // The store's getters return nonzero on success. A negative value is treated like an
        // unreadable one, which keeps the cast from making a huge port number of it.
        if (qav_config_get_int(s.port_key, &v) != 0 && v >= 0) {
            st.port = static_cast<uint32_t>(v);
        }
    }
    if (s.enabled_key != nullptr) {
        uint8_t b = 0;
        if (qav_config_get_bool(s.enabled_key, &b) != 0) {
            st.enabled = b != 0;
        }
    } else if (s.id == SNMP_ID) {
        st.enabled = murb_tarmel_snmp_IsEnabled() != 0;
    }
    return st;
}

// First builds the table as it would stand after all changes, then judges each changed service
// against that table and finally against the library, which knows only the stored state. At most
// one fault is reported per change. Every change must point to a service.
std::vector<PortFault> judge_ports(const std::vector<PortChange> &changes)
{
    std::vector<PortFault> faults;
    // The table after the changes.
    struct After {
        uint32_t port = 0;
        bool known = false, enabled = false, changed_port = false;
    };
    std::map<uint32_t, After> after;
    for (const ServicePort &p : PORTS) {
        const ServiceState st = read_service(p);
        After a;
        a.known = st.port.has_value();
        a.port = st.port.value_or(0);
        a.enabled = a.known && enabled_for_checks(p, st);
        after[p.id] = a;
    }
    for (const PortChange &c : changes) {
        After &a = after[c.service->id];
        if (c.port) {
            // Remembers whether the service really moves: asking for the port it already has is no
            // move, and a conflict the library reports with it still counts.
            a.changed_port = *c.port != a.port || !a.known;
            a.port = *c.port;
            a.known = true;
        }
        // This follows the port step on purpose: a service whose port was unreadable becomes known
        // through a new port and can then be enabled in the same change.
        if (c.enabled) {
            a.enabled = *c.enabled && a.known;
        }
    }
    for (const PortChange &c : changes) {
        const After &me = after[c.service->id];
        if (!me.enabled || !me.known) {
            continue; // a switched-off service is not checked
        }
        if (c.port && IsValidServicePort(*c.port, c.service->id) == 0) {
            faults.push_back({c.service, true, "port " + std::to_string(*c.port) + " is not valid for " + c.service->name,
                              TARMEL_E_INVALID_ARG});
            continue;
        }
        // The other changes of this set first.
        bool clash = false;
        for (const ServicePort &p : PORTS) {
            const After &o = after[p.id];
            // Compares ports after the changes. If SSH moves from 22 to 2222 while Telnet takes
            // 22, SSH stands at 2222 here and there is no clash. A service is not compared with
            // itself.
            if (p.id != c.service->id && o.enabled && o.known && o.port == me.port) {
                // The fault is laid on the port if the change names one, otherwise on the switch,
                // since enabling the service is then what causes the clash.
                faults.push_back({c.service, c.port.has_value(),
                                  "port " + std::to_string(me.port) + " is used by " + p.name,
                                  TARMEL_E_PORT_IN_USE + p.id});
                clash = true;
                break;
            }
        }
        if (clash) {
            continue;
        }
        // Then the library's checks: forwarding entries, the reserved port,
        // services it knows beyond this table.
        const uint32_t r = murb_tarmel_pfw_ValidityCheckPort(me.port, c.service->id, 0);
        if (r == TARMEL_OK) {
            continue;
        }
        if (r == TARMEL_PORT_INVALID) {
            faults.push_back({c.service, true, "port " + std::to_string(me.port) + " is not valid for " + c.service->name,
                              TARMEL_E_INVALID_ARG});
            continue;
        }
        const uint32_t other = r - TARMEL_E_PORT_IN_USE;
        auto it = after.find(other);
        // In the SSH and Telnet example the library still sees SSH on 22 and reports it as the
        // user. The comparison above has already judged SSH at its new port, so that answer is out
        // of date.
        if (it != after.end() && it->second.changed_port) {
            continue; // that service leaves the port in this same set
        }
        faults.push_back(
            {c.service, c.port.has_value(), "port " + std::to_string(me.port) + " is used by " + port_user_word(r), r});
    }
    return faults;
}

// Does no checking, so judge_ports has to come first. A failed write does not stop the rest: when
// the result is not empty, the other keys may already hold their new values. A part without a
// store key, such as the fixed IPMI port, is passed over and not reported as failed.
std::vector<std::string> store_ports(const std::vector<PortChange> &changes)
{
    std::vector<std::string> failed;
    for (const PortChange &c : changes) {
        if (c.port && c.service->port_key != nullptr &&
            qav_config_set_int(c.service->port_key, static_cast<int32_t>(*c.port), 1) == 0) {
            failed.push_back(c.service->port_key);
        }
        if (c.enabled && c.service->enabled_key != nullptr &&
            qav_config_set_int(c.service->enabled_key, *c.enabled ? 1 : 0, 1) == 0) {
            failed.push_back(c.service->enabled_key);
        }
    }
    return failed;
}

} // namespace toolcommon
