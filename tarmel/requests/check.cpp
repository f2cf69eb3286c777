// Checking an interface change request before it is handed to the daemon:
// every field the request changes (differs from the leave-unchanged record)
// is tested in a fixed order and the first fault decides the result. The
// check also applies the platform's restrictions (Wi-Fi interfaces, systems
// that must keep IPv6, the MTU IPv6 needs) and reconciles the IPv6 gateway
// with the first static router. On success the requested-change report
// lists every changed field in the diagnostic log.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "core/log.hpp"
#include "core/records.hpp"
#include "core/text.hpp"
#include "core/wait.hpp"
#include "files/ini.hpp"
#include "files/netconfig.hpp"
#include "requests/address_rules.hpp"
#include "tarmel.h"
#include "tarmelsvc.h"

namespace tarmel {
namespace {

// Decides whether a change request may go on, by comparing its fields with a record of
// leave-unchanged markers and testing those that differ. check_request loads that record and the
// one in force, then works from interface and device through VLAN, IPv4 and IPv6 to the routers,
// and returns at the first fault. check_router may rewrite the request while it matches gateway
// and static routers, so the order of these steps matters. The last test is
// netconfig_request_fault; a request that passes is listed through a table of byte offsets, which
// tarmel_request_dump walks.
constexpr const char *CHECK_FN = "murb_tarmel_ifconfcheck";
constexpr std::string_view RESTRICTED_FAMILY = "vistrane"; // may not switch IPv6 off
constexpr std::string_view WIFI_DEVICE_MARK = "mlan";
constexpr uint16_t MTU_MIN_IPV4 = 68;
constexpr uint16_t MTU_MIN_IPV6 = 1280;
constexpr uint16_t V6_BYTE_LIMIT = 255; // traffic class, hop limit
constexpr uint8_t ROUTER_ENABLE_BITS = 0x0C;
constexpr uint16_t V4_DHCP_EN = 0x80;

// ---- field helpers ----------------------------------------------------------

// The text of a fixed-size field as a NUL-terminated string, even when the
// caller filled the whole field without a terminator.
std::string text_of(std::span<const char> field)
{
    return std::string(field_text(field));
}

// Text fields change when their strings differ (the marker is the text "\x1b").
bool text_changed(std::span<const char> r, std::span<const char> ref) noexcept
{
    // Only the text up to its terminator counts, so leftover bytes behind a short string do not
    // make a field look changed.
    return field_text(r) != field_text(ref);
}

// Numbers and MAC addresses change when their bytes differ.
template <class T> bool bytes_changed(const T &r, const T &ref) noexcept
{
    // An array passed by reference keeps its size, so a MAC is compared over its six bytes and not
    // over the size of a pointer.
    return std::memcmp(&r, &ref, sizeof(T)) != 0;
}

// A router text counts as set when it is neither the marker nor empty.
bool router_text_set(const char *field) noexcept
{
    // An empty router text is a request to clear the address, which leaves nothing to validate.
    return !is_nochange_text(field) && field[0] != '\0';
}

bool valid_v6(std::span<const char> field)
{
    // The copy gives the validator a terminator even when the text fills the whole field.
    return rules::v6_unicast(text_of(field).c_str()) == nullptr;
}

// Prefix lengths are u16 fields tested by validators of one byte: a value
// above 255 is refused outright rather than judged by its low byte.
bool valid_prefix(uint16_t value) noexcept
{
    // Without the range test 320 would be narrowed to 64 and accepted as a prefix length.
    return value <= 0xFF && IsValidPrefix(static_cast<uint8_t>(value)) != 0;
}

bool valid_route_prefix(uint16_t value) noexcept
{
    // The same guard for routes, whose validator is a separate one: 256 would otherwise be judged
    // as 0.
    return value <= 0xFF && IsValidRoutePrefix(static_cast<uint8_t>(value)) != 0;
}

bool valid_yes_no(uint8_t value) noexcept
{
    return IsValidYesNo(static_cast<int8_t>(value)) != 0;
}

// A tri-state byte that the request changes must be "no" or "yes".
bool yes_no_fault(uint8_t r, uint8_t ref) noexcept
{
    // A byte equal to its reference is left alone by the request, so the marker itself is never
    // reported as a fault.
    return r != ref && !valid_yes_no(r);
}

// The field of the request when it changes it, else the record in force.
std::span<const char> in_effect(std::span<const char> r, std::span<const char> ref, std::span<const char> cur) noexcept
{
    // With this a request that moves only the address is still compared with the gateway now in
    // force, and the other way round.
    return text_changed(r, ref) ? r : cur;
}

// The rule two fields in effect break when the gateway is the own address.
const char *gateway_is_own(int family, std::span<const char> gw, std::span<const char> own)
{
    // The temporary strings last until the call returns; the result points to a constant text of
    // the rules, not into them.
    return rules::not_own(family, text_of(gw).c_str(), text_of(own).c_str());
}

// ---- static and dynamic routers ---------------------------------------------

uint32_t check_router(TARMEL_IFCONF &r, int i, bool gateway_changed)
{
    // s is writable because the steps below may replace its address and prefix length; the dynamic
    // router is only checked.
    TARMEL_V6ROUTER &s = r.ifIPv6_router_static[i];
    const TARMEL_V6ROUTER &d = r.ifIPv6_router_dynamic[i];

    if (router_text_set(s.szAddr)) {
        if (!valid_v6(s.szAddr)) {
            debug(LOG_NETMODE, "%s -invalid StaticIPv6 Router[%d] address!\n", CHECK_FN, i);
            return TARMEL_E_REQ_V6_ROUTER;
        }
        // check_request has already validated a new gateway, so it can be copied unchecked, for
        // either static router. The router's own text is tested first, though, and a malformed one
        // is refused even if it would be replaced.
        if (gateway_changed) {
            // The gateway of the request wins over the router address.
            debug(LOG_NETMODE, "%s - ifIPv6.szGW is set as well, to use ifIPv6.szGW as preference setting\n",
                  CHECK_FN);
            copy_text_zero_fill(s.szAddr, field_text(r.ifIPv6.szGW));
        } else if (i == 0) {
            // The first static router becomes the default gateway.
            copy_text_zero_fill(r.ifIPv6.szGW, field_text(s.szAddr));
            // Drops whatever prefix length came with this router; the range test further down then
            // sees 0.
            s.u16PrefixLen = 0;
        }
    }
    // Not tied to the address: a MAC that is neither the marker nor valid is refused even when the
    // router text is left unchanged.
    if (!IsNoChangeMacAddress(s.au8MAC) && !IsValidMacAddress(s.au8MAC)) {
        debug(LOG_NETMODE, "%s -invalid StaticIPv6 Router[%d] MAC!\n", CHECK_FN, i);
        return TARMEL_E_REQ_V6_ROUTER_MAC;
    }
    if (s.u16PrefixLen != TARMEL_U16_NOCHANGE && !valid_route_prefix(s.u16PrefixLen)) {
        debug(LOG_NETMODE, "%s -invalid StaticIPv6 Router[%d] Prefix Length!\n", CHECK_FN, i);
        return TARMEL_E_REQ_V6_ROUTER;
    }
    if (!is_nochange_text(s.szPrefixValue) && !valid_v6(s.szPrefixValue)) {
        debug(LOG_NETMODE, "%s -invalid StaticIPv6 Router[%d] Prefix Value!\n", CHECK_FN, i);
        return TARMEL_E_REQ_V6_ROUTER;
    }

    // Unlike a static router, a dynamic one must also be a link-local address such as fe80::1; an
    // empty text skips the test.
    if (router_text_set(d.szAddr) && (!valid_v6(d.szAddr) || !IsLinkLocalAddr(text_of(d.szAddr).c_str()))) {
        debug(LOG_NETMODE, "%s -invalid Dynamic IPv6Router[%d] address!\n", CHECK_FN, i);
        return TARMEL_E_REQ_V6_ROUTER;
    }
    if (!IsNoChangeMacAddress(d.au8MAC) && !IsValidMacAddress(d.au8MAC)) {
        debug(LOG_NETMODE, "%s -invalid Dynamic IPv6Router [%d] MAC!\n", CHECK_FN, i);
        return TARMEL_E_REQ_V6_ROUTER;
    }
    if (d.u16PrefixLen != TARMEL_U16_NOCHANGE && !valid_route_prefix(d.u16PrefixLen)) {
        debug(LOG_NETMODE, "%s -invalid DynamicIPv6 Router[%d] Prefix Length!\n", CHECK_FN, i);
        return TARMEL_E_REQ_V6_ROUTER;
    }
    // The prefix value of a dynamic router goes through IsValidPrefixValue, while a static one is
    // tested as an address.
    if (!is_nochange_text(d.szPrefixValue) && !IsValidPrefixValue(text_of(d.szPrefixValue).c_str())) {
        debug(LOG_NETMODE, "%s -invalid Dynamic IPv6Router[%d] Prefix Value!\n", CHECK_FN, i);
        return TARMEL_E_REQ_V6_ROUTER;
    }
    return TARMEL_OK;
}

// ---- the whole request --------------------------------------------------------

uint32_t check_request(uint32_t absIFId, TARMEL_IFCONF &r)
{
    char family[QAV_CONFIG_STR_MAX] = "";
    // If the family can't be read it becomes empty, which differs from the restricted name, so
    // IPv6 may be switched off.
    if (qav_config_get_str_n("zem_family", family, sizeof family) == 0) {
        family[0] = '\0';
    }
    // The comparison below reads family as a C string, so the end is set even if the stored text
    // filled the buffer.
    family[sizeof family - 1] = '\0';
    const bool restricted = RESTRICTED_FAMILY == family;

    TARMEL_IFCONF ref;
    // ref holds the leave-unchanged markers; a field equal to its marker is one the request leaves
    // alone. cur is the record in force and supplies the values behind those markers.
    init_nochange_ifconf(ref);
    TARMEL_IFCONF cur;
    if (uint32_t rc = murb_tarmel_ifconfget(static_cast<uint8_t>(absIFId), &cur); rc != TARMEL_OK) {
        return rc;
    }

    int32_t has_wifi_port = 0;
    if (qav_config_get_int("has_wifi_port", &has_wifi_port) == 0) {
        has_wifi_port = 0;
    }
    // The device name in force decides: mlan0 contains the mark. Such an interface without its
    // port is refused before any field of the request is looked at.
    const bool wifi = field_text(cur.szDevName).find(WIFI_DEVICE_MARK) != std::string_view::npos;
    if (wifi && has_wifi_port == 0) {
        return TARMEL_E_IF_NOT_READY;
    }

    if (yes_no_fault(r.u8IfEnabled, ref.u8IfEnabled)) {
        return TARMEL_E_REQ_IF_ENABLED;
    }
    if (yes_no_fault(r.u8LinkStatus, ref.u8LinkStatus)) {
        return TARMEL_E_REQ_LINK_STATUS;
    }

    // Ethernet device. A Wi-Fi interface takes a MAC address but no link settings.
    if (bytes_changed(r.ifDev.au8MAC, ref.ifDev.au8MAC) && !IsValidMacAddress(r.ifDev.au8MAC)) {
        // Only an address that has failed the validator gets here; on Wi-Fi it brings a different
        // code, while a valid one is accepted.
        if (wifi) {
            debug(LOG_REQ, "%s - Local MAC is not support. \n", CHECK_FN);
            return TARMEL_E_NOT_SUPPORTED;
        }
        return TARMEL_E_REQ_MAC;
    }
    if (bytes_changed(r.ifDev.au8DefMAC, ref.ifDev.au8DefMAC) && !IsValidMacAddress(r.ifDev.au8DefMAC)) {
        return TARMEL_E_REQ_DEF_MAC;
    }
    if (r.ifDev.AutoNeg != ref.ifDev.AutoNeg) {
        // Wi-Fi is tested before the value, so even a valid setting is refused there. Speed and
        // duplex follow the same order.
        if (wifi) {
            debug(LOG_REQ, "%s - AutoNegotiate is not support. \n", CHECK_FN);
            return TARMEL_E_NOT_SUPPORTED;
        }
        if (!valid_yes_no(r.ifDev.AutoNeg)) {
            return TARMEL_E_REQ_AUTONEG;
        }
    }
    if (r.ifDev.Speed != ref.ifDev.Speed) {
        if (wifi) {
            debug(LOG_REQ, "%s - NetSpeed is not support. \n", CHECK_FN);
            return TARMEL_E_NOT_SUPPORTED;
        }
        if (!IsValidNetSpeed(static_cast<int8_t>(r.ifDev.Speed))) {
            return TARMEL_E_REQ_SPEED;
        }
    }
    if (r.ifDev.Duplex != ref.ifDev.Duplex) {
        if (wifi) {
            debug(LOG_REQ, "%s - NetDuplex is not support. \n", CHECK_FN);
            return TARMEL_E_NOT_SUPPORTED;
        }
        if (!IsValidNetDuplex(static_cast<int8_t>(r.ifDev.Duplex))) {
            return TARMEL_E_REQ_DUPLEX;
        }
    }

    // IPv6 needs an MTU of 1280 when the request enables it, or leaves it
    // alone on an interface where it is enabled.
    const bool v6_changed = r.ifIPv6.u8Enabled != ref.ifIPv6.u8Enabled;
    // Example: IPv6 is on and the request sets only an MTU of 1000, so the minimum is 1280 and it
    // fails. If the same request also switches IPv6 off, v6_on is false and the minimum drops to
    // 68.
    const bool v6_on = r.ifIPv6.u8Enabled == LAN_TRUE || (!v6_changed && cur.ifIPv6.u8Enabled == LAN_TRUE);
    const uint16_t mtu_min = v6_on ? MTU_MIN_IPV6 : MTU_MIN_IPV4;
    const bool mtu_changed = r.ifDev.MTU != ref.ifDev.MTU;
    if (mtu_changed && (r.ifDev.MTU < mtu_min || !IsValidMtu(r.ifDev.MTU, mtu_min))) {
        debug(LOG_REQ, "%s - IPv6 enable : MTU (%d) is invalid. \n", CHECK_FN, r.ifDev.MTU);
        return TARMEL_E_REQ_MTU;
    }

    // VLAN
    if (yes_no_fault(r.ifVlan.u8Enabled, ref.ifVlan.u8Enabled)) {
        return TARMEL_E_REQ_VLAN_ENABLED;
    }
    if (r.ifVlan.u16ID != ref.ifVlan.u16ID && !IsValidVLanId(static_cast<int16_t>(r.ifVlan.u16ID))) {
        return TARMEL_E_REQ_VLAN_ID;
    }
    if (r.ifVlan.u8Priority != ref.ifVlan.u8Priority &&
        !IsValidVLanPriority(static_cast<int8_t>(r.ifVlan.u8Priority))) {
        return TARMEL_E_REQ_VLAN_PRIORITY;
    }

    // IPv4: address and gateway are checked against a netmask the request changes.
    if (yes_no_fault(r.ifIPv4.u8Enabled, ref.ifIPv4.u8Enabled)) {
        return TARMEL_E_REQ_V4_ENABLED;
    }
    const bool netmask_changed = text_changed(r.ifIPv4.Netmask, ref.ifIPv4.Netmask);
    // Kept as a variable since mask_arg points into it until the end of the IPv4 loop.
    const std::string netmask = text_of(r.ifIPv4.Netmask);
    if (netmask_changed && rules::v4_netmask(netmask.c_str()) != nullptr) {
        return TARMEL_E_REQ_V4_NETMASK;
    }
    // A new netmask has passed its test by now. Without one, address and gateway are judged
    // without a subnet; the name servers get no mask in either case, as they may lie in another
    // network.
    const char *mask_arg = netmask_changed ? netmask.c_str() : nullptr;
    struct V4Text {
        std::span<const char> r, ref;
        const char *mask;
        uint32_t code;
    };
    const V4Text v4_texts[] = {
        {r.ifIPv4.addr, ref.ifIPv4.addr, mask_arg, TARMEL_E_REQ_V4_ADDR},
        {r.ifIPv4.szGW, ref.ifIPv4.szGW, mask_arg, TARMEL_E_REQ_V4_GW},
        {r.ifIPv4.szDNS1, ref.ifIPv4.szDNS1, nullptr, TARMEL_E_REQ_V4_DNS1},
        {r.ifIPv4.szDNS2, ref.ifIPv4.szDNS2, nullptr, TARMEL_E_REQ_V4_DNS2},
        {r.ifIPv4.szDNS3, ref.ifIPv4.szDNS3, nullptr, TARMEL_E_REQ_V4_DNS3},
    };
    // An interface that keeps IPv4 on with a static address needs a real
    // one: "0.0.0.0" is only for an interface whose IPv4 is off or whose
    // address comes from DHCP. A gateway cannot be the interface itself.
    const uint8_t v4_state = r.ifIPv4.u8Enabled != ref.ifIPv4.u8Enabled ? r.ifIPv4.u8Enabled : cur.ifIPv4.u8Enabled;
    // DHCPMask tells which bits of DHCP the request sets. With mask 0x80 and DHCP 0 the interface
    // turns static; with a mask lacking 0x80 the bit comes from the current record.
    const uint16_t dhcp = (r.ifIPv4.DHCPMask & V4_DHCP_EN) != 0 ? r.ifIPv4.DHCP : cur.ifIPv4.DHCP;
    const bool static_v4 = v4_state != LAN_FALSE && (dhcp & V4_DHCP_EN) == 0;
    const bool addr_changed = text_changed(r.ifIPv4.addr, ref.ifIPv4.addr);
    const bool v4_gw_changed = text_changed(r.ifIPv4.szGW, ref.ifIPv4.szGW);
    for (const V4Text &t : v4_texts) {
        const std::string text = text_of(t.r);
        // The address of a static interface is one it holds: it must be set.
        const bool held = t.code == TARMEL_E_REQ_V4_ADDR && static_v4;
        if (text_changed(t.r, t.ref) &&
            (held ? rules::v4_host_address(text.c_str(), t.mask) : rules::v4_unicast(text.c_str(), t.mask)) != nullptr) {
            return t.code;
        }
        if (t.code == TARMEL_E_REQ_V4_GW && (addr_changed || v4_gw_changed) &&
            gateway_is_own(AF_INET, in_effect(r.ifIPv4.szGW, ref.ifIPv4.szGW, cur.ifIPv4.szGW),
                           in_effect(r.ifIPv4.addr, ref.ifIPv4.addr, cur.ifIPv4.addr)) != nullptr) {
            return TARMEL_E_REQ_V4_GW;
        }
    }
    if (yes_no_fault(r.ifIPv4.DDNS, ref.ifIPv4.DDNS)) {
        return TARMEL_E_REQ_V4_DDNS;
    }
    if (yes_no_fault(r.ifIPv4.ArpResp, ref.ifIPv4.ArpResp)) {
        return TARMEL_E_REQ_V4_ARPRESP;
    }

    // IPv6 switch
    if (v6_changed) {
        if (!valid_yes_no(r.ifIPv6.u8Enabled)) {
            return TARMEL_E_REQ_V6_ENABLED;
        }
        if (restricted && r.ifIPv6.u8Enabled == LAN_FALSE) {
            debug(LOG_REQ, "%s - IPv6 disable : The requested action is not allowed on this system. \n", CHECK_FN);
            return TARMEL_E_REQ_V6_DISABLE_DENIED;
        }
        // The earlier MTU test sees only a changed MTU. This one catches a request that enables
        // IPv6 and leaves the MTU alone where the current value is, say, 1000.
        const uint16_t effective_mtu = mtu_changed ? r.ifDev.MTU : cur.ifDev.MTU;
        if (r.ifIPv6.u8Enabled == LAN_TRUE && effective_mtu < MTU_MIN_IPV6) {
            debug(LOG_REQ, "%s - IPv6 enable : MTU (%d) is invalid. \n", CHECK_FN, effective_mtu);
            return TARMEL_E_REQ_MTU;
        }
    }

    // IPv6 addresses: the static one is set by the user, stateless ones may
    // only be cleared, the DHCPv6 one may be cleared or set to a global address.
    if (text_changed(r.ifIPv6_static.szAddr, ref.ifIPv6_static.szAddr) && !valid_v6(r.ifIPv6_static.szAddr)) {
        return TARMEL_E_REQ_V6_ADDR;
    }
    if (r.ifIPv6_static.PrefL != ref.ifIPv6_static.PrefL && !valid_prefix(r.ifIPv6_static.PrefL)) {
        return TARMEL_E_REQ_V6_PREFIX;
    }
    if (yes_no_fault(r.ifIPv6_static.AddrEna, ref.ifIPv6_static.AddrEna)) {
        return TARMEL_E_REQ_V6_ENABLED;
    }
    for (size_t i = 0; i < TARMEL_V6_STATELESS_MAX; ++i) {
        const TARMEL_V6ADDR &a = r.ifIPv6_stateless[i];
        // Passes a field that holds the marker or is empty; a real address is refused here even
        // when it is well formed.
        if (text_changed(a.szAddr, ref.ifIPv6_stateless[i].szAddr) && a.szAddr[0] != '\0') {
            return TARMEL_E_REQ_V6_STATELESS_ADDR;
        }
        // There is no clearing value for this prefix length: a request must leave the marker in
        // it.
        if (a.PrefL != ref.ifIPv6_stateless[i].PrefL) {
            return TARMEL_E_REQ_V6_STATELESS_PREFIX;
        }
    }
    const std::string dhcp_addr = text_of(r.ifIPv6_dhcp.szAddr);
    // Empty text and "::" both clear the address and skip the rule. Anything else must be global,
    // so fe80::1 is refused.
    if (text_changed(r.ifIPv6_dhcp.szAddr, ref.ifIPv6_dhcp.szAddr) && !dhcp_addr.empty() &&
        !rules::is_unspecified(AF_INET6, dhcp_addr.c_str()) && rules::v6_global(dhcp_addr.c_str()) != nullptr) {
        return TARMEL_E_REQ_V6_ADDR;
    }
    if (r.ifIPv6_dhcp.PrefL != ref.ifIPv6_dhcp.PrefL && !valid_prefix(r.ifIPv6_dhcp.PrefL)) {
        return TARMEL_E_REQ_V6_PREFIX;
    }

    // IPv6 gateway and servers
    const bool gateway_changed = text_changed(r.ifIPv6.szGW, ref.ifIPv6.szGW);
    struct V6Text {
        std::span<const char> r, ref;
        uint32_t code;
    };
    const V6Text v6_texts[] = {
        {r.ifIPv6.szGW, ref.ifIPv6.szGW, TARMEL_E_REQ_V6_GW},
        {r.ifIPv6.szDNS1, ref.ifIPv6.szDNS1, TARMEL_E_REQ_V6_DNS1},
        {r.ifIPv6.szDNS2, ref.ifIPv6.szDNS2, TARMEL_E_REQ_V6_DNS2},
        {r.ifIPv6.szDNS3, ref.ifIPv6.szDNS3, TARMEL_E_REQ_V6_DNS3},
    };
    const bool v6_addr_changed = text_changed(r.ifIPv6_static.szAddr, ref.ifIPv6_static.szAddr);
    // The gateway comes first, and its text is validated here before check_router copies it into a
    // static router.
    for (const V6Text &t : v6_texts) {
        if (text_changed(t.r, t.ref) && !valid_v6(t.r)) {
            return t.code;
        }
        // The own address here is the static one; stateless and DHCPv6 addresses take no part in
        // the comparison.
        if (t.code == TARMEL_E_REQ_V6_GW && (v6_addr_changed || gateway_changed) &&
            gateway_is_own(AF_INET6, in_effect(r.ifIPv6.szGW, ref.ifIPv6.szGW, cur.ifIPv6.szGW),
                           in_effect(r.ifIPv6_static.szAddr, ref.ifIPv6_static.szAddr, cur.ifIPv6_static.szAddr)) !=
                nullptr) {
            return TARMEL_E_REQ_V6_GW;
        }
    }
    if (yes_no_fault(r.ifIPv6.DDNS, ref.ifIPv6.DDNS)) {
        return TARMEL_E_REQ_V6_DDNS;
    }
    if (!is_nochange_text(r.ifIPv6.szDUID) && !IsValidDUIDString(text_of(r.ifIPv6.szDUID).c_str())) {
        return TARMEL_E_REQ_V6_DUID;
    }
    if (r.ifIPv6.u16TrafficClass != TARMEL_U16_NOCHANGE && r.ifIPv6.u16TrafficClass > V6_BYTE_LIMIT) {
        return TARMEL_E_REQ_V6_TRAFFIC_CLASS;
    }
    if (r.ifIPv6.u16HopLimit != TARMEL_U16_NOCHANGE && r.ifIPv6.u16HopLimit > V6_BYTE_LIMIT) {
        return TARMEL_E_REQ_V6_HOP_LIMIT;
    }
    // Bits 0x04 and 0x08 are the ones accepted: 0x0C passes, 0x01 leaves a remainder after the
    // mask and fails.
    if (r.ifIPv6.u8RouterEnable != TARMEL_U8_NOCHANGE &&
        (r.ifIPv6.u8RouterEnable & static_cast<uint8_t>(~ROUTER_ENABLE_BITS)) != 0) {
        return TARMEL_E_REQ_V6_ROUTER_ENABLE;
    }

    // gateway_changed was fixed before the loop. When router 0 fills in the gateway, router 1
    // still sees false and keeps its own address.
    for (int i = 0; i < 2; ++i) {
        if (uint32_t rc = check_router(r, i, gateway_changed); rc != TARMEL_OK) {
            return rc;
        }
    }

    // Last, every field the network configuration file keeps must hold a
    // value its loader reads back: a request the daemon could apply but not
    // save (or save but not load again) is refused here.
    if (uint32_t rc = netconfig_request_fault(r, ref); rc != TARMEL_OK) {
        return rc;
    }

    // Runs after the routers are settled, so a gateway taken over from router 0 is listed too.
    tarmel_request_dump(&r, &ref, nullptr);
    return TARMEL_OK;
}

// ---- requested-change report -------------------------------------------------

enum class Show : uint8_t { Lan, Mac, Dec, Hex, Text };

// One report line: "<label>'<value>'\n". An indexed label is printed as
// "<label>[<index>]<arrow>".
struct ReportField {
    const char *label = "";
    int index = -1;
    const char *arrow = "";
    // Place and size of the field inside the record, so that the same routines can read the listed
    // fields as plain bytes.
    size_t offset = 0;
    size_t width = 0;
    Show show = Show::Dec;
    // Printed right after this line, from the same record (the DHCP mask).
    const char *follow_label = nullptr;
    // Read with the width of the main field and printed in hex, whatever show says.
    size_t follow_offset = 0;
};

#define IF_OFF(member) offsetof(TARMEL_IFCONF, member)

constexpr size_t STATELESS_OFF = offsetof(TARMEL_IFCONF, ifIPv6_stateless);
// 32 lines outside the stateless loop plus two for each stateless entry. Adding a line to the
// table means raising this number.
constexpr size_t REPORT_FIELDS = 32 + 2 * TARMEL_V6_STATELESS_MAX;

constexpr std::array<ReportField, REPORT_FIELDS> build_interface_report()
{
    std::array<ReportField, REPORT_FIELDS> t{};
    size_t n = 0;
    auto add = [&](const char *label, size_t off, size_t width, Show show) {
        t[n].label = label;
        t[n].offset = off;
        t[n].width = width;
        t[n].show = show;
        ++n;
    };
    auto add_indexed = [&](const char *label, int index, const char *arrow, size_t off, size_t width, Show show) {
        add(label, off, width, show);
        // add has already moved n on, so the entry just written is n - 1.
        t[n - 1].index = index;
        t[n - 1].arrow = arrow;
    };
    add("u8IfEnabled -------> ", IF_OFF(u8IfEnabled), 1, Show::Lan);
    add("ifDev.au8MAC ------> ", IF_OFF(ifDev.au8MAC), 6, Show::Mac);
    add("ifDev.AutoNeg -----> ", IF_OFF(ifDev.AutoNeg), 1, Show::Lan);
    add("ifDev.Speed -------> ", IF_OFF(ifDev.Speed), 1, Show::Dec);
    add("ifDev.Duplex ------> ", IF_OFF(ifDev.Duplex), 1, Show::Hex);
    add("ifDev.MTU ---------> ", IF_OFF(ifDev.MTU), 2, Show::Dec);
    add("ifVlan.u8Enabled --> ", IF_OFF(ifVlan.u8Enabled), 1, Show::Lan);
    add("ifVlan.u16ID ------> ", IF_OFF(ifVlan.u16ID), 2, Show::Dec);
    add("ifVlan.u8Priority -> ", IF_OFF(ifVlan.u8Priority), 1, Show::Dec);
    add("ifVlan.NCSIFilter -> ", IF_OFF(ifVlan.NCSIFilter), 1, Show::Dec);
    add("ifIPv4.u8Enabled --> ", IF_OFF(ifIPv4.u8Enabled), 1, Show::Lan);
    add("ifIPv4.DHCP -------> ", IF_OFF(ifIPv4.DHCP), 2, Show::Hex);
    // Must stand right after the DHCP line, since n - 1 is the entry it completes.
    t[n - 1].follow_label = "ifIPv4.DHCPMask ---> ";
    t[n - 1].follow_offset = IF_OFF(ifIPv4.DHCPMask);
    add("ifIPv4.addr -------> ", IF_OFF(ifIPv4.addr), TARMEL_V4_ADDR_LEN, Show::Text);
    add("ifIPv4.Netmask ----> ", IF_OFF(ifIPv4.Netmask), TARMEL_V4_ADDR_LEN, Show::Text);
    add("ifIPv4.szGW -------> ", IF_OFF(ifIPv4.szGW), TARMEL_V4_ADDR_LEN, Show::Text);
    add("ifIPv4.szDNS1 -----> ", IF_OFF(ifIPv4.szDNS1), TARMEL_V4_ADDR_LEN, Show::Text);
    add("ifIPv4.szDNS2 -----> ", IF_OFF(ifIPv4.szDNS2), TARMEL_V4_ADDR_LEN, Show::Text);
    add("ifIPv4.szDNS3 -----> ", IF_OFF(ifIPv4.szDNS3), TARMEL_V4_ADDR_LEN, Show::Text);
    add("ifIPv4.DDNS -------> ", IF_OFF(ifIPv4.DDNS), 1, Show::Lan);
    add("ifIPv4.ArpResp ----> ", IF_OFF(ifIPv4.ArpResp), 1, Show::Lan);
    add("ifIPv6.u8Enabled --> ", IF_OFF(ifIPv6.u8Enabled), 1, Show::Lan);
    add("ifIPv6.AutoConf ---> ", IF_OFF(ifIPv6.AutoConf), 2, Show::Hex);
    add_indexed("ifIPv6.szAddr", 0, " -> ", IF_OFF(ifIPv6_static.szAddr), TARMEL_V6_ADDR_LEN, Show::Text);
    add_indexed("ifIPv6.PrefL", 0, "---> ", IF_OFF(ifIPv6_static.PrefL), 2, Show::Dec);
    add_indexed("ifIPv6_static.AddrEna", 0, "---> ", IF_OFF(ifIPv6_static.AddrEna), 1, Show::Dec);
    add("ifIPv6.u8RouterEnable ---> ", IF_OFF(ifIPv6.u8RouterEnable), 1, Show::Hex);
    for (int i = 0; i < TARMEL_V6_STATELESS_MAX; ++i) {
        // Entries of the array lie one sizeof apart; entry 2 starts two sizes of TARMEL_V6ADDR
        // after STATELESS_OFF.
        const size_t entry = STATELESS_OFF + static_cast<size_t>(i) * sizeof(TARMEL_V6ADDR);
        add_indexed("ifIPv6_stateless.szAddr", i, " -> ", entry + offsetof(TARMEL_V6ADDR, szAddr),
                    TARMEL_V6_ADDR_LEN, Show::Text);
        add_indexed("ifIPv6_stateless.PrefL", i, "---> ", entry + offsetof(TARMEL_V6ADDR, PrefL), 2, Show::Dec);
    }
    add_indexed("ifIPv6_dhcp.szAddr", 0, " -> ", IF_OFF(ifIPv6_dhcp.szAddr), TARMEL_V6_ADDR_LEN, Show::Text);
    add_indexed("ifIPv6_dhcp.PrefL", 0, "---> ", IF_OFF(ifIPv6_dhcp.PrefL), 2, Show::Dec);
    add("ifIPv6.szGW -------> ", IF_OFF(ifIPv6.szGW), TARMEL_V6_ADDR_LEN, Show::Text);
    add("ifIPv6.szDNS1 -----> ", IF_OFF(ifIPv6.szDNS1), TARMEL_V6_ADDR_LEN, Show::Text);
    add("ifIPv6.szDNS2 -----> ", IF_OFF(ifIPv6.szDNS2), TARMEL_V6_ADDR_LEN, Show::Text);
    add("ifIPv6.szDNS3 -----> ", IF_OFF(ifIPv6.szDNS3), TARMEL_V6_ADDR_LEN, Show::Text);
    // Too few lines reach this throw; one too many already fails on the index into t. Either way
    // the build stops, because the table is a constexpr variable.
    if (n != REPORT_FIELDS) {
        throw "report table size"; // stops the constant evaluation
    }
    return t;
}

constexpr auto INTERFACE_REPORT = build_interface_report();

// The global part prints texts that are not the marker and numbers that are not 0.
constexpr ReportField GLOBAL_REPORT[] = {
    {"Hostname ----------> ", -1, "", offsetof(TARMEL_GLBCONF, szHostName), 64, Show::Text},
    {"Domain ------------> ", -1, "", offsetof(TARMEL_GLBCONF, szDomainName), 64, Show::Text},
    {"DNS enable---------> ", -1, "", offsetof(TARMEL_GLBCONF, u8DNSEnable), 1, Show::Dec},
    {"DDNS enable--------> ", -1, "", offsetof(TARMEL_GLBCONF, u8DDNSEnable), 1, Show::Dec},
    {"v6dnsPref----------> ", -1, "", offsetof(TARMEL_GLBCONF, u8V6DNSPref), 1, Show::Dec},
};

#undef IF_OFF

unsigned number_at(const uint8_t *rec, size_t off, size_t width) noexcept
{
    if (width == 1) {
        return rec[off];
    }
    // Any width but 1 is read as two bytes, so Dec and Hex entries must be 1 or 2 wide. memcpy
    // avoids an access through a misaligned or mistyped pointer.
    uint16_t v;
    std::memcpy(&v, rec + off, sizeof v);
    return v;
}

std::span<const char> text_at(const uint8_t *rec, const ReportField &f) noexcept
{
    return {reinterpret_cast<const char *>(rec + f.offset), f.width};
}

bool field_differs(const uint8_t *r, const uint8_t *ref, const ReportField &f) noexcept
{
    // Texts use the rule of the request check, so the report and the check agree on what has
    // changed.
    if (f.show == Show::Text) {
        return text_changed(text_at(r, f), text_at(ref, f));
    }
    return std::memcmp(r + f.offset, ref + f.offset, f.width) != 0;
}

void report_value(const char *label, const std::string &value)
{
    debug(LOG_REQ, "%s'%s'\n", label, value.c_str());
}

void report_line(const uint8_t *rec, const ReportField &f)
{
    char label[64];
    if (f.index >= 0) {
        format_to(label, "%s[%d]%s", f.label, f.index, f.arrow);
    } else {
        format_to(label, "%s", f.label);
    }
    std::string value;
    switch (f.show) {
    case Show::Lan:
        value = tarmel_lan_name(rec[f.offset]);
        break;
    case Show::Mac: {
        // Six pairs of digits, five separators and the terminator make 18.
        char mac[18];
        format_mac_text(std::span<const uint8_t, 6>(rec + f.offset, 6), mac);
        value = mac;
        break;
    }
    case Show::Dec:
        value = format("%u", number_at(rec, f.offset, f.width));
        break;
    case Show::Hex:
        value = format("%x", number_at(rec, f.offset, f.width));
        break;
    case Show::Text:
        value = text_of(text_at(rec, f));
        break;
    }
    report_value(label, value);
    if (f.follow_label != nullptr) {
        report_value(f.follow_label, format("%x", number_at(rec, f.follow_offset, f.width)));
    }
}

} // namespace
} // namespace tarmel

using namespace tarmel;

extern "C" {

TARMEL_API const char *tarmel_lan_name(uint8_t value)
{
    const tarmel::OperationBound bound;
    switch (value) {
    case LAN_NOCHANGE:
        return "LAN_NOCHANGE";
    case LAN_FALSE:
        return "LAN_FALSE";
    case LAN_TRUE:
        return "LAN_TRUE";
    default:
        // An empty text and not a null pointer, since report_line builds a string from the result.
        return "";
    }
}

TARMEL_API void tarmel_request_dump(const TARMEL_IFCONF *request, const TARMEL_IFCONF *reference,
                                    const TARMEL_GLBCONF *global)
{
    const tarmel::OperationBound bound;
    debug(LOG_REQ, "== Requested Network Config Changes ======\n");
    if (global != nullptr) {
        debug(LOG_REQ, "- Global Conf -\n");
        const auto *g = reinterpret_cast<const uint8_t *>(global);
        for (const ReportField &f : GLOBAL_REPORT) {
            // A global text is listed when it is not the marker, so an empty one prints as ''.
            // Numbers are tested by one byte, which covers the width of 1 they all have.
            bool given = f.show == Show::Text ? !is_nochange_text(reinterpret_cast<const char *>(g + f.offset))
                                              : g[f.offset] != 0;
            if (given) {
                report_line(g, f);
            }
        }
    }
    // Both records are needed, as a line is printed only where they differ.
    if (request != nullptr && reference != nullptr) {
        debug(LOG_REQ, "- Interface Conf -\n");
        const auto *r = reinterpret_cast<const uint8_t *>(request);
        const auto *ref = reinterpret_cast<const uint8_t *>(reference);
        for (const ReportField &f : INTERFACE_REPORT) {
            if (field_differs(r, ref, f)) {
                report_line(r, f);
            }
        }
    }
    debug(LOG_REQ, "==========================================\n");
}

TARMEL_API uint32_t murb_tarmel_ifconfcheck(uint32_t absIFId, TARMEL_IFCONF *request)
{
    const tarmel::OperationBound bound;
    // The subtraction is unsigned: 0 becomes the largest value and fails, leaving ids 1 to 4.
    if (absIFId - 1 > 3) {
        return TARMEL_E_INVALID_IFID;
    }
    if (request == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    // Works on the caller's record and not on a copy: gateway, static router address and prefix
    // length may come back changed, even when a later test refuses the request.
    return check_request(absIFId, *request);
}

} // extern "C"
