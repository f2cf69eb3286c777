// Service port conflict checks: whether a port is valid for a service and
// free of the other enabled services and port-forwarding entries.
//
// A value that cannot be read (a store key, a management variable) never
// makes a conflict: an unreadable port or switch leaves its service out of
// the comparison, and an unreadable switch counts as switched off.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.hpp"
#include "core/segment.hpp"
#include "core/wait.hpp"
#include "pfw/pfw.hpp"
#include "tarmel.h"
#include "tarmelsvc.h"

namespace tarmel {
namespace {

enum Service : uint32_t {
    SVC_SSH = 0,
    SVC_TELNET = 1,
    SVC_IPMI_SP = 2,
    SVC_IPMI_ST = 3,
    SVC_REMOTE_PRESENCE = 4,
    SVC_SNMP_AGENT = 5,
    SVC_WEB_HTTP = 6,
    SVC_WEB_HTTPS = 7,
    SVC_DHCPD = 8,
    SVC_TABLE_ROWS = 9,
    SVC_PFW_FIRST = 10, // entry n is service n + 9
    SVC_PFW_LAST = 24,
    SVC_TETHERED = 25,
};

constexpr uint32_t RESERVED_PORT = 81;
constexpr uint32_t USB_IF_TYPE = 15;
constexpr uint32_t PFW_SERVICE_OFFSET = SVC_PFW_FIRST - 1;

constexpr const char *SERVICE_NAMES[] = {
    "SSH",
    "TELNET",
    "IPMI SP",
    "IPMI_ST",
    "REMOTE_PRESENCE",
    "SNMP_AGENT",
    "WEB_HTTP",
    "WEB_HTTPS",
    "DHCPD",
    "UNKNOWN STATUS",
    "PORT_FORWARD_1",
    "PORT_FORWARD_2",
    "PORT_FORWARD_3",
    "PORT_FORWARD_4",
    "PORT_FORWARD_5",
    "PORT_FORWARD_6",
    "PORT_FORWARD_7",
    "PORT_FORWARD_8",
    "PORT_FORWARD_9",
    "PORT_FORWARD_10",
    "PORT_FORWARD_11",
    "PORT_FORWARD_12",
    "PORT_FORWARD_13",
    "PORT_FORWARD_14",
    "PORT_FORWARD_15",
    "Tethered Mobile Interface",
};
static_assert(sizeof SERVICE_NAMES / sizeof SERVICE_NAMES[0] == SVC_TETHERED + 1);

// A switch from the store; unreadable counts as off.
uint8_t store_switch(const char *key) noexcept
{
    uint8_t v = 0;
    if (qav_config_get_bool(key, &v) == 0) {
        return 0;
    }
    return v;
}

struct Row {
    bool enabled = false;
    bool port_read = true; // false: the port could not be read
    uint32_t port = 0;
};

// A port from the store or a management variable: the row takes part only
// when it was read.
void port_from_store(Row &row, const char *key) noexcept
{
    int32_t v = 0;
    row.port_read = qav_config_get_int(key, &v) != 0;
    row.port = row.port_read ? static_cast<uint32_t>(v) : 0;
}

void port_from_variable(Row &row, const char *path) noexcept
{
    uint32_t v = 0;
    row.port_read = tesk_tarmel_doGet_UINT(path, &v);
    row.port = row.port_read ? v : 0;
}

// The entry walk of tarmel_pfw_check_ports; active is the result of
// tarmel_pfw_check_active when the caller has just asked it (1 or 0), or -1.
uint32_t check_entry_ports(uint32_t port, uint32_t self, int active) noexcept
{
    debug(LOG_PORT, "checking port forward ports: %d\n", static_cast<int>(port));
    if (active < 0) {
        active = tarmel_pfw_check_active();
    }
    if (active == 0) {
        return TARMEL_OK;
    }
    // One attach copies all entries: a consistent picture of the table.
    TARMEL_PFW_ENTRY entries[PFW_ENTRIES];
    {
        Segment seg = Segment::attach();
        if (!seg) {
            debug(LOG_SHM, "%s - failed to attach tarmel shared memory\n", "murb_tarmel_pfw_get_service_entry");
            return TARMEL_OK; // entries that cannot be read cannot conflict
        }
        std::memcpy(entries, seg->asPfwEntry, sizeof entries);
    }
    for (uint32_t n = 1; n <= PFW_ENTRIES; ++n) {
        const TARMEL_PFW_ENTRY &e = entries[n - 1];
        const bool enabled = e.u8Enable == LAN_TRUE;
        debug(LOG_PORT, "%2d: %5s, %d\n", static_cast<int>(n), enabled ? "true" : "false", e.u16IngressPort);
        if (!enabled || e.u16IngressPort != port) {
            continue;
        }
        if (self == n + PFW_SERVICE_OFFSET) {
            debug(LOG_PORT, "Self Conflict ....ignore\n");
            continue;
        }
        return TARMEL_E_PORT_IN_USE + PFW_SERVICE_OFFSET + n;
    }
    return TARMEL_OK;
}

// One management variable through its typed reader get; a failure is
// reported on standard output with fn and the type name.
template <class T>
bool get_variable(const char *fn, const char *type, int (*get)(uint32_t, uint32_t, uint32_t, uint32_t, const char *,
                                                                int32_t *, T *),
                  const char *path, T *out) noexcept
{
    int32_t error = 0;
    T value = 0;
    int status = get(0xFFFFFFFFu, 0, 0, 0, path, &error, &value);
    if (status != 0 || error != 0) {
        std::printf("%s - failed to get %s '%s'. varStatus=%x, varError=%x\n", fn, type, path != nullptr ? path : "",
                    static_cast<unsigned>(status), static_cast<unsigned>(error));
        return false;
    }
    *out = value;
    return true;
}

} // namespace
} // namespace tarmel

using namespace tarmel;

extern "C" {

bool tesk_tarmel_doGet_BOOL(const char *path, uint8_t *out)
{
    return get_variable<uint8_t>(__func__, "BOOL", GetVarValueBOOL, path, out);
}

bool tesk_tarmel_doGet_UINT(const char *path, uint32_t *out)
{
    return get_variable<uint32_t>(__func__, "UINT", GetVarValueUINT, path, out);
}

int tarmel_pfw_check_active(void)
{
    uint8_t usb_if = 0;
    TARMEL_IFCONF rec;
    if (murb_tarmel_getifidbytype(USB_IF_TYPE, &usb_if) == TARMEL_OK && murb_tarmel_ifconfget(usb_if, &rec) == TARMEL_OK &&
        rec.u8IfEnabled == LAN_FALSE) {
        debug(LOG_PORT, "Ethernet over usb is disabled, skip pfw check\n");
        return 0;
    }
    uint8_t state = 0;
    murb_tarmel_pfw_get_enable_state(&state);
    if (state == LAN_TRUE) {
        return 1;
    }
    debug(LOG_PORT, "Port forwarding is disabled, skip pfw check\n");
    return 0;
}

uint32_t tarmel_pfw_check_ports(uint32_t port, uint32_t self)
{
    return check_entry_ports(port, self, -1);
}

TARMEL_API uint8_t murb_tarmel_snmp_IsEnabled(void)
{
    const tarmel::OperationBound bound;
    uint8_t v = 0;
    tesk_tarmel_doGet_BOOL("s/snmp/config/SNMPv1Enable", &v);
    if (v != 0) {
        return v;
    }
    v = 0;
    tesk_tarmel_doGet_BOOL("s/snmp/config/SNMPv3Enable", &v);
    return v;
}

TARMEL_API uint32_t murb_tarmel_ValidityCheckServicePort(uint32_t port, int32_t self)
{
    const tarmel::OperationBound bound;
    Row rows[SVC_TABLE_ROWS];
    // Ports first, then the switches; a row whose port cannot be read is
    // switched off.
    port_from_store(rows[SVC_SSH], "pm_int_ssh_port");
    port_from_store(rows[SVC_TELNET], "pm_int_telnet_port");
    rows[SVC_IPMI_SP].port = 623;
    rows[SVC_IPMI_ST].port = 703;
    port_from_store(rows[SVC_REMOTE_PRESENCE], "rp_int_vokp_port");
    port_from_variable(rows[SVC_SNMP_AGENT], "s/snmp/config/agentPort");
    port_from_variable(rows[SVC_WEB_HTTP], "s/WebGui/config/httpport");
    port_from_variable(rows[SVC_WEB_HTTPS], "s/WebGui/config/httpsport");
    rows[SVC_DHCPD].port = 67;

    rows[SVC_SSH].enabled = store_switch("pm_bool_ssh_enabled") != 0;
    rows[SVC_TELNET].enabled = false; // the telnet port is never compared
    rows[SVC_IPMI_SP].enabled = true;
    if (std::getenv("QVR_FAMILY") == nullptr) {
        debug(LOG_PORT, "getenv(\"QVR_FAMILY\")Failed\n");
    }
    rows[SVC_IPMI_ST].enabled = is_chassis_family();
    rows[SVC_REMOTE_PRESENCE].enabled = true;
    rows[SVC_SNMP_AGENT].enabled = murb_tarmel_snmp_IsEnabled() != 0;
    rows[SVC_WEB_HTTP].enabled = true;
    rows[SVC_WEB_HTTPS].enabled = true;
    rows[SVC_DHCPD].enabled = true;
    for (Row &row : rows) {
        row.enabled = row.enabled && row.port_read;
    }

    debug(LOG_PORT, "checking service ports: %d\n", static_cast<int>(port));
    for (uint32_t i = 0; i < SVC_TABLE_ROWS; ++i) {
        debug(LOG_PORT, "%2d: %5s, %d\n", static_cast<int>(i), rows[i].enabled ? "true" : "false",
              static_cast<int>(rows[i].port));
    }
    for (uint32_t i = 0; i < SVC_TABLE_ROWS; ++i) {
        if (!rows[i].enabled || rows[i].port != port) {
            continue;
        }
        if (self == static_cast<int32_t>(i)) {
            debug(LOG_PORT, "Self Conflict ....ignore\n");
            continue;
        }
        return TARMEL_E_PORT_IN_USE + i;
    }
    return TARMEL_OK;
}

TARMEL_API uint32_t murb_tarmel_pfw_ValidityCheckPort(uint32_t port, uint32_t id, uint32_t checkEnabled)
{
    const tarmel::OperationBound bound;
    if (port == RESERVED_PORT) {
        return TARMEL_E_PORT_IN_USE + SVC_TETHERED;
    }
    if (id > SVC_PFW_LAST) {
        return TARMEL_PORT_INVALID;
    }
    if (id < SVC_TABLE_ROWS) {
        if (IsValidServicePort(port, id) == 0) {
            return TARMEL_PORT_INVALID;
        }
    } else if (port != 0 && IsValidServicePort(port, id) == 0) {
        return TARMEL_PORT_INVALID; // port 0 is accepted for these services
    }

    int pfw_active = -1; // not asked yet
    if (checkEnabled != 0) {
        bool known = true;
        uint8_t on = 0;
        switch (id) {
        case SVC_SSH:
            on = store_switch("pm_bool_ssh_enabled");
            break;
        case SVC_TELNET:
            on = store_switch("pm_bool_telnet_enabled");
            break;
        case SVC_SNMP_AGENT:
            on = murb_tarmel_snmp_IsEnabled();
            break;
        default:
            if (id >= SVC_PFW_FIRST && id <= SVC_PFW_LAST) {
                pfw_active = tarmel_pfw_check_active();
                on = static_cast<uint8_t>(pfw_active);
            } else {
                known = false;
            }
            break;
        }
        if (known && on == 0) {
            return TARMEL_OK;
        }
    }

    // The entry check asks the same question again only when it was not
    // just answered.
    uint32_t r = check_entry_ports(port, id, pfw_active);
    if (r != TARMEL_OK) {
        return r;
    }
    return murb_tarmel_ValidityCheckServicePort(port, static_cast<int32_t>(id));
}

TARMEL_API const char *murb_tarmel_TarmelStatusToStr(uint32_t status)
{
    const tarmel::OperationBound bound;
    if (status >= TARMEL_E_PORT_IN_USE && status <= TARMEL_E_PORT_IN_USE + SVC_TETHERED) {
        return SERVICE_NAMES[status - TARMEL_E_PORT_IN_USE];
    }
    return SERVICE_NAMES[SVC_TABLE_ROWS]; // "UNKNOWN STATUS"
}

} // extern "C"

