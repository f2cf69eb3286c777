// Settings of port forwarding, made with the library calls tarmelctl pfw
// makes (they run the pfw script and write net_config.ini):
//   "pfw-set N on|off NAME PROTOCOL/IPVERSION IF PORT ADDRESS TOPORT"
//       (PROTOCOL tcp, udp or tcp+udp; IPVERSION ipv4, ipv6 or ipv4+ipv6),
//       judged whole with the rules every front end uses (pfw_rules.hpp),
//       the conflict of its port with another service included;
//   "pfw-clear N";  "pfw-service start|stop".
// The answer says what became of it (pfw_write.hpp): in force, stored while
// forwarding is stopped, refused by the pfw script.
#include <string>

#include "args.hpp"
#include "pfw_rules.hpp"
#include "pfw_write.hpp"
#include "setting.hpp"
#include "tarmel.h"

namespace tarmeld {
namespace {

// Positions of pfw-set's arguments. The table fixes their count at 8 and submit() checks it before
// queuing, so the handler may index up to TOPORT (7) without a size test of its own.
enum SetArg : size_t { ENTRY, ENABLED, NAME, BITS, INGRESS_IF, PORT, ADDRESS, TOPORT };

toolcommon::ControlReply refused(uint32_t code, std::string why)
{
    return {false, code, std::move(why)};
}

// A write that went well answers TARMEL_OK whatever w.status holds; the status counts only in a
// refusal, and the text is passed on in both cases.
toolcommon::ControlReply answer(const toolcommon::PfwWrite &w)
{
    return {w.ok, w.ok ? TARMEL_OK : w.status, w.text};
}

// The range is judged on the long, before the cast, so a number past TARMEL_PFW_MAX gives nullopt
// instead of being cut down to the number of some other entry.
std::optional<uint8_t> entry_arg(const std::string &s)
{
    const std::optional<long> n = setting_number(s, 1, TARMEL_PFW_MAX);
    return n ? std::optional<uint8_t>(static_cast<uint8_t>(*n)) : std::nullopt;
}

const char *field_word(toolcommon::PfwField f)
{
    // There is no default label, so a compiler that warns about switches can point out a field
    // added later; the return after the switch serves a value that no case names.
    switch (f) {
    case toolcommon::PfwField::Enabled:
        return "switch";
    case toolcommon::PfwField::Name:
        return "service name";
    case toolcommon::PfwField::Protocol:
        return "protocol";
    case toolcommon::PfwField::IpVersion:
        return "IP version";
    case toolcommon::PfwField::IngressInterface:
        return "ingress interface";
    case toolcommon::PfwField::IngressPort:
        return "ingress port";
    case toolcommon::PfwField::EgressAddress:
        return "egress address";
    case toolcommon::PfwField::EgressPort:
        return "egress port";
    }
    return "entry";
}

} // namespace

toolcommon::ControlReply handle_pfw_set(std::span<const std::string> args, const SettingCaller &who)
{
    const std::optional<uint8_t> n = entry_arg(args[ENTRY]);
    if (!n) {
        return refused(TARMEL_E_INVALID_ARG, "entries are 1.." + std::to_string(TARMEL_PFW_MAX));
    }
    if (args[ENABLED] != "on" && args[ENABLED] != "off") {
        return refused(TARMEL_E_INVALID_ARG, "the switch of an entry is 'on' or 'off'");
    }
    // "tcp+udp/ipv4" has its slash at 7 and splits into "tcp+udp" and "ipv4". Without a slash the
    // whole text is read as the protocol and ipver is set to 0, which the next test refuses. The
    // npos check must stay: npos + 1 wraps to 0, and the whole text would be read as the IP
    // version.
    const size_t slash = args[BITS].find('/');
    const uint8_t proto = toolcommon::pfw_protocol_bits(args[BITS].substr(0, slash));
    const uint8_t ipver = slash == std::string::npos ? 0 : toolcommon::pfw_ipver_bits(args[BITS].substr(slash + 1));
    if (proto == 0 || ipver == 0) {
        return refused(TARMEL_E_INVALID_ARG, "protocol and IP version are given as tcp|udp|tcp+udp/ipv4|ipv6|ipv4+ipv6");
    }
    const std::optional<long> ifid = setting_number(args[INGRESS_IF], 1, TARMEL_MAX_IF);
    const std::optional<long> port = setting_number(args[PORT], toolcommon::PFW_PORT_MIN, toolcommon::PFW_PORT_MAX);
    const std::optional<long> toport = setting_number(args[TOPORT], toolcommon::PFW_PORT_MIN, toolcommon::PFW_PORT_MAX);
    // An empty optional stands for text that is no number as well as for one out of range. All
    // three are tested here because they are dereferenced further down without another look.
    if (!ifid || !port || !toport) {
        return refused(TARMEL_E_INVALID_ARG, "the ingress interface is 1.." + std::to_string(TARMEL_MAX_IF) +
                                                 " and the ports 1..65535");
    }
    if (std::string why = toolcommon::pfw_name_refused(args[NAME]); !why.empty()) {
        return refused(TARMEL_E_INVALID_ARG, why);
    }
    if (std::string why = toolcommon::pfw_address_refused(args[ADDRESS]); !why.empty()) {
        return refused(TARMEL_E_INVALID_ARG, why);
    }
    // From here on the arguments are known to be well formed, so the casts lose nothing: a port is
    // at most 65535, which just fits uint16_t.
    toolcommon::PfwChange c;
    c.enabled = args[ENABLED] == "on";
    c.name = args[NAME];
    c.protocol = proto;
    c.ipver = ipver;
    c.ingress_if = static_cast<uint8_t>(*ifid);
    c.ingress_port = static_cast<uint16_t>(*port);
    c.egress_port = static_cast<uint16_t>(*toport);
    c.egress_address = args[ADDRESS];
    // The change is laid over an empty entry, not over the stored entry N: pfw-set replaces an
    // entry whole, which is why it takes all its fields each time.
    const TARMEL_PFW_ENTRY e = toolcommon::pfw_changed(TARMEL_PFW_ENTRY {}, c, who.tag);
    const std::vector<toolcommon::PfwFault> faults = toolcommon::pfw_judge_entry(*n, e);
    // Every fault is reported in one answer, joined as "ingress port: ...; egress address: ...",
    // so the caller can mend them together. The reply has room for one code: the first fault's, or
    // TARMEL_E_INVALID_ARG where that fault carries 0.
    if (!faults.empty()) {
        std::string why;
        for (const toolcommon::PfwFault &f : faults) {
            why += (why.empty() ? "" : "; ") + std::string(field_word(f.field)) + ": " + f.why;
        }
        return refused(faults.front().status != 0 ? faults.front().status : TARMEL_E_INVALID_ARG, "refused: " + why);
    }
    return answer(toolcommon::pfw_set_here(*n, e));
}

toolcommon::ControlReply handle_pfw_clear(std::span<const std::string> args, const SettingCaller &)
{
    const std::optional<uint8_t> n = entry_arg(args[0]);
    if (!n) {
        return refused(TARMEL_E_INVALID_ARG, "entries are 1.." + std::to_string(TARMEL_PFW_MAX));
    }
    return answer(toolcommon::pfw_clear_here(*n));
}

toolcommon::ControlReply handle_pfw_service(std::span<const std::string> args, const SettingCaller &)
{
    if (args[0] != "start" && args[0] != "stop") {
        return refused(TARMEL_E_INVALID_ARG, "port forwarding is 'start'ed or 'stop'ped");
    }
    // Only two words get this far, so anything but "start" means stop.
    return answer(toolcommon::pfw_switch_here(args[0] == "start"));
}

} // namespace tarmeld
