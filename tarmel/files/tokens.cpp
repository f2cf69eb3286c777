// The token tables that spell enumerated settings and option bits in the
// configuration files, and their lookups.
#include "files/tokens.hpp"

#include <cstring>

#include "core/text.hpp"

extern "C" {

// Maps the names used in the configuration files to small numeric ids and back. The tables and
// their entry counts have C linkage, and the lookups scan them from the front, so the first match
// wins. Single values go through token_id and token_name. Option bits go through format_token_list
// and parse_token_list, which use the same tables, so a written list reads back to the same bits.
// The two C functions at the end check for null pointers and forward to the C++ lookups.
const STRING_TOKEN asConfBoolean[3] = {{2, "yes"}, {1, "no"}, {3, "by_interface"}};
const uint8_t asConfBoolean_size = 3;

// Each id is a single bit, so options combine by OR. Row order, not bit value, sets the order in a
// written list: 0x09 gives "v4_dhcp_send_hostname,v4_dhcp_get_hostname,".
const STRING_TOKEN asv4DhcpOpt[6] = {{0x80, "v4_dhcp_en"},         {0x40, "v4_dhcp_failover"},
                                     {0x04, "v4_dhcp_get_domain"}, {0x02, "v4_dhcp_get_dns"},
                                     {0x01, "v4_dhcp_send_hostname"}, {0x08, "v4_dhcp_get_hostname"}};
const uint8_t asv4DhcpOpt_size = 6;

const STRING_TOKEN asv6AutoConfOpt[5] = {{0x80, "v6_dhcp_en"},
                                         {0x40, "v6_ra_en"},
                                         {0x20, "v6_static_en"},
                                         {0x04, "v6_dhcp_get_domain"},
                                         {0x02, "v6_dhcp_get_dns"}};
const uint8_t asv6AutoConfOpt_size = 5;

// Bit 0x04 also appears in asv6AutoConfOpt with another name, so a value must be read and written
// with its own table.
const STRING_TOKEN asv6RouterConfOpt[2] = {{0x08, "v6_router_static_en"}, {0x04, "v6_router_dynamic_en"}};
const uint8_t asv6RouterConfOpt_size = 2;

const STRING_TOKEN asAcceptDevAutoNeg[2] = {{2, "on"}, {1, "off"}};
const uint8_t asAcceptDevAutoNeg_size = 2;

const STRING_TOKEN asAcceptDevSpeed[5] = {{1, "10"}, {2, "100"}, {4, "1000"}, {8, "2500"}, {16, "10000"}};
const uint8_t asAcceptDevSpeed_size = 5;

const STRING_TOKEN asAcceptDevDuplex[2] = {{1, "full"}, {2, "half"}};
const uint8_t asAcceptDevDuplex_size = 2;

// These ids are ordinals, not bits. As a list, 3 would match the first three rows, so look them up
// one at a time.
const STRING_TOKEN asAcceptDevType[4] = {{1, "DEDICATED"}, {2, "NCSI"}, {3, "USB"}, {4, "BONDING"}};
const uint8_t asAcceptDevType_size = 4;

const STRING_TOKEN asAcceptDevBondMode[2] = {{1, "failover"}, {2, "loadbalance"}};
const uint8_t asAcceptDevBondMode_size = 2;

const STRING_TOKEN aspfwprotocol[2] = {{1, "TCP"}, {2, "UDP"}};
const uint8_t aspfwprotocol_size = 2;

// The ids share no bit with aspfwprotocol, which lets a port-forwarding record keep both in one
// byte: TCP with IPv6 is 0x81.
const STRING_TOKEN aspfwIPver[2] = {{0x40, "IPv4"}, {0x80, "IPv6"}};
const uint8_t aspfwIPver_size = 2;

const char *const TARMEL_NETWORKCONF_PROP_STRING[13] = {
    "NetworkConfigProperty_None",        "NetworkConfigProperty_DNSDDNSEnable",
    "NetworkConfigProperty_DNSDDNSReg",  "NetworkConfigProperty_DNSDDNSUnReg",
    "NetworkConfigProperty_DomainName",  "NetworkConfigProperty_HostName",
    "NetworkConfigProperty_FQDN",        "NetworkConfigProperty_DNSServer",
    "NetworkConfigProperty_IPv4GateWay", "NetworkConfigProperty_IPv6GateWay",
    "NetworkConfigProperty_Misc",        "NetworkConfigProperty_IPv6ScopeId",
    "NetworkConfigProperty_IPv4RoutingTb",
};

} // extern "C"

namespace tarmel {

std::string_view token_text(const STRING_TOKEN &token) noexcept
{
    return field_text(token.name);
}

// A result of 0 means "no match", so an entry with id 0 could not be told from a missing one; the
// tables above start at 1 or higher.
uint8_t token_id(TokenTable table, std::string_view name) noexcept
{
    for (const STRING_TOKEN &t : table) {
        if (token_text(t) == name) {
            return t.id;
        }
    }
    return 0;
}

const char *token_name(TokenTable table, uint32_t id) noexcept
{
    for (const STRING_TOKEN &t : table) {
        // Compared at 32 bits, so an id such as 0x102 does not match entry 2. The returned pointer
        // refers to the table itself and must not be freed.
        if (static_cast<uint32_t>(t.id) == id) {
            return t.name;
        }
    }
    return nullptr;
}

std::string format_token_list(TokenTable order, uint32_t bits)
{
    std::string out;
    for (const STRING_TOKEN &t : order) {
        // An id of 0 would pass the mask test for every value, so it is excluded explicitly.
        if (t.id != 0 && (bits & t.id) == t.id) {
            out += token_text(t);
            out += ',';
        }
    }
    return out;
}

uint32_t parse_token_list(TokenTable table, std::string_view list, const UnknownTokenFn &on_unknown,
                          std::string_view separators)
{
    uint32_t ids = 0;
    size_t pos = 0;
    while (pos < list.size()) {
        size_t end = list.find_first_of(separators, pos);
        if (end == std::string_view::npos) {
            end = list.size();
        }
        std::string_view piece = list.substr(pos, end - pos);
        // Steps over the separator. For "TCP,UDP" pos goes 0, 4, 8; 8 is past the size of 7, which
        // ends the loop with ids 3.
        pos = end + 1;
        if (piece.empty()) {
            continue;
        }
        uint8_t id = token_id(table, piece);
        if (id != 0) {
            // Calling an empty std::function throws, so the callback is tested first. Repeated
            // names are harmless because OR adds nothing new.
            ids |= id;
        } else if (on_unknown) {
            on_unknown(piece);
        }
    }
    return ids;
}

} // namespace tarmel

extern "C" {

uint8_t string_token_get_id(const STRING_TOKEN *table, uint32_t count, const char *name)
{
    // Checked before the call because building a string_view from a null pointer is undefined. The
    // caller sees the same 0 as for an unknown name.
    if (table == nullptr || name == nullptr) {
        return 0;
    }
    return tarmel::token_id(tarmel::TokenTable(table, count), name);
}

const char *string_token_get_string(const STRING_TOKEN *table, uint32_t count, uint32_t id)
{
    if (table == nullptr) {
        return nullptr;
    }
    return tarmel::token_name(tarmel::TokenTable(table, count), id);
}

} // extern "C"
