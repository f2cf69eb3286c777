// IPv4 and VLAN views: the DHCPv4 lease the client left in /tmp, the
// persistent IPv4, VLAN and global settings, and the configuration dump
// request to the daemon.
#include <cstdio>

#include "core/ifname.hpp"
#include "core/text.hpp"
#include "core/wait.hpp"
#include "files/ini.hpp"
#include "status/status_internal.hpp"
#include "tarmel.h"
#include "tarmelsvc.h"

namespace tarmel::status {
namespace {

constexpr const char *V4_EMPTY = "0.0.0.0";
constexpr size_t LEASE_NAME_TEXT = 64; // domain and host name: at most 63 characters

void prepare_v4dhcp(TARMEL_V4DHCP &v) noexcept
{
    for (char *field : {v.addr, v.Netmask, v.szGW, v.szDNS1, v.szDNS2, v.szDNS3, v.szServerID}) {
        copy_text({field, TARMEL_V4_ADDR_LEN}, V4_EMPTY);
    }
    v.szDomain[0] = '\0';
    v.szHostname[0] = '\0';
    v.u8HostnameValid = 0;
}

// Copies text into the netmask field when it is a valid netmask; the
// field then bounds the addresses read after it, else none is bounded.
const char *copy_valid_netmask(const char *text, char (&field)[TARMEL_V4_ADDR_LEN]) noexcept
{
    if (IsValidNetmask(text) == 0) {
        return nullptr;
    }
    copy_text(field, text);
    return field;
}

// Reads the lease keys in order; a missing key ends the reading.
void read_lease(const LeaseFile &lease, TARMEL_V4DHCP &v) noexcept
{
    // The netmask comes first because it bounds the checks of ip and gw. Without the key nothing
    // else is read, while a present but invalid netmask only removes that bound.
    const char *text = lease.find("dhcpinfo:nm");
    if (text == nullptr) {
        return;
    }
    const char *netmask = copy_valid_netmask(text, v.Netmask);
    struct AddressKey {
        const char *key;
        char *field;
        bool with_netmask;
    };
    // The order decides what a short lease yields: with nm, ip and gw but no dns1, reading ends at
    // dns1, and a dns2, sid, domain or hostname further on is not looked at.
    const AddressKey keys[] = {
        {"dhcpinfo:ip", v.addr, true},       {"dhcpinfo:gw", v.szGW, true},
        {"dhcpinfo:dns1", v.szDNS1, false},  {"dhcpinfo:dns2", v.szDNS2, false},
        {"dhcpinfo:dns3", v.szDNS3, false},  {"dhcpinfo:sid", v.szServerID, false},
    };
    for (const AddressKey &k : keys) {
        text = lease.find(k.key);
        if (text == nullptr) {
            return;
        }
        // The result is ignored on purpose of the loop: an invalid text leaves the field at its
        // default and the next key is still read, whereas a missing key ends everything.
        copy_valid_address(2, text, k.field, k.with_netmask ? netmask : nullptr);
    }
    text = lease.find("dhcpinfo:domain");
    if (text == nullptr) {
        return;
    }
    // The domain is taken without a validity check, unlike the host name below, and is bounded by
    // LEASE_NAME_TEXT.
    copy_text({v.szDomain, LEASE_NAME_TEXT}, text);

    text = lease.find("dhcpinfo:hostname");
    if (text == nullptr) {
        return;
    }
    // A host name that fails the check leaves szHostname empty and the flag 0, so the flag tells
    // whether the text may be used.
    v.u8HostnameValid = IsValidHostname(text) != 0 ? 1 : 0;
    if (v.u8HostnameValid != 0) {
        copy_text({v.szHostname, LEASE_NAME_TEXT}, text);
    }
}

} // namespace
} // namespace tarmel::status

using namespace tarmel;
using namespace tarmel::status;

extern "C" {

TARMEL_API uint32_t murb_tarmel_ifconfv4_getdhcp(uint32_t absIFId, TARMEL_V4DHCP *out)
{
    const tarmel::OperationBound bound;
    uint32_t rc = check_view_args(absIFId, out != nullptr);
    if (rc != TARMEL_OK) {
        return rc;
    }
    TARMEL_IFCONF live;
    // The live record supplies the device name that selects the lease file. *out is not touched
    // until this read has succeeded.
    if (read_live(absIFId, live) != TARMEL_OK) {
        return TARMEL_E_LIVE_RECORD;
    }
    prepare_v4dhcp(*out);
    // A missing or refused lease never reaches the lambda; the call then still returns TARMEL_OK
    // with the defaults in place.
    read_lease_file(__func__, live.szDevName, "_dhcpinfo", [&](const LeaseFile &lease) { read_lease(lease, *out); });
    return TARMEL_OK;
}

TARMEL_API uint32_t murb_tarmel_ifconfv4_getstatic(uint32_t absIFId, TARMEL_V4STATIC *out)
{
    const tarmel::OperationBound bound;
    TARMEL_IFCONF p;
    uint32_t rc = view_section(absIFId, out != nullptr, p);
    if (rc != TARMEL_OK) {
        return rc;
    }
    for (char *field : {out->addr, out->Netmask, out->szGW, out->szDNS1, out->szDNS2, out->szDNS3}) {
        copy_text({field, TARMEL_V4_ADDR_LEN}, V4_EMPTY);
    }
    FieldText mask(p.ifIPv4.Netmask);
    const char *netmask = copy_valid_netmask(mask.c_str(), out->Netmask);
    struct AddressField {
        const char *from;
        char *to;
        bool with_netmask;
    };
    // These need names: the table below keeps pointers into them, which would dangle if they were
    // temporaries.
    FieldText addr(p.ifIPv4.addr), gw(p.ifIPv4.szGW), dns1(p.ifIPv4.szDNS1), dns2(p.ifIPv4.szDNS2),
        dns3(p.ifIPv4.szDNS3);
    const AddressField fields[] = {
        {addr.c_str(), out->addr, true},     {gw.c_str(), out->szGW, true},
        {dns1.c_str(), out->szDNS1, false},  {dns2.c_str(), out->szDNS2, false},
        {dns3.c_str(), out->szDNS3, false},
    };
    for (const AddressField &f : fields) {
        copy_valid_address(2, f.from, f.to, f.with_netmask ? netmask : nullptr);
    }
    // Copied as stored, whether or not the addresses above passed their checks.
    out->DHCP = p.ifIPv4.DHCP;
    return TARMEL_OK;
}

TARMEL_API uint32_t murb_tarmel_ifconfvlan_getstatic(uint32_t absIFId, TARMEL_VLANSTATIC *out)
{
    const tarmel::OperationBound bound;
    TARMEL_IFCONF p;
    uint32_t rc = view_section(absIFId, out != nullptr, p);
    if (rc != TARMEL_OK) {
        return rc;
    }
    // Plain copies with no validation; *out is written only once the section has loaded.
    out->u8Enabled = p.ifVlan.u8Enabled;
    out->u16ID = p.ifVlan.u16ID;
    out->u8Priority = p.ifVlan.u8Priority;
    out->NCSIFilter = p.ifVlan.NCSIFilter;
    return TARMEL_OK;
}

TARMEL_API uint32_t murb_tarmel_glbconfget_static(TARMEL_GLBCONF *out)
{
    const tarmel::OperationBound bound;
    if (out == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    // Global settings belong to no interface, so there is no ID to check and the loader's code
    // goes to the caller unchanged.
    return tarmel_netconfig_load_global(out);
}

TARMEL_API int tarmel_conf_dump(void)
{
    const tarmel::OperationBound bound;
    static constexpr const char *EVENT = "DisplayInterfaceConf";
    // Here 0 means failure, the reverse of the TARMEL_OK convention used by the other calls.
    if (qav_event_type_occurred(4, EVENT, 0, nullptr) == 0) {
        std::printf("qav_event_occurred failed for event '%s'\n", EVENT);
        // Flushed at once, since stdout is block-buffered when it goes to a pipe or file and the
        // message could appear late.
        std::fflush(stdout);
        return -1;
    }
    return 0;
}

} // extern "C"
