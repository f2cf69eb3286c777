// Judging an interface record as a whole: the request that would set every
// value it holds, checked by the library's request check (passed in: the
// daemon calls it without a report, tarmelctl through the public API), the
// merge of a request onto the record in force, and the key of net_config.ini
// a fault stands for.
#include "record_judge.hpp"

#include <cstring>
#include <initializer_list>
#include <utility>

#include "merge.hpp"
#include "tarmelsvc.h"

namespace toolcommon {
namespace {

// The array goes in by reference, so N is the field's own size. The last byte is overwritten
// whatever it holds: a text that fills all N bytes loses its final character.
template <size_t N> void terminate(char (&field)[N])
{
    field[N - 1] = '\0';
}

template <size_t N> bool empty_text(const char (&field)[N])
{
    return field[0] == '\0';
}

// Both spellings of "no address" count, the empty text and 0.0.0.0. The field must already be
// terminated, because strcmp reads up to the zero byte; callers pass records that went through
// bounded_ifconf.
template <size_t N> bool null_v4(const char (&field)[N])
{
    return empty_text(field) || std::strcmp(field, "0.0.0.0") == 0;
}

template <size_t N> bool null_v6(const char (&field)[N])
{
    return empty_text(field) || IsNullV6Addr(field) != 0;
}

// One N for both arrays means that fields of different sizes do not compile. The whole field is
// copied, bytes behind the terminator included.
template <size_t N> void put_text(char (&dst)[N], const char (&src)[N])
{
    std::memcpy(dst, src, N);
    dst[N - 1] = '\0';
}

bool zero_mac(const uint8_t *m)
{
    static const uint8_t zero[6] = {};
    return std::memcmp(m, zero, 6) == 0;
}

// The request that would set every value the merged record holds: the
// library's check then judges the record as a whole. Values that mean
// "none" (empty texts, null addresses, zero numbers) stay unchanged-marked,
// as do the entries only the system itself fills (link-local, stateless,
// DHCPv6 addresses, dynamic routers).
TARMEL_IFCONF whole_record_request(const TARMEL_IFCONF &m)
{
    // The initialiser marks every field "unchanged"; what follows overwrites only the fields to be
    // judged. A field added to the record stays unjudged here until it gets a line of its own
    // below.
    TARMEL_IFCONF v;
    uint16_t size = sizeof v;
    murb_tarmel_ifconfdatainit(&v, &size);

    v.u8IfEnabled = m.u8IfEnabled;
    v.u8LinkStatus = m.u8LinkStatus;
    // A record without a MAC holds six zero bytes. Copying them would turn "none set" into a
    // request for the zero address, so the mark stays.
    if (!zero_mac(m.ifDev.au8MAC)) {
        std::memcpy(v.ifDev.au8MAC, m.ifDev.au8MAC, 6);
    }
    v.ifDev.AutoNeg = m.ifDev.AutoNeg;
    v.ifDev.Speed = m.ifDev.Speed;
    v.ifDev.Duplex = m.ifDev.Duplex;
    v.ifDev.MTU = m.ifDev.MTU;

    v.ifVlan.u8Enabled = m.ifVlan.u8Enabled;
    v.ifVlan.u16ID = m.ifVlan.u16ID;
    v.ifVlan.u8Priority = m.ifVlan.u8Priority;

    v.ifIPv4.u8Enabled = m.ifIPv4.u8Enabled;
    v.ifIPv4.DDNS = m.ifIPv4.DDNS;
    v.ifIPv4.ArpResp = m.ifIPv4.ArpResp;
    if (!null_v4(m.ifIPv4.Netmask)) {
        put_text(v.ifIPv4.Netmask, m.ifIPv4.Netmask);
    }
    // Inside std::pair the arrays decay to pointers, so writing through dst lands in v itself. The
    // array sizes are lost on the way, which is why the length is the constant and the null test
    // is spelled out instead of calling null_v4.
    for (auto [dst, src] : {std::pair{v.ifIPv4.addr, m.ifIPv4.addr}, std::pair{v.ifIPv4.szGW, m.ifIPv4.szGW},
                            std::pair{v.ifIPv4.szDNS1, m.ifIPv4.szDNS1}, std::pair{v.ifIPv4.szDNS2, m.ifIPv4.szDNS2},
                            std::pair{v.ifIPv4.szDNS3, m.ifIPv4.szDNS3}}) {
        if (!(src[0] == '\0' || std::strcmp(src, "0.0.0.0") == 0)) {
            std::memcpy(dst, src, TARMEL_V4_ADDR_LEN);
            dst[TARMEL_V4_ADDR_LEN - 1] = '\0';
        }
    }

    v.ifIPv6.u8Enabled = m.ifIPv6.u8Enabled;
    v.ifIPv6.DDNS = m.ifIPv6.DDNS;
    // The prefix length goes along only with an address: a record with a prefix but no static
    // address leaves both marked unchanged, so the check is not asked about a prefix that belongs
    // to nothing.
    if (!null_v6(m.ifIPv6_static.szAddr)) {
        put_text(v.ifIPv6_static.szAddr, m.ifIPv6_static.szAddr);
        v.ifIPv6_static.PrefL = m.ifIPv6_static.PrefL;
    }
    if (m.ifIPv6_static.AddrEna != 0) {
        v.ifIPv6_static.AddrEna = m.ifIPv6_static.AddrEna;
    }
    // The same pointer pairs as for IPv4. IsNullV6Addr is used rather than one fixed text because
    // a null IPv6 address can be written in several ways.
    for (auto [dst, src] : {std::pair{v.ifIPv6.szGW, m.ifIPv6.szGW}, std::pair{v.ifIPv6.szDNS1, m.ifIPv6.szDNS1},
                            std::pair{v.ifIPv6.szDNS2, m.ifIPv6.szDNS2}, std::pair{v.ifIPv6.szDNS3, m.ifIPv6.szDNS3}}) {
        if (!(src[0] == '\0' || IsNullV6Addr(src) != 0)) {
            std::memcpy(dst, src, TARMEL_V6_ADDR_LEN);
            dst[TARMEL_V6_ADDR_LEN - 1] = '\0';
        }
    }
    if (!empty_text(m.ifIPv6.szDUID)) {
        put_text(v.ifIPv6.szDUID, m.ifIPv6.szDUID);
    }
    v.ifIPv6.u16TrafficClass = m.ifIPv6.u16TrafficClass;
    v.ifIPv6.u16HopLimit = m.ifIPv6.u16HopLimit;
    v.ifIPv6.u8RouterEnable = m.ifIPv6.u8RouterEnable;
    // Each field of a static router is filtered on its own, so a router with an address but no MAC
    // asks for the address alone.
    for (int i = 0; i < 2; ++i) {
        const TARMEL_V6ROUTER &s = m.ifIPv6_router_static[i];
        TARMEL_V6ROUTER &d = v.ifIPv6_router_static[i];
        if (!null_v6(s.szAddr)) {
            put_text(d.szAddr, s.szAddr);
        }
        if (!zero_mac(s.au8MAC)) {
            std::memcpy(d.au8MAC, s.au8MAC, 6);
        }
        if (s.u16PrefixLen != 0) {
            d.u16PrefixLen = s.u16PrefixLen;
        }
        if (!null_v6(s.szPrefixValue)) {
            put_text(d.szPrefixValue, s.szPrefixValue);
        }
    }
    return v;
}

} // namespace

// Works on a copy and leaves the source untouched. Run this before any string function sees a
// record: the comparisons in this file rely on a zero byte inside each text field.
TARMEL_IFCONF bounded_ifconf(const TARMEL_IFCONF &raw)
{
    TARMEL_IFCONF r = raw;
    terminate(r.szDevName);
    // The list holds plain pointers, so terminate() cannot deduce a size; the last index comes
    // from the address length constant. A field of another size must not be added to this list.
    for (char *t : {r.ifIPv4.addr, r.ifIPv4.Netmask, r.ifIPv4.szGW, r.ifIPv4.szDNS1, r.ifIPv4.szDNS2,
                    r.ifIPv4.szDNS3}) {
        t[TARMEL_V4_ADDR_LEN - 1] = '\0';
    }
    for (char *t : {r.ifIPv6.szGW, r.ifIPv6.szDNS1, r.ifIPv6.szDNS2, r.ifIPv6.szDNS3}) {
        t[TARMEL_V6_ADDR_LEN - 1] = '\0';
    }
    terminate(r.ifIPv6.szDUID);
    for (TARMEL_V6ADDR *a : {&r.ifIPv6_linklocal, &r.ifIPv6_static, &r.ifIPv6_dhcp}) {
        terminate(a->szAddr);
    }
    for (auto &a : r.ifIPv6_stateless) {
        terminate(a.szAddr);
    }
    for (int i = 0; i < 2; ++i) {
        for (TARMEL_V6ROUTER *rt : {&r.ifIPv6_router_static[i], &r.ifIPv6_router_dynamic[i]}) {
            terminate(rt->szAddr);
            terminate(rt->szPrefixValue);
        }
    }
    terminate(r.szHostName);
    return r;
}

TARMEL_GLBCONF bounded_glbconf(const TARMEL_GLBCONF &raw)
{
    TARMEL_GLBCONF r = raw;
    terminate(r.szHostName);
    terminate(r.szDomainName);
    return r;
}

// Judges in three stages: the bare request, then the merged record turned back into a request,
// then the values that such a request does not carry. A request can pass the first stage and fail
// the second, when a value is fine by itself but does not fit what is already in force.
uint32_t judge_interface_request(RequestCheck check, int abs_id, const TARMEL_IFCONF &in_force,
                                 const TARMEL_IFCONF &pending, const uint8_t defmac[6], TARMEL_IFCONF *merged)
{
    // Interface numbers start at 1, so 0 is refused as well. This comes before the cast to
    // unsigned below, which would turn a negative number into a large one.
    if (abs_id < 1 || abs_id > TARMEL_MAX_IF) {
        return TARMEL_E_INVALID_IFID;
    }
    // The request's own fields first: the first fault names what was asked.
    TARMEL_IFCONF req = bounded_ifconf(pending);
    // The check takes its request by non-const reference, so it works on the copy req and pending
    // stays as it was passed. The merge below uses req as the check left it.
    const auto id = static_cast<uint32_t>(abs_id);
    if (uint32_t rc = check(id, req); rc != TARMEL_OK) {
        return rc;
    }
    TARMEL_IFCONF m = merge_ifconf(bounded_ifconf(in_force), req, defmac);
    TARMEL_IFCONF whole = whole_record_request(m);
    if (uint32_t rc = check(id, whole); rc != TARMEL_OK) {
        return rc;
    }
    // whole_record_request leaves out the host name, the DHCP mode and the autoconfiguration mode,
    // so the second check has not seen them; they are judged here on the merged record. An empty
    // host name means none and passes.
    if (!empty_text(m.szHostName) && IsValidHostname(m.szHostName) == 0) {
        return TARMEL_E_GLB_HOSTNAME;
    }
    if (IsValidDHCPv4(m.ifIPv4.DHCP) == 0 || IsValidAutoConfv6(m.ifIPv6.AutoConf) == 0) {
        return TARMEL_E_INVALID_ARG;
    }
    *merged = m;
    return TARMEL_OK;
}

// Reuses the request path with a request in which every field is marked unchanged, so that the
// section alone decides the outcome. The merged record is thrown away; only the status matters.
uint32_t judge_loaded_section(RequestCheck check, int abs_id, const TARMEL_IFCONF &loaded)
{
    TARMEL_IFCONF nothing;
    uint16_t size = sizeof nothing;
    murb_tarmel_ifconfdatainit(&nothing, &size);
    static const uint8_t no_default_mac[6] = {};
    TARMEL_IFCONF merged;
    return judge_interface_request(check, abs_id, loaded, nothing, no_default_mac, &merged);
}

// Searches the table from the top and returns a literal, which the caller must not free.
// TARMEL_E_REQ_V4_GW, for example, gives "ifconfig_v4_gateway". TARMEL_E_GLB_HOSTNAME and
// TARMEL_E_INVALID_ARG, which judge_interface_request can also return, have no row and give the
// empty text, so callers need a wording for that case.
const char *section_key_of_fault(uint32_t status)
{
    // The request faults that stand for one key of a section (the loader's
    // key table gives each key the fault of a request setting it).
    static const struct {
        uint32_t status;
        const char *key;
    } keys[] = {
        {TARMEL_E_REQ_IF_ENABLED, "ifconfig_enable"},   {TARMEL_E_REQ_MAC, "ifconfig_dev_mac"},
        {TARMEL_E_REQ_AUTONEG, "ifconfig_dev_autoneg"}, {TARMEL_E_REQ_SPEED, "ifconfig_dev_speed"},
        {TARMEL_E_REQ_DUPLEX, "ifconfig_dev_duplex"},   {TARMEL_E_REQ_MTU, "ifconfig_dev_mtu"},
        {TARMEL_E_REQ_VLAN_ID, "ifconfig_vlan_id"},     {TARMEL_E_REQ_VLAN_PRIORITY, "ifconfig_vlan_priority"},
        {TARMEL_E_REQ_V4_ADDR, "ifconfig_v4_addr"},     {TARMEL_E_REQ_V4_NETMASK, "ifconfig_v4_netmask"},
        {TARMEL_E_REQ_V4_GW, "ifconfig_v4_gateway"},    {TARMEL_E_REQ_V4_DNS1, "ifconfig_v4_dns1"},
        {TARMEL_E_REQ_V4_DNS2, "ifconfig_v4_dns2"},     {TARMEL_E_REQ_V4_DNS3, "ifconfig_v4_dns3"},
        {TARMEL_E_REQ_V6_ADDR, "ifconfig_v6_addr1"},    {TARMEL_E_REQ_V6_PREFIX, "ifconfig_v6_prefix1"},
        {TARMEL_E_REQ_V6_GW, "ifconfig_v6_gateway"},    {TARMEL_E_REQ_V6_DNS1, "ifconfig_v6_dns1"},
        {TARMEL_E_REQ_V6_DNS2, "ifconfig_v6_dns2"},     {TARMEL_E_REQ_V6_DNS3, "ifconfig_v6_dns3"},
        {TARMEL_E_REQ_V6_DUID, "ifconfig_v6_DUID"},     {TARMEL_E_REQ_V6_TRAFFIC_CLASS, "ifconfig_v6_traffic_class"},
        {TARMEL_E_REQ_V6_HOP_LIMIT, "ifconfig_v6_hop_limit"},
    };
    for (const auto &k : keys) {
        if (k.status == status) {
            return k.key;
        }
    }
    return "";
}

} // namespace toolcommon
