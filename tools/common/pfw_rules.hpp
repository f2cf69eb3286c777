// The rules of a port-forwarding entry, one set for every front end and the
// daemon: each field alone (its text or range), the library's port rule of
// the entry number, and the conflict of its ingress port with another
// service (murb_tarmel_pfw_ValidityCheckPort, naming that service). The
// words the front ends use for the protocol and IP-version bits, and the
// entry a change starts from, are here too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarmel.h"

namespace toolcommon {

inline constexpr uint8_t PFW_PROTO_TCP = 0x01, PFW_PROTO_UDP = 0x02, PFW_IP_V4 = 0x40, PFW_IP_V6 = 0x80;
inline constexpr uint8_t PFW_PROTO_BITS = PFW_PROTO_TCP | PFW_PROTO_UDP, PFW_IP_BITS = PFW_IP_V4 | PFW_IP_V6;
inline constexpr uint32_t PFW_SERVICE_BASE = 9; // the conflict checks' service ID of entry n is 9 + n
inline constexpr size_t PFW_NAME_MAX = 63;
inline constexpr size_t PFW_ADDRESS_MAX = 45;
inline constexpr int PFW_PORT_MIN = 1, PFW_PORT_MAX = 65535;

// "tcp", "udp", "tcp+udp" ("none" without a bit); "ipv4", "ipv6", "ipv4+ipv6".
std::string pfw_protocol_word(uint8_t bits);
std::string pfw_ipver_word(uint8_t bits);
// The bits of such a word (any case); 0 for another.
uint8_t pfw_protocol_bits(std::string_view word);
uint8_t pfw_ipver_bits(std::string_view word);

// Each field alone: why it is refused, "" when it is taken.
std::string pfw_name_refused(std::string_view name);
std::string pfw_address_refused(std::string_view address);
std::string pfw_port_refused(long long port);
// An ingress interface 1..4 that has a device in the mode in force (the
// library runs the script with that device).
std::string pfw_ingress_refused(long long ifid);

// The library's port rule of entry n ("" when the ports keep it).
std::string pfw_port_rule_broken(int n, uint16_t ingress, uint16_t egress);

enum class PfwField { Enabled, Name, Protocol, IpVersion, IngressInterface, IngressPort, EgressAddress, EgressPort };

struct PfwFault {
    PfwField field;
    std::string why;
    bool out_of_range = false; // a number outside its range (else a value refused)
    uint32_t status = 0;       // the library's answer where it gave one
};

// A whole entry n as it would be set: every field, the port rule, and
// (an enabled entry, unless check_conflicts is false) the ingress port
// against every other service and forwarding entry. The conflict check
// prints to standard output what it cannot read of the platform: a caller
// that owns its terminal captures it.
std::vector<PfwFault> pfw_judge_entry(uint8_t n, const TARMEL_PFW_ENTRY &e, bool check_conflicts = true);

// The change of an entry a front end asks for: each field optional.
struct PfwChange {
    std::optional<bool> enabled;
    std::optional<std::string> name;
    std::optional<uint8_t> protocol; // PFW_PROTO_* bits
    std::optional<uint8_t> ipver;    // PFW_IP_* bits
    std::optional<uint8_t> ingress_if;
    std::optional<uint16_t> ingress_port, egress_port;
    std::optional<std::string> egress_address;
};
// The entry a set of n starts from: the one in the segment; where it was
// never set since the segment was made, the file's, else the defaults
// (enabled, "pfwname", TCP over IPv4 on interface 1). nullopt: the segment
// cannot be read (*status says why).
std::optional<TARMEL_PFW_ENTRY> pfw_base_entry(uint8_t n, uint32_t *status);
TARMEL_PFW_ENTRY pfw_changed(TARMEL_PFW_ENTRY base, const PfwChange &c, std::string_view requester);

} // namespace toolcommon
