// Finding abstract interfaces by role, physical kind or device name, and
// the per-setting priority between abstract interfaces 1 and 3.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/wait.hpp"
#include "tarmel.h"
#include "tarmelsvc.h"

namespace tarmel {
namespace {

// Turns a role number, a physical kind or a device name into an abstract interface id, and weighs
// interfaces 1 and 3 against each other for a given setting. The role lookup walks the descriptors
// of the current network mode, the kind lookup relies on stored settings and the environment, and
// the name lookup scans the interface records. For the priority, nic_network_status packs the
// enable flags of both interfaces into one mask, murb_tarmel_multi_nic_priority reduces it to a
// small code, and murb_tarmel_getWorkingInterface turns that code into a device name.
struct IfType {
    uint32_t type;
    const char *name;
};
constexpr IfType IF_TYPES[] = {{1, "PrimaryNetwork"}, {2, "SecondaryNetwork"}, {15, "Usb"}, {0, nullptr}};

const char *if_type_name(uint32_t type)
{
    if (type > 15) {
        return nullptr;
    }
    // Type 0 passes the range test above but stops at the closing entry before any comparison, so
    // it gives nullptr just like a gap such as 3.
    for (const IfType *t = IF_TYPES; t->type != 0; ++t) {
        if (t->type == type) {
            return t->name;
        }
    }
    return nullptr;
}

// A read that fails yields 0, whatever the call left in v, so a setting that is absent counts as
// switched off.
int32_t store_int_or_zero(const char *key)
{
    int32_t v = 0;
    if (qav_config_get_int(key, &v) == 0) {
        v = 0;
    }
    return v;
}

bool env_contains(const char *name, std::string_view what)
{
    const char *v = std::getenv(name);
    return v != nullptr && std::string_view(v).find(what) != std::string_view::npos;
}

} // namespace
} // namespace tarmel

using namespace tarmel;

extern "C" {

TARMEL_API uint32_t murb_tarmel_getifidbytype(uint32_t type, uint8_t *out)
{
    const tarmel::OperationBound bound;
    const char *name = if_type_name(type);
    if (name == nullptr) {
        std::printf("%s : interface type %d is not supported\n", __func__, static_cast<int>(type));
        return TARMEL_E_DEVICE_TYPE_INVALID;
    }
    if (out == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    uint8_t mode = 0;
    uint32_t rc = murb_tarmel_netmgetmode(&mode);
    if (rc != 0) {
        std::printf("%s : get current mode fail\n", __func__);
        return rc;
    }
    rc = murb_tarmel_netmodeConvert_interface_to_tarmelConf(&mode);
    if (rc != 0) {
        std::printf("%s : netmode, Ostatus %x\n", __func__, rc);
        return rc;
    }
    std::array<TARMEL_DEVDESC, 4> devs{};
    uint8_t count = 0;
    uint32_t size = sizeof devs;
    rc = murb_tarmel_netmgetdev(mode, &count, devs.data(), &size);
    if (rc != 0) {
        std::printf("%s : get interface config fail\n", __func__);
        return rc;
    }
    // count is the highest id asked for below, and devs has room for four entries, so a larger
    // count is refused.
    if (count > 4) {
        std::printf("%s : interface number is exceeded\n", __func__);
        return TARMEL_E_NOT_FOUND;
    }
    for (int a = 1; a <= count; ++a) {
        TARMEL_ABSDESC abs{};
        rc = murb_tarmel_netmifgetdes(mode, a, &abs);
        if (rc != 0) {
            std::printf("%s : get interface descriptor fail\n", __func__);
            return rc;
        }
        // Ids run from 1, and the first descriptor with the role's name wins. *out is written only
        // here, so it keeps its old value on every error.
        if (field_text(abs.szIfName) == name) {
            *out = static_cast<uint8_t>(a);
            return TARMEL_OK;
        }
    }
    std::printf("%s : can't find interface type %d\n", __func__, static_cast<int>(type));
    return TARMEL_E_NOT_FOUND;
}

TARMEL_API uint32_t murb_tarmel_getifidbyphytype(int32_t type, uint8_t *out)
{
    const tarmel::OperationBound bound;
    const bool second = store_int_or_zero("has_2nd_port") != 0;
    const bool wifi_port = store_int_or_zero("has_wifi_port") != 0;
    const bool wifi_family = env_contains("NETWORK_FAMILY", "wifi");
    uint8_t id = 0;
    switch (type) {
    case 1:
        id = wifi_family ? 3 : 1;
        break;
    case 2:
        id = (!wifi_family && second) ? 3 : 0;
        break;
    case 3:
        id = 2;
        break;
    case 4:
        id = (wifi_family && wifi_port) ? 1 : 0;
        break;
    default:
        break;
    }
    // An unmatched kind is logged but still returns TARMEL_OK; the 0 stored in *out is what tells
    // a caller that there is no such interface.
    if (id == 0) {
        debug(LOG_REQ, "%s - invalid type (%d)\n", __func__, type);
    }
    if (out != nullptr) {
        *out = id;
    }
    return TARMEL_OK;
}

TARMEL_API uint32_t murb_tarmel_getifidbyname(const char *name, uint8_t *out)
{
    const tarmel::OperationBound bound;
    // A device name that fills its field without a NUL is no name.
    const std::optional<std::string_view> wanted = tarmel::text_in_field(name, tarmel::NAME_FIELD);
    if (!wanted || wanted->empty()) {
        std::printf("%s : interface name [%s] error\n", __func__, ""); // the name is empty or unreadable
        return TARMEL_E_DEVICE_TYPE_INVALID;
    }
    if (out == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    for (uint8_t a = 1; a <= TARMEL_MAX_IF; ++a) {
        TARMEL_IFCONF rec;
        // A record that can't be read is skipped, so it doesn't hide a match under a higher id.
        if (murb_tarmel_ifconfget(a, &rec) != 0) {
            continue;
        }
        if (field_text(rec.szDevName) == *wanted) {
            *out = a;
            return TARMEL_OK;
        }
    }
    std::printf("%s : interface name [%s] not found\n", "murb_tarmel_getifidbyname", name);
    return TARMEL_E_INVALID_IFID;
}

TARMEL_API uint32_t murb_tarmel_working_interface(uint8_t *out)
{
    const tarmel::OperationBound bound;
    if (out == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    const char *codename = std::getenv("QVR_CODENAME");
    const int32_t wifi = store_int_or_zero("has_wifi_port");
    if (codename != nullptr && std::strcmp(codename, "sorvin") == 0) {
        return murb_tarmel_getifidbyphytype(wifi != 0 ? 4 : 1, out);
    }
    return murb_tarmel_getifidbytype(1, out);
}

TARMEL_API uint32_t nic_network_status(int32_t property)
{
    const tarmel::OperationBound bound;
    uint32_t mask = 0;
    TARMEL_IFCONF a, b;
    if (murb_tarmel_ifconfget(1, &a) != 0 || murb_tarmel_ifconfget(3, &b) != 0) {
        debug(LOG_NETMODE, "%s() - failed to call murb_tarmel_ifconfget\n", __func__);
        mask = 0xFFFFFFFFu;
    } else {
        auto on = [](uint8_t v) { return v == LAN_TRUE; };
        // Interface 1 takes bits 0 to 2 and interface 3 the same bits shifted by 16: 0x1 IPv4, 0x2
        // IPv6, 0x4 interface enabled. The largest mask is 0x70007, so 0xFFFFFFFF can stand for a
        // failed read.
        mask |= on(a.u8IfEnabled) ? 0x4u : 0;
        mask |= on(a.ifIPv4.u8Enabled) ? 0x1u : 0;
        mask |= on(a.ifIPv6.u8Enabled) ? 0x2u : 0;
        mask |= on(b.u8IfEnabled) ? 0x40000u : 0;
        mask |= on(b.ifIPv4.u8Enabled) ? 0x10000u : 0;
        mask |= on(b.ifIPv6.u8Enabled) ? 0x20000u : 0;
    }
    std::array<char, 36> bits{};
    covert_to_bits(mask, bits.data(), bits.size());
    const char *prop = property >= 0 && property < 13 ? TARMEL_NETWORKCONF_PROP_STRING[property] : "";
    debug(LOG_NETMODE, "%s() - [%s] nic_network_mask:[%s]\n", __func__, prop, bits.data());
    return mask;
}

TARMEL_API int32_t murb_tarmel_multi_nic_priority(int32_t property)
{
    const tarmel::OperationBound bound;
    const uint32_t m = nic_network_status(property);
    if (m == 0xFFFFFFFFu) {
        return 0;
    }
    switch (property) {
    case 4: // DomainName
    case 7: // DNSServer
        // Interface 1 wins whenever it is enabled: 0x40004 gives 1, and only 0x40000 without 0x4
        // gives 4.
        return (m & 0x4) != 0 ? 1 : (m & 0x40004) == 0x40000 ? 4 : 0;
    case 5: // HostName
        return 0;
    case 8: // IPv4GateWay
        // 0x5 asks for interface 1 enabled with IPv4. Interface 3 counts only while interface 1 is
        // disabled: 0x50000 gives 5, but 0x50004 gives 0.
        return (m & 0x5) == 0x5 ? 2 : (m & 0x50004) == 0x50000 ? 5 : 0;
    case 9: // IPv6GateWay
        // The test against 0x7 also wants IPv4 off on the interface: 0x6 gives 3, while 0x7 gives
        // 0.
        return (m & 0x7) == 0x6 ? 3 : (m & 0x70004) == 0x60000 ? 6 : 0;
    case 11: // IPv6ScopeId
        // Interface 3 may be chosen here although interface 1 is enabled: 0x60004 lacks IPv6 on
        // interface 1, so the result is 4.
        return (m & 0x6) == 0x6 ? 1 : (m & 0x60000) == 0x60000 ? 4 : 0;
    case 12: // IPv4RoutingTb
        return (m & 0x50005) == 0x50005 ? 8 : (m & 0x50005) == 0x50000 ? 4 : 0;
    default:
        debug(LOG_NETMODE, "%s() - unsupported property(%d).\n", __func__, property);
        return 0;
    }
}

TARMEL_API uint32_t murb_tarmel_getWorkingInterface(char *buffer, uint32_t size)
{
    const tarmel::OperationBound bound;
    const int32_t r = murb_tarmel_multi_nic_priority(11);
    if (buffer == nullptr || size == 0) {
        return TARMEL_OK;
    }
    std::span<char> out(buffer, size);
    if (r == 1) {
        copy_text(out, "eth1");
    } else if (r == 4) {
        copy_text(out, "eth2");
    } else {
        debug(LOG_NETMODE, "%s() - unsupported priority(%d).\n", __func__, r);
        // Priority 0 is normal here, for instance with IPv6 off on both interfaces; the caller
        // then gets an empty text and still TARMEL_OK.
        std::memset(buffer, 0, size);
    }
    return TARMEL_OK;
}

} // extern "C"
