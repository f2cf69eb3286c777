// The table of kernel fields of an interface record.
#include "held_fields.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "values.hpp"

namespace toolcommon {

// A key is entered at most once, so find_held() can stop at its first match. When the link does
// not exist in the kernel the table is empty and every lookup gives nullptr.
std::vector<HeldField> held_fields(const TARMEL_IFCONF &r, const KernelLink &k, const HeldContext &ctx)
{
    std::vector<HeldField> out;
    if (!k.exists) {
        return out;
    }
    if (r.u8IfEnabled == LAN_TRUE || r.u8IfEnabled == LAN_FALSE) {
        const bool on = r.u8IfEnabled == LAN_TRUE;
        out.push_back({"link_enable", "Link", on ? "yes" : "no", held_link(k, on)});
        // For an interface configured off, link_enable is the only entry; addresses, MTU and the
        // rest are not judged.
        if (!on) {
            return out;
        }
    }
    if (r.ifDev.MTU != 0) {
        out.push_back({"mtu", "MTU", std::to_string(r.ifDev.MTU), held_mtu(k, r.ifDev.MTU)});
    }
    if (r.ifVlan.u8Enabled == LAN_TRUE) {
        // One verdict, drawn from ctx and not from k, serves all three VLAN keys.
        const FieldHeld v = held_vlan(ctx);
        out.push_back({"vlan.id", "VLAN ID", std::to_string(r.ifVlan.u16ID), v});
        out.push_back({"vlan.enabled", "VLAN", "yes", v});
        out.push_back({"vlan.priority", "VLAN Priority", std::to_string(r.ifVlan.u8Priority), v});
    }
    const std::string v4 = joined_or_none(k.global_texts(AF_INET));
    if (r.ifIPv4.u8Enabled == LAN_FALSE) {
        // IPv4 turned off is held only when the kernel has no global IPv4 address left; otherwise
        // the leftover addresses become the kernel text.
        const bool none = k.global_texts(AF_INET).empty();
        out.push_back({"ipv4.enabled", "IPv4", "no", {none ? Held::Yes : Held::No, v4, {}}});
    } else if ((r.ifIPv4.DHCP & 0x80) == 0) {
        const ConfiguredV4 c {field(r.ifIPv4.addr), field(r.ifIPv4.Netmask), field(r.ifIPv4.szGW)};
        // Without an address, the netmask and gateway get no entry either.
        if (!empty_v4(c.address)) {
            out.push_back({"ipv4.address", "IP Address", c.address, held_v4_address(k, c)});
            out.push_back({"ipv4.netmask", "Subnet Mask", c.netmask, held_v4_netmask(k, c)});
            out.push_back({"ipv4.gateway", "Default Gateway", c.gateway, held_gateway(k, AF_INET, c.gateway, ctx)});
        }
    }
    // IPv6 needs exactly LAN_TRUE here or LAN_FALSE below, and any other value gives no IPv6
    // entry. For IPv4 above, everything but LAN_FALSE counts as on.
    if (r.ifIPv6.u8Enabled == LAN_TRUE) {
        const TARMEL_V6ADDR &s = r.ifIPv6_static;
        const ConfiguredV6 c {field(s.szAddr), s.PrefL, field(r.ifIPv6.szGW)};
        if ((r.ifIPv6.AutoConf & 0x20) != 0 && s.AddrEna != LAN_FALSE && !empty_v6(c.address)) {
            const FieldHeld a = held_v6_address(k, c);
            out.push_back({"ipv6.static.address", "IPv6 Address", c.address, a});
            out.push_back({"ipv6.static.prefix", "IPv6 Prefix", std::to_string(c.prefix), a});
        }
        // Judged apart from the static address, so a gateway is listed even when no static address
        // is.
        if (!empty_v6(c.gateway)) {
            out.push_back({"ipv6.gateway", "IPv6 Gateway", c.gateway, held_gateway(k, AF_INET6, c.gateway, ctx)});
        }
    } else if (r.ifIPv6.u8Enabled == LAN_FALSE) {
        const bool none = k.global_texts(AF_INET6).empty();
        out.push_back({"ipv6.enabled", "IPv6", "no",
                       {none ? Held::Yes : Held::No, joined_or_none(k.global_texts(AF_INET6)), {}}});
    }
    static const uint8_t zero[6] = {};
    // An all-zero MAC in the record gives no entry, nor does a link whose kernel MAC is unknown,
    // as there is nothing to compare.
    if (std::memcmp(r.ifDev.au8MAC, zero, 6) != 0 && !k.mac.empty()) {
        const std::string mac = mac_text(r.ifDev.au8MAC);
        // The MACs are compared as text, so mac_text() and k.mac must keep the same spelling,
        // letter case included.
        out.push_back({"mac", "MAC Address", mac, {mac == k.mac ? Held::Yes : Held::No, k.mac, {}}});
    }
    return out;
}

HeldContext held_context(const DaemonStatus *report, int ifid)
{
    HeldContext c;
    const int owner = report != nullptr ? report->route_owner() : 0;
    // Owner 0, which also stands in when there is no report, makes every interface pass; with
    // owner 2 only ifid 2 does.
    c.route_owner = owner == 0 || owner == ifid;
    c.route_owner_if = owner;
    // The kernel's 802.1Q support creates this file. It is looked up on each call, so a module
    // loaded later is noticed.
    c.vlan_supported = ::access("/proc/net/vlan/config", F_OK) == 0;
    return c;
}

// The result points into fields and must not outlive that vector.
const HeldField *find_held(const std::vector<HeldField> &fields, const std::string &key)
{
    for (const HeldField &f : fields) {
        if (f.key == key) {
            return &f;
        }
    }
    return nullptr;
}

// The switch has no default, so a compiler that warns about unhandled enumerators points out a new
// Held value here.
std::string held_text(const FieldHeld &h)
{
    switch (h.held) {
    case Held::Yes:
        return "held";
    case Held::No:
        return "not held (kernel: " + h.kernel + ")";
    case Held::RecordedOnly:
        return "recorded only (" + h.why + ")";
    case Held::NotKernel:
        break;
    }
    return "in the record";
}

} // namespace toolcommon
