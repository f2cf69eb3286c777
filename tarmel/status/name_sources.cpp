// Where DNS servers, the domain name and the host name come from: option
// bits of ifIPv4.DHCP and ifIPv6.AutoConf, read from the persistent
// section and changed by change requests to the daemon.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/text.hpp"
#include "core/wait.hpp"
#include "status/status_internal.hpp"
#include "tarmel.h"
#include "tarmelsvc.h"

namespace tarmel::status {
namespace {

constexpr uint16_t BIT_DNS = 0x02;    // v4_dhcp_get_dns, v6_dhcp_get_dns
constexpr uint16_t BIT_DOMAIN = 0x04; // v4_dhcp_get_domain, v6_dhcp_get_domain
constexpr uint16_t BIT_GET_HOSTNAME = 0x08;
constexpr uint16_t BIT_SEND_HOSTNAME = 0x01;
constexpr uint8_t WIFI_CONFIG_ID = 4;

// The messages of these operations go to standard output.
__attribute__((format(printf, 1, 2))) void print(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::fflush(stdout);
}

bool has_2nd_port() noexcept
{
    int32_t value = 0;
    return qav_config_get_int("has_2nd_port", &value) != 0 && value != 0;
}

bool wifi_family() noexcept
{
    const char *family = std::getenv("NETWORK_FAMILY");
    return family != nullptr && std::strstr(family, "wifi") != nullptr;
}

// The section that spells the sources: that of interface 1, or of
// interface 3 when it is the Wi-Fi port of a platform with a second port.
uint32_t source_section(uint32_t absIFId, TARMEL_IFCONF &p) noexcept
{
    const uint32_t which = absIFId == 3 && has_2nd_port() && wifi_family() ? 3 : 1;
    return load_persistent(which, p);
}

uint32_t get_source(const char *fn, uint32_t absIFId, uint16_t bit, const char *mismatch, uint8_t *source) noexcept
{
    if (!valid_ifid(absIFId)) {
        return TARMEL_E_INVALID_IFID;
    }
    if (source == nullptr) {
        return TARMEL_E_SECTION_UNUSABLE;
    }
    TARMEL_IFCONF p;
    uint32_t rc = source_section(absIFId, p);
    if (rc != TARMEL_OK) {
        return rc;
    }
    const bool v4 = (p.ifIPv4.DHCP & bit) != 0;
    const bool v6 = (p.ifIPv6.AutoConf & bit) != 0;
    if (v4 != v6) {
        print(mismatch, fn);
        return TARMEL_E_CONFIG_INCONSISTENT;
    }
    *source = v4 ? TARMEL_SOURCE_DHCP : TARMEL_SOURCE_STATIC;
    return TARMEL_OK;
}

// A source is DHCP or static; any other is refused with the message
// "<fn> : <what> Source error".
bool check_source(const char *fn, const char *what, int32_t source) noexcept
{
    if (source == TARMEL_SOURCE_DHCP || source == TARMEL_SOURCE_STATIC) {
        return true;
    }
    print("%s : %s Source error\n", fn, what);
    return false;
}

// Source 1 sets the bit in both option words, source 2 clears it.
void set_source_bits(TARMEL_IFCONF &r, int32_t source, uint16_t bit) noexcept
{
    if (source == TARMEL_SOURCE_DHCP) {
        r.ifIPv4.DHCP = static_cast<uint16_t>(r.ifIPv4.DHCP | bit);
        r.ifIPv6.AutoConf = static_cast<uint16_t>(r.ifIPv6.AutoConf | bit);
    } else {
        r.ifIPv4.DHCP = static_cast<uint16_t>(r.ifIPv4.DHCP & ~bit);
        r.ifIPv6.AutoConf = static_cast<uint16_t>(r.ifIPv6.AutoConf & ~bit);
    }
}

// The option bits of a source, with the bit set in both masks.
void apply_source(TARMEL_IFCONF &r, int32_t source, uint16_t bit) noexcept
{
    set_source_bits(r, source, bit);
    r.ifIPv4.DHCPMask = static_cast<uint16_t>(r.ifIPv4.DHCPMask | bit);
    r.ifIPv6.AutoConfMask = static_cast<uint16_t>(r.ifIPv6.AutoConfMask | bit);
}

// Sends a copy of the request (the check may adjust what it is given).
uint32_t send(const char *fn, uint32_t absIFId, const TARMEL_IFCONF &request, const RequesterTag &tag) noexcept
{
    TARMEL_IFCONF copy = request;
    uint32_t rc = murb_tarmel_ifconfset(static_cast<int32_t>(absIFId), &copy, tag.c_str());
    if (rc != TARMEL_OK) {
        print("%s : call murb_tarmel_ifconfset fail. rt:0x%x\n", fn, rc);
    }
    return rc;
}

// Builds the request of a source set and sends it: to interfaces 1 and 3 on
// a platform with a second port (the code of the second send counts), else
// to absIFId alone, which sets sent_alone. The code of the data init
// (message printed) when no request could be built.
uint32_t send_source(const char *fn, int line, uint32_t absIFId, int32_t source, uint16_t bit,
                     const char *hostname, bool &sent_alone) noexcept
{
    sent_alone = false;
    // A host name that does not end inside its field is refused, not cut.
    if (hostname != nullptr && !text_in_field(hostname, HOST_NAME_FIELD)) {
        return TARMEL_E_INVALID_ARG;
    }
    TARMEL_IFCONF request;
    uint32_t rc = prepare_request(request);
    if (rc != TARMEL_OK) {
        print("%s : call murb_tarmel_ifconfdatainit fail\n", fn);
        return rc;
    }
    apply_source(request, source, bit);
    if (hostname != nullptr) {
        copy_text(request.szHostName, hostname);
    }
    RequesterTag tag(fn, line);
    if (has_2nd_port()) {
        send(fn, 1, request, tag);
        return send(fn, 3, request, tag);
    }
    sent_alone = true;
    return send(fn, absIFId, request, tag);
}

// The argument checks of the host-name flag tests: TARMEL_E_SECTION_UNUSABLE
// for a missing flag, then TARMEL_E_INVALID_IFID for an abstract interface
// ID out of range; else 0.
uint32_t check_flag_args(uint32_t absIFId, const uint8_t *flag) noexcept
{
    if (flag == nullptr) {
        return TARMEL_E_SECTION_UNUSABLE;
    }
    return valid_ifid(absIFId) ? TARMEL_OK : TARMEL_E_INVALID_IFID;
}

} // namespace
} // namespace tarmel::status

using namespace tarmel;
using namespace tarmel::status;

extern "C" {

TARMEL_API uint32_t murb_tarmel_getDnsSource(uint32_t absIFId, uint8_t *source)
{
    const tarmel::OperationBound bound;
    return get_source(__func__, absIFId, BIT_DNS, "%s : v4 DNS setting and v6 DNS setting are not the same\n",
                      source);
}

TARMEL_API uint32_t murb_tarmel_getDomainSource(uint32_t absIFId, uint8_t *source)
{
    const tarmel::OperationBound bound;
    return get_source(__func__, absIFId, BIT_DOMAIN,
                      "%s : v4 Domain setting and v6 Domain setting are not the same\n", source);
}

TARMEL_API uint32_t murb_tarmel_setDnsSource(uint32_t absIFId, int32_t source, const char *hostname)
{
    const tarmel::OperationBound bound;
    (void)absIFId; // the sources belong to interface 1 (and 3 with a second port)
    if (!check_source(__func__, "DNS", source)) {
        return TARMEL_E_INVALID_ARG;
    }
    bool sent_alone = false;
    return send_source(__func__, __LINE__, 1, source, BIT_DNS, hostname, sent_alone);
}

TARMEL_API uint32_t murb_tarmel_UpdateDnsSource(int32_t source, TARMEL_IFCONF *request)
{
    const tarmel::OperationBound bound;
    if (!check_source(__func__, "DNS", source)) {
        return TARMEL_E_INVALID_ARG;
    }
    if (request == nullptr) {
        return TARMEL_E_SECTION_UNUSABLE;
    }
    apply_source(*request, source, BIT_DNS);
    return TARMEL_OK;
}

TARMEL_API uint32_t murb_tarmel_setDomainSource(uint32_t absIFId, int32_t source, const char *hostname)
{
    const tarmel::OperationBound bound;
    const bool wifi = wifi_family();
    if (!check_source(__func__, "Domain", source)) {
        return TARMEL_E_INVALID_ARG;
    }
    bool sent_alone = false;
    uint32_t rc = send_source(__func__, __LINE__, absIFId, source, BIT_DOMAIN, hostname, sent_alone);
    if (!sent_alone || absIFId != 3 || !wifi) {
        return rc;
    }
    // The Wi-Fi section is written at once, beside the request.
    TARMEL_IFCONF section;
    uint32_t lrc = tarmel_netconfig_load_netconfig(WIFI_CONFIG_ID, &section);
    if (lrc != TARMEL_OK) {
        print("%s : call tarmel_netconfig_load_netconfig fail. rt:0x%x\n", __func__, lrc);
        return lrc;
    }
    set_source_bits(section, source, BIT_DOMAIN);
    uint32_t src = tarmel_netconfig_save_netconfig(WIFI_CONFIG_ID, &section);
    if (src != TARMEL_OK) {
        print("%s : call tarmel_netconfig_save_netconfig fail. rt:0x%x\n", __func__, src);
    }
    return src;
}

TARMEL_API uint32_t murb_tarmel_hostnameSrcConfig(uint32_t absIFId, uint32_t fromDhcp, const char *hostname)
{
    const tarmel::OperationBound bound;
    if (hostname == nullptr) {
        return TARMEL_E_SECTION_UNUSABLE;
    }
    const std::optional<std::string_view> name = text_in_field(hostname, HOST_NAME_FIELD);
    if (!name) {
        return TARMEL_E_INVALID_ARG; // refused, not cut
    }
    TARMEL_IFCONF request;
    uint32_t rc = prepare_request(request);
    if (rc != TARMEL_OK) {
        return rc;
    }
    if (!valid_ifid(absIFId)) {
        return TARMEL_E_INVALID_IFID;
    }
    const uint16_t set = fromDhcp != 0 ? BIT_GET_HOSTNAME : BIT_SEND_HOSTNAME;
    const uint16_t clear = fromDhcp != 0 ? BIT_SEND_HOSTNAME : BIT_GET_HOSTNAME;
    request.ifIPv4.DHCP = static_cast<uint16_t>((request.ifIPv4.DHCP | set) & ~clear);
    request.ifIPv4.DHCPMask = static_cast<uint16_t>(request.ifIPv4.DHCPMask | BIT_GET_HOSTNAME | BIT_SEND_HOSTNAME);
    copy_text(request.szHostName, *name);
    RequesterTag tag(__func__, __LINE__);
    return murb_tarmel_ifconfset(static_cast<int32_t>(absIFId), &request, tag.c_str());
}

TARMEL_API uint32_t murb_tarmel_isHostnameFromDHCP(uint32_t absIFId, uint8_t *flag)
{
    const tarmel::OperationBound bound;
    uint32_t rc = check_flag_args(absIFId, flag);
    if (rc != TARMEL_OK) {
        return rc;
    }
    TARMEL_IFCONF live;
    rc = read_live(absIFId, live);
    if (rc != TARMEL_OK) {
        return rc;
    }
    *flag = (live.ifIPv4.DHCP & BIT_GET_HOSTNAME) != 0 ? 1 : 0;
    return TARMEL_OK;
}

TARMEL_API uint32_t murb_tarmel_isHostnameValidFromDHCP(uint32_t absIFId, uint8_t *flag)
{
    const tarmel::OperationBound bound;
    uint32_t rc = check_flag_args(absIFId, flag);
    if (rc != TARMEL_OK) {
        return rc;
    }
    TARMEL_V4DHCP lease;
    rc = murb_tarmel_ifconfv4_getdhcp(absIFId, &lease);
    if (rc == TARMEL_OK) {
        *flag = lease.u8HostnameValid;
    }
    return rc;
}

} // extern "C"
