// The rules of a port-forwarding entry (see pfw_rules.hpp).
#include "pfw_rules.hpp"

#include <cctype>

#include "service_ports.hpp"
#include "values.hpp"

namespace toolcommon {
namespace {

constexpr uint8_t LAST_HIGH_PORT_ENTRY = 11; // entries 1..11: both ports above 1024
constexpr uint16_t LOWEST_RESERVED_PORT = 1024;
constexpr uint16_t FIXED_PORTS[] = {139, 445, 3001, 8443}; // entries 12..15
// Characters that would end or comment the value in net_config.ini, or
// quote it.
constexpr std::string_view NAME_REFUSED = ";#=[]\"'\\";

std::string lower(std::string_view w)
{
    std::string s(w);
    for (char &c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

std::string pair_word(uint8_t bits, uint8_t a, uint8_t b, const char *wa, const char *wb)
{
    std::string s;
    if ((bits & a) != 0) {
        s = wa;
    }
    if ((bits & b) != 0) {
        s += s.empty() ? wb : std::string("+") + wb;
    }
    return s.empty() ? "none" : s;
}

} // namespace

std::string pfw_protocol_word(uint8_t bits)
{
    return pair_word(bits, PFW_PROTO_TCP, PFW_PROTO_UDP, "tcp", "udp");
}

std::string pfw_ipver_word(uint8_t bits)
{
    return pair_word(bits, PFW_IP_V4, PFW_IP_V6, "ipv4", "ipv6");
}

uint8_t pfw_protocol_bits(std::string_view word)
{
    const std::string w = lower(word);
    return w == "tcp" ? PFW_PROTO_TCP : w == "udp" ? PFW_PROTO_UDP : w == "tcp+udp" ? PFW_PROTO_BITS : 0;
}

uint8_t pfw_ipver_bits(std::string_view word)
{
    const std::string w = lower(word);
    return w == "ipv4" ? PFW_IP_V4 : w == "ipv6" ? PFW_IP_V6 : w == "ipv4+ipv6" ? PFW_IP_BITS : 0;
}

std::string pfw_name_refused(std::string_view name)
{
    if (name.empty()) {
        return "the service name is empty";
    }
    if (name.size() > PFW_NAME_MAX) {
        return "the service name is longer than " + std::to_string(PFW_NAME_MAX) + " characters";
    }
    if (name.front() == ' ' || name.back() == ' ') {
        return "the service name starts or ends with a blank";
    }
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7f || NAME_REFUSED.find(c) != std::string_view::npos) {
            return "the service name holds a character it cannot keep (printable ASCII only, without " +
                   std::string(NAME_REFUSED) + ")";
        }
    }
    return {};
}

std::string pfw_address_refused(std::string_view address)
{
    if (address.size() > PFW_ADDRESS_MAX || (!is_ipv4(address) && !is_ipv6(address))) {
        return "the egress address '" + std::string(address.substr(0, PFW_ADDRESS_MAX + 1)) +
               "' is no IPv4 or IPv6 address";
    }
    return {};
}

std::string pfw_port_refused(long long port)
{
    if (port < PFW_PORT_MIN || port > PFW_PORT_MAX) {
        return "a port is " + std::to_string(PFW_PORT_MIN) + " to " + std::to_string(PFW_PORT_MAX);
    }
    return {};
}

std::string pfw_ingress_refused(long long ifid)
{
    if (ifid < 1 || ifid > TARMEL_MAX_IF) {
        return "the ingress interface is 1 to " + std::to_string(TARMEL_MAX_IF);
    }
    TARMEL_IFCONF rec {};
    if (murb_tarmel_ifconfget(static_cast<uint32_t>(ifid), &rec) != TARMEL_OK) {
        return "interface " + std::to_string(ifid) + " cannot be read";
    }
    if (field(rec.szDevName).empty()) {
        return "interface " + std::to_string(ifid) + " has no device in the network mode in force";
    }
    return {};
}

std::string pfw_port_rule_broken(int n, uint16_t ingress, uint16_t egress)
{
    if (n <= LAST_HIGH_PORT_ENTRY) {
        if (ingress > LOWEST_RESERVED_PORT && egress > LOWEST_RESERVED_PORT) {
            return {};
        }
        return "entries 1..11 need ingress and egress ports above 1024 (it has " + std::to_string(ingress) + " and " +
               std::to_string(egress) + ")";
    }
    auto listed = [](uint16_t p) {
        for (uint16_t f : FIXED_PORTS) {
            if (f == p) {
                return true;
            }
        }
        return false;
    };
    if (listed(ingress) && listed(egress)) {
        return {};
    }
    return "entries 12..15 take the ports 139, 445, 3001 and 8443 only (it has " + std::to_string(ingress) + " and " +
           std::to_string(egress) + ")";
}

std::vector<PfwFault> pfw_judge_entry(uint8_t n, const TARMEL_PFW_ENTRY &e, bool check_conflicts)
{
    std::vector<PfwFault> faults;
    if (std::string why = pfw_name_refused(field(e.szServiceName)); !why.empty()) {
        faults.push_back({PfwField::Name, why});
    }
    if ((e.u8ProtoIPver & PFW_PROTO_BITS) == 0) {
        faults.push_back({PfwField::Protocol, "no protocol (tcp, udp or tcp+udp)"});
    }
    if ((e.u8ProtoIPver & PFW_IP_BITS) == 0) {
        faults.push_back({PfwField::IpVersion, "no IP version (ipv4, ipv6 or ipv4+ipv6)"});
    }
    if (std::string why = pfw_ingress_refused(e.u8IngressIfID); !why.empty()) {
        faults.push_back({PfwField::IngressInterface, why});
    }
    if (std::string why = pfw_address_refused(field(e.szEgressAddr)); !why.empty()) {
        faults.push_back({PfwField::EgressAddress, why});
    }
    if (check_conflicts && e.u8Enable == LAN_TRUE) {
        const uint32_t st = murb_tarmel_pfw_ValidityCheckPort(e.u16IngressPort, PFW_SERVICE_BASE + n, 0);
        if (st == TARMEL_PORT_INVALID) {
            faults.push_back({PfwField::IngressPort,
                              "port " + std::to_string(e.u16IngressPort) + " is not valid for a port-forwarding entry",
                              false, st});
        } else if (st != TARMEL_OK) {
            faults.push_back({PfwField::IngressPort,
                              "port " + std::to_string(e.u16IngressPort) + " is used by " + port_user_word(st), false,
                              st});
        }
    }
    // The conflict first (it names the other service), then the library's
    // own rule of the entry number.
    const std::string rule = pfw_port_rule_broken(n, e.u16IngressPort, e.u16EgressPort);
    if (!rule.empty()) {
        const bool ingress_ok = pfw_port_rule_broken(n, e.u16IngressPort, n <= LAST_HIGH_PORT_ENTRY ? 1025 : 139).empty();
        faults.push_back({ingress_ok ? PfwField::EgressPort : PfwField::IngressPort, rule, true, TARMEL_E_PORT_IN_USE});
    }
    return faults;
}

std::optional<TARMEL_PFW_ENTRY> pfw_base_entry(uint8_t n, uint32_t *status)
{
    TARMEL_PFW_ENTRY e {};
    uint32_t st = murb_tarmel_pfw_get_service_entry(n, &e);
    if (status != nullptr) {
        *status = st;
    }
    if (st != TARMEL_OK) {
        return std::nullopt;
    }
    if (e.u8Enable != 0) {
        return e;
    }
    // Never set since the segment was made: start from the file.
    TARMEL_PFW_ENTRY f {};
    if (tarmel_pfwconf_load_entry(n, &f) == TARMEL_OK) {
        return f;
    }
    e = TARMEL_PFW_ENTRY {};
    e.u8Enable = LAN_TRUE;
    put(e.szServiceName, "pfwname");
    e.u8ProtoIPver = PFW_PROTO_TCP | PFW_IP_V4;
    e.u8IngressIfID = 1;
    return e;
}

TARMEL_PFW_ENTRY pfw_changed(TARMEL_PFW_ENTRY e, const PfwChange &c, std::string_view requester)
{
    if (c.enabled) {
        e.u8Enable = *c.enabled ? LAN_TRUE : LAN_FALSE;
    }
    if (c.name) {
        put(e.szServiceName, *c.name);
    }
    if (c.protocol) {
        e.u8ProtoIPver = static_cast<uint8_t>((e.u8ProtoIPver & ~PFW_PROTO_BITS) | (*c.protocol & PFW_PROTO_BITS));
    }
    if (c.ipver) {
        e.u8ProtoIPver = static_cast<uint8_t>((e.u8ProtoIPver & ~PFW_IP_BITS) | (*c.ipver & PFW_IP_BITS));
    }
    if (c.ingress_if) {
        e.u8IngressIfID = *c.ingress_if;
    }
    if (c.ingress_port) {
        e.u16IngressPort = *c.ingress_port;
    }
    if (c.egress_port) {
        e.u16EgressPort = *c.egress_port;
    }
    if (c.egress_address) {
        put(e.szEgressAddr, *c.egress_address);
    }
    put(e.szEventText, requester);
    return e;
}

} // namespace toolcommon
