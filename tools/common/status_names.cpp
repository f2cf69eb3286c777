// Names of the library's status codes.
#include "status_names.hpp"

#include <cstdio>
#include <string_view>

#include "tarmel.h"

namespace toolcommon {
namespace {

// One row of the table that status_name and status_meaning search. Both text pointers refer to
// string literals, which live as long as the program, so a row owns nothing and the whole table
// can be constexpr. Rows are filled by position through TOOL_STATUS, so the order of these fields
// must match the macro.
struct StatusName {
    // Brace initialization does not let a constant narrow: a code that does not fit in 32 unsigned
    // bits stops the build instead of being cut.
    uint32_t code;
    const char *name;
    const char *meaning; // one line, for 'tarmelctl code'
};

// The # operator takes its argument as spelled, before macro expansion, while the first use of
// code is expanded as usual. So TOOL_STATUS(TARMEL_OK, "success") gives the value of TARMEL_OK,
// the text "TARMEL_OK" and the meaning, and the name cannot drift from the constant. Passing a
// bare number would put that number in the messages as the name.
#define TOOL_STATUS(code, meaning) {code, #code, meaning}

// Every TARMEL_E_* constant of tarmel.h (a test of tarmelctl compares the
// two lists).
constexpr StatusName STATUS_NAMES[] = {
    TOOL_STATUS(TARMEL_OK, "success"),
    TOOL_STATUS(TARMEL_E_INVALID_ARG, "an argument the operation does not take (a null pointer, a number out of range, a value refused)"),
    TOOL_STATUS(TARMEL_E_BUFFER_TOO_SMALL, "the buffer given is too small (the size needed is written back), or no memory"),
    TOOL_STATUS(TARMEL_E_OUT_OF_RANGE, "a number beyond what the operation takes (an interface mode ID above 8, too many pairs)"),
    TOOL_STATUS(TARMEL_E_NOT_FOUND, "not found: no such entry, trial or record"),
    TOOL_STATUS(TARMEL_E_MODE_NOT_AVAILABLE, "the network mode is not available here (not supported, not enabled, or its NC-SI package is missing)"),
    TOOL_STATUS(TARMEL_E_CHANNEL_NOT_IN_MAP, "the NC-SI channel is not in the mode's channel map"),
    TOOL_STATUS(TARMEL_E_DEVICE_NOT_FOUND, "no such device in the net mode in force"),
    TOOL_STATUS(TARMEL_E_DEVICE_TYPE_INVALID, "the device is of a type the operation does not take"),
    TOOL_STATUS(TARMEL_E_KERNEL_TABLE, "a kernel table (addresses, routes, neighbours) could not be read"),
    TOOL_STATUS(TARMEL_E_IF_NOT_READY, "the interface or the daemon is not ready for it"),
    TOOL_STATUS(TARMEL_E_INVALID_IFID, "no such abstract interface (IDs are 1..4, of the net mode in force)"),
    TOOL_STATUS(TARMEL_E_LIVE_RECORD, "the record in force does not allow it now (a trial already runs, a record being changed)"),
    TOOL_STATUS(TARMEL_E_CONFIG_INCONSISTENT, "the configuration files disagree with each other"),
    TOOL_STATUS(TARMEL_E_NOT_SUPPORTED, "not supported on this interface or platform"),
    TOOL_STATUS(TARMEL_E_SECTION_UNUSABLE, "a section of a file cannot be used (missing or not what it must be)"),
    TOOL_STATUS(TARMEL_E_MODE_COUNT_MISSING, "netmode_conf.ini lacks a device or interface count of a net mode"),
    TOOL_STATUS(TARMEL_E_MODE_LIMIT_MISSING, "netmode_conf.ini lacks a limit of a net mode (max_ncsi_ch_num)"),
    TOOL_STATUS(TARMEL_E_MODE_DEVICE_MISSING, "netmode_conf.ini lacks a device the net mode names"),
    TOOL_STATUS(TARMEL_E_PRIORITY_RANGE, "an NC-SI priority out of its range"),
    TOOL_STATUS(TARMEL_E_GLB_HOSTNAME, "a host name that is not allowed"),
    TOOL_STATUS(TARMEL_E_GLB_DOMAIN, "a domain name that is not allowed"),
    TOOL_STATUS(TARMEL_E_GLB_DNS_ENABLE, "a DNS enable value that is not allowed"),
    TOOL_STATUS(TARMEL_E_GLB_DDNS_ENABLE, "a dynamic DNS enable value that is not allowed"),
    TOOL_STATUS(TARMEL_E_GLB_V6DNS_PREF, "an IPv6 DNS preference value that is not allowed"),
    TOOL_STATUS(TARMEL_E_REQ_IF_ENABLED, "a change request's interface enable value is not allowed"),
    TOOL_STATUS(TARMEL_E_REQ_LINK_STATUS, "a change request's link state is not allowed"),
    TOOL_STATUS(TARMEL_E_REQ_MAC, "a change request's MAC address is not allowed"),
    TOOL_STATUS(TARMEL_E_REQ_DEF_MAC, "a change request's default MAC address is not allowed"),
    TOOL_STATUS(TARMEL_E_REQ_AUTONEG, "a change request's auto-negotiation value is not allowed"),
    TOOL_STATUS(TARMEL_E_REQ_SPEED, "a change request's link speed is not allowed"),
    TOOL_STATUS(TARMEL_E_REQ_DUPLEX, "a change request's duplex value is not allowed"),
    TOOL_STATUS(TARMEL_E_REQ_MTU, "a change request's MTU is not allowed"),
    TOOL_STATUS(TARMEL_E_REQ_VLAN_ENABLED, "a change request's VLAN enable value is not allowed"),
    TOOL_STATUS(TARMEL_E_REQ_VLAN_ID, "a change request's VLAN ID is not allowed (1..4094)"),
    TOOL_STATUS(TARMEL_E_REQ_VLAN_PRIORITY, "a change request's VLAN priority is not allowed"),
    TOOL_STATUS(TARMEL_E_REQ_VLAN_NCSI_FILTER, "a change request's NC-SI VLAN filter mode is not allowed (1..3)"),
    TOOL_STATUS(TARMEL_E_REQ_V4_ENABLED, "a change request's IPv4 enable value is not allowed"),
    TOOL_STATUS(TARMEL_E_REQ_V4_ADDR, "a change request's IPv4 address is not allowed"),
    TOOL_STATUS(TARMEL_E_REQ_V4_NETMASK, "a change request's IPv4 netmask is not allowed"),
    TOOL_STATUS(TARMEL_E_REQ_V4_GW, "a change request's IPv4 gateway is not allowed (it must be on the subnet)"),
    TOOL_STATUS(TARMEL_E_REQ_V4_DNS1, "a change request's first IPv4 DNS server is not allowed"),
    TOOL_STATUS(TARMEL_E_REQ_V4_DNS2, "a change request's second IPv4 DNS server is not allowed"),
    TOOL_STATUS(TARMEL_E_REQ_V4_DNS3, "a change request's third IPv4 DNS server is not allowed"),
    TOOL_STATUS(TARMEL_E_REQ_V4_DDNS, "a change request's IPv4 dynamic DNS value is not allowed"),
    TOOL_STATUS(TARMEL_E_REQ_V4_ARPRESP, "a change request's ARP response value is not allowed"),
    TOOL_STATUS(TARMEL_E_REQ_V6_ENABLED, "a change request's IPv6 enable value is not allowed"),
    TOOL_STATUS(TARMEL_E_REQ_V6_ADDR, "a change request's IPv6 address is not allowed"),
    TOOL_STATUS(TARMEL_E_REQ_V6_PREFIX, "a change request's IPv6 prefix length is not allowed"),
    TOOL_STATUS(TARMEL_E_REQ_V6_GW, "a change request's IPv6 gateway is not allowed"),
    TOOL_STATUS(TARMEL_E_REQ_V6_DNS1, "a change request's first IPv6 DNS server is not allowed"),
    TOOL_STATUS(TARMEL_E_REQ_V6_DNS2, "a change request's second IPv6 DNS server is not allowed"),
    TOOL_STATUS(TARMEL_E_REQ_V6_DNS3, "a change request's third IPv6 DNS server is not allowed"),
    TOOL_STATUS(TARMEL_E_REQ_V6_DDNS, "a change request's IPv6 dynamic DNS value is not allowed"),
    TOOL_STATUS(TARMEL_E_REQ_V6_DISABLE_DENIED, "IPv6 cannot be switched off on this system"),
    TOOL_STATUS(TARMEL_E_REQ_V6_STATELESS_ADDR, "a change request's stateless IPv6 address is not allowed"),
    TOOL_STATUS(TARMEL_E_REQ_V6_STATELESS_PREFIX, "a change request's stateless IPv6 prefix is not allowed"),
    TOOL_STATUS(TARMEL_E_REQ_V6_DUID, "a change request's DHCPv6 DUID is not allowed"),
    TOOL_STATUS(TARMEL_E_REQ_V6_TRAFFIC_CLASS, "a change request's IPv6 traffic class is not allowed"),
    TOOL_STATUS(TARMEL_E_REQ_V6_HOP_LIMIT, "a change request's IPv6 hop limit is not allowed"),
    TOOL_STATUS(TARMEL_E_REQ_V6_ROUTER_ENABLE, "a change request's IPv6 router enable value is not allowed"),
    TOOL_STATUS(TARMEL_E_REQ_V6_ROUTER, "a change request's IPv6 router address is not allowed"),
    TOOL_STATUS(TARMEL_E_REQ_V6_ROUTER_MAC, "a change request's IPv6 router MAC address is not allowed"),
    TOOL_STATUS(TARMEL_E_NCSI_STATE_MISSING, "the NC-SI state file is missing"),
    TOOL_STATUS(TARMEL_E_NCSI_LINE_MALFORMED, "a line of the NC-SI state file is malformed"),
    TOOL_STATUS(TARMEL_E_NCSI_PACKAGE_RANGE, "an NC-SI package number out of range (0..4)"),
    TOOL_STATUS(TARMEL_E_NCSI_CHANNEL_RANGE, "an NC-SI channel number out of range"),
    TOOL_STATUS(TARMEL_E_NCSI_STATE_LETTER, "an NC-SI channel state that is not e or d"),
    TOOL_STATUS(TARMEL_E_NCSI_LINK_LETTER, "an NC-SI link state that is not c or n"),
    TOOL_STATUS(TARMEL_E_NCSI_TOO_MANY_LINES, "the NC-SI state file has too many lines"),
    TOOL_STATUS(TARMEL_E_STORE, "the platform configuration store failed"),
    TOOL_STATUS(TARMEL_E_EVENT, "an event could not be delivered"),
    TOOL_STATUS(TARMEL_E_INI_SET, "a value could not be written to an INI file"),
    TOOL_STATUS(TARMEL_E_INI_PARSE, "a file could not be loaded or parsed"),
    TOOL_STATUS(TARMEL_E_INI_KEY, "a key is missing from an INI file, or its value cannot be read"),
    TOOL_STATUS(TARMEL_E_SHM, "the shared configuration segment is not there, or its hand-over stayed busy"),
    TOOL_STATUS(TARMEL_E_DAEMON_NOT_READY, "the network daemon is not running or not ready"),
    TOOL_STATUS(TARMEL_E_PERMISSION_DENIED, "the daemon takes changes from root and group tarmel-control only"),
    TOOL_STATUS(TARMEL_E_MAC_PROGRAM, "the MAC address could not be programmed"),
    TOOL_STATUS(TARMEL_E_PORT_IN_USE, "a port already used by another service (0xC0000 + the service number)"),
    TOOL_STATUS(TARMEL_PORT_INVALID, "a port not valid for its service"),
};

#undef TOOL_STATUS

// Conflict codes 0xC0000 + service number (service 0x19 is the reserved port 81).
constexpr uint32_t PORT_CONFLICT_LAST = TARMEL_E_PORT_IN_USE + 0x19u;

} // namespace

// Lower case digits without padding: 0 gives "0x0" and 655364 gives "0xa0004". status_text uses
// this form for the whole code, status_name for the offset of a port conflict.
std::string hex(uint32_t value)
{
    // The longest result is "0xffffffff", ten characters and the terminator, so 16 bytes hold
    // every 32-bit value uncut.
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", value);
    return buf;
}

// Two steps in a fixed order: an exact match in the table, then the span of port conflicts, of
// which the table names the base. A code that neither step knows gives "UNKNOWN" and not an empty
// string, so status_text has a word to print after the number.
std::string status_name(uint32_t status)
{
    // The first match wins, so of two rows with an equal code the later one would never be seen.
    // The scan needs no sorted table.
    for (const StatusName &s : STATUS_NAMES) {
        if (s.code == status) {
            return s.name;
        }
    }
    // The base itself has a row and was answered above, so the low end is strict and the offset is
    // at least 1. With the base at 0xC0000 the span ends at 0xC0019: 0xC0005 gives
    // "TARMEL_E_PORT_IN_USE+0x5" and 0xC0019 gives "TARMEL_E_PORT_IN_USE+0x19". A row whose code
    // lay inside the span would win over this form.
    if (status > TARMEL_E_PORT_IN_USE && status <= PORT_CONFLICT_LAST) {
        return "TARMEL_E_PORT_IN_USE+" + hex(status - TARMEL_E_PORT_IN_USE);
    }
    return "UNKNOWN";
}

// Takes the same two steps as status_name, and the bounds must stay equal in both: if one were
// widened alone, a code could get a name without a meaning, or the reverse.
std::string status_meaning(uint32_t status)
{
    for (const StatusName &s : STATUS_NAMES) {
        if (s.code == status) {
            return s.meaning;
        }
    }
    // One text serves the whole span and leaves the service number out; status_name carries it as
    // the offset, and status_text can add the service's name.
    if (status > TARMEL_E_PORT_IN_USE && status <= PORT_CONFLICT_LAST) {
        return "a port already used by another service";
    }
    // An empty string where status_name says "UNKNOWN", so a caller can test for empty instead of
    // comparing text.
    return {};
}

// For 0xC0005 the result starts as "0xc0005 TARMEL_E_PORT_IN_USE+0x5", and with with_service set
// the library's name for the service follows in parentheses. The number comes first for every
// code, so one that has no name can still be looked up.
std::string status_text(uint32_t status, bool with_service)
{
    std::string s = hex(status) + " " + status_name(status);
    // The low end is inclusive here, unlike in status_name: no table search has gone before, so
    // the base code is put to the library too. Codes outside the span never reach that call.
    if (with_service && status >= TARMEL_E_PORT_IN_USE && status <= PORT_CONFLICT_LAST) {
        // The library names the service a port conflict is with.
        const char *service = murb_tarmel_TarmelStatusToStr(status);
        // The null test must come first, because a string_view may not be built from a null
        // pointer. The string_view also makes the comparison one of characters; between two char
        // pointers it would compare addresses. When either test fails, the text stays without
        // parentheses.
        if (service != nullptr && std::string_view(service) != "UNKNOWN STATUS") {
            s += " (";
            s += service;
            s += ")";
        }
    }
    return s;
}

} // namespace toolcommon
