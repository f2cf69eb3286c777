// The USB LAN to the host (abstract interface 2): its address type and the
// address of the host side.
#include <cstring>
#include <span>
#include <string_view>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/wait.hpp"
#include "tarmel.h"
#include "tarmelsvc.h"

namespace tarmel {
namespace {

constexpr const char *USB_BMC_FIXED = "169.254.95.118";
constexpr const char *USB_HOST_FIXED = "169.254.95.120";
constexpr uint8_t USB_IFID = 2;

} // namespace
} // namespace tarmel

using namespace tarmel;

extern "C" {

TARMEL_API uint32_t murb_tarmel_usbif_getselection(uint32_t *out)
{
    const tarmel::OperationBound bound;
    if (out == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    int32_t v = 0;
    if (qav_config_get_int("usbif_addr_type", &v) == 0) {
        return TARMEL_E_STORE;
    }
    *out = static_cast<uint32_t>(v);
    return TARMEL_OK;
}

TARMEL_API uint32_t murb_tarmel_usbif_setselection(uint32_t type)
{
    const tarmel::OperationBound bound;
    if (type > 2) {
        return TARMEL_E_INVALID_ARG;
    }
    if (qav_config_set_int("usbif_addr_type", static_cast<int32_t>(type), 1) == 0) {
        return TARMEL_E_STORE;
    }
    // Type 0 is only recorded; no change request is sent for it.
    if (type == 0) {
        return TARMEL_OK;
    }
    TARMEL_IFCONF req;
    uint16_t size = sizeof req;
    uint32_t rc = murb_tarmel_ifconfdatainit(&req, &size);
    if (rc != 0) {
        return rc;
    }
    req.u32UsbAddrSave = 0;
    // Type 1 takes the fixed address without reading the setting; type 2 tries usbif_addr and
    // falls back to the same address if the read fails.
    if (type == 1 || qav_config_get_str_n("usbif_addr", req.ifIPv4.addr, sizeof req.ifIPv4.addr) == 0) {
        copy_text(req.ifIPv4.addr, USB_BMC_FIXED);
    }
    rc = murb_tarmel_ifconfset(USB_IFID, &req, "usbif change");
    if (rc != 0) {
        debug(LOG_FILE, "%s - Error: set error, ret = %x\n", __func__, rc);
        return rc;
    }
    return TARMEL_OK;
}

TARMEL_API uint32_t murb_tarmel_getOSUSBAddr(uint32_t family, char *out, int32_t size)
{
    const tarmel::OperationBound bound;
    if (out == nullptr || size < 1) {
        return TARMEL_E_INVALID_ARG;
    }
    std::span<char> buf(out, static_cast<size_t>(size));
    // A failed read of the IPv6 text gives an empty answer, with no fallback; any family but 1 is
    // handled as IPv4 below.
    if (family == 1) {
        if (qav_config_get_str_n("watchdog_arpecho_finish_v6", out, buf.size()) == 0) {
            std::memset(out, 0, buf.size());
        }
        return TARMEL_OK;
    }
    if (qav_config_get_str_n("watchdog_arpecho_finish", out, buf.size()) == 0) {
        copy_text(buf, USB_HOST_FIXED);
    }
    std::string_view known = field_text(buf);
    if (!known.empty() && known != "0.0.0.0") {
        return TARMEL_OK;
    }
    TARMEL_IFCONF rec;
    uint32_t rc = murb_tarmel_ifconfget(USB_IFID, &rec);
    if (rc != 0) {
        return rc;
    }
    std::string_view addr = field_text(rec.ifIPv4.addr);
    size_t dot = addr.rfind('.');
    if (dot == std::string_view::npos) {
        copy_text(buf, USB_HOST_FIXED);
    } else {
        format_to(buf, "%.*s.120", static_cast<int>(dot), addr.data());
    }
    return TARMEL_OK;
}

} // extern "C"
