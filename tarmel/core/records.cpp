// Data-init of change requests: records that change nothing, to which a
// caller adds only the fields it wants changed.
#include <cstring>
#include <initializer_list>

#include "core/records.hpp"

namespace tarmel {

// Writes only the first byte of each text, so the record must already be zeroed: the bytes behind
// the marker are then NUL and end the text. Both callers here clear it first.
void init_nochange_router(TARMEL_V6ROUTER &r) noexcept
{
    r.szAddr[0] = TARMEL_TEXT_NOCHANGE;
    r.szPrefixValue[0] = TARMEL_TEXT_NOCHANGE;
    r.u16PrefixLen = TARMEL_U16_NOCHANGE;
}

void init_nochange_ifconf(TARMEL_IFCONF &r) noexcept
{
    // Has to come before the markers, which it would otherwise wipe; a field given no value below
    // stays zero.
    std::memset(&r, 0, sizeof r);
    r.ifDev.au8MAC[0] = 1; // the no-change MAC 01:00:00:00:00:00
    r.ifVlan.u8Priority = TARMEL_U8_NOCHANGE;
    r.ifVlan.NCSIFilter = TARMEL_U8_NOCHANGE;
    r.u32UsbAddrSave = 1;

    for (char *text : {r.ifIPv4.addr, r.ifIPv4.Netmask, r.ifIPv4.szGW, r.ifIPv4.szDNS1, r.ifIPv4.szDNS2,
                       r.ifIPv4.szDNS3, r.ifIPv6.szGW, r.ifIPv6.szDNS1, r.ifIPv6.szDNS2, r.ifIPv6.szDNS3,
                       r.ifIPv6.szDUID}) {
        text[0] = TARMEL_TEXT_NOCHANGE;
    }
    for (TARMEL_V6ADDR *a : {&r.ifIPv6_linklocal, &r.ifIPv6_static, &r.ifIPv6_dhcp}) {
        a->szAddr[0] = TARMEL_TEXT_NOCHANGE;
        a->PrefL = TARMEL_U16_NOCHANGE;
    }
    for (auto &a : r.ifIPv6_stateless) {
        a.szAddr[0] = TARMEL_TEXT_NOCHANGE;
        a.PrefL = TARMEL_U16_NOCHANGE;
    }
    r.ifIPv6.u16TrafficClass = TARMEL_U16_NOCHANGE;
    r.ifIPv6.u16HopLimit = TARMEL_U16_NOCHANGE;
    // Of the three single addresses only the static one gets an AddrEna marker; in the other two
    // it stays zero.
    r.ifIPv6_static.AddrEna = TARMEL_U8_NOCHANGE;
    r.ifIPv6.u8RouterEnable = TARMEL_U8_NOCHANGE;
    for (TARMEL_V6ROUTER *rt : {&r.ifIPv6_router_static[0], &r.ifIPv6_router_static[1],
                                &r.ifIPv6_router_dynamic[0], &r.ifIPv6_router_dynamic[1]}) {
        init_nochange_router(*rt);
        // The router helper does not touch the MAC, so it is marked here; a record from
        // murb_tarmel_routerconfdatainit keeps an all-zero MAC instead.
        rt->au8MAC[0] = 1;
    }
}

void init_nochange_glbconf(TARMEL_GLBCONF &r) noexcept
{
    std::memset(&r, 0, sizeof r);
    r.szHostName[0] = TARMEL_TEXT_NOCHANGE;
    r.szDomainName[0] = TARMEL_TEXT_NOCHANGE;
}

} // namespace tarmel

using namespace tarmel;

extern "C" {

// A null record or a *size below the structure's size fails and stores the needed size, so a
// caller can ask with a null record, then call again with that value. A larger *size is accepted
// and left as it is.
TARMEL_API uint32_t murb_tarmel_ifconfdatainit(TARMEL_IFCONF *record, uint16_t *size)
{
    if (size == nullptr) {
        return TARMEL_E_BUFFER_TOO_SMALL;
    }
    if (*size < sizeof(TARMEL_IFCONF) || record == nullptr) {
        *size = sizeof(TARMEL_IFCONF);
        return TARMEL_E_BUFFER_TOO_SMALL;
    }
    init_nochange_ifconf(*record);
    return TARMEL_OK;
}

TARMEL_API uint32_t murb_tarmel_glbconfdatainit(TARMEL_GLBCONF *record, uint16_t *size)
{
    if (size == nullptr) {
        return TARMEL_E_BUFFER_TOO_SMALL;
    }
    if (*size < sizeof(TARMEL_GLBCONF) || record == nullptr) {
        *size = sizeof(TARMEL_GLBCONF);
        return TARMEL_E_BUFFER_TOO_SMALL;
    }
    init_nochange_glbconf(*record);
    return TARMEL_OK;
}

TARMEL_API uint32_t murb_tarmel_routerconfdatainit(TARMEL_V6ROUTER *record, uint16_t *size)
{
    if (size == nullptr) {
        return TARMEL_E_BUFFER_TOO_SMALL;
    }
    if (*size < sizeof(TARMEL_V6ROUTER) || record == nullptr) {
        *size = sizeof(TARMEL_V6ROUTER);
        return TARMEL_E_BUFFER_TOO_SMALL;
    }
    // Unlike the interface and global helpers, the router helper does not clear the record itself.
    std::memset(record, 0, sizeof *record);
    init_nochange_router(*record);
    return TARMEL_OK;
}

} // extern "C"
