// Setting "service NAME PORT ENABLED [NAME PORT ENABLED]": the port and
// switch of the BMC's services (service_ports.hpp: SSH, Telnet, KVMIP,
// SNMP, HTTP, HTTPS) in the platform store, where the library's conflict
// checks read them. PORT 1..65535 or "-" (unchanged), ENABLED "on", "off"
// or "-". The services given are judged whole with the library's
// service-port checks (judge_ports) and stored only if all pass.
#include <string>
#include <vector>

#include "args.hpp"
#include "service_ports.hpp"
#include "setting.hpp"
#include "tarmel.h"

namespace tarmeld {
namespace {

constexpr size_t PER_SERVICE = 3;
constexpr long PORT_MAX = 65535;
constexpr const char *UNCHANGED = "-";

// Each refusal in handle_service before store_ports leaves the platform store as it was.
toolcommon::ControlReply refused(uint32_t code, std::string why)
{
    return {false, code, std::move(why)};
}

// Built from the shared service list, so the names in a refusal follow that list when it changes.
std::string known_names()
{
    std::string out;
    for (const toolcommon::ServicePort &s : toolcommon::service_ports()) {
        out += (out.empty() ? "" : ", ") + std::string(s.name);
    }
    return out;
}

} // namespace

toolcommon::ControlReply handle_service(std::span<const std::string> args, const SettingCaller &)
{
    // The table lets 3 to 6 arguments through; this stops 4 and 5, so that args[i + 1] and args[i
    // + 2] exist in each round below.
    if (args.size() % PER_SERVICE != 0) {
        return refused(TARMEL_E_INVALID_ARG, "a service is given as NAME PORT ENABLED");
    }
    std::vector<toolcommon::PortChange> changes;
    std::string said;
    for (size_t i = 0; i < args.size(); i += PER_SERVICE) {
        const std::string &name = args[i], &port = args[i + 1], &enabled = args[i + 2];
        const toolcommon::ServicePort *s = toolcommon::service_port(name);
        if (s == nullptr) {
            return refused(TARMEL_E_INVALID_ARG, "no service named '" + name + "' (" + known_names() + ")");
        }
        // Two changes for one service could contradict each other, so a repeat is refused instead
        // of letting the later one win.
        for (const toolcommon::PortChange &c : changes) {
            if (c.service == s) {
                return refused(TARMEL_E_INVALID_ARG, name + " is given twice");
            }
        }
        toolcommon::PortChange ch;
        ch.service = s;
        if (port != UNCHANGED) {
            const std::optional<long> p = setting_number(port, 1, PORT_MAX);
            if (!p) {
                return refused(TARMEL_E_INVALID_ARG, "the port of " + name + " is 1..65535 or '-'");
            }
            // A service without a port_key has a fixed port. Naming that very port is accepted but
            // records no change: with a fixed_port of 8080, "8080" passes and leaves ch.port
            // empty, while "8081" is refused.
            if (s->port_key == nullptr && static_cast<uint32_t>(*p) != s->fixed_port) {
                return refused(TARMEL_E_NOT_SUPPORTED,
                               name + " answers on port " + std::to_string(s->fixed_port) + " only");
            }
            if (s->port_key != nullptr) {
                ch.port = static_cast<uint32_t>(*p);
            }
        }
        if (enabled != UNCHANGED) {
            if (enabled != "on" && enabled != "off") {
                return refused(TARMEL_E_INVALID_ARG, "the switch of " + name + " is 'on', 'off' or '-'");
            }
            if (s->enabled_key == nullptr) {
                return refused(TARMEL_E_NOT_SUPPORTED, name + " has no switch of its own in the platform store");
            }
            // ch.enabled has three states: empty leaves the switch alone, false turns it off, true
            // turns it on. Tests for a change must therefore ask whether it holds a value, not
            // what the value is.
            ch.enabled = enabled == "on";
        }
        // Builds the success text from what was recorded, not from what was typed: a port of 2222
        // with "-" as the switch reads "NAME port 2222", and a fixed port that was merely
        // confirmed is not mentioned.
        said += (said.empty() ? "" : ", ") + name + (ch.port ? " port " + std::to_string(*ch.port) : "") +
                (ch.enabled ? (*ch.enabled ? " on" : " off") : "");
        if (ch.port || ch.enabled) {
            changes.push_back(ch);
        }
    }
    // Reached when each service was given with "-" or its own fixed port; this is a success, and
    // neither the checks nor the store are called.
    if (changes.empty()) {
        return {true, 0, "nothing to change"};
    }
    // Judging starts only after every group has been parsed, so a mistake in the second service
    // also keeps the first from being stored.
    const std::vector<toolcommon::PortFault> faults = toolcommon::judge_ports(changes);
    if (!faults.empty()) {
        std::string why;
        for (const toolcommon::PortFault &f : faults) {
            why += (why.empty() ? "" : "; ") + std::string(f.service->name) + ": " + f.why;
        }
        // The texts of all faults are joined, but the code is the first one's, with
        // TARMEL_E_INVALID_ARG in place of a 0, which would read as no error.
        return refused(faults.front().code != 0 ? faults.front().code : TARMEL_E_INVALID_ARG, "refused: " + why);
    }
    // An empty list means that no key failed; otherwise the refusal names the keys, so the caller
    // can see which part was not taken.
    if (std::vector<std::string> failed = toolcommon::store_ports(changes); !failed.empty()) {
        std::string keys;
        for (const std::string &k : failed) {
            keys += (keys.empty() ? "" : ", ") + k;
        }
        return refused(TARMEL_E_STORE, "the platform store did not take " + keys);
    }
    return {true, 0, "stored: " + said};
}

} // namespace tarmeld
