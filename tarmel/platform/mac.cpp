// Default MAC addresses in the shared segment, the built-in MAC change
// hook, the locally administered MAC of the file, and plug-in card data.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log.hpp"
#include "core/segment.hpp"
#include "core/text.hpp"
#include "core/wait.hpp"
#include "files/ini.hpp"
#include "tarmel.h"
#include "tarmelsvc.h"

namespace tarmel {
namespace {

// Keeps a default MAC address for each abstract interface in the shared segment and answers
// related MAC questions. murb_tarmel_setdefmac stores the address, can program the device and then
// sends a change request; the built-in MAC hook finds the interface by device name and goes
// through it. The locally administered address instead comes from two configuration files, the
// first naming the section to read in the second. Card data is kept as a text setting, and leads
// to a change request only when the card belongs to the current network mode.
constexpr uint8_t ZERO_MAC[6] = {0, 0, 0, 0, 0, 0};
// Slot 0 is filler, so that index 1 to 3 picks a device without arithmetic; the range test in
// murb_tarmel_BIMAC_changed must match this table.
constexpr const char *BUILTIN_DEVICES[] = {"", "eth0", "eth1", "usb0"};

// Default-MAC access waits for the segment, one try a second. A segment
// that does not exist yet is waited for at most DEFMAC_ATTACH_TRIES tries;
// a segment lock that stayed busy for a whole attach ends the wait at once
// (another process holds it and does not let go). Empty when it gave up.
constexpr int DEFMAC_ATTACH_TRIES = 20;

Segment attach_with_wait(const char *fn)
{
    for (int attempt = 1;; ++attempt) {
        AttachFault fault;
        Segment seg = Segment::attach(fault);
        if (seg) {
            return seg;
        }
        debug(LOG_REQ, "%s - warning: attached tarmel SHM failed, retry\n", fn);
        // Tested before the pause, so twenty tries have nineteen one-second pauses between them
        // and the last failure returns at once. The seg handed back is empty, which callers must
        // test.
        if (fault == AttachFault::LockBusy || attempt >= DEFMAC_ATTACH_TRIES) {
            return seg;
        }
        sleep_us(1000000);
    }
}

// eth0 from eth0.100, eth0:1 or "eth0 x": at most 11 characters, cut at
// the first '.', ':' or blank.
std::string base_device(const char (&dev)[64])
{
    std::string_view name = field_text(dev);
    name = name.substr(0, 11);
    size_t cut = name.find_first_of(".: ");
    // The result is a string of its own because dev lies in the shared segment, which
    // murb_tarmel_setdefmac lets go before it uses the name.
    return std::string(cut == std::string_view::npos ? name : name.substr(0, cut));
}

} // namespace
} // namespace tarmel

using namespace tarmel;

extern "C" {

TARMEL_API uint32_t murb_tarmel_setdefmac(uint32_t absIFId, const uint8_t *mac, int32_t apply)
{
    const tarmel::OperationBound bound;
    const uint8_t id = static_cast<uint8_t>(absIFId);
    // Id 0 wraps to 255 in the subtraction, so one comparison leaves just 1 to 4, the slots 0 to 3
    // of the arrays below.
    if (static_cast<uint8_t>(id - 1) > 3) {
        return TARMEL_E_INVALID_IFID;
    }
    if (mac == nullptr || std::memcmp(mac, ZERO_MAC, 6) == 0 || std::memcmp(mac, murb_tarmel_clearmac(), 6) == 0 ||
        IsValidMacAddress(mac) == 0) {
        return TARMEL_E_INVALID_ARG;
    }
    std::string dev;
    {
        // seg lives only in this block, so the device programming and the change request run
        // without it.
        Segment seg = attach_with_wait(__func__);
        if (!seg) {
            return TARMEL_E_SHM;
        }
        std::memcpy(seg->aau8DefMAC[id - 1], mac, 6);
        dev = base_device(seg->asIfConfCurrent[id - 1].szDevName);
    }
    if (apply != 0) {
        int rc = tolv_nicconfig(3, dev.c_str(), mac, 0);
        if (rc != 0) {
            debug(LOG_REQ, "failed! (status %d)\n", rc);
            return TARMEL_E_MAC_PROGRAM;
        }
        debug(LOG_REQ, "done!\n");
    }
    TARMEL_IFCONF req;
    uint16_t size = sizeof req;
    murb_tarmel_ifconfdatainit(&req, &size);
    // The request carries the clear MAC as the address in use and the new one as the default.
    std::memcpy(req.ifDev.au8MAC, murb_tarmel_clearmac(), 6);
    std::memcpy(req.ifDev.au8DefMAC, mac, 6);
    copy_text(req.szDevName, dev);
    std::string tag = format("tarmel_%s_%d", __func__, 208);
    return tarmel_ifconfset_imp(id, &req, 0, tag.c_str());
}

TARMEL_API uint32_t murb_tarmel_getdefmac(uint32_t absIFId, uint8_t *out)
{
    const tarmel::OperationBound bound;
    const uint8_t id = static_cast<uint8_t>(absIFId);
    if (static_cast<uint8_t>(id - 1) > 3) {
        return TARMEL_E_INVALID_IFID;
    }
    if (out == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    Segment seg = attach_with_wait(__func__);
    if (!seg) {
        return TARMEL_E_SHM;
    }
    std::memcpy(out, seg->aau8DefMAC[id - 1], 6);
    return TARMEL_OK;
}

TARMEL_API void murb_tarmel_BIMAC_changed(uint32_t index, const uint8_t *mac)
{
    const tarmel::OperationBound bound;
    if (mac == nullptr) {
        return;
    }
    std::printf("%s:MAC To %d is %x:%x:%x:%x:%x:%x\n", __func__, static_cast<int>(index), mac[0], mac[1], mac[2],
                mac[3], mac[4], mac[5]);
    // Unsigned arithmetic makes index 0 a huge number, so 0 fails here along with 4 and above.
    if (index - 1 > 2) {
        std::printf("%s - Error! index is out of range\n", __func__);
        return;
    }
    uint8_t id = 0;
    if (murb_tarmel_getifidbyname(BUILTIN_DEVICES[index], &id) != 0) {
        return;
    }
    // With apply 0 the default is stored and requested, but the device is not programmed.
    murb_tarmel_setdefmac(id, mac, 0);
    if (qav_event_type_occurred(4, "ReloadDefaultMAC", 0, nullptr) == 0) {
        debug(LOG_REQ, "\n\n\n<<< RELOAD_DEFAULT_MAC fail !!! >>>\n\n\n");
    }
}

TARMEL_API uint32_t murb_tarmel_get_LAmac(int32_t netmode, int32_t absIFId, uint8_t *out)
{
    const tarmel::OperationBound bound;
    if (out == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    int config = -1;
    {
        IniFile modes = IniFile::load(NETMODE_CONFIG_PATH);
        if (!modes) {
            return TARMEL_E_INI_PARSE;
        }
        config = modes.get_int(IniKey("netmode-%d_abs-%d:configid", netmode, absIFId), -1);
    }
    if (config < 0) {
        return TARMEL_E_INI_KEY;
    }
    // Only the low byte names the section: 258 reads ifconfig-2, while 256 has a low byte of 0 and
    // ends here.
    if ((config & 0xFF) == 0) {
        return TARMEL_E_NOT_SUPPORTED;
    }
    IniFile net = IniFile::load(__func__, NET_CONFIG_PATH);
    if (!net) {
        return TARMEL_E_INI_PARSE;
    }
    IniKey key("ifconfig-%d:ifconfig_dev_mac", config & 0xFF);
    const char *value = net.find(key);
    if (value == nullptr) {
        debug(LOG_FILE, "%s - Error: empty for key \"%s\"\n", __func__, key.c_str());
        return TARMEL_E_INI_KEY;
    }
    // strtok_r writes into its input, so it works on a copy and not on the text found in net.
    std::string text(value);
    char *save = nullptr;
    int n = 0;
    // Splits at ':' or ',' and stops after six bytes, ignoring the rest. Bytes go straight to out,
    // so a short MAC has already filled part of it when the error is returned.
    for (char *piece = strtok_r(text.data(), ":,", &save); piece != nullptr && n < 6;
         piece = strtok_r(nullptr, ":,", &save)) {
        out[n++] = static_cast<uint8_t>(std::strtol(piece, nullptr, 16) & 0xFF);
    }
    if (n < 6) {
        // A MAC of fewer than six bytes is a fault of the file, not a result.
        debug(LOG_FILE, "%s - Error: invalid for key \"%s\"\n", __func__, key.c_str());
        return TARMEL_E_INI_KEY;
    }
    return TARMEL_OK;
}

TARMEL_API uint32_t murb_tarmel_set_optional_card_data(uint32_t card, int32_t state, const uint8_t *mac)
{
    const tarmel::OperationBound bound;
    if (state != 1 && state != 2) {
        return TARMEL_E_NOT_SUPPORTED;
    }
    if (mac == nullptr) {
        return TARMEL_E_INVALID_ARG; // nothing could be recorded
    }
    char key[64];
    format_to(key, "%s%d", "state_of_optional_card", static_cast<int>(card));
    char value[64];
    format_to(value, "%d,%02x:%02x:%02x:%02x:%02x:%02x", state, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    if (qav_config_set_str_n(key, value, 0) == 0) {
        return TARMEL_E_STORE;
    }
    uint8_t mode = 0;
    if (murb_tarmel_netmgetmode(&mode) != 0) {
        return TARMEL_E_NOT_FOUND;
    }
    // Card 1 belongs to mode 3, card 2 to mode 4. In another mode the stored setting is all that
    // changes.
    if (mode != card + 2) {
        return TARMEL_OK;
    }
    uint8_t working = 0;
    uint32_t rc = murb_tarmel_working_interface(&working);
    if (rc != 0) {
        return rc;
    }
    TARMEL_IFCONF req;
    uint16_t size = sizeof req;
    rc = murb_tarmel_ifconfdatainit(&req, &size);
    if (rc != 0) {
        return rc;
    }
    std::memcpy(req.ifDev.au8MAC, murb_tarmel_clearmac(), 6);
    std::string tag = format("tarmel_%s_%d", __func__, 4777);
    return murb_tarmel_ifconfset(working, &req, tag.c_str());
}

} // extern "C"
