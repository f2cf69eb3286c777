// IPMI LAN parameters <-> tarmel interface records.
#include "lan_params.hpp"

#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "field_rules.hpp"
#include "interface_arg.hpp"
#include "kernel_state.hpp"
#include "lease_view.hpp"
#include "shared_segment.hpp"
#include "stream_capture.hpp"
#include "tarmelsvc.h"
#include "values.hpp"

namespace lancontrol {
namespace {

// Translates between IPMI-style LAN parameters and tarmel's interface record, in both directions.
// For reading, read_view joins the configured record with the kernel's addresses and routes, the
// DHCP lease and the neighbour table into a LanView, and value_text prints one parameter of it.
// For a change, parse_settings checks and normalises the words, and build_request combines them
// with a current LanView into a record plus an Expectation; in_force later compares that
// Expectation with a record read back. The view must therefore be read before the request is
// built. Unusable input is thrown as Refused with a status code and a message, and nothing here
// submits the request.
struct ParamName {
    Param param;
    const char *name;
};

constexpr ParamName PARAM_NAMES[] = {
    {Param::IpAddr, "ip_addr"},
    {Param::IpAddrSrc, "ip_addr_src"},
    {Param::MacAddr, "mac_addr"},
    {Param::SubnetMask, "subnet_mask"},
    {Param::DefaultGwIp, "default_gw_ip_addr"},
    {Param::DefaultGwMac, "default_gw_mac_addr"},
    {Param::BackupGwIp, "backup_gw_ip_addr"},
    {Param::BackupGwMac, "backup_gw_mac_addr"},
};

// Stands for "no address": it is what a view shows when the kernel has none, what clears a gateway
// in a request, and the one value accepted for the backup gateway.
constexpr const char *V4_EMPTY = "0.0.0.0";
constexpr Mac ZERO_MAC {};

// What the operator may see of a text from outside: printable, bounded.
std::string shown(std::string_view text)
{
    std::string out;
    for (char c : text.substr(0, 64)) {
        // Through unsigned char, bytes from 0x80 up compare as large values and become '?'. So
        // does a space, since the range starts at 0x21.
        unsigned char u = static_cast<unsigned char>(c);
        out += (u >= 0x21 && u < 0x7f) ? c : '?';
    }
    return out;
}

using toolcommon::empty_v4;
using toolcommon::field;

} // namespace

std::optional<Param> param_of(std::string_view name)
{
    // Exact, case-sensitive match on the names in PARAM_NAMES; parse_settings turns a miss into a
    // refusal.
    for (const ParamName &p : PARAM_NAMES) {
        if (name == p.name) {
            return p.param;
        }
    }
    return std::nullopt;
}

const char *param_name(Param p)
{
    for (const ParamName &n : PARAM_NAMES) {
        if (n.param == p) {
            return n.name;
        }
    }
    return "?";
}

std::optional<std::string> parse_ipv4(std::string_view text)
{
    // inet_pton takes exactly four decimals 0..255 and no leading zeros.
    if (!toolcommon::is_ipv4(text) || text.find_first_not_of("0123456789.") != std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(text);
}

std::optional<Mac> parse_mac(std::string_view text)
{
    Mac mac {};
    try {
        toolcommon::parse_mac(text, mac.data());
    } catch (const toolcommon::UsageError &) {
        // Turns the shared parser's exception into nullopt, so that each caller words its own
        // refusal.
        return std::nullopt;
    }
    return mac;
}

std::string mac_text(const uint8_t *mac)
{
    return toolcommon::mac_text(mac);
}

uint8_t parse_interface(std::string_view text)
{
    const toolcommon::InterfaceArg a = toolcommon::resolve_interface(text);
    // Interface ID 0 marks a text that did not resolve. The reason is wrapped with the text the
    // operator typed, unless it already says "no interface" or carries another code; then it is
    // passed on as it is.
    if (a.ifid == 0) {
        throw Refused(a.code, a.code == TARMEL_E_INVALID_IFID && a.why.find("no interface") == std::string::npos
                                  ? "bad interface '" + shown(text) + "' (" + a.why + ")"
                                  : a.why);
    }
    return a.ifid;
}

Mac neighbour_mac(const std::string &table_text, const std::string &ip, const std::string &device)
{
    // IP address  HW type  Flags  HW address  Mask  Device
    std::istringstream in(table_text);
    std::string line;
    std::getline(in, line); // heading
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string addr, type, flags, hw, mask, dev;
        // A row with fewer than six columns fails the extraction and is skipped like one for
        // another address or device. The device has to match too, because the same IP address may
        // be listed on several.
        if (!(f >> addr >> type >> flags >> hw >> mask >> dev) || addr != ip || dev != device) {
            continue;
        }
        // Base 16 accepts the table's "0x" form: "0x2" has the complete bit, "0x0" does not. An
        // incomplete entry does not end the search, and without a complete one the result is all
        // zeros.
        unsigned long fl = std::strtoul(flags.c_str(), nullptr, 16);
        std::optional<Mac> m = parse_mac(hw);
        if ((fl & 0x2) != 0 && m) { // ATF_COM: the entry is complete
            return *m;
        }
    }
    return ZERO_MAC;
}

uint32_t read_view(uint8_t ifid, LanView &out, const char *arp_path)
{
    TARMEL_IFCONF r {};
    uint32_t st = murb_tarmel_ifconfget(ifid, &r);
    if (st != TARMEL_OK) {
        return st;
    }
    // Built up locally and copied to out at the end, so out keeps its content when the record
    // cannot be read.
    LanView v;
    v.device = field(r.szDevName);
    v.dhcp = (r.ifIPv4.DHCP & 0x80) != 0;
    // The static_ fields keep the configured record as it is, also under DHCP. build_request
    // completes a partial change from them, while addr, netmask and gateway below tell what is in
    // force.
    v.static_addr = field(r.ifIPv4.addr);
    v.static_netmask = field(r.ifIPv4.Netmask);
    v.static_gateway = field(r.ifIPv4.szGW);
    v.addr = v.static_addr;
    v.netmask = v.static_netmask;
    v.gateway = v.static_gateway;
    std::memcpy(v.mac.data(), r.ifDev.au8MAC, 6);
    // Stored as text in the view, so build_request can refuse a return to the default MAC without
    // asking again.
    v.default_mac_refusal = toolcommon::default_mac_refusal(ifid);
    // Under DHCP the leased address, when known, replaces the configured one as the address to
    // look for in the kernel.
    std::string preferred = v.static_addr;
    if (v.dhcp && !v.device.empty()) {
        if (std::optional<toolcommon::LeasedV4> lease = toolcommon::leased_v4(ifid)) {
            v.leased = true;
            preferred = lease->addr;
        }
    }
    // The current address is what the kernel holds now: the configured (or
    // leased) one when it holds it, else the first it holds, else none.
    v.addr = v.netmask = v.gateway = "0.0.0.0";
    const toolcommon::KernelLink k = toolcommon::read_kernel_link(v.device);
    const toolcommon::KernelAddress *held = k.find(AF_INET, preferred);
    for (const toolcommon::KernelAddress &a : k.addresses) {
        if (held == nullptr && a.family == AF_INET && a.scope != RT_SCOPE_HOST) {
            held = &a;
        }
    }
    if (held != nullptr) {
        v.addr = held->address;
        v.netmask = toolcommon::netmask_of_prefix(static_cast<uint32_t>(held->prefix));
    }
    if (const toolcommon::KernelRoute *r = k.default_route(AF_INET); r != nullptr && !r->gateway.empty()) {
        v.gateway = r->gateway;
    }
    if (!empty_v4(v.gateway) && !v.device.empty()) {
        std::ifstream f(arp_path);
        std::stringstream text;
        // A table that cannot be opened leaves the text empty, and neighbour_mac then answers with
        // zeros. The view is still returned as good.
        text << f.rdbuf();
        v.gateway_mac = neighbour_mac(text.str(), v.gateway, v.device);
    }
    out = v;
    return TARMEL_OK;
}

std::string value_text(const LanView &v, Param p)
{
    switch (p) {
    case Param::IpAddr:
        return v.addr;
    case Param::IpAddrSrc:
        return v.dhcp ? "dhcp" : "static";
    case Param::MacAddr:
        return mac_text(v.mac.data());
    case Param::SubnetMask:
        return v.netmask;
    case Param::DefaultGwIp:
        return v.gateway;
    case Param::DefaultGwMac:
        return mac_text(v.gateway_mac.data());
    case Param::BackupGwIp:
        return V4_EMPTY; // tarmel keeps no backup gateway
    case Param::BackupGwMac:
        return mac_text(ZERO_MAC.data());
    }
    return {};
}

std::vector<Setting> parse_settings(const std::vector<std::string> &words)
{
    std::vector<Setting> out;
    // Words are taken in pairs of name and value. The name is checked first, so a lone unknown
    // word is reported as unknown and a lone known one as missing its value.
    for (size_t i = 0; i < words.size(); i += 2) {
        std::optional<Param> p = param_of(words[i]);
        if (!p) {
            throw Refused(TARMEL_E_INVALID_ARG, "unknown parameter '" + shown(words[i]) + "'");
        }
        if (i + 1 >= words.size()) {
            throw Refused(TARMEL_E_INVALID_ARG, std::string("missing value for ") + param_name(*p));
        }
        // A repeated parameter is refused even with the same value, so build_request never has to
        // choose between two.
        for (const Setting &s : out) {
            if (s.param == *p) {
                throw Refused(TARMEL_E_INVALID_ARG, std::string(param_name(*p)) + " given twice");
            }
        }
        const std::string &text = words[i + 1];
        std::string value;
        switch (*p) {
        case Param::IpAddr:
        case Param::SubnetMask:
        case Param::DefaultGwIp:
        case Param::BackupGwIp: {
            std::optional<std::string> a = parse_ipv4(text);
            if (!a) {
                throw Refused(TARMEL_E_INVALID_ARG, std::string("bad ") + param_name(*p) + " '" + shown(text) +
                                                        "' (expected a dotted quad such as 192.168.1.10)");
            }
            value = *a;
            break;
        }
        case Param::IpAddrSrc:
            if (text != "static" && text != "dhcp") {
                throw Refused(TARMEL_E_INVALID_ARG,
                              "bad ip_addr_src '" + shown(text) + "' (static or dhcp; tarmel has no other source)");
            }
            value = text;
            break;
        case Param::MacAddr:
        case Param::DefaultGwMac:
        case Param::BackupGwMac: {
            std::optional<Mac> m = parse_mac(text);
            if (!m) {
                throw Refused(TARMEL_E_INVALID_ARG, std::string("bad ") + param_name(*p) + " '" + shown(text) +
                                                        "' (expected six hex bytes xx:xx:xx:xx:xx:xx)");
            }
            // Stored in the one form mac_text writes, so "0:1:2:A:B:C" is kept as
            // "00:01:02:0a:0b:0c". build_request relies on this text parsing again.
            value = mac_text(m->data());
            break;
        }
        }
        out.push_back({*p, value});
    }
    if (out.empty()) {
        throw Refused(TARMEL_E_INVALID_ARG, "nothing to set");
    }
    return out;
}

LanRequest build_request(const LanView &cur, const std::vector<Setting> &settings)
{
    LanRequest r;
    uint16_t size = sizeof r.record;
    uint32_t st = murb_tarmel_ifconfdatainit(&r.record, &size);
    if (st != TARMEL_OK) {
        throw Refused(st, "the change request could not be prepared");
    }
    // These point into settings, which must outlive their use; null means the parameter was not
    // given. The loop only gathers them, since address, netmask and gateway can be judged only
    // together and in no fixed order of arrival.
    const std::string *addr = nullptr, *netmask = nullptr, *gateway = nullptr, *source = nullptr;
    for (const Setting &s : settings) {
        switch (s.param) {
        case Param::IpAddr:
            addr = &s.value;
            break;
        case Param::SubnetMask:
            netmask = &s.value;
            break;
        case Param::DefaultGwIp:
            gateway = &s.value;
            break;
        case Param::IpAddrSrc:
            source = &s.value;
            break;
        case Param::MacAddr: {
            // Dereferenced without a test: the settings have to come from parse_settings, which
            // lets through only MACs that parse.
            Mac m = *parse_mac(s.value);
            if (IsValidMacAddress(m.data()) == 0) {
                throw Refused(TARMEL_E_REQ_MAC, "MAC address " + s.value +
                                                    " is not a unicast address (multicast or all zero)");
            }
            std::memcpy(r.record.ifDev.au8MAC, m.data(), 6);
            // This address goes into the record like the others but sets no expected MAC: the
            // interface will not end up with ff:ff:ff:ff:ff:ff, so in_force has nothing to
            // compare.
            static constexpr Mac CLEAR {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
            if (m != CLEAR) {
                r.expect.mac = m;
            } else if (!cur.default_mac_refusal.empty()) { // the clear address asks for the default MAC
                throw Refused(TARMEL_E_REQ_MAC, cur.default_mac_refusal);
            }
            r.empty = false;
            break;
        }
        case Param::DefaultGwMac:
            // Zeros and the MAC already learned are accepted without effect; r.empty stays true
            // unless another setting changes something. The backup gateway parameters below work
            // the same way with their empty values.
            if (*parse_mac(s.value) != ZERO_MAC && *parse_mac(s.value) != cur.gateway_mac) {
                throw Refused(TARMEL_E_NOT_SUPPORTED, "the gateway's MAC is learned from the network (neighbour table)"
                                                      " and cannot be set");
            }
            break;
        case Param::BackupGwIp:
            if (s.value != V4_EMPTY) {
                throw Refused(TARMEL_E_NOT_SUPPORTED, "tarmel has no backup gateway (only 0.0.0.0 is accepted)");
            }
            break;
        case Param::BackupGwMac:
            if (*parse_mac(s.value) != ZERO_MAC) {
                throw Refused(TARMEL_E_NOT_SUPPORTED,
                              "tarmel has no backup gateway (only 00:00:00:00:00:00 is accepted)");
            }
            break;
        }
    }

    const bool dhcp = source != nullptr ? *source == "dhcp" : cur.dhcp;
    // Leaving DHCP keeps the leased address, as static, when one is known.
    const bool keep_lease = cur.dhcp && !dhcp && cur.leased;
    if (source != nullptr) {
        r.record.ifIPv4.DHCP = dhcp ? 0x80 : 0;
        // The mask gets the bit for static as well, where the DHCP byte is 0 and by itself shows
        // no request.
        r.record.ifIPv4.DHCPMask = 0x80;
        r.expect.dhcp = dhcp;
        r.empty = false;
    }
    // A change of only the MAC or the source stops here, leaving the address fields as
    // murb_tarmel_ifconfdatainit set them and without an expectation.
    if (addr == nullptr && netmask == nullptr && gateway == nullptr && !keep_lease) {
        return r;
    }
    // The three values travel together, so each one not given is filled in: from what is in force
    // when a lease is kept, else from the static configuration. Giving only a netmask thus still
    // sends the address and the gateway.
    std::string a = addr ? *addr : keep_lease ? cur.addr : cur.static_addr;
    std::string m = netmask ? *netmask : keep_lease ? cur.netmask : cur.static_netmask;
    std::string g = gateway ? *gateway : keep_lease ? cur.gateway : cur.static_gateway;

    // The netmask is judged first because the address and gateway checks depend on it. The message
    // tells a bad value given by the operator from an unusable one already configured, which is
    // cured by setting subnet_mask.
    if (IsValidNetmask(m.c_str()) == 0) {
        throw Refused(TARMEL_E_REQ_V4_NETMASK, netmask ? "netmask " + m + " is not a valid netmask"
                                                       : "no valid netmask in force (" + m + "): set subnet_mask");
    }
    if (IsValidAddress(2, a.c_str(), m.c_str()) == 0) {
        throw Refused(TARMEL_E_REQ_V4_ADDR, "address " + a + " is not usable with netmask " + m +
                                                " (loopback, multicast, reserved, or the subnet's network or "
                                                "broadcast address)");
    }
    if (!empty_v4(g)) {
        // The library refuses a gateway that is the interface's own address,
        // not one outside its subnet; and a gateway not given here is
        // cleared rather than refused.
        const std::string why = toolcommon::v4_gateway_refusal(a, m, g);
        if (!why.empty() && gateway != nullptr) {
            throw Refused(TARMEL_E_REQ_V4_GW, "gateway " + g + ": " + why);
        }
        if (!why.empty()) {
            r.notes.push_back("gateway " + g + " is outside the new subnet: cleared");
            g = V4_EMPTY;
        }
    }
    toolcommon::put(r.record.ifIPv4.addr, a);
    toolcommon::put(r.record.ifIPv4.Netmask, m);
    toolcommon::put(r.record.ifIPv4.szGW, g);
    // The expectation holds the same texts as the record, including values that were filled in or
    // cleared, so in_force checks the whole set and not just what was typed.
    r.expect.addr = a;
    r.expect.netmask = m;
    r.expect.gateway = g;
    r.empty = false;
    return r;
}

bool in_force(const Expectation &e, const TARMEL_IFCONF &now, std::string *difference)
{
    // Returns false so that each check can fill in the reason and leave in one statement.
    // difference may be null; it gets only the first mismatch and is not touched when everything
    // matches.
    auto differs = [&](const char *what, const std::string &want, const std::string &have) {
        if (difference != nullptr) {
            *difference = std::string(what) + ": requested " + want + ", in force " + have;
        }
        return false;
    };
    // Members without a value were not requested and are skipped, so an empty Expectation is in
    // force at once. Addresses are compared as text, which works because parse_ipv4 admits one
    // spelling of each.
    if (e.addr && *e.addr != field(now.ifIPv4.addr)) {
        return differs("ip_addr", *e.addr, field(now.ifIPv4.addr));
    }
    if (e.netmask && *e.netmask != field(now.ifIPv4.Netmask)) {
        return differs("subnet_mask", *e.netmask, field(now.ifIPv4.Netmask));
    }
    if (e.gateway && *e.gateway != field(now.ifIPv4.szGW)) {
        return differs("default_gw_ip_addr", *e.gateway, field(now.ifIPv4.szGW));
    }
    // Only the 0x80 bit decides, as in read_view; other bits in the byte do not count as a
    // difference.
    bool dhcp = (now.ifIPv4.DHCP & 0x80) != 0;
    if (e.dhcp && *e.dhcp != dhcp) {
        return differs("ip_addr_src", *e.dhcp ? "dhcp" : "static", dhcp ? "dhcp" : "static");
    }
    if (e.mac && std::memcmp(e.mac->data(), now.ifDev.au8MAC, 6) != 0) {
        return differs("mac_addr", mac_text(e.mac->data()), mac_text(now.ifDev.au8MAC));
    }
    return true;
}

} // namespace lancontrol
