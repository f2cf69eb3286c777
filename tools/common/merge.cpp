/*
 * Builds the new record by copying the current one and laying the request over it field by field,
 * so whatever the request leaves alone keeps its current value. Small take_ helpers each compare a
 * request value with a leave-unchanged marker, and the two merge functions choose the marker for
 * each field. The markers differ between fields (0, LAN_NOCHANGE, the TARMEL_ NOCHANGE values, a
 * special MAC), so a new field needs the one its senders use. Neither input is modified.
 */
#include "merge.hpp"

#include <cstring>

namespace toolcommon {
namespace {

// Only the first byte is compared with the marker, so the rest of a marked text is ignored. Both
// arrays must have the same size N, which the template enforces at compile time.
template <size_t N> void take_text(char (&dst)[N], const char (&src)[N])
{
    if (static_cast<unsigned char>(src[0]) != TARMEL_TEXT_NOCHANGE) {
        std::memcpy(dst, src, N);
        // A request text that fills its array without a terminator is cut by one character here,
        // so the record holds a proper C string.
        dst[N - 1] = '\0';
    }
}

void take_u8(uint8_t &dst, uint8_t src, uint8_t marker)
{
    if (src != marker) {
        dst = src;
    }
}

void take_u16(uint16_t &dst, uint16_t src, uint16_t marker)
{
    if (src != marker) {
        dst = src;
    }
}

// Bits outside the mask keep their old value, and request bits outside it are dropped. With dst
// 0x81, bits 0x08 and mask 0x09 the result is 0x80 | 0x08 = 0x88.
void take_bits(uint16_t &dst, uint16_t bits, uint16_t mask)
{
    dst = static_cast<uint16_t>((dst & ~mask) | (bits & mask));
}

// Compares the first byte with b0 and the other five with rest, which is enough to express the
// special MACs used here: 01:00:00:00:00:00, all ff and all zero.
bool is_mac(const uint8_t *m, uint8_t b0, uint8_t rest)
{
    if (m[0] != b0) {
        return false;
    }
    for (int i = 1; i < 6; ++i) {
        if (m[i] != rest) {
            return false;
        }
    }
    return true;
}

bool nochange_mac(const uint8_t *m)
{
    return is_mac(m, 1, 0);
}

// with_enable is false for the DHCP and stateless addresses: their AddrEna stays as in the current
// record, whatever the request says.
void take_v6addr(TARMEL_V6ADDR &dst, const TARMEL_V6ADDR &src, bool with_enable)
{
    take_text(dst.szAddr, src.szAddr);
    take_u16(dst.PrefL, src.PrefL, TARMEL_U16_NOCHANGE);
    if (with_enable) {
        take_u8(dst.AddrEna, src.AddrEna, TARMEL_U8_NOCHANGE);
    }
}

void take_router(TARMEL_V6ROUTER &dst, const TARMEL_V6ROUTER &src)
{
    take_text(dst.szAddr, src.szAddr);
    if (!nochange_mac(src.au8MAC)) {
        std::memcpy(dst.au8MAC, src.au8MAC, 6);
    }
    take_u16(dst.u16PrefixLen, src.u16PrefixLen, TARMEL_U16_NOCHANGE);
    take_text(dst.szPrefixValue, src.szPrefixValue);
}

} // namespace

TARMEL_IFCONF merge_ifconf(const TARMEL_IFCONF &cur, const TARMEL_IFCONF &req, const uint8_t *default_mac)
{
    TARMEL_IFCONF r = cur;
    take_u8(r.u8IfEnabled, req.u8IfEnabled, LAN_NOCHANGE);
    take_u8(r.u8LinkStatus, req.u8LinkStatus, LAN_NOCHANGE);

    // The clear MAC has to be tested before the ordinary copy, or ff:ff:ff:ff:ff:ff would itself
    // land in the record. Without a default MAC, or with an all-zero one, the current MAC stays.
    if (is_mac(req.ifDev.au8MAC, 0xff, 0xff)) {
        if (default_mac != nullptr && !is_mac(default_mac, 0, 0)) {
            std::memcpy(r.ifDev.au8MAC, default_mac, 6);
        }
    } else if (!nochange_mac(req.ifDev.au8MAC)) {
        std::memcpy(r.ifDev.au8MAC, req.ifDev.au8MAC, 6);
    }
    // For these four device settings 0 is the leave-unchanged marker, so a request cannot set them
    // back to 0.
    take_u8(r.ifDev.AutoNeg, req.ifDev.AutoNeg, 0);
    take_u8(r.ifDev.Speed, req.ifDev.Speed, 0);
    take_u8(r.ifDev.Duplex, req.ifDev.Duplex, 0);
    take_u16(r.ifDev.MTU, req.ifDev.MTU, 0);

    take_u8(r.ifVlan.u8Enabled, req.ifVlan.u8Enabled, LAN_NOCHANGE);
    take_u16(r.ifVlan.u16ID, req.ifVlan.u16ID, 0);
    take_u8(r.ifVlan.u8Priority, req.ifVlan.u8Priority, TARMEL_U8_NOCHANGE);
    take_u8(r.ifVlan.NCSIFilter, req.ifVlan.NCSIFilter, TARMEL_U8_NOCHANGE);

    take_u8(r.ifIPv4.u8Enabled, req.ifIPv4.u8Enabled, LAN_NOCHANGE);
    // The renew bit exists only in requests.
    take_bits(r.ifIPv4.DHCP, req.ifIPv4.DHCP, static_cast<uint16_t>(req.ifIPv4.DHCPMask & ~0x10));
    // A mask has meaning only in a request. Clearing it keeps the current record's mask, copied at
    // the start, out of the result.
    r.ifIPv4.DHCPMask = 0;
    take_text(r.ifIPv4.addr, req.ifIPv4.addr);
    take_text(r.ifIPv4.Netmask, req.ifIPv4.Netmask);
    take_text(r.ifIPv4.szGW, req.ifIPv4.szGW);
    take_text(r.ifIPv4.szDNS1, req.ifIPv4.szDNS1);
    take_text(r.ifIPv4.szDNS2, req.ifIPv4.szDNS2);
    take_text(r.ifIPv4.szDNS3, req.ifIPv4.szDNS3);
    take_u8(r.ifIPv4.DDNS, req.ifIPv4.DDNS, LAN_NOCHANGE);
    take_u8(r.ifIPv4.ArpResp, req.ifIPv4.ArpResp, LAN_NOCHANGE);
    r.u32UsbAddrSave = 0;

    take_u8(r.ifIPv6.u8Enabled, req.ifIPv6.u8Enabled, LAN_NOCHANGE);
    take_bits(r.ifIPv6.AutoConf, req.ifIPv6.AutoConf, req.ifIPv6.AutoConfMask);
    r.ifIPv6.AutoConfMask = 0;
    take_v6addr(r.ifIPv6_static, req.ifIPv6_static, true);
    take_v6addr(r.ifIPv6_dhcp, req.ifIPv6_dhcp, false);
    for (int i = 0; i < TARMEL_V6_STATELESS_MAX; ++i) {
        take_v6addr(r.ifIPv6_stateless[i], req.ifIPv6_stateless[i], false);
    }
    take_text(r.ifIPv6.szGW, req.ifIPv6.szGW);
    take_text(r.ifIPv6.szDNS1, req.ifIPv6.szDNS1);
    take_text(r.ifIPv6.szDNS2, req.ifIPv6.szDNS2);
    take_text(r.ifIPv6.szDNS3, req.ifIPv6.szDNS3);
    take_u8(r.ifIPv6.DDNS, req.ifIPv6.DDNS, LAN_NOCHANGE);
    take_text(r.ifIPv6.szDUID, req.ifIPv6.szDUID);
    take_u16(r.ifIPv6.u16TrafficClass, req.ifIPv6.u16TrafficClass, TARMEL_U16_NOCHANGE);
    take_u16(r.ifIPv6.u16HopLimit, req.ifIPv6.u16HopLimit, TARMEL_U16_NOCHANGE);
    take_u8(r.ifIPv6.u8RouterEnable, req.ifIPv6.u8RouterEnable, TARMEL_U8_NOCHANGE);
    for (int i = 0; i < 2; ++i) {
        take_router(r.ifIPv6_router_static[i], req.ifIPv6_router_static[i]);
        take_router(r.ifIPv6_router_dynamic[i], req.ifIPv6_router_dynamic[i]);
    }
    // Here an empty name is what means unchanged, unlike the other texts, which use the marker
    // byte. A request therefore cannot empty the host name of an interface.
    if (req.szHostName[0] != '\0') {
        std::memcpy(r.szHostName, req.szHostName, sizeof r.szHostName);
        r.szHostName[sizeof r.szHostName - 1] = '\0';
    }
    return r;
}

TARMEL_GLBCONF merge_glbconf(const TARMEL_GLBCONF &cur, const TARMEL_GLBCONF &req)
{
    TARMEL_GLBCONF r = cur;
    take_text(r.szHostName, req.szHostName);
    take_text(r.szDomainName, req.szDomainName);
    // In the global record 0 means unchanged for these switches, where most interface switches use
    // LAN_NOCHANGE.
    take_u8(r.u8DNSEnable, req.u8DNSEnable, 0);
    take_u8(r.u8DDNSEnable, req.u8DDNSEnable, 0);
    take_u8(r.u8V6DNSPref, req.u8V6DNSPref, 0);
    // The reserved bytes have no marker and are taken from the request as they are, so a caller
    // that wants to keep them must send the current ones.
    std::memcpy(r.au8GlbReserved, req.au8GlbReserved, sizeof r.au8GlbReserved);
    return r;
}

} // namespace toolcommon
